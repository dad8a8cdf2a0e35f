/*
 * Counts nested stretches of device work in one file-wide counter and holds back callbacks until
 * the outermost stretch ends.
 */
#include "ui/DeviceWork.h"

#include <utility>
#include <vector>

#include <QCursor>
#include <QGuiApplication>

namespace vk47 {

namespace {

int depth = 0;
std::vector<std::function<void()>> pending;

}  // namespace

DeviceWork::DeviceWork()
{
    ++depth;
}

DeviceWork::~DeviceWork()
{
    if (--depth == 0 && !pending.empty()) {
        // The list is emptied before the calls, so a callback that starts device work of its own
        // does not run the same entries again.
        auto run = std::exchange(pending, {});
        for (auto& f : run) {
            f();
        }
    }
}

bool DeviceWork::running()
{
    return depth > 0;
}

void DeviceWork::whenIdle(std::function<void()> f)
{
    if (depth == 0) {
        f();
    } else {
        pending.push_back(std::move(f));
    }
}

WaitCursor::WaitCursor()
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor()
{
    QGuiApplication::restoreOverrideCursor();
}

}  // namespace vk47
