#pragma once

// "Settings...": where the records of the window's writes go, the station and
// the operator they name, and whether writes are recorded. The values are
// kept between runs (WindowSettings); an option on the command line, or
// VK47_LOG, wins over them for the run it starts.

#include <QDialog>

#include "ui/WindowSettings.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace vk47 {

class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget* parent);

    void setValues(const StoredSettings& values);
    StoredSettings values() const;
    // What wins over the values for this run (the command line, VK47_LOG),
    // in words; empty when nothing does.
    void setOverrides(const QString& text);

    // OK: a store that cannot be named so (a malformed URL, a password in
    // it) is said in the dialog, which stays open.
    void accept() override;

private:
    QLineEdit* storeField_;
    QLineEdit* stationField_;
    QLineEdit* operatorField_;
    QCheckBox* recordSwitch_;
    QLabel* overrides_;
    QLabel* problem_;
};

inline constexpr const char* kTitleSettings = "Settings";

}  // namespace vk47
