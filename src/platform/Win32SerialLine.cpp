#include "platform/Win32SerialLine.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include <QByteArray>
#include <QString>

#include "platform/SerialLog.h"

namespace vk47 {

namespace {

using Clock = std::chrono::steady_clock;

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

QString Hex(const Bytes& bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
            .toHex(' ')
            .toUpper());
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
    : name_(name), handle_(handle), mark_(mark)
{
}

Win32SerialLine::~Win32SerialLine()
{
    if (!lost_) {
        CloseHandle(Native(handle_));
    }
    if (mark_ != nullptr) {
        CloseHandle(Native(mark_));
    }
}

std::unique_ptr<Win32SerialLine> Win32SerialLine::open(const std::string& name, OpenError& error)
{
    error = {};
    const QString shown = QString::fromStdString(name);
    if (name.empty()) {
        error = {OpenFailure::NotFound, "no port name"};
        return nullptr;
    }
    // Windows' serial drivers refuse a second open of a held port; Wine's do
    // not. So the tool's programs also keep a named mark per port while they
    // hold it, and leave a marked port alone.
    const HANDLE mark = CreateMutexA(nullptr, FALSE, MarkName(name).c_str());
    if (mark != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mark);
        error = {OpenFailure::InUse, "held by another program of this tool"};
        qCDebug(lcSerial).noquote() << shown << "does not open:" << OpenFailureName(error.kind) << "-"
                                    << QString::fromStdString(error.text);
        return nullptr;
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
        error.kind = ClassifyWin32OpenFailure(code);
        error.text = SystemText(code);
        qCDebug(lcSerial).noquote() << shown << "does not open:" << OpenFailureName(error.kind) << "-"
                                    << QString::fromStdString(error.text);
        return nullptr;
    }
    // A port that refuses its settings is used as it is.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        qCDebug(lcSerial).noquote() << shown << "line settings not readable:"
                                    << QString::fromStdString(SystemText(GetLastError()));
    } else {
        ApplyLineSettings(dcb);
        if (!SetCommState(handle, &dcb)) {
            qCDebug(lcSerial).noquote() << shown << "line settings refused:"
                                        << QString::fromStdString(SystemText(GetLastError()));
        }
    }
    qCDebug(lcSerial).noquote() << shown << "opened";
    return std::unique_ptr<Win32SerialLine>(new Win32SerialLine(name, handle, mark));
}

void Win32SerialLine::loseLine(const char* what, unsigned long error)
{
    CloseHandle(Native(handle_));
    handle_ = INVALID_HANDLE_VALUE;
    if (mark_ != nullptr) {
        CloseHandle(Native(mark_));
        mark_ = nullptr;
    }
    lost_ = true;
    qCDebug(lcSerial).noquote() << QString::fromStdString(name_) << what
                                << "failed:" << QString::fromStdString(SystemText(error))
                                << "- hung up: the port can no longer receive until it is opened again";
}

bool Win32SerialLine::fill(std::size_t count, std::uint32_t timeoutMs)
{
    if (lost_) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (!SetReadTimeout(Native(handle_), timeoutMs)) {
        // Without its time-out a read could block for good.
        loseLine("setting the read time-out", GetLastError());
        return false;
    }
    Bytes buffer(count);
    DWORD got = 0;
    if (!ReadFile(Native(handle_), buffer.data(), static_cast<DWORD>(count), &got, nullptr)) {
        // With abort-on-error off, only a port that is gone fails a read.
        loseLine("read", GetLastError());
        return false;
    }
    kept_.insert(kept_.end(), buffer.begin(), buffer.begin() + got);
    return true;
}

void Win32SerialLine::discardInput()
{
    std::size_t dropped = kept_.size();
    kept_.clear();
    if (!lost_) {
        DWORD errors = 0;
        COMSTAT status{};
        if (ClearCommError(Native(handle_), &errors, &status)) {
            dropped += status.cbInQue;
        }
        PurgeComm(Native(handle_), PURGE_RXCLEAR);
    }
    if (dropped > 0) {
        qCDebug(lcSerial).noquote() << QString::fromStdString(name_) << "discarded" << dropped << "bytes";
    }
}

bool Win32SerialLine::bytesWaiting(std::uint32_t& count)
{
    if (!lost_) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(Native(handle_), &errors, &status)) {
            // The count cannot be told now; the port is gone.
            loseLine("counting input", GetLastError());
            return false;
        }
        count = static_cast<std::uint32_t>(kept_.size() + status.cbInQue);
        return true;
    }
    count = static_cast<std::uint32_t>(kept_.size());
    return true;
}

bool Win32SerialLine::write(const Bytes& frame)
{
    qCDebug(lcSerial).noquote() << QString::fromStdString(name_) << "sent" << Hex(frame);
    if (lost_) {
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(Native(handle_), frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr)) {
        loseLine("write", GetLastError());
        return false;
    }
    return written == frame.size();
}

Bytes Win32SerialLine::read(std::size_t count)
{
    if (kept_.size() < count) {
        fill(count - kept_.size(), 0);
    }
    const auto n = static_cast<std::ptrdiff_t>(std::min(count, kept_.size()));
    Bytes out(kept_.begin(), kept_.begin() + n);
    kept_.erase(kept_.begin(), kept_.begin() + n);
    if (!out.empty()) {
        qCDebug(lcSerial).noquote() << QString::fromStdString(name_) << "received" << Hex(out);
    }
    return out;
}

void Win32SerialLine::waitForInput(std::uint32_t wanted, std::uint32_t maxMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(maxMs);
    for (;;) {
        std::uint32_t waiting = 0;
        if (bytesWaiting(waiting) && waiting >= wanted) {
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return;
        }
        if (lost_) {
            // Nothing more can come: sleep out the wait rather than ask again and again.
            std::this_thread::sleep_until(deadline);
            return;
        }
        // Sleeps in the driver until the missing bytes are in or the time is up.
        const std::size_t before = kept_.size();
        if (fill(wanted - before, static_cast<std::uint32_t>(left)) && kept_.size() == before &&
            Clock::now() + std::chrono::milliseconds(kEarlyReturnPauseMs) < deadline) {
            // Nothing came and the time is not up: a driver that does not keep
            // its time-out. Do not ask it again at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(kEarlyReturnPauseMs));
        }
    }
}

}  // namespace vk47
