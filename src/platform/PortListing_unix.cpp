#include <QSerialPortInfo>

#include "platform/QtPortSystem.h"

namespace vk47 {

// The serial ports Qt finds. Pseudo-terminals are never among them: name
// those in VK47_PORTS.
bool ListSystemPorts(std::vector<std::string>& names)
{
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        names.push_back(info.portName().toStdString());
    }
    return true;
}

}  // namespace vk47
