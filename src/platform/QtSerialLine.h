#pragma once

#include <memory>
#include <string>

#include <QSerialPort>

#include "platform/SerialLineBase.h"

namespace vk47 {

// A serial line on QSerialPort.
//
// When the other end hangs up (an adapter pulled out, a pseudo-terminal whose
// master closed), the port is closed underneath at once: Qt would otherwise
// keep polling the dead descriptor in every event loop and burn a core. The
// line is then lost (see SerialLineBase).
class QtSerialLine : public SerialLineBase {
public:
    // Opens the port exclusively and applies the line settings; failures of
    // the settings are ignored. The port is opened and locked by the device
    // file that the name resolves to, so a link and its target are one port;
    // the name as given is what the log shows. Null when the port does not
    // open, with the reason in error.
    static OpenedPort open(const std::string& name);

private:
    explicit QtSerialLine(const std::string& name);

    std::size_t discardSystemInput() override;
    bool countSystemInput(std::size_t& count) override;
    bool writeToSystem(const Bytes& frame) override;
    Bytes readFromSystem(std::size_t count) override;
    void waitOnSystem(std::uint32_t wanted, Clock::time_point deadline) override;

    // A read failed: if the other end hung up, let the port go.
    void checkLine();
    void loseLine();

    QSerialPort port_;
    bool suspect_ = false;      // a read error was reported and not yet looked at
    bool checkQueued_ = false;  // a look is queued for the event loop
};

// The device file behind a port name: a bare name is one in /dev, as Qt has
// it, and links are followed.
std::string DevicePath(const std::string& name);

// Names a failed open from Qt's error and from whether the user may read and
// write the device (accessErrno: 0, or the errno of that check).
OpenFailure ClassifyOpenFailure(QSerialPort::SerialPortError error, int accessErrno);

}  // namespace vk47
