#pragma once

// The demo device's panel, a small window beside the main window: the
// simulator's commands as switches and buttons, for training and for trying
// what the tool does on faults. It acts on the device between the window's
// commands; while a dialog or a box is open, it waits with the main window.

#include <QWidget>

#include "DemoDevice.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace vk47 {

class DemoPanel : public QWidget {
    Q_OBJECT

public:
    // imagePath: where the encoder's memory is kept, shown for the curious.
    DemoPanel(sim::DemoDevice& device, const QString& imagePath, QWidget* parent);
    ~DemoPanel() override;

    // Shows the device as it is now.
    void refresh();

private:
    sim::DemoDevice& device_;
    QString imagePath_;
    QLabel* encoderState_ = nullptr;
    QCheckBox* attachedSwitch_ = nullptr;
    QPushButton* swapButton_ = nullptr;
    QCheckBox* silentSwitch_ = nullptr;
    QCheckBox* refuseSwitch_ = nullptr;
    QPushButton* loseAckButton_ = nullptr;
    QPushButton* glitchButton_ = nullptr;
    QLabel* pending_ = nullptr;  // the faults armed for the next exchange
    QLabel* storeState_ = nullptr;
};

}  // namespace vk47
