#pragma once

// A programming device and its encoder behind the SerialLine seam, answering
// every frame as the fuzzer's script says: as the protocol wants, late, in
// pieces, with extra or missing bytes, with garbage, or not at all; page
// writes stored, lost, refused or half-stored. Its EEPROM is what page
// frames really changed, so that a write procedure's claims can be checked
// against it. Time is virtual: a wait advances the clock, nothing sleeps.
//
// Each port keeps a log of what went over its line (discards, frames,
// the bytes the procedures read) and every byte the device sent, with its
// arrival time, for the targets' properties.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Script.h"
#include "seams/Host.h"

namespace vk47::fuzz {

using Memory = std::array<std::uint8_t, 128>;

// Virtual time, in microseconds; the tick starts where the script says, so
// that its 32-bit wrap falls inside a run.
struct Clock {
    std::uint64_t nowUs = 0;
    std::uint32_t tickBase = 0;
    std::uint32_t tick() const { return static_cast<std::uint32_t>(tickBase + nowUs / 1000); }
    void advanceTo(std::uint64_t us);
    // Every call of a seam counts: a procedure that spins without time
    // passing, or whose virtual time runs away, is a hang.
    void step();
    std::uint64_t steps = 0;
    // The procedure under way, counted by the target: a reply to a frame of
    // an earlier one misleads, since replies do not say which frame they answer.
    std::uint32_t procedure = 0;
};

// How the device answers. Scripted: each frame takes its behaviour from the
// script. Honest: every reply is the right one, complete and in time (its
// delay alone comes from the script), so that every procedure must succeed.
enum class Behaviour { Scripted, Honest };

struct Arrival {
    std::uint64_t atUs = 0;
    std::uint64_t seq = 0;  // bytes of one moment arrive in the order they were sent
    std::uint8_t byte = 0;
};

struct LineEvent {
    enum Kind { Discard, Frame, Read } kind = Discard;
    std::uint64_t atUs = 0;
    Bytes bytes;                // the frame written, or the bytes read
    std::size_t leftAfter = 0;  // Read: bytes still waiting after it
    bool delivered = true;      // Frame: the device received it
    std::uint64_t seq = 0;      // Frame: bytes sent from here on came after it
    std::uint64_t lies = 0;     // the device's lies before it
};

struct FakeDevice {
    Memory eeprom{};
    std::uint8_t status = 0x80;
    std::vector<LineEvent> log;
    std::vector<Arrival> sent;  // every byte the device sent, in order of arrival
    std::uint32_t pagesStored = 0;
    // Replies whose bytes were not the right ones: garbage, a bit error, a
    // reply cut short or followed by more, a page refused that was stored;
    // and bytes that arrive after their frame's time limit, or while a later
    // procedure runs, which the next frame cannot tell from its own reply.
    // Silence is no lie.
    std::uint64_t lies = 0;
    std::uint64_t nextSeq = 0;
};

class FakePort;

class FakeLine : public SerialLine {
public:
    FakeLine(FakePort& port);
    ~FakeLine() override;

    void discardInput() override;
    bool bytesWaiting(std::uint32_t& count) override;
    bool write(const Bytes& frame) override;
    Bytes read(std::size_t count) override;
    void waitForInput(std::uint32_t wanted, std::uint32_t maxMs) override;

private:
    void settle();
    // Bytes on their way to the line; a lie, or bytes later than limitUs
    // after now, count in the device's lies when they arrive.
    void schedule(std::uint64_t atUs, const Bytes& bytes, std::uint64_t limitUs, bool lie);
    void answer(const Bytes& frame);

    FakePort& port_;
    struct InFlight {
        std::uint8_t byte = 0;
        bool lie = false;  // not the right reply, or after its frame's time limit
        std::uint32_t procedure = 0;
    };
    std::multimap<std::uint64_t, InFlight> inFlight_;
    Bytes waiting_;
    std::uint32_t counts_ = 0;
};

enum class PortKind { Device, Absent, InUse, PermissionDenied, Silent };

class FakePort {
public:
    std::string name;
    PortKind kind = PortKind::Device;
    FakeDevice device;
    bool open = false;
    // Every countFailsEvery-th count of waiting bytes fails (0: none does).
    std::uint32_t countFailsEvery = 0;

private:
    friend class FakeLine;
    friend class FakeWorld;
    Clock* clock_ = nullptr;
    Script* script_ = nullptr;
    Behaviour behaviour_ = Behaviour::Scripted;
};

class FakeHost : public Host {
public:
    explicit FakeHost(Clock& clock) : clock_(clock) {}
    std::uint32_t tick() override;
    void pause(std::uint32_t ms) override;
    void processEvents() override;
    void waitForEvents(std::uint32_t maxMs) override;
    bool slicesWaits() const override { return sliced; }
    void betweenSlices() override { clock_.step(); }
    void warning(const std::string& text, const std::string& title) override;
    void error(const std::string& text, const std::string& title) override;
    bool ask(const std::string& text, const std::string& title) override
    {
        (void)text;
        (void)title;
        return false;
    }
    CivilDate today() override { return todayDate; }
    void note(const std::string& line) override;

    bool sliced = false;
    CivilDate todayDate{2026, 12, 17};
    std::size_t boxes = 0;

private:
    Clock& clock_;
};

// The ports, their devices, the clock and the host of one run.
class FakeWorld : public PortSystem {
public:
    FakeWorld(Script& script, Behaviour behaviour);

    FakePort& add(const std::string& name, PortKind kind);
    FakePort* port(const std::string& name);
    std::vector<std::unique_ptr<FakePort>>& ports() { return ports_; }

    OpenedPort open(const std::string& name) override;
    PortNames list() override;
    int compareNames(const std::string& a, const std::string& b) override;
    PortDescription describe(const std::string& name) override
    {
        (void)name;
        return {};
    }
    std::vector<std::string> portTakers() override { return {}; }

    Clock clock;
    FakeHost host{clock};
    Behaviour behaviour;

private:
    Script& script_;
    std::vector<std::unique_ptr<FakePort>> ports_;
};

// The time limit within which a byte counts as an answer, and the margin
// around it in which the tick's rounding may decide either way.
inline constexpr std::uint64_t kLimitUs = 500'000;
inline constexpr std::uint64_t kUnsureBeforeUs = 498'000;
inline constexpr std::uint64_t kUnsureAfterUs = 502'000;

}  // namespace vk47::fuzz
