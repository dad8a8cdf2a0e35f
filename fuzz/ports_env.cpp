// VK47_PORTS: any text names exactly the ports between its separators
// (':' here), empty names left out; sorted with the user's collation, the
// list holds the same names, in order.

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "FakeDevice.h"
#include "Script.h"
#include "device/PortDiscovery.h"
#include "platform/QtPortSystem.h"

using namespace vk47;
using namespace vk47::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The environment ends a value at its first NUL.
    const std::string value(reinterpret_cast<const char*>(data),
                            static_cast<std::size_t>(std::find(data, data + size, 0) - data));
    setenv("VK47_PORTS", value.c_str(), 1);

    QtPortSystem ports;
    const PortNames listed = ports.list();
    VK47_FUZZ_CHECK(listed.complete, "VK47_PORTS set, yet the listing failed");
    const std::vector<std::string>& names = listed.names;
    for (const std::string& n : names) {
        VK47_FUZZ_CHECK(!n.empty() && n.find(':') == std::string::npos, "a port name is empty or holds a separator");
    }
    // Valid UTF-8 comes through as it is.
    if (QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).toStdString() == value) {
        std::vector<std::string> expected;
        std::string part;
        for (const char c : value + ":") {
            if (c != ':') {
                part += c;
            } else if (!part.empty()) {
                expected.push_back(part);
                part.clear();
            }
        }
        VK47_FUZZ_CHECK(names == expected, "VK47_PORTS named other ports");
    }

    // The scan's order.
    const std::uint8_t none = 0;
    Script script(&none, 0);
    FakeWorld world(script, Behaviour::Honest);
    SharedState state;
    DeviceContext ctx{state, world.host, ports};
    const PortNames sortedListing = ListSerialPorts(ctx);
    VK47_FUZZ_CHECK(sortedListing.complete, "the listing failed");
    const std::vector<std::string>& sorted = sortedListing.names;
    VK47_FUZZ_CHECK(std::is_permutation(sorted.begin(), sorted.end(), names.begin(), names.end()),
                    "sorting lost or added a port");
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        VK47_FUZZ_CHECK(ports.compareNames(sorted[i], sorted[i - 1]) >= 0, "the ports are not in collation order");
    }
    return 0;
}
