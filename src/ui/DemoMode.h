#pragma once

// vk47-config --demo: the window against a programming device and encoder
// simulated inside the program, for trying the tool and training operators
// without hardware, on any system. The device is one more port, DEMO, listed
// first beside the system's ports, so that every path of the window runs as
// with hardware; its encoder's memory is kept in the user's state folder; the
// window's title says that it is a demo, and a panel beside it turns the
// device's knobs.

#include <memory>

#include <QPointer>
#include <QString>

#include "DemoDevice.h"
#include "DemoLine.h"
#include "platform/DemoImageStore.h"
#include "ui/DemoPanel.h"

namespace vk47 {

class PanelDock;

inline constexpr const char* kDemoTitle = " - DEMO (simulated device)";

class DemoMode {
public:
    // system: the ports of the machine, listed after DEMO. folder: where the
    // encoder's memory is kept.
    explicit DemoMode(PortSystem& system, const QString& folder = StateFolder());
    ~DemoMode();
    DemoMode(const DemoMode&) = delete;
    DemoMode& operator=(const DemoMode&) = delete;

    PortSystem& ports() { return ports_; }
    sim::DemoDevice& device() { return device_; }
    QString imagePath() const { return store_.imagePath(); }

    // Titles the window a demo, says DEMO in its status bar, and gives it
    // the panel, a window of its own that keeps beside it.
    void attachTo(QWidget& window);
    // Shows the panel beside the window, once the window shows.
    void showPanel();
    DemoPanel* panel() const { return panel_; }

private:
    sim::SteadyDemoClock clock_;
    DemoImageStore store_;
    sim::DemoDevice device_;
    sim::DemoPortSystem ports_;
    QPointer<QWidget> window_;
    QPointer<DemoPanel> panel_;
    QPointer<PanelDock> dock_;  // keeps the panel beside the window
};

}  // namespace vk47
