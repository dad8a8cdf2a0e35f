#pragma once

#include <string>
#include <vector>

#include "seams/Host.h"

namespace vk47 {

// The system's serial ports. The environment variable VK47_PORTS, when set,
// names exactly the ports to use, separated by ':' (';' on Windows): the
// simulator's pseudo-terminal, a test's own ports. Otherwise the names come
// from the system: on Windows from the registry's list of serial devices,
// elsewhere from Qt's port enumeration.
class QtPortSystem : public PortSystem {
public:
    std::unique_ptr<SerialLine> open(const std::string& name, OpenError& error) override;
    bool list(std::vector<std::string>& names) override;
    int compareNames(const std::string& a, const std::string& b) override;
};

// The ports that VK47_PORTS names; false when it is not set.
bool ListConfiguredPorts(std::vector<std::string>& names);
// Per-platform listing (PortListing_win.cpp, PortListing_unix.cpp).
bool ListSystemPorts(std::vector<std::string>& names);

}  // namespace vk47
