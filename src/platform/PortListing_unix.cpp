#include <QByteArray>
#include <QSerialPortInfo>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "platform/QtPortSystem.h"

namespace vk47 {

bool ListSystemPorts(std::vector<std::string>& names)
{
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        names.push_back(info.portName().toStdString());
    }
    const QString extra = qEnvironmentVariable("VK47_PORTS");
    for (const QString& path : extra.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        names.push_back(path.toStdString());
    }
    return true;
}

}  // namespace vk47
