#include "ui/DemoMode.h"

#include <QEvent>
#include <QLabel>
#include <QStatusBar>
#include <QWidget>

#include "ui/DemoPanel.h"
#include "ui/Placement.h"

namespace vk47 {

namespace {

constexpr int kPanelGap = 8;  // between the window and the panel

// DEMO where it is read whole: the window's title may be cut short.
QLabel* DemoMark(QWidget* parent)
{
    auto* mark = new QLabel(QStringLiteral("<b>DEMO</b>"), parent);
    mark->setObjectName(QStringLiteral("demoMark"));
    mark->setToolTip(QStringLiteral("Demo mode: the programming device and the encoder are simulated"));
    mark->setAccessibleName(QStringLiteral("Demo mode: simulated device"));
    mark->setContentsMargins(0, 0, 6, 0);  // clear of the window's edge
    return mark;
}

}  // namespace

// Keeps the panel beside the window: when the window first shows, when the
// window manager places it (its frame known only then) and whenever it is
// moved or resized, so that the panel never covers it.
class PanelDock : public QObject {
public:
    PanelDock(QWidget& window, DemoPanel& panel) : QObject(&panel), window_(&window), panel_(panel)
    {
        window.installEventFilter(this);
    }
    ~PanelDock() override
    {
        if (window_ != nullptr) window_->removeEventFilter(this);
    }

    void place()
    {
        if (window_ != nullptr && window_->isVisible()) MoveBeside(panel_, *window_, kPanelGap);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                                   event->type() == QEvent::Show)) {
            place();
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    DemoPanel& panel_;
};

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
    if (auto* statusBar = window.findChild<QStatusBar*>()) {
        statusBar->addPermanentWidget(DemoMark(statusBar));
    }
    panel_ = new DemoPanel(device_, imagePath(), &window);
    dock_ = new PanelDock(window, *panel_);
}

void DemoMode::showPanel()
{
    if (panel_ == nullptr || window_ == nullptr) {
        return;
    }
    panel_->adjustSize();
    dock_->place();
    panel_->show();
    dock_->place();  // its own frame is known now
}

}  // namespace vk47
