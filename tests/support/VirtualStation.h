#pragma once

// A production line of virtual programming devices for the station's tests:
// each device with its own virtual clock, host, ports and a queue of
// encoders, attached one after another as the loop's checks see the last one
// written and gone. The station owns its loops' hosts; Forwarding lends each
// loop its device's virtual host.

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <QThread>

#include "DeviceModel.h"
#include "Virtual.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"

namespace vk47::test {

using Memory = std::array<std::uint8_t, 128>;

// An encoder of device d, number n: a signature of its own.
inline Memory StationEncoder(std::size_t d, int n)
{
    Memory m = sim::DeviceModel::defaultImage();
    const std::string signature = "D" + std::to_string(d % 10) + "U" + std::to_string(100000 + n).substr(1);
    std::copy_n(signature.begin(), 8, m.begin() + 120);
    return m;
}

// A host that forwards to a device's virtual host: the station owns its
// loops' hosts, the test keeps the virtual ones.
class Forwarding : public Host {
public:
    explicit Forwarding(VirtualHost& h) : h_(h) {}
    std::uint32_t tick() override { return h_.tick(); }
    // The loop's rests between checks take a little real time, so that loops
    // that only wait leave the processors to those that work.
    void pause(std::uint32_t ms) override
    {
        h_.pause(ms);
        if (ms >= 50) QThread::msleep(1);
    }
    void processEvents() override { h_.processEvents(); }
    void waitForEvents(std::uint32_t maxMs) override { h_.waitForEvents(maxMs); }
    void betweenSlices() override { h_.betweenSlices(); }
    bool slicesWaits() const override { return h_.slicesWaits(); }
    void warning(const std::string& t, const std::string& title) override { h_.warning(t, title); }
    void error(const std::string& t, const std::string& title) override { h_.error(t, title); }
    bool ask(const std::string& t, const std::string& title) override { return h_.ask(t, title); }
    CivilDate today() override { return h_.today(); }
    void note(const std::string& line) override { h_.note(line); }

private:
    VirtualHost& h_;
};

// One programming device of the line, and its encoders: each attached once
// the one before is written and seen gone, until none is left.
struct LineDevice {
    VirtualClock clock;
    VirtualHost host{clock};
    VirtualPortSystem ports{clock};
    sim::DeviceModel device;
    std::string name;
    std::deque<Memory> waiting;
    std::vector<Memory> done;     // each encoder as it was detached after its write
    std::vector<Memory> spoiled;  // taken away after a write that stopped midway
    std::atomic<int> doneCount{0};  // done.size(), for the test's thread
    std::uint32_t pagesAtAttach = 0;
    int absentFor = 0;  // checks that find no encoder before the next is attached
    // A fault of this device: called with each frame.
    std::function<void(const Bytes&)> fault;

    LineDevice(std::string portName, std::size_t index, int encoders) : name(std::move(portName))
    {
        host.sliced = false;  // as the station's hosts: each wait slept whole
        ports.add(name, &device);
        for (int n = 0; n < encoders; ++n) waiting.push_back(StationEncoder(index, n));
        device.encoderAttached = false;
        device.frameHook = [this](const Bytes& frame, std::vector<sim::Emission>&) {
            if (fault) fault(frame);
            const bool check =
                frame[1] == kReadCommand && frame[2] == kProductCheckAddress && frame[3] == kProductCheckLength;
            if (!check) return false;
            // The loop checks again once a write has ended: the encoder is taken away.
            if (device.encoderAttached && device.pageWrites > pagesAtAttach) {
                (device.pageWrites >= pagesAtAttach + 16 ? done : spoiled).push_back(device.eeprom);
                doneCount = static_cast<int>(done.size());
                device.encoderAttached = false;
            } else if (!device.encoderAttached && absentFor > 0) {
                --absentFor;
            } else if (!device.encoderAttached && !waiting.empty()) {
                device.eeprom = waiting.front();
                waiting.pop_front();
                device.encoderAttached = true;
                pagesAtAttach = device.pageWrites;
            }
            return false;
        };
    }
    // The loop has ended: an encoder it wrote is taken off the line too.
    void lineEnded()
    {
        if (device.encoderAttached && device.pageWrites >= pagesAtAttach + 16) {
            done.push_back(device.eeprom);
            device.encoderAttached = false;
        }
    }
};


}  // namespace vk47::test
