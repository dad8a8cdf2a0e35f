#pragma once

#include <memory>
#include <string>

#include "platform/SerialLineBase.h"

namespace vk47 {

// A serial line on the Win32 communication functions, for Windows builds:
// a port opened exclusively for synchronous I/O, whose waits for input sleep
// in the driver (ReadFile with a total time-out) instead of polling. Under
// Wine, which does not keep a serial port to one holder, the tool's own
// programs still keep out of each other's ports (see open()).
//
// Bytes that a wait has taken from the driver are kept until read or
// discarded, so the count of waiting bytes is those plus the driver's queue.
//
// When the port fails underneath (an adapter pulled out, a pseudo-terminal
// under Wine whose other end closed), the handle is closed at once and the
// line is lost (see SerialLineBase).
class Win32SerialLine : public SerialLineBase {
public:
    // Opens "\\.\<name>" and applies the line settings; failures of the
    // settings are ignored. Null when the port does not open, with the reason
    // in error.
    static OpenedPort open(const std::string& name);
    ~Win32SerialLine() override;
    Win32SerialLine(const Win32SerialLine&) = delete;
    Win32SerialLine& operator=(const Win32SerialLine&) = delete;

    // The Win32 HANDLE while the port is open, else null: for tests that read
    // the settings back.
    void* nativeHandle() const { return lost() ? nullptr : handle_; }

private:
    Win32SerialLine(const std::string& name, void* handle, void* mark);

    std::size_t discardSystemInput() override;
    bool countSystemInput(std::size_t& count) override;
    bool writeToSystem(const Bytes& frame) override;
    Bytes readFromSystem(std::size_t count) override;
    void waitOnSystem(std::uint32_t wanted, Clock::time_point deadline) override;

    // Reads what the driver delivers within timeoutMs (0: only what waits
    // now), up to count bytes, into got. False when the port failed.
    bool readFile(std::size_t count, std::uint32_t timeoutMs, Bytes& got);
    void loseLine(const char* what, unsigned long error);

    void* handle_;
    void* mark_;  // named while the port is held; see open()
};

// Names a failed CreateFile from its GetLastError() code.
OpenFailure ClassifyWin32OpenFailure(unsigned long error);

}  // namespace vk47
