#pragma once

// The demo device behind the serial-line seam, inside the program: what the
// tool writes reaches the device at once, and the device's replies become
// readable at the times at which a real 19200-baud line would deliver them.
// No pseudo-terminal and no thread: a wait sleeps until the bytes are due.

#include <deque>
#include <string>

#include "DemoDevice.h"
#include "seams/Host.h"

namespace vk47::sim {

class DemoLine : public SerialLine {
public:
    // The device has been claimed for this line; the line lets it go.
    explicit DemoLine(DemoDevice& device);
    ~DemoLine() override;
    DemoLine(const DemoLine&) = delete;
    DemoLine& operator=(const DemoLine&) = delete;

    void discardInput() override;
    bool bytesWaiting(std::uint32_t& count) override;
    bool write(const Bytes& frame) override;
    Bytes read(std::size_t count) override;
    void waitForInput(std::uint32_t wanted, std::uint32_t maxMs) override;

private:
    // Moves the bytes that are due by now from the wire to the input.
    void settle();

    DemoDevice& device_;
    std::deque<Emission> onTheWire_;  // in time order
    Bytes received_;
};

// The demo device as one more port, DEMO, beside the ports of the system.
// Listed, the listing names it first, so that a demo starts on the
// simulated device; unlisted, it opens only by its name (vk47ctl --port
// demo, VK47_PORTS=demo), in any case.
class DemoPortSystem : public PortSystem {
public:
    static constexpr const char* kPortName = "DEMO";

    DemoPortSystem(PortSystem& system, DemoDevice& device, bool listed);

    // The demo port's name, case ignored.
    static bool IsDemoPort(const std::string& name);

    OpenedPort open(const std::string& name) override;
    PortNames list() override;
    int compareNames(const std::string& a, const std::string& b) override;
    // The demo port as a simulated device; every other port as the system knows it.
    PortDescription describe(const std::string& name) override;
    std::vector<std::string> portTakers() override;

private:
    PortSystem& system_;
    DemoDevice& device_;
    bool listed_;
};

}  // namespace vk47::sim
