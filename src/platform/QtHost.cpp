#include "platform/QtHost.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QDate>
#include <QTimer>

#include "platform/SerialLog.h"

namespace vk47 {

std::uint32_t QtHost::tick()
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

void QtHost::pause(std::uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void QtHost::processEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtHost::waitForEvents(std::uint32_t maxMs)
{
    // The timer wakes the event loop when nothing else does.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(static_cast<int>(maxMs));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void QtHost::note(const std::string& line)
{
    qCDebug(lcSerial).noquote() << QString::fromStdString(line);
}

CivilDate QtHost::today()
{
    const QDate d = QDate::currentDate();
    return {d.year(), d.month(), d.day()};
}

}  // namespace vk47
