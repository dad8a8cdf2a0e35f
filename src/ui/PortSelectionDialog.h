#pragma once

// The port selection dialog: the ports on which a programming device
// answers, one radio button each; OK connects to the chosen one.

#include <string>
#include <vector>

#include <QDialog>

#include "device/DeviceContext.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace vk47 {

class PortSelectionDialog : public QDialog {
    Q_OBJECT

public:
    PortSelectionDialog(DeviceContext& ctx, QWidget* parent);

    // The items, with the one equal to preselect (case ignored) selected;
    // beside each, what the system knows of its adapter.
    void setItems(const std::vector<std::string>& names, const std::string& preselect);
    QStringList items() const;
    int itemIndex() const;  // -1: none selected
    void setItemIndex(int index);
    void setClientHeight(int height);

signals:
    // OK made the chosen port the held one (or tried: it may not open).
    void portSelected();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Sizes the list and the dialog for the items.
    void layOutForItems();
    // OK: connects to the chosen port, if one is chosen, and closes.
    void connectChosenPort();

    static constexpr int kDesignedGroupWidth = 117;

    DeviceContext& ctx_;
    QGroupBox* portList_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QButtonGroup* group_ = nullptr;
    std::vector<QRadioButton*> items_;
    std::vector<QLabel*> descriptions_;  // of the items the system describes
    int clientWidth_ = 236;
};

}  // namespace vk47
