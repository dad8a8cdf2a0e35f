#include "platform/QtPortSystem.h"

#include <QCollator>
#include <QDir>
#include <QLocale>
#include <QString>

#ifdef Q_OS_WIN
#include "platform/Win32SerialLine.h"
#else
#include "platform/QtSerialLine.h"
#endif

namespace vk47 {

std::unique_ptr<SerialLine> QtPortSystem::open(const std::string& name, OpenError& error)
{
#ifdef Q_OS_WIN
    return Win32SerialLine::open(name, error);
#else
    return QtSerialLine::open(name, error);
#endif
}

bool ListConfiguredPorts(std::vector<std::string>& names)
{
    if (!qEnvironmentVariableIsSet("VK47_PORTS")) {
        return false;
    }
    const QString ports = qEnvironmentVariable("VK47_PORTS");
    for (const QString& name : ports.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        names.push_back(name.toStdString());
    }
    return true;
}

bool QtPortSystem::list(std::vector<std::string>& names)
{
    if (ListConfiguredPorts(names)) {
        return true;
    }
    return ListSystemPorts(names);
}

int QtPortSystem::compareNames(const std::string& a, const std::string& b)
{
    static const QCollator collator = [] {
        QCollator c(QLocale::system());
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(false);  // digits compare as characters: COM10 before COM2
        return c;
    }();
    return collator.compare(QString::fromStdString(a), QString::fromStdString(b));
}

}  // namespace vk47
