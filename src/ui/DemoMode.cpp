#include "ui/DemoMode.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "ui/DemoPanel.h"

namespace vk47 {

namespace {

constexpr int kPanelGap = 8;  // between the window and the panel

}  // namespace

DemoMode::DemoMode(PortSystem& system, const QString& folder)
    : store_(folder), device_(clock_, &store_), ports_(system, device_, true)
{
}

DemoMode::~DemoMode()
{
    device_.onChange = nullptr;
}

void DemoMode::attachTo(QWidget& window)
{
    window_ = &window;
    window.setWindowTitle(window.windowTitle() + QString::fromLatin1(kDemoTitle));
    panel_ = new DemoPanel(device_, imagePath(), &window);
}

void DemoMode::showPanel()
{
    if (panel_ == nullptr || window_ == nullptr) {
        return;
    }
    panel_->adjustSize();
    // Right of the window, or left of it when the screen ends there.
    const QRect frame = window_->frameGeometry();
    QPoint at(frame.right() + kPanelGap, frame.top());
    if (const QScreen* screen = window_->screen()) {
        const QRect room = screen->availableGeometry();
        if (at.x() + panel_->frameGeometry().width() > room.right()) {
            at.setX(std::max(room.left(), frame.left() - kPanelGap - panel_->frameGeometry().width()));
        }
    }
    panel_->move(at);
    panel_->show();
}

}  // namespace vk47
