/*
 * Offers a fixed set of simulated devices as ports, built once in the constructor. Names and
 * devices are parallel lists, so the position of a name found in one selects the device in the
 * other. An opened line refers to a device owned here and must be gone before the station is.
 */
#include "DemoStation.h"

#include <algorithm>

#include "DemoLine.h"

namespace vk47::sim {

namespace {

// Encoders enough for any demonstration.
constexpr int kEncoders = 1'000'000;

}  // namespace

DemoStation::DemoStation(DemoClock& clock, int devices)
{
    for (int i = 0; i < devices; ++i) {
        auto d = std::make_unique<DemoDevice>(clock);
        // The first device gets the character '1', the ninth '9'; a tenth would leave the digits.
        d->setSignatureSeries(static_cast<std::uint8_t>('1' + i));
        d->supplyEncoders(kEncoders, [] {});
        devices_.push_back(std::move(d));
        names_.push_back(std::string(DemoPortSystem::kPortName) + std::to_string(i + 1));
    }
}

DemoStation::~DemoStation() = default;

OpenedPort DemoStation::open(const std::string& name)
{
    // The match is exact, so "demo1" is not found.
    const auto at = std::find(names_.begin(), names_.end(), name);
    if (at == names_.end()) return {nullptr, {OpenFailure::NotFound, "no demo device " + name}};
    DemoDevice& device = *devices_[static_cast<std::size_t>(at - names_.begin())];
    if (device.claimed()) return {nullptr, {OpenFailure::InUse, "the demo device is open already"}};
    OpenError held = device.claim();
    if (held.kind != OpenFailure::None) return {nullptr, held};
    return {std::make_unique<DemoLine>(device), {}};
}

PortNames DemoStation::list()
{
    PortNames listed;
    listed.names = names_;
    return listed;
}

int DemoStation::compareNames(const std::string& a, const std::string& b)
{
    // Plain text order equals numeric order only while the numbers have one digit.
    return a.compare(b);
}

PortDescription DemoStation::describe(const std::string& name)
{
    PortDescription d;
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) {
        d.description = "Simulated programming device (demo mode)";
    }
    return d;
}

}  // namespace vk47::sim
