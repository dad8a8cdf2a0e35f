#include <QSerialPortInfo>

#include "platform/QtPortSystem.h"

namespace vk47 {

// The serial ports Qt finds. Pseudo-terminals are never among them: name
// those in VK47_PORTS.
PortNames ListSystemPorts()
{
    PortNames listed;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        listed.names.push_back(info.portName().toStdString());
    }
    return listed;
}

}  // namespace vk47
