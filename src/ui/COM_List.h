#pragma once

// The port selection dialog: the ports on which a programming device
// answers, one radio button each; OK connects to the chosen one.

#include <string>
#include <vector>

#include <QDialog>

#include "device/DeviceContext.h"

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace vk47 {

class TForm2 : public QDialog {
    Q_OBJECT

public:
    TForm2(DeviceContext& ctx, QWidget* parent);

    QGroupBox* RgCOMlist = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;

    // The items, with the one equal to preselect (case ignored) selected.
    void SetItems(const std::vector<std::string>& names, const std::string& preselect);
    QStringList Items() const;
    int ItemIndex() const;  // -1: none selected
    void SetItemIndex(int index);
    void SetClientHeight(int height);

    void FormActivate();
    void BtnOKClick();
    void BtnCancelClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static constexpr int kDesignedGroupWidth = 117;

    DeviceContext& ctx_;
    QButtonGroup* group_ = nullptr;
    std::vector<QRadioButton*> items_;
    int clientWidth_ = 236;
};

}  // namespace vk47
