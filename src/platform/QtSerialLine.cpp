#include "platform/QtSerialLine.h"

#include <chrono>
#include <thread>

#include <QDeadlineTimer>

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

}  // namespace

std::unique_ptr<QtSerialLine> QtSerialLine::open(const std::string& name)
{
    if (name.empty()) {
        return nullptr;
    }
    auto line = std::unique_ptr<QtSerialLine>(new QtSerialLine);
    QSerialPort& p = line->port_;
    p.setPortName(QString::fromStdString(name));
    if (!p.open(QIODevice::ReadWrite)) {
        return nullptr;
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
    return line;
}

void QtSerialLine::discardInput()
{
    port_.clear(QSerialPort::Input);
    forgetError(port_);
}

bool QtSerialLine::bytesWaiting(std::uint32_t& count)
{
    if (!port_.isOpen()) {
        return false;
    }
    // Qt counts only its own buffer: let it take what the driver holds.
    port_.waitForReadyRead(0);
    forgetError(port_);
    count = static_cast<std::uint32_t>(port_.bytesAvailable());
    return true;
}

bool QtSerialLine::write(const Bytes& frame)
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
    forgetError(port_);
    return port_.bytesToWrite() == 0;
}

Bytes QtSerialLine::read(std::size_t count)
{
    Bytes out(count);
    const qint64 n = port_.read(reinterpret_cast<char*>(out.data()), static_cast<qint64>(count));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

void QtSerialLine::waitForInput(std::uint32_t wanted, std::uint32_t maxMs)
{
    QDeadlineTimer deadline(maxMs, Qt::PreciseTimer);
    while (static_cast<std::uint64_t>(port_.bytesAvailable()) < wanted && !deadline.hasExpired()) {
        if (port_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            continue;
        }
        const bool timedOut = port_.error() == QSerialPort::TimeoutError;
        forgetError(port_);
        if (!timedOut) {
            // The other end hung up: nothing more can come. Sleep out the wait
            // rather than ask again and again.
            std::this_thread::sleep_for(std::chrono::milliseconds(deadline.remainingTime()));
        }
        return;
    }
}

}  // namespace vk47
