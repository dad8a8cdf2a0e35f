#include "platform/Win32SerialLine.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace vk47 {

namespace {

constexpr DWORD kBaudRate = 19200;
// Bounds one WriteFile: the frame's own wire time (about 0.6 ms a byte at
// 19200 baud with 2 stop bits) twice over, plus slack for the driver.
constexpr DWORD kWriteMsPerByte = 2;
constexpr DWORD kWriteSlackMs = 100;
// A driver that ends a timed read early with nothing in hand is asked again
// after this pause rather than at once.
constexpr std::uint32_t kEarlyReturnPauseMs = 1;

HANDLE Native(void* handle)
{
    return static_cast<HANDLE>(handle);
}

std::string SystemText(DWORD error)
{
    char buffer[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer,
                             sizeof buffer, nullptr);
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ' || buffer[n - 1] == '.')) {
        --n;
    }
    std::string text(buffer, n);
    if (!text.empty()) {
        text += ' ';
    }
    return text + "(error " + std::to_string(error) + ")";
}

// The name of a port's mark: port names are case-blind, and a backslash
// would name a namespace.
std::string MarkName(const std::string& port)
{
    std::string name = "vk47-serial-port-" + port;
    for (char& c : name) {
        c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

// 19200 baud, 8 data bits, no parity, 2 stop bits; every mode flag off
// (no flow control of any kind, DTR and RTS held inactive, no character
// replacement, no abort on error) except binary mode, the only mode Windows
// has. Bytes pass unchanged.
void ApplyLineSettings(DCB& dcb)
{
    dcb.BaudRate = kBaudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
}

// Read time-outs for one ReadFile: with 0 it returns at once with what
// waits; otherwise it returns when all the bytes asked for are in or when
// timeoutMs have passed, whichever is first.
bool SetReadTimeout(HANDLE handle, DWORD timeoutMs)
{
    COMMTIMEOUTS t{};
    if (timeoutMs == 0) {
        t.ReadIntervalTimeout = MAXDWORD;
    } else {
        t.ReadTotalTimeoutConstant = std::min<DWORD>(timeoutMs, MAXDWORD - 1);
    }
    t.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    t.WriteTotalTimeoutConstant = kWriteSlackMs;
    return SetCommTimeouts(handle, &t) != FALSE;
}

}  // namespace

OpenFailure ClassifyWin32OpenFailure(unsigned long error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return OpenFailure::NotFound;
    case ERROR_ACCESS_DENIED:      // what Windows says for a port another program holds
    case ERROR_SHARING_VIOLATION:  // and what Wine says
        return OpenFailure::InUse;
    default:
        return OpenFailure::Other;
    }
}

Win32SerialLine::Win32SerialLine(const std::string& name, void* handle, void* mark)
    : SerialLineBase(name), handle_(handle), mark_(mark)
{
}

Win32SerialLine::~Win32SerialLine()
{
    if (!lost()) {
        CloseHandle(Native(handle_));
    }
    if (mark_ != nullptr) {
        CloseHandle(Native(mark_));
    }
}

OpenedPort Win32SerialLine::open(const std::string& name)
{
    if (auto refused = RefuseEmptyName(name)) {
        return {nullptr, *refused};
    }
    // Windows' serial drivers refuse a second open of a held port; Wine's do
    // not. So the tool's programs also keep a named mark per port while they
    // hold it, and leave a marked port alone.
    const HANDLE mark = CreateMutexA(nullptr, FALSE, MarkName(name).c_str());
    if (mark != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mark);
        const OpenError error{OpenFailure::InUse, "held by another program of this tool"};
        NoteOpenFailure(name, error);
        return {nullptr, error};
    }
    const std::string path = "\\\\.\\" + name;
    // Exclusive (no sharing), synchronous I/O.
    const HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (mark != nullptr) {
            CloseHandle(mark);
        }
        const OpenError error{ClassifyWin32OpenFailure(code), SystemText(code)};
        NoteOpenFailure(name, error);
        return {nullptr, error};
    }
    // A port that refuses its settings is used as it is.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        Note(name, "line settings not readable: " + SystemText(GetLastError()));
    } else {
        ApplyLineSettings(dcb);
        if (!SetCommState(handle, &dcb)) {
            Note(name, "line settings refused: " + SystemText(GetLastError()));
        }
    }
    Note(name, "opened");
    return {std::unique_ptr<Win32SerialLine>(new Win32SerialLine(name, handle, mark)), {}};
}

void Win32SerialLine::loseLine(const char* what, unsigned long error)
{
    CloseHandle(Native(handle_));
    handle_ = INVALID_HANDLE_VALUE;
    if (mark_ != nullptr) {
        CloseHandle(Native(mark_));
        mark_ = nullptr;
    }
    lose(std::string(what) + " failed: " + SystemText(error));
}

bool Win32SerialLine::readFile(std::size_t count, std::uint32_t timeoutMs, Bytes& got)
{
    got.clear();
    if (count == 0) {
        return true;
    }
    if (!SetReadTimeout(Native(handle_), timeoutMs)) {
        // Without its time-out a read could block for good.
        loseLine("setting the read time-out", GetLastError());
        return false;
    }
    got.resize(count);
    DWORD n = 0;
    if (!ReadFile(Native(handle_), got.data(), static_cast<DWORD>(count), &n, nullptr)) {
        // With abort-on-error off, only a port that is gone fails a read.
        got.clear();
        loseLine("read", GetLastError());
        return false;
    }
    got.resize(n);
    return true;
}

std::size_t Win32SerialLine::discardSystemInput()
{
    std::size_t dropped = 0;
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(Native(handle_), &errors, &status)) {
        dropped = status.cbInQue;
    }
    PurgeComm(Native(handle_), PURGE_RXCLEAR);
    return dropped;
}

bool Win32SerialLine::countSystemInput(std::size_t& count)
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(Native(handle_), &errors, &status)) {
        // The count cannot be told now; the port is gone.
        loseLine("counting input", GetLastError());
        return false;
    }
    count = status.cbInQue;
    return true;
}

bool Win32SerialLine::writeToSystem(const Bytes& frame)
{
    DWORD written = 0;
    if (!WriteFile(Native(handle_), frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr)) {
        loseLine("write", GetLastError());
        return false;
    }
    return written == frame.size();
}

Bytes Win32SerialLine::readFromSystem(std::size_t count)
{
    Bytes got;
    readFile(count, 0, got);
    return got;
}

void Win32SerialLine::waitOnSystem(std::uint32_t wanted, Clock::time_point deadline)
{
    while (!lost()) {
        std::uint32_t waiting = 0;
        if (bytesWaiting(waiting) && waiting >= wanted) {
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || lost()) {
            return;
        }
        // Sleeps in the driver until the missing bytes are in or the time is up.
        const std::size_t before = kept().size();
        Bytes got;
        if (readFile(wanted - before, static_cast<std::uint32_t>(left), got) && got.empty() &&
            Clock::now() + std::chrono::milliseconds(kEarlyReturnPauseMs) < deadline) {
            // Nothing came and the time is not up: a driver that does not keep
            // its time-out. Do not ask it again at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(kEarlyReturnPauseMs));
        }
        kept().insert(kept().end(), got.begin(), got.end());
    }
}

}  // namespace vk47
