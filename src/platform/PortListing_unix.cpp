#include <QSerialPortInfo>

#include "platform/QtPortSystem.h"
#include "platform/QtSerialLine.h"
#ifdef Q_OS_LINUX
#include "platform/PortDiagnosis.h"
#endif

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

// What Qt knows of the port (udev's view on Linux), found by the device file
// that the name leads to, so that a /dev/serial/by-id name finds its port.
PortDescription DescribeSystemPort(const std::string& name)
{
    PortDescription d;
    const std::string device = DevicePath(name);
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (DevicePath(info.systemLocation().toStdString()) != device) continue;
        d.description = info.description().toStdString();
        d.manufacturer = info.manufacturer().toStdString();
        if (info.hasVendorIdentifier()) d.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier()) d.productId = info.productIdentifier();
        d.serialNumber = info.serialNumber().toStdString();
        break;
    }
#ifdef Q_OS_LINUX
    d.lastingName = ByIdName(device);
#endif
    return d;
}

}  // namespace vk47
