#include "station/DeviceLoop.h"

#include <algorithm>
#include <utility>

#include "station/Values.h"

namespace vk47::station {

void LoopSummary::count(const UnitResult& r)
{
    switch (r.outcome) {
    case Outcome::Done:
        ++done;
        if (r.programmed && !r.programmed->newSerial.empty()) {
            if (firstSerial.empty()) firstSerial = r.programmed->newSerial;
            lastSerial = r.programmed->newSerial;
        }
        return;
    case Outcome::Refused:
        ++refused;
        return;
    case Outcome::Interrupted:
        return;
    default:
        ++failed;
    }
}

void LoopSummary::add(const LoopSummary& other)
{
    done += other.done;
    failed += other.failed;
    refused += other.refused;
    serials = serials || other.serials;
    if (firstSerial.empty()) firstSerial = other.firstSerial;
    if (!other.lastSerial.empty()) lastSerial = other.lastSerial;
}

DeviceLoop::DeviceLoop(Programmer& programmer, Host& host, SerialSource* serials, LoopEvents& events, StopAsked stop,
                       std::function<bool()> signalled)
    : programmer_(programmer),
      host_(host),
      serials_(serials),
      events_(events),
      stop_(std::move(stop)),
      signalled_(std::move(signalled))
{
    summary_.serials = serials_ != nullptr || programmer_.job().serialRange.has_value();
}

bool DeviceLoop::restSince(std::uint32_t since, std::uint32_t ms)
{
    for (;;) {
        if (stop_ && stop_()) return false;
        const std::uint32_t elapsed = host_.tick() - since;
        if (elapsed >= ms) return true;
        host_.pause(std::min(kStopCheckMs, ms - elapsed));
    }
}

void DeviceLoop::waitFor(LoopEvents::Wait wait, const std::string& what)
{
    if (waitingFor_ != what) events_.waiting(wait, what);
    waitingFor_ = what;
}

UnitResult DeviceLoop::run()
{
    // How the loop ended.
    UnitResult end;
    // One check at a time, each kPollHeldMs after the start of the one before
    // (kPollSearchingMs while no device answers): for an encoder, or, once
    // one is programmed, for it to go.
    bool programmed = false;
    std::optional<std::string> serial;  // the next encoder's, once given
    bool serialsEnded = false;
    std::uint32_t since = host_.tick();
    std::uint32_t interval = 0;
    while (restSince(since, interval)) {
        since = host_.tick();
        UnitResult none;
        if (!programmer_.held() && !programmer_.connect(none)) {
            // With the device gone, so is the certainty that the encoder stayed.
            programmed = false;
            if (answering_ != false) events_.device(false);
            answering_ = false;
            waitFor(LoopEvents::Wait::Encoder, "an encoder");
            interval = kPollSearchingMs;
            continue;
        }
        interval = kPollHeldMs;
        if (answering_ != true) events_.device(true);
        answering_ = true;
        // The next serial number is taken as soon as it comes (a label may be
        // scanned before the last encoder is detached) and kept for the next encoder.
        if (serials_ && !serial && !serialsEnded) {
            const SerialSource::Next next = serials_->next();
            if (next.state == SerialSource::State::Line) {
                serial = next.line;
                events_.serialTaken(*serial);
            }
            serialsEnded = next.state == SerialSource::State::Ended;
        }
        // No serial number will come: the last encoder is done, detached or not.
        if (serials_ && !serial && serialsEnded) break;
        if (programmed) {
            // One check a rest: the next encoder is looked for after the next one.
            programmed = programmer_.vk47StillAttached();
            if (programmed) waitFor(LoopEvents::Wait::Detach, "the encoder to be detached");
            continue;
        }
        if (serials_ && !serial) {
            if (programmer_.vk47StillAttached()) {
                waitFor(LoopEvents::Wait::SerialForEncoder, "a serial number for the encoder attached");
            } else {
                waitFor(LoopEvents::Wait::SerialAndEncoder, "a serial number and an encoder");
            }
            continue;
        }
        std::optional<std::array<std::uint8_t, 6>> tagSerial;
        if (serial) {
            tagSerial = ParseSerialNumber(*serial);
            if (!tagSerial) {
                UnitResult r;
                r.port = programmer_.port();
                r.outcome = Outcome::Refused;
                r.refusal = UnitResult::Refusal::SerialMalformed;
                r.message = "'" + *serial + "' is not a serial number of 6 printable Latin-1 characters; " +
                            kNothingWritten + ": give the next one";
                events_.unit(r);
                summary_.count(r);
                serial.reset();
                continue;
            }
        }
        if (!programmer_.vk47Attached()) {
            if (serial) {
                waitFor(LoopEvents::Wait::EncoderForSerial, "an encoder for " + *serial);
            } else {
                waitFor(LoopEvents::Wait::Encoder, "an encoder");
            }
            continue;
        }
        events_.started(serial.value_or(std::string()));
        UnitResult r = programmer_.programOne(
            tagSerial, [this](std::size_t page, std::size_t pages) { events_.page(page, pages); });
        // A label that fails leaves the unit done; one whose record is lost stops the loop.
        const bool labelKept = programmer_.printLabel(r);
        events_.unit(r);
        summary_.count(r);
        const bool reachedEncoder = r.programmed && r.programmed->written;
        // Stopped; or its record could not be stored: no further encoder is
        // programmed without one; or the store's range is used up.
        if (r.outcome == Outcome::Interrupted || r.outcome == Outcome::StoreFailed || programmer_.rangeUsedUp()) {
            // A serial number that never reached the encoder goes back to
            // the others (given back below); one that may have stays its.
            if (reachedEncoder) serial.reset();
            end.outcome = r.outcome;
            end.message = r.message;
            break;
        }
        serial.reset();
        if (!labelKept) {
            end.outcome = Outcome::StoreFailed;
            end.message = r.labelMessage;
            break;
        }
        // A serial number refused for this encoder: the next one, for the same encoder.
        if (r.outcome == Outcome::Refused && tagSerial) continue;
        programmed = true;
        since = host_.tick();
    }
    // A serial number taken and not used goes to another loop, if any.
    if (serials_ && serial) serials_->giveBack(*serial);
    // A signal ends the loop as it ends a write; the end of the serial
    // numbers (or of the demo's encoders) is its ordinary end.
    if (end.outcome == Outcome::Done && signalled_ && signalled_()) {
        end.outcome = Outcome::Interrupted;
        end.message = "stopped by a signal between encoders";
    }
    end.port = programmer_.port();
    return end;
}

}  // namespace vk47::station
