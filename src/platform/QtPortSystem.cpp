#include "platform/QtPortSystem.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include "platform/QtSerialLine.h"

namespace vk47 {

std::unique_ptr<SerialLine> QtPortSystem::open(const std::string& name)
{
    return QtSerialLine::open(name);
}

bool QtPortSystem::list(std::vector<std::string>& names)
{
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
