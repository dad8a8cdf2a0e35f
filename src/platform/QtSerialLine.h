#pragma once

#include <memory>
#include <string>

#include <QSerialPort>

#include "device/Host.h"

namespace vk47 {

// A serial line on QSerialPort.
class QtSerialLine : public SerialLine {
public:
    // Opens the port exclusively and applies the line settings; failures of
    // the settings are ignored. Null when the port does not open.
    static std::unique_ptr<QtSerialLine> open(const std::string& name);

    void discardInput() override;
    bool bytesWaiting(std::uint32_t& count) override;
    bool write(const Bytes& frame) override;
    Bytes read(std::size_t count) override;
    void waitForInput(std::uint32_t wanted, std::uint32_t maxMs) override;

private:
    QSerialPort port_;
};

}  // namespace vk47
