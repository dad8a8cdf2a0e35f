#include "platform/QtSerialLine.h"

#include <cerrno>
#include <filesystem>

#include <QDeadlineTimer>
#include <QMetaObject>

#include <poll.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include "platform/PortDiagnosis.h"
#endif

namespace vk47 {

namespace {

constexpr int kWriteFlushMs = 100;  // bounds the hand-over of one frame to the driver

// Timeouts of the waits below are expected; nothing is reported.
void forgetError(QSerialPort& port)
{
    if (port.error() != QSerialPort::NoError) {
        port.clearError();
    }
}

// 0 when the user may read and write the device, else the errno that says why not.
int AccessErrno(const std::string& device)
{
    return ::access(device.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}

// Whether the other end of the port has hung up.
bool HungUp(QSerialPort& port)
{
    pollfd fd{static_cast<int>(port.handle()), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

// Two names of one device (a /dev/serial/by-id link and its /dev/ttyUSB0)
// open, and lock, one and the same port: TIOCEXCL does not keep root out,
// and Qt names its lock file after the path it is given. A path that does not
// resolve is left for the open to refuse.
std::string DevicePath(const std::string& name)
{
    const std::string path = name.find('/') == std::string::npos ? "/dev/" + name : name;
    std::error_code failed;
    const std::filesystem::path resolved = std::filesystem::canonical(path, failed);
    return failed ? path : resolved.string();
}

OpenFailure ClassifyOpenFailure(QSerialPort::SerialPortError error, int accessErrno)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return OpenFailure::NotFound;
    case QSerialPort::PermissionError:
        // Qt says "permission" for a lock, an exclusive holder and a missing
        // right alike; only the last is the user's own.
        if (accessErrno == EACCES || accessErrno == EPERM) {
            return OpenFailure::PermissionDenied;
        }
        return OpenFailure::InUse;
    default:
        return accessErrno == ENOENT ? OpenFailure::NotFound : OpenFailure::Other;
    }
}

QtSerialLine::QtSerialLine(const std::string& name) : SerialLineBase(name)
{
    // A read that fails inside an event loop is looked at from the loop, not
    // from inside Qt's own read.
    QObject::connect(&port_, &QSerialPort::errorOccurred, &port_, [this](QSerialPort::SerialPortError e) {
        if (lost() || (e != QSerialPort::ReadError && e != QSerialPort::ResourceError)) {
            return;
        }
        suspect_ = true;
        if (!checkQueued_) {
            checkQueued_ = true;
            QMetaObject::invokeMethod(
                &port_,
                [this] {
                    checkQueued_ = false;
                    checkLine();
                },
                Qt::QueuedConnection);
        }
    });
}

OpenedPort QtSerialLine::open(const std::string& name)
{
    if (auto refused = RefuseEmptyName(name)) {
        return {nullptr, *refused};
    }
    auto line = std::unique_ptr<QtSerialLine>(new QtSerialLine(name));
    QSerialPort& p = line->port_;
    const std::string device = DevicePath(name);
    p.setPortName(QString::fromStdString(device));
    if (!p.open(QIODevice::ReadWrite)) {
        OpenError error{ClassifyOpenFailure(p.error(), AccessErrno(device)), p.errorString().toStdString(), {}};
#ifdef Q_OS_LINUX
        // What the system shows of who or what keeps the user out.
        error.detail = DiagnoseOpenFailure(device, error.kind);
#endif
        NoteOpenFailure(name, error);
        return {nullptr, error};
    }
    // Each setting that the port refuses (a pseudo-terminal has no modem
    // lines, for one) is left as it is.
    p.setBaudRate(19200);
    p.setDataBits(QSerialPort::Data8);
    p.setParity(QSerialPort::NoParity);
    p.setStopBits(QSerialPort::TwoStop);
    p.setFlowControl(QSerialPort::NoFlowControl);
    p.setDataTerminalReady(false);
    p.setRequestToSend(false);
    forgetError(p);
    Note(name, "opened as " + device);
    return {std::move(line), {}};
}

void QtSerialLine::checkLine()
{
    if (lost() || !suspect_) {
        return;
    }
    suspect_ = false;
    if (port_.error() == QSerialPort::ResourceError || HungUp(port_)) {
        loseLine();
    }
    forgetError(port_);
}

void QtSerialLine::loseLine()
{
    const QByteArray rest = port_.readAll();
    kept().insert(kept().end(), rest.begin(), rest.end());
    port_.close();
    lose("");
}

std::size_t QtSerialLine::discardSystemInput()
{
    const qint64 dropped = port_.bytesAvailable();
    port_.clear(QSerialPort::Input);
    forgetError(port_);
    return dropped > 0 ? static_cast<std::size_t>(dropped) : 0;
}

bool QtSerialLine::countSystemInput(std::size_t& count)
{
    // Qt counts only its own buffer: let it take what the driver holds.
    port_.waitForReadyRead(0);
    checkLine();
    forgetError(port_);
    const qint64 n = port_.bytesAvailable();
    count = n > 0 ? static_cast<std::size_t>(n) : 0;
    return true;
}

bool QtSerialLine::writeToSystem(const Bytes& frame)
{
    const auto size = static_cast<qint64>(frame.size());
    if (port_.write(reinterpret_cast<const char*>(frame.data()), size) != size) {
        forgetError(port_);
        return false;
    }
    while (port_.bytesToWrite() > 0) {
        if (!port_.waitForBytesWritten(kWriteFlushMs)) {
            break;
        }
    }
    checkLine();
    forgetError(port_);
    return !lost() && port_.bytesToWrite() == 0;
}

Bytes QtSerialLine::readFromSystem(std::size_t count)
{
    Bytes out(count);
    const qint64 n = port_.read(reinterpret_cast<char*>(out.data()), static_cast<qint64>(count));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

void QtSerialLine::waitOnSystem(std::uint32_t wanted, Clock::time_point until)
{
    const QDeadlineTimer deadline(until, Qt::PreciseTimer);
    while (!lost() && static_cast<std::uint64_t>(port_.bytesAvailable()) < wanted && !deadline.hasExpired()) {
        if (port_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            continue;
        }
        const bool timedOut = port_.error() == QSerialPort::TimeoutError;
        forgetError(port_);
        if (timedOut) {
            return;
        }
        // Anything but a time-out: the other end may be gone.
        suspect_ = true;
        checkLine();
        if (!lost()) {
            // A read error that is no hang-up: do not ask again at once.
            SleepUntil(until);
            return;
        }
    }
}

}  // namespace vk47
