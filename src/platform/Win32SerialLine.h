#pragma once

#include <memory>
#include <string>

#include "seams/Host.h"

namespace vk47 {

// A serial line on the Win32 communication functions, for Windows builds:
// a port opened exclusively for synchronous I/O, whose waits for input sleep
// in the driver (ReadFile with a total time-out) instead of polling. Under
// Wine, which does not keep a serial port to one holder, the tool's own
// programs still keep out of each other's ports (see open()).
//
// Bytes that a wait has taken from the driver are kept here until read or
// discarded, so the count of waiting bytes is those plus the driver's queue.
//
// When the port fails underneath (an adapter pulled out, a pseudo-terminal
// under Wine whose other end closed), the handle is closed at once and the
// line stays a line that can no longer receive: every wait sleeps its whole
// time and the commands fail by their limits, as with a silent device.
class Win32SerialLine : public SerialLine {
public:
    // Opens "\\.\<name>" and applies the line settings; failures of the
    // settings are ignored. Null when the port does not open, with the reason
    // in error.
    static std::unique_ptr<Win32SerialLine> open(const std::string& name, OpenError& error);
    ~Win32SerialLine() override;
    Win32SerialLine(const Win32SerialLine&) = delete;
    Win32SerialLine& operator=(const Win32SerialLine&) = delete;

    void discardInput() override;
    bool bytesWaiting(std::uint32_t& count) override;
    bool write(const Bytes& frame) override;
    Bytes read(std::size_t count) override;
    void waitForInput(std::uint32_t wanted, std::uint32_t maxMs) override;

    // The port failed underneath; nothing more can be received.
    bool lost() const { return lost_; }
    // The Win32 HANDLE while the port is open, else null: for tests that read
    // the settings back.
    void* nativeHandle() const { return lost_ ? nullptr : handle_; }

private:
    Win32SerialLine(const std::string& name, void* handle, void* mark);
    // Reads what the driver delivers within timeoutMs (0: only what waits
    // now) into kept_, up to count bytes. False when the port failed.
    bool fill(std::size_t count, std::uint32_t timeoutMs);
    void loseLine(const char* what, unsigned long error);

    std::string name_;
    void* handle_;
    void* mark_;  // named while the port is held; see open()
    bool lost_ = false;
    Bytes kept_;  // taken from the driver, not yet read
};

// Names a failed CreateFile from its GetLastError() code.
OpenFailure ClassifyWin32OpenFailure(unsigned long error);

}  // namespace vk47
