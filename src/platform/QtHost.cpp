/*
 * Gives the program its clock, waits, event handling, local date and log line through std::chrono
 * and Qt. pause() sleeps without handling Qt events itself, while waitForEvents() returns once
 * events were handled or its timer fired.
 */
#include "platform/QtHost.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QDate>
#include <QTimer>

#include "platform/SerialLog.h"
#include "seams/Deadline.h"

namespace vk47 {

std::uint32_t QtHost::tick()
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    // The count wraps to 0 after 4294967295 ms, about 49.7 days, so two ticks are compared by
    // their unsigned difference: 5 - 4294967290 gives 11.
    return static_cast<std::uint32_t>(ms.count());
}

void QtHost::pause(std::uint32_t ms)
{
    using namespace std::chrono;
    // The end is fixed once, so a slice that oversleeps or a slow betweenSlices() shortens the
    // later sleeps instead of lengthening the whole wait.
    const auto end = steady_clock::now() + milliseconds(ms);
    for (;;) {
        const auto left = end - steady_clock::now();
        if (left <= steady_clock::duration::zero()) {
            return;
        }
        if (!slicesWaits()) {
            std::this_thread::sleep_for(left);
            return;
        }
        std::this_thread::sleep_for(std::min<steady_clock::duration>(left, milliseconds(kSliceMs)));
        if (steady_clock::now() < end) {
            betweenSlices();
        }
    }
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

bool QtHost::ask(const std::string& text, const std::string& title)
{
    (void)text;
    (void)title;
    return false;
}

}  // namespace vk47
