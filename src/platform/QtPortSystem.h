#pragma once

#include <string>
#include <vector>

#include "device/Host.h"

namespace vk47 {

// The system's serial ports. On Windows the names come from the registry's
// list of serial devices; elsewhere from Qt's port enumeration plus the
// device paths in VK47_PORTS (separated by ':'), which is how pseudo-
// terminals such as the simulator's become visible.
class QtPortSystem : public PortSystem {
public:
    std::unique_ptr<SerialLine> open(const std::string& name) override;
    bool list(std::vector<std::string>& names) override;
    int compareNames(const std::string& a, const std::string& b) override;
};

// Per-platform listing (PortListing_win.cpp, PortListing_unix.cpp).
bool ListSystemPorts(std::vector<std::string>& names);

}  // namespace vk47
