#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "seams/Host.h"

namespace vk47 {

// What every serial line of ours does the same whatever system it runs on:
// bytes taken from the system and not yet read, a line that is lost when its
// port fails underneath but keeps those bytes, waits that sleep out their
// time once nothing more can come, and the log lines. A line for one system
// adds only its system calls, below.
class SerialLineBase : public SerialLine {
public:
    void discardInput() final;
    bool bytesWaiting(std::uint32_t& count) final;
    bool write(const Bytes& frame) final;
    Bytes read(std::size_t count) final;
    void waitForInput(std::uint32_t wanted, std::uint32_t maxMs) final;

    // The port failed underneath (an adapter pulled out, a terminal whose
    // other end closed) and was let go: nothing more can be received, writes
    // fail, and every wait sleeps its whole time, as with a silent device.
    bool lost() const { return lost_; }
    // The port's name as the caller gave it.
    const std::string& name() const { return name_; }

protected:
    using Clock = std::chrono::steady_clock;

    explicit SerialLineBase(std::string name);

    // The system's side. Called only while the line is not lost; each may
    // find the port gone and call lose().
    //
    // Drops what the system has received; returns how many bytes that was.
    virtual std::size_t discardSystemInput() = 0;
    // The bytes the system holds, not counting kept(); false when it cannot
    // be told.
    virtual bool countSystemInput(std::size_t& count) = 0;
    // Hands the whole frame to the system; false when it did not all go.
    virtual bool writeToSystem(const Bytes& frame) = 0;
    // Up to count bytes that the system holds now; never blocks.
    virtual Bytes readFromSystem(std::size_t count) = 0;
    // Blocks until at least wanted bytes wait (kept() included), the
    // deadline passes or the line is lost, sleeping in the system meanwhile.
    virtual void waitOnSystem(std::uint32_t wanted, Clock::time_point deadline) = 0;

    // Bytes taken from the system and not yet read; they are read first.
    Bytes& kept() { return kept_; }
    // Marks the line lost once the system's port has been let go; cause names
    // what failed, with the system's words, or is empty.
    void lose(const std::string& cause);
    static void SleepUntil(Clock::time_point deadline);

    // For the lines' open(): an empty name opens nothing; the log lines of
    // opening and of anything else worth a line.
    static std::optional<OpenError> RefuseEmptyName(const std::string& name);
    static void NoteOpenFailure(const std::string& name, const OpenError& error);
    static void Note(const std::string& name, const std::string& text);

private:
    std::string name_;
    bool lost_ = false;
    Bytes kept_;
};

}  // namespace vk47
