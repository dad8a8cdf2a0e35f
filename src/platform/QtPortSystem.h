#pragma once

#include <optional>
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
    OpenedPort open(const std::string& name) override;
    PortNames list() override;
    int compareNames(const std::string& a, const std::string& b) override;
    PortDescription describe(const std::string& name) override;
    std::vector<std::string> portTakers() override;
};

// The ports that VK47_PORTS names; nothing when it is not set.
std::optional<PortNames> ListConfiguredPorts();
// Per-platform listing and descriptions (PortListing_win.cpp,
// PortListing_unix.cpp).
PortNames ListSystemPorts();
PortDescription DescribeSystemPort(const std::string& name);

}  // namespace vk47
