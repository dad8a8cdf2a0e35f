/*
 * Lets the operator edit the record store, station, operator name and the switch for recording
 * writes. The caller fills the fields with setValues, may explain overriding settings with
 * setOverrides, and reads the result with values once the dialog is accepted. Nothing is stored
 * here: the widgets hold the only copy of the edits. OK passes through accept, which keeps the
 * dialog open while the store text cannot be parsed.
 */
#include "ui/SettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "records/Record.h"
#include "records/StoreSetting.h"

namespace vk47 {

namespace {

QString FromStd(const std::string& s)
{
    return QString::fromStdString(s);
}

// Trims surrounding blanks, so a field holding only spaces counts as empty. accept and values both
// read the store through here, so the text that was checked is the text handed out.
std::string ToStd(const QLineEdit* field)
{
    return field->text().trimmed().toStdString();
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent)
    : QDialog(parent),
      storeField_(new QLineEdit(this)),
      stationField_(new QLineEdit(this)),
      operatorField_(new QLineEdit(this)),
      recordSwitch_(new QCheckBox(QStringLiteral("&Record writes"), this)),
      overrides_(new QLabel(this)),
      problem_(new QLabel(this))
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(QString::fromLatin1(kTitleSettings));
    storeField_->setObjectName(QStringLiteral("storeField"));
    storeField_->setPlaceholderText(QStringLiteral("line3.sqlite, records.csv or postgresql://user@host/db"));
    storeField_->setMinimumWidth(320);
    stationField_->setObjectName(QStringLiteral("stationField"));
    // A placeholder only hints at the default: it is not part of the field's text, so a field left
    // blank comes back from values as an empty string.
    stationField_->setPlaceholderText(FromStd(records::DefaultStation()));
    operatorField_->setObjectName(QStringLiteral("operatorField"));
    // USER is preferred and USERNAME is used when it is unset or empty. The environment's bytes
    // are in the local encoding, hence fromLocal8Bit.
    operatorField_->setPlaceholderText(QString::fromLocal8Bit(qgetenv("USER").isEmpty() ? qgetenv("USERNAME") : qgetenv("USER")));
    recordSwitch_->setObjectName(QStringLiteral("recordSwitch"));
    overrides_->setObjectName(QStringLiteral("settingsOverrides"));
    overrides_->setWordWrap(true);
    // Hidden until setOverrides gives it text, so the empty label takes no room in the layout.
    overrides_->hide();
    problem_->setObjectName(QStringLiteral("settingsProblem"));
    problem_->setWordWrap(true);
    QPalette warn = problem_->palette();
    // Only the text colour of this label's own palette changes; the rest stays as the style gives
    // it.
    warn.setColor(QPalette::WindowText, QColor(190, 0, 0));
    problem_->setPalette(warn);
    problem_->hide();

    auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);
    browse->setObjectName(QStringLiteral("browseButton"));
    browse->setAccessibleName(QStringLiteral("Browse for the record store's file"));
    connect(browse, &QPushButton::clicked, this, [this] {
        // The save dialog accepts a file that does not exist yet as well as an existing one.
        // Picking a file only fills in the field, so the question about overwriting is turned off.
        // Cancelling gives an empty name and keeps what was typed.
        const QString file = QFileDialog::getSaveFileName(
            this, QStringLiteral("Record store"), storeField_->text(),
            QStringLiteral("Record stores (*.sqlite *.db *.csv);;All files (*)"), nullptr,
            QFileDialog::DontConfirmOverwrite);
        if (!file.isEmpty()) storeField_->setText(file);
    });
    auto* storeRow = new QHBoxLayout;
    storeRow->addWidget(storeField_, 1);
    storeRow->addWidget(browse);

    auto* form = new QFormLayout;
    // The row holds a layout, not a single widget, and QFormLayout sets no buddy for that, so the
    // caption is built by hand. The station and operator rows get theirs from addRow.
    auto* storeCaption = new QLabel(QStringLiteral("Record &store:"), this);
    storeCaption->setBuddy(storeField_);  // Alt+S reaches the field beside the button
    form->addRow(storeCaption, storeRow);
    form->addRow(QStringLiteral("S&tation:"), stationField_);
    form->addRow(QStringLiteral("&Operator:"), operatorField_);
    // The empty caption keeps the check box in line with the fields above.
    form->addRow(QString(), recordSwitch_);
    // Each field is read out by its caption.
    const struct {
        QWidget* field;
        const char* name;
    } named[] = {{storeField_, "Record store"}, {stationField_, "Station"}, {operatorField_, "Operator"}};
    for (const auto& n : named) n.field->setAccessibleName(QString::fromLatin1(n.name));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    // The button box does not close the dialog itself: OK must go through accept below for the
    // store to be checked.
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    // Given the dialog as parent, this layout becomes its top-level one, and the nested layouts
    // added to it are owned through it.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(overrides_);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
}

// Also clears away a problem shown for an earlier store text, since that text has just been
// replaced.
void SettingsDialog::setValues(const StoredSettings& values)
{
    storeField_->setText(FromStd(values.store));
    stationField_->setText(FromStd(values.station));
    operatorField_->setText(FromStd(values.operatorName));
    recordSwitch_->setChecked(values.recordWrites);
    problem_->hide();
}

// Returns the fields as they stand, without checking them; the store is known to parse only after
// accept has let the dialog close. A station set as " line3 " comes back as "line3".
StoredSettings SettingsDialog::values() const
{
    StoredSettings v;
    v.store = ToStd(storeField_);
    v.station = ToStd(stationField_);
    v.operatorName = ToStd(operatorField_);
    v.recordWrites = recordSwitch_->isChecked();
    return v;
}

// An empty text hides the label again, so the caller can pass the text without testing it.
void SettingsDialog::setOverrides(const QString& text)
{
    overrides_->setText(text);
    overrides_->setVisible(!text.isEmpty());
}

void SettingsDialog::accept()
{
    const std::string store = ToStd(storeField_);
    std::string error;
    // An empty store skips the parser and is accepted. Otherwise a failed parse shows the parser's
    // own message, returns the focus to the field and leaves before QDialog::accept, so the dialog
    // stays open with the other fields intact.
    if (!store.empty() && !records::ParseStoreSetting(store, error)) {
        problem_->setText(FromStd(error));
        problem_->show();
        storeField_->setFocus();
        return;
    }
    // An earlier attempt may have left its message showing; it is removed before the dialog
    // closes, so it does not reappear if the dialog is opened again.
    problem_->hide();
    QDialog::accept();
}

}  // namespace vk47
