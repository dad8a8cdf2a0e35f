#pragma once

#include <memory>
#include <string>

#include <QSerialPort>

#include "seams/Host.h"

namespace vk47 {

// A serial line on QSerialPort.
//
// When the other end hangs up (an adapter pulled out, a pseudo-terminal whose
// master closed), the port is closed underneath at once: Qt would otherwise
// keep polling the dead descriptor in every event loop and burn a core. The
// line stays a line that can no longer receive, so the commands on it fail
// by their time limits, as they would with a silent device.
class QtSerialLine : public SerialLine {
public:
    // Opens the port exclusively and applies the line settings; failures of
    // the settings are ignored. The port is opened and locked by the device
    // file that the name resolves to, so a link and its target are one port;
    // the name as given is what the log shows. Null when the port does not
    // open, with the reason in error.
    static std::unique_ptr<QtSerialLine> open(const std::string& name, OpenError& error);

    void discardInput() override;
    bool bytesWaiting(std::uint32_t& count) override;
    bool write(const Bytes& frame) override;
    Bytes read(std::size_t count) override;
    void waitForInput(std::uint32_t wanted, std::uint32_t maxMs) override;

    // The other end has hung up; nothing more can be received.
    bool lost() const { return lost_; }

private:
    explicit QtSerialLine(const std::string& name);
    // A read failed: if the other end hung up, let the port go.
    void checkLine();
    void loseLine();

    std::string name_;
    QSerialPort port_;
    bool suspect_ = false;      // a read error was reported and not yet looked at
    bool checkQueued_ = false;  // a look is queued for the event loop
    bool lost_ = false;
    Bytes kept_;  // received before the line was lost, not yet read
};

// Names a failed open from Qt's error and from whether the user may read and
// write the device (accessErrno: 0, or the errno of that check).
OpenFailure ClassifyOpenFailure(QSerialPort::SerialPortError error, int accessErrno);

}  // namespace vk47
