#pragma once

// A virtual clock and virtual implementations of the seams: serial lines that
// feed every written frame to a DeviceModel and deliver its replies at their
// virtual times, a port system with named ports, and a host whose pauses and
// waits advance the clock. Everything is instant and exact to the microsecond.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DeviceModel.h"
#include "Support.h"
#include "device/DeviceContext.h"
#include "seams/Host.h"

namespace vk47::test {

class VirtualClock {
public:
    std::uint64_t nowUs() const { return nowUs_; }
    // The 32-bit millisecond tick; tickBase lets a test start it near the wrap.
    std::uint32_t tick() const { return static_cast<std::uint32_t>(tickBase + nowUs_ / 1000); }
    void advanceUs(std::uint64_t us) { nowUs_ += us; }
    void advanceMs(std::uint64_t ms) { nowUs_ += ms * 1000; }
    void advanceTo(std::uint64_t us)
    {
        if (us > nowUs_) nowUs_ = us;
    }
    // Milliseconds since a tick reading, as the device code computes them.
    std::uint32_t msSince(std::uint32_t start) const { return tick() - start; }

    std::uint32_t tickBase = 0;

private:
    std::uint64_t nowUs_ = 0;
};

// What happened on a port, for assertions.
struct PortLog {
    int opens = 0;
    int closes = 0;
    std::vector<Bytes> writes;  // every frame written, in order
    std::vector<std::uint64_t> writeTimesUs;
    int discards = 0;
    int checks = 0;  // counts of waiting bytes asked for
    int waits = 0;   // blocking waits for more input
};

struct VirtualPort {
    std::string name;
    sim::DeviceModel* device = nullptr;  // null: the port opens but nothing answers
    bool listed = true;                  // the port listing shows it
    bool present = true;                 // listed ports can be absent
    bool inUseByOther = false;
    bool permissionDenied = false;  // the user may not open it
    bool bluetooth = false;         // the listing marks it a Bluetooth port
    std::string openDetail;         // what the system tells of a failed open (OpenError::detail)
    PortDescription description;    // what the system knows of it
    bool failCounts = false;        // counting the waiting bytes fails
    bool failWrites = false;
    PortLog log;
    bool open = false;
};

class VirtualLine : public SerialLine {
public:
    VirtualLine(VirtualClock& clock, VirtualPort& port);
    ~VirtualLine() override;

    void discardInput() override;
    bool bytesWaiting(std::uint32_t& count) override;
    bool write(const Bytes& frame) override;
    Bytes read(std::size_t count) override;
    void waitForInput(std::uint32_t wanted, std::uint32_t maxMs) override;

    // Bytes arriving from the device at a virtual time, outside any frame.
    void inject(std::uint64_t atUs, const Bytes& bytes);

private:
    void settle();

    VirtualClock& clock_;
    VirtualPort& port_;
    std::deque<sim::Emission> inFlight_;
    Bytes waiting_;
};

class VirtualPortSystem : public PortSystem {
public:
    explicit VirtualPortSystem(VirtualClock& clock) : clock_(clock) {}

    // Adds a port to the listing (in the order given: the code must sort).
    VirtualPort& add(const std::string& name, sim::DeviceModel* device = nullptr);
    VirtualPort& port(const std::string& name) { return *ports_.at(name); }
    // The line of a port while it is open, to inject bytes.
    VirtualLine* line(const std::string& name);

    OpenedPort open(const std::string& name) override;
    PortNames list() override;
    int compareNames(const std::string& a, const std::string& b) override;
    // The description of an added port, listed or not; none for others.
    PortDescription describe(const std::string& name) override;
    std::vector<std::string> portTakers() override { return takers; }

    // The listing fails after this many names (-1: never).
    int listFailsAfter = -1;
    std::vector<std::string> openAttempts;
    std::vector<std::string> takers;  // programs that take serial ports, running

private:
    friend class VirtualLine;
    VirtualClock& clock_;
    std::map<std::string, std::unique_ptr<VirtualPort>> ports_;
    std::vector<std::string> order_;
    std::map<std::string, VirtualLine*> lines_;
};

class VirtualHost : public Host {
public:
    explicit VirtualHost(VirtualClock& clock) : clock_(clock) {}

    std::uint32_t tick() override { return clock_.tick(); }
    void pause(std::uint32_t ms) override;
    void processEvents() override;
    void waitForEvents(std::uint32_t maxMs) override;
    // Nothing happens between slices here, so that timing stays exact; the
    // moments are kept for the tests of slicing.
    void betweenSlices() override { sliceTimesUs.push_back(clock_.nowUs()); }
    // Sliced like the window's waits, so that the tests hold the slices to
    // the limits; set false to wait as the command line does.
    bool slicesWaits() const override { return sliced; }
    bool sliced = true;
    void warning(const std::string& text, const std::string& title) override;
    void error(const std::string& text, const std::string& title) override;
    // Recorded among the warnings, with the question's icon.
    bool ask(const std::string& text, const std::string& title) override;
    bool answer = false;  // what every question is answered
    CivilDate today() override { return todayDate; }
    void note(const std::string& line) override { notes.push_back(line); }

    // An input event that becomes pending at a virtual time and runs when
    // events are next processed.
    void postAt(std::uint64_t atUs, std::function<void()> handler);

    using Warning = test::Warning;
    std::vector<Warning> warnings;                  // every box, warnings and errors, in order
    std::vector<std::string> notes;                 // lines for the diagnostic log
    std::function<void(const Warning&)> onWarning;  // runs while the "box" is open
    std::function<void()> alsoProcess;              // real event processing, for tests of real windows
    std::vector<std::uint32_t> pauses;
    std::vector<std::uint64_t> sliceTimesUs;
    int eventRounds = 0;  // processEvents and waitForEvents calls
    CivilDate todayDate{2026, 12, 17};

private:
    VirtualClock& clock_;
    std::multimap<std::uint64_t, std::function<void()>> events_;
    void runDue();
};

// Everything a device procedure needs, fresh for each test.
struct Rig {
    VirtualClock clock;
    VirtualHost host{clock};
    VirtualPortSystem ports{clock};
    SharedState state;
    DeviceContext ctx{state, host, ports};
};

}  // namespace vk47::test
