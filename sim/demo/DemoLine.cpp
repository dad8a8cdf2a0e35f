/*
 * Plays a serial line on a simulated device. A write hands the frame to the device at once and
 * queues the timed replies; each input call first moves the bytes that are due from that queue to
 * the input buffer. Waits and due times share the device's clock. The port system in front claims
 * the device before it creates a line, the line's destructor releases it, and other port names go
 * to the wrapped system.
 */
#include "DemoLine.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace vk47::sim {

DemoLine::DemoLine(DemoDevice& device) : device_(device) {}

DemoLine::~DemoLine()
{
    device_.release();
}

void DemoLine::settle()
{
    const std::uint64_t now = device_.clock().nowUs();
    while (!onTheWire_.empty() && onTheWire_.front().atUs <= now) {
        const Bytes& b = onTheWire_.front().bytes;
        received_.insert(received_.end(), b.begin(), b.end());
        onTheWire_.pop_front();
    }
}

void DemoLine::discardInput()
{
    // What is still on its way arrives afterwards, as on a real line.
    settle();
    received_.clear();
}

bool DemoLine::bytesWaiting(std::uint32_t& count)
{
    settle();
    count = static_cast<std::uint32_t>(received_.size());
    return true;
}

bool DemoLine::write(const Bytes& frame)
{
    for (Emission& e : device_.receive(frame, device_.clock().nowUs())) {
        // The queue must stay sorted, because settle() and waitForInput() stop at the first
        // emission that is too late. upper_bound puts a new one behind those due at the same time,
        // so equal times keep their order of arrival.
        const auto at = std::upper_bound(onTheWire_.begin(), onTheWire_.end(), e.atUs,
                                         [](std::uint64_t t, const Emission& x) { return t < x.atUs; });
        onTheWire_.insert(at, std::move(e));
    }
    return true;
}

Bytes DemoLine::read(std::size_t count)
{
    settle();
    // Takes what is there without waiting: a request for 8 bytes with 3 received returns 3.
    count = std::min(count, received_.size());
    const auto end = received_.begin() + static_cast<std::ptrdiff_t>(count);
    Bytes out(received_.begin(), end);
    received_.erase(received_.begin(), end);
    return out;
}

void DemoLine::waitForInput(std::uint32_t wanted, std::uint32_t maxMs)
{
    settle();
    DemoClock& clock = device_.clock();
    const std::uint64_t limit = clock.nowUs() + std::uint64_t{maxMs} * 1000;
    // Every reply the device will give is already known: sleep until the
    // byte that makes the count, or to the limit when it does not come in time.
    std::size_t count = received_.size();
    std::uint64_t until = limit;
    // With 1 byte received, 3 wanted and single bytes due at 600, 1200 and 1800 us, the count
    // reaches 3 at 1200, which becomes the wake time.
    for (const Emission& e : onTheWire_) {
        if (count >= wanted || e.atUs > limit) break;
        count += e.bytes.size();
        if (count >= wanted) until = e.atUs;
    }
    if (received_.size() < wanted) {
        clock.sleepUntilUs(until);
    }
}

DemoPortSystem::DemoPortSystem(PortSystem& system, DemoDevice& device, bool listed)
    : system_(system), device_(device), listed_(listed)
{
}

bool DemoPortSystem::IsDemoPort(const std::string& name)
{
    const std::string demo = kPortName;
    // The sizes must match first, as std::equal reads as many characters from the demo name as the
    // given name has. Only the given name is converted, so kPortName has to stay in capitals.
    return name.size() == demo.size() &&
           std::equal(name.begin(), name.end(), demo.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
           });
}

OpenedPort DemoPortSystem::open(const std::string& name)
{
    if (!IsDemoPort(name)) {
        return system_.open(name);
    }
    // One line at a time, as a port opened exclusively.
    if (device_.claimed()) {
        return {nullptr, {OpenFailure::InUse, "the demo device is open already"}};
    }
    // The claim has to succeed before the line exists, since the line's destructor releases the
    // device unconditionally.
    OpenError held = device_.claim();
    if (held.kind != OpenFailure::None) {
        return {nullptr, held};
    }
    return {std::make_unique<DemoLine>(device_), {}};
}

PortNames DemoPortSystem::list()
{
    PortNames listed = system_.list();
    if (listed_) {
        std::erase_if(listed.names, IsDemoPort);  // VK47_PORTS may name it too
        listed.names.insert(listed.names.begin(), kPortName);
    }
    return listed;
}

int DemoPortSystem::compareNames(const std::string& a, const std::string& b)
{
    const bool demoA = listed_ && IsDemoPort(a);
    const bool demoB = listed_ && IsDemoPort(b);
    // Exactly one of the two is the demo port, and it sorts first, in step with list().
    if (demoA != demoB) {
        return demoA ? -1 : 1;
    }
    return system_.compareNames(a, b);
}

PortDescription DemoPortSystem::describe(const std::string& name)
{
    if (IsDemoPort(name)) {
        PortDescription d;
        d.description = "Simulated programming device (demo mode)";
        return d;
    }
    return system_.describe(name);
}

std::vector<std::string> DemoPortSystem::portTakers()
{
    return system_.portTakers();
}

}  // namespace vk47::sim
