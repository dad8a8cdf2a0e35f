#include "ui/WidgetHost.h"

#include <QApplication>
#include <QMessageBox>

namespace vk47 {

namespace {

void Show(QMessageBox::Icon icon, const std::string& text, const std::string& title)
{
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

}  // namespace

void WidgetHost::warning(const std::string& text, const std::string& title)
{
    Show(QMessageBox::Warning, text, title);
}

void WidgetHost::error(const std::string& text, const std::string& title)
{
    Show(QMessageBox::Critical, text, title);
}

}  // namespace vk47
