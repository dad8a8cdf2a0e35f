// The production loop: wait for an encoder, program it, report it, wait for
// it to go, and on with the next.

#include <algorithm>

#include "CtlCommands.h"
#include "CtlSignals.h"
#include "CtlValues.h"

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
    std::unique_ptr<SerialSource> serials;
    {
        Result r;
        r.command = "prog";
        if (!loadLabel(r)) {
            Print(console, r, o_.json);
            return r.exitCode();
        }
    }
    if (!o_.serials.empty()) {
        Result r;
        r.command = "prog";
        // Whether a serial number is already another encoder's, only the store knows.
        if (!store_) {
            r.outcome = Outcome::Usage;
            r.message = "--serials needs the record store (--log or VK47_LOG): it tells a serial number already given";
            Print(console, r, o_.json);
            return r.exitCode();
        }
        // Two stations must never give one number to two encoders: only a
        // database reserves a number for one.
        if (!store_->reservesSerials()) {
            r.outcome = Outcome::Usage;
            r.message = "--serials needs a record store that reserves each serial number for one encoder: an SQLite "
                        "database (--log line3.sqlite) or PostgreSQL (--log postgresql://...); the CSV log " +
                        store_->name() + " cannot";
            Print(console, r, o_.json);
            return r.exitCode();
        }
        if (o_.serialRange) {
            // The store gives the numbers: no list.
        } else if (o_.serials == "-") {
            serials = env_.standardInput ? env_.standardInput() : SerialsFromStandardInput();
        } else {
            std::string error;
            serials = SerialsFromFile(o_.serials, error);
            if (!serials) {
                r.outcome = Outcome::FileError;
                r.message = error;
                Print(console, r, o_.json);
                return r.exitCode();
            }
        }
    }
    // A signal (deferred since the start, as for every write) ends the loop
    // at its next wait, never in the middle of a write.
    const bool chatty = static_cast<bool>(console.progress);
    // Says what the loop waits for, once each time that changes.
    std::string waitingFor;
    const auto waitFor = [&](const char* what) {
        if (chatty && waitingFor != what) console.err(std::string("prog: waiting for ") + what + " (Ctrl+C ends)");
        waitingFor = what;
    };
    // How the loop ended, with what it did.
    Result end;
    end.command = "prog";
    LoopSummary summary;
    summary.serials = !o_.serials.empty();
    Host& host = env_.host;
    // One check at a time, each kPollHeldMs after the start of the one before
    // (kPollSearchingMs while no device answers): for an encoder, or, once
    // one is programmed, for it to go.
    bool programmed = false;
    std::optional<std::string> serial;  // the next encoder's, once given
    bool serialsEnded = false;
    std::uint32_t since = host.tick();
    std::uint32_t interval = 0;
    while (RestSince(host, since, interval)) {
        since = host.tick();
        Result none;
        if (!held() && !connect(none)) {
            // With the device gone, so is the certainty that the encoder stayed.
            programmed = false;
            waitFor("an encoder");
            interval = kPollSearchingMs;
            continue;
        }
        interval = kPollHeldMs;
        // The next serial number is taken as soon as it comes (a label may be
        // scanned before the last encoder is detached) and kept for the next encoder.
        if (serials && !serial && !serialsEnded) {
            const SerialSource::Next next = serials->next();
            if (next.state == SerialSource::State::Line) serial = next.line;
            serialsEnded = next.state == SerialSource::State::Ended;
        }
        // No serial number will come: the last encoder is done, detached or not.
        if (serials && !serial && serialsEnded) break;
        if (programmed) {
            // One check a rest: the next encoder is looked for after the next one.
            programmed = vk47StillAttached();
            if (programmed) waitFor("the encoder to be detached");
            continue;
        }
        if (serials && !serial) {
            waitFor(vk47StillAttached() ? "a serial number for the encoder attached" : "a serial number and an encoder");
            continue;
        }
        std::optional<std::array<std::uint8_t, 6>> tagSerial;
        if (serial) {
            tagSerial = ParseSerialNumber(*serial);
            if (!tagSerial) {
                Result r;
                r.command = "prog";
                r.outcome = Outcome::Refused;
                r.message = "'" + *serial + "' is not a serial number of 6 printable Latin-1 characters; " +
                            kNothingWritten + ": give the next one";
                Print(console, r, o_.json);
                summary.count(r);
                serial.reset();
                continue;
            }
        }
        if (!vk47Attached()) {
            waitFor(serial ? ("an encoder for " + *serial).c_str() : "an encoder");
            continue;
        }
        Result r = programOne(tagSerial);
        // A label that fails leaves the unit done; one whose record is lost stops the loop.
        const bool labelKept = printLabel(r);
        Print(console, r, o_.json);
        summary.count(r);
        serial.reset();
        // Stopped by a signal; or its record could not be stored: no further
        // encoder is programmed without one; or the store's range is used up.
        if (r.outcome == Outcome::Interrupted || r.outcome == Outcome::StoreFailed || rangeUsedUp()) {
            end.outcome = r.outcome;
            end.message = r.message;
            break;
        }
        if (!labelKept) {
            end.outcome = Outcome::StoreFailed;
            end.message = r.labelMessage;
            break;
        }
        // A serial number refused for this encoder: the next one, for the same encoder.
        if (r.outcome == Outcome::Refused && tagSerial) continue;
        programmed = true;
        since = host.tick();
    }
    // A signal ends the loop as it ends a write, with 130; the end of the
    // serial numbers (or of the demo's encoders) is its ordinary end.
    if (end.outcome == Outcome::Done && SignalArrived()) {
        end.outcome = Outcome::Interrupted;
        end.message = "stopped by a signal between encoders";
    }
    end.summary = summary;
    Print(console, end, o_.json);
    return end.exitCode();
}

}  // namespace vk47::ctl
