/*
 * Passes each request about serial ports to the code of the platform it is built for. Listing asks
 * the environment first and goes to the system only when the variable is absent, so a configured
 * list replaces the system's ports and is not merged with them.
 */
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
#ifdef Q_OS_LINUX
#include "platform/PortDiagnosis.h"
#endif

namespace vk47 {

OpenedPort QtPortSystem::open(const std::string& name)
{
#ifdef Q_OS_WIN
    return Win32SerialLine::open(name);
#else
    return QtSerialLine::open(name);
#endif
}

std::optional<PortNames> ListConfiguredPorts()
{
    if (!qEnvironmentVariableIsSet("VK47_PORTS")) {
        return std::nullopt;
    }
    PortNames listed;
    const QString ports = qEnvironmentVariable("VK47_PORTS");
    // Empty parts are dropped, so a variable that is set but empty gives an empty list, not
    // nullopt, and list() then offers no ports at all.
    for (const QString& name : ports.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        listed.names.push_back(name.toStdString());
    }
    return listed;
}

PortNames QtPortSystem::list()
{
    if (auto configured = ListConfiguredPorts()) {
        return *configured;
    }
    return ListSystemPorts();
}

int QtPortSystem::compareNames(const std::string& a, const std::string& b)
{
    // Built on the first call and then reused, so a system locale changed later has no effect on
    // the order.
    static const QCollator collator = [] {
        QCollator c(QLocale::system());
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(false);  // digits compare as characters: COM10 before COM2
        return c;
    }();
    return collator.compare(QString::fromStdString(a), QString::fromStdString(b));
}

PortDescription QtPortSystem::describe(const std::string& name)
{
    return DescribeSystemPort(name);
}

std::vector<std::string> QtPortSystem::portTakers()
{
#ifdef Q_OS_LINUX
    return RunningPortTakers();
#else
    return {};
#endif
}

}  // namespace vk47
