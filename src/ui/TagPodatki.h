#pragma once

// The tag editor: product name, version, serial number and manufacture date
// of the encoder's identification tag. OK stores them, with today's date as
// the date of the last change, and writes the tag to the encoder.

#include <QDialog>

#include "device/DeviceContext.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vk47 {

inline constexpr const char* kMsgNotAValidDate = "'%1' is not a valid date";

// Typing limits of the fields; text filled in by the dialog may be longer.
inline constexpr int kProductNameLength = 4;
inline constexpr int kVersionLength = 3;
inline constexpr int kSerialNumberLength = 6;

class TForm3 : public QDialog {
    Q_OBJECT

public:
    TForm3(DeviceContext& ctx, QWidget* parent);

    QFrame* Bevel1 = nullptr;
    QLabel* Label1 = nullptr;               // "Product Version:"
    QLabel* Label2 = nullptr;               // "Product name:"
    QLabel* Label3 = nullptr;               // "Serial number:"
    QLabel* Label4 = nullptr;               // "Manufacture date:"
    QLineEdit* EdOznakaIzdelka = nullptr;   // product name
    QLineEdit* EdVerzijaIzdelka = nullptr;  // product version
    QLineEdit* EdSerijska = nullptr;        // serial number
    QLineEdit* EdIzdelava = nullptr;        // manufacture date
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCANCEL = nullptr;

    // Fills the fields from the memory image, the date field with today.
    void FormActivate();
    // Checks the fields, stores them, writes the tag and closes; a field
    // that fails its check gets the focus and the dialog stays open.
    void BtnOKClick();
    void BtnCANCELClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Widens the date field and the dialog when today's date needs it.
    void fitDateField();
    DeviceContext& ctx_;
};

}  // namespace vk47
