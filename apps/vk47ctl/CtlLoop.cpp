// The production loop: wait for an encoder, program it, report it, wait for
// it to go, and on with the next.

#include <algorithm>


#include "CtlCommands.h"
#include "CtlSignals.h"

namespace vk47::ctl {

namespace {

// An encoder is looked for (and its detachment noticed) this often, counted
// from the start of one check to the start of the next: a check is the
// product code's read, about 5 ms of line time.
constexpr std::uint32_t kPollHeldMs = 100;
// Without a programming device the ports are listed and probed again this often.
constexpr std::uint32_t kPollSearchingMs = 3000;
// How soon a long wait notices Ctrl+C. Each slice is a wake-up, and wake-ups
// are most of what the waiting loop costs: a wait between two checks is one.
constexpr std::uint32_t kStopCheckMs = 100;

// Waits until ms milliseconds after the tick `since`; false when a signal
// asked to stop.
bool RestSince(Host& host, std::uint32_t since, std::uint32_t ms)
{
    for (;;) {
        if (StopRequested()) return false;
        const std::uint32_t elapsed = host.tick() - since;
        if (elapsed >= ms) return true;
        host.pause(std::min(kStopCheckMs, ms - elapsed));
    }
}

}  // namespace

int Commands::loop()
{
    Console& console = env_.console;
    // The record store, if one is named, was opened before the loop began.
    // A signal (deferred since the start, as for every write) ends the loop
    // at its next wait, never in the middle of a write.
    const bool chatty = static_cast<bool>(console.progress);
    if (chatty) console.err("prog: waiting for an encoder (Ctrl+C ends)");
    int exit = kExitDone;
    Host& host = env_.host;
    // One check at a time, each kPollHeldMs after the start of the one before
    // (kPollSearchingMs while no device answers): for an encoder, or, once
    // one is programmed, for it to go.
    bool programmed = false;
    std::uint32_t since = host.tick();
    std::uint32_t interval = 0;
    while (RestSince(host, since, interval)) {
        since = host.tick();
        Result none;
        if (!held() && !connect(none)) {
            // With the device gone, so is the certainty that the encoder stayed.
            if (programmed && chatty) console.err("prog: waiting for an encoder (Ctrl+C ends)");
            programmed = false;
            interval = kPollSearchingMs;
            continue;
        }
        interval = kPollHeldMs;
        if (programmed) {
            if (!vk47StillAttached()) {
                programmed = false;
                if (chatty) console.err("prog: waiting for an encoder (Ctrl+C ends)");
            }
            continue;
        }
        if (!vk47Attached()) continue;
        const Result r = programOne();
        Print(console, r, o_.json);
        // Stopped by a signal; or its record could not be stored: no further
        // encoder is programmed without one.
        if (r.outcome == Outcome::Interrupted || r.outcome == Outcome::StoreFailed) {
            exit = r.exitCode();
            break;
        }
        programmed = true;
        since = host.tick();
        if (chatty) console.err("prog: waiting for the encoder to be detached");
    }
    return exit;
}

}  // namespace vk47::ctl
