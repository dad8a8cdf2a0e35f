#include "ui/WidgetHost.h"

#include <vector>

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace vk47 {

namespace {

// The boxes open now, innermost last: a close request takes them away.
std::vector<QPointer<QMessageBox>> openBoxes;

// Shows the box modally and gives the button that closed it.
QMessageBox::StandardButton Show(QMessageBox::Icon icon, const std::string& text, const std::string& title,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                 QMessageBox::StandardButton safe = QMessageBox::Ok)
{
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), buttons,
                    QApplication::activeWindow());
    // Enter and Escape take the answer that changes nothing.
    box.setDefaultButton(safe);
    box.setEscapeButton(safe);
    // A command's wait cursor is not for the box the operator must answer.
    const bool waiting = QGuiApplication::overrideCursor() != nullptr;
    if (waiting) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
    }
    openBoxes.emplace_back(&box);
    box.exec();
    openBoxes.pop_back();
    if (waiting) {
        QGuiApplication::restoreOverrideCursor();
    }
    // A box taken away by a close request answers as Escape would.
    auto* clicked = box.clickedButton();
    return clicked != nullptr ? box.standardButton(clicked) : safe;
}

// Holds back the timeouts of the program's timers while events are processed.
class TimerHold : public QObject {
public:
    TimerHold() { qApp->installEventFilter(this); }
    ~TimerHold() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return event->type() == QEvent::Timer && qobject_cast<QTimer*>(watched) != nullptr;
    }
};

}  // namespace

void WidgetHost::warning(const std::string& text, const std::string& title)
{
    if (!dismissed_) {
        Show(QMessageBox::Warning, text, title);
    }
}

void WidgetHost::error(const std::string& text, const std::string& title)
{
    if (!dismissed_) {
        Show(QMessageBox::Critical, text, title);
    }
}

bool WidgetHost::ask(const std::string& text, const std::string& title)
{
    if (dismissed_) {
        return false;
    }
    return Show(QMessageBox::Question, text, title, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void WidgetHost::betweenSlices()
{
    if (servicing_ || tick() - lastService_ < kServiceEveryMs) {
        return;
    }
    servicing_ = true;
    {
        const TimerHold hold;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    servicing_ = false;
    lastService_ = tick();
}

void WidgetHost::dismissBoxes()
{
    dismissed_ = true;
    for (const QPointer<QMessageBox>& box : openBoxes) {
        if (box) {
            box->reject();
        }
    }
}

}  // namespace vk47
