/*
 * Joins two sources of input into one stream: the bytes in kept_ and those the system still holds.
 * Each public call serves kept_ itself and turns to the derived class's system call only while
 * lost_ is false. Such a call may itself lose the line, so lost_ is tested again after it wherever
 * the result depends on it.
 */
#include "platform/SerialLineBase.h"

#include <algorithm>
#include <thread>
#include <utility>

#include <QByteArray>
#include <QString>

#include "platform/SerialLog.h"

namespace vk47 {

SerialLineBase::SerialLineBase(std::string name) : name_(std::move(name)) {}

void SerialLineBase::Note(const std::string& name, const std::string& text)
{
    qCDebug(lcSerial).noquote() << QString::fromStdString(name) << QString::fromStdString(text);
}

std::optional<OpenError> SerialLineBase::RefuseEmptyName(const std::string& name)
{
    if (!name.empty()) {
        return std::nullopt;
    }
    return OpenError{OpenFailure::NotFound, "no port name"};
}

void SerialLineBase::NoteOpenFailure(const std::string& name, const OpenError& error)
{
    Note(name, "does not open: " + OpenFailureText(error) + " - " + error.text);
}

void SerialLineBase::SleepUntil(Clock::time_point deadline)
{
    std::this_thread::sleep_until(deadline);
}

void SerialLineBase::lose(const std::string& cause)
{
    // Nothing in this class sets the flag back, so a lost line stays lost and a new object is
    // needed to reopen the port.
    lost_ = true;
    Note(name_,
         (cause.empty() ? "" : cause + " - ") + "hung up: the port can no longer receive until it is opened again");
}

void SerialLineBase::discardInput()
{
    std::size_t dropped = kept_.size();
    kept_.clear();
    if (!lost_) {
        dropped += discardSystemInput();
    }
    if (dropped > 0) {
        Note(name_, "discarded " + std::to_string(dropped) + " bytes");
    }
}

bool SerialLineBase::bytesWaiting(std::uint32_t& count)
{
    std::size_t inSystem = 0;
    if (!lost_ && !countSystemInput(inSystem)) {
        return false;
    }
    // Counting may have lost the line and moved the system's bytes into kept_; leaving inSystem
    // out then avoids counting them twice.
    count = static_cast<std::uint32_t>(kept_.size() + (lost_ ? 0 : inSystem));
    return true;
}

bool SerialLineBase::write(const Bytes& frame)
{
    if (lcSerial().isDebugEnabled()) {  // the frame is put into words only for a log that is on
        Note(name_, "sent " + HexBytes(frame));
    }
    return !lost_ && writeToSystem(frame);
}

Bytes SerialLineBase::read(std::size_t count)
{
    // Kept bytes arrived first and must leave first. With 3 kept and 5 asked for, these 3 go out
    // and the system is asked for 2 more.
    const auto n = static_cast<std::ptrdiff_t>(std::min(count, kept_.size()));
    Bytes out(kept_.begin(), kept_.begin() + n);
    kept_.erase(kept_.begin(), kept_.begin() + n);
    if (!lost_ && out.size() < count) {
        const Bytes more = readFromSystem(count - out.size());
        out.insert(out.end(), more.begin(), more.end());
    }
    if (!out.empty() && lcSerial().isDebugEnabled()) {
        Note(name_, "received " + HexBytes(out));
    }
    return out;
}

void SerialLineBase::waitForInput(std::uint32_t wanted, std::uint32_t maxMs)
{
    // One deadline covers both waits: if the line is lost 50 ms into a wait of 200, the sleep
    // below takes the remaining 150.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(maxMs);
    if (!lost_) {
        waitOnSystem(wanted, deadline);
    }
    if (lost_ && kept_.size() < wanted) {
        // Nothing more can come: sleep out the wait rather than ask again and again.
        SleepUntil(deadline);
    }
}

}  // namespace vk47
