#pragma once

// The production loop of one programming device: wait for an encoder (and,
// with serial numbers, for its number), program it, report it, wait for it
// to go, and on with the next. It runs on whatever thread calls run(): the
// command line's own for one device, a thread of its own per device in a
// station (Station.h).

#include <cstddef>
#include <optional>
#include <string>

#include "seams/Host.h"
#include "station/Programmer.h"
#include "station/Serials.h"

namespace vk47::station {

// What a loop did, for the line it ends with.
struct LoopSummary {
    int done = 0;
    int failed = 0;
    int refused = 0;  // serial numbers refused (another encoder's, or malformed)
    bool serials = false;  // serial numbers were given: the first and last
    std::string firstSerial;
    std::string lastSerial;
    // One encoder's result, or a serial number's refusal. An encoder that a
    // stop left untouched counts as none.
    void count(const UnitResult& r);
    void add(const LoopSummary& other);
};

// What a loop tells as it goes, on its own thread.
class LoopEvents {
public:
    virtual ~LoopEvents() = default;
    // What the loop waits for now, and in words ("an encoder", "a serial
    // number for the encoder attached", "the encoder to be detached"), once
    // each time it changes.
    enum class Wait { Encoder, SerialAndEncoder, SerialForEncoder, EncoderForSerial, Detach };
    virtual void waiting(Wait wait, const std::string& what) = 0;
    // The programming device answers (again), or no longer does.
    virtual void device(bool answering) { (void)answering; }
    // A serial number taken for the next encoder.
    virtual void serialTaken(const std::string& serial) { (void)serial; }
    // An encoder's programming begins (with the serial number it gets, if any).
    virtual void started(const std::string& serial) { (void)serial; }
    // A page written of a unit under way.
    virtual void page(std::size_t index, std::size_t pages) { (void)index, (void)pages; }
    // A unit's result, or a serial number's refusal before any encoder was read.
    virtual void unit(const UnitResult& r) = 0;
};

class DeviceLoop {
public:
    // serials: where serial numbers come from; null: none are given (or the
    // job takes them from the store's range). stop: asked between units and
    // before each write's first page; signalled: whether the stop was a
    // signal (an ordinary end, such as the demo's last encoder, is not).
    DeviceLoop(Programmer& programmer, Host& host, SerialSource* serials, LoopEvents& events, StopAsked stop,
               std::function<bool()> signalled);

    // Runs until the serial numbers end, a stop is asked for, a record
    // cannot be stored or the store's range is used up. The last result
    // says how it ended (Done, Interrupted, StoreFailed ...) with the summary.
    UnitResult run();
    const LoopSummary& summary() const { return summary_; }

    // An encoder is looked for (and its detachment noticed) this often,
    // counted from the start of one check to the start of the next: a check
    // is the product code's read, about 5 ms of line time.
    static constexpr std::uint32_t kPollHeldMs = 100;
    // Without a programming device the ports are listed and probed again this often.
    static constexpr std::uint32_t kPollSearchingMs = 3000;
    // How soon a long wait notices a stop. Each slice is a wake-up, and
    // wake-ups are most of what the waiting loop costs: a wait between two
    // checks is one.
    static constexpr std::uint32_t kStopCheckMs = 100;

private:
    bool restSince(std::uint32_t since, std::uint32_t ms);
    void waitFor(LoopEvents::Wait wait, const std::string& what);

    Programmer& programmer_;
    Host& host_;
    SerialSource* serials_;
    LoopEvents& events_;
    StopAsked stop_;
    std::function<bool()> signalled_;
    std::string waitingFor_;
    std::optional<bool> answering_;  // what the device was last told to do
    LoopSummary summary_;
};

}  // namespace vk47::station
