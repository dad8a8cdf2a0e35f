#pragma once

// The tag editor: product name, version, serial number and manufacture date
// of the encoder's identification tag. OK stores them, with today's date as
// the date of the last change, and writes the tag to the encoder.

#include <functional>
#include <optional>

#include <QDialog>

#include "device/DeviceContext.h"
#include "device/MemoryProcedures.h"
#include "device/Results.h"
#include "ui/ResultBoxes.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vk47 {

class WriteProgress;

inline constexpr const char* kMsgNotAValidDate = "'%1' is not a valid date";

// Typing limits of the fields; text filled in by the dialog may be longer.
inline constexpr int kProductNameLength = 4;
inline constexpr int kVersionLength = 3;
inline constexpr int kSerialNumberLength = 6;

class TagEditorDialog : public QDialog {
    Q_OBJECT

public:
    TagEditorDialog(DeviceContext& ctx, QWidget* parent);

    // Reads which encoder is attached (the tag is typed for that one), then
    // fills the fields from the memory image: the date field with the
    // encoder's manufacture date, or today for an encoder without a tag.
    // Runs whenever the program shows the dialog.
    void fill();
    // OK: checks the fields and writes the tag into the encoder it was typed
    // for (asking first when its product code is another product's), then
    // closes; a field that fails its check gets the focus and the dialog
    // stays open. The memory image is left for onWritten to settle.
    void writeTag();
    // What a write (or the operator's No before it) did, and its boxes.
    struct Written {
        WriteResult result;
        bool declined = false;  // the operator said No to writing into another product
        std::vector<Box> boxes;
        EncoderIdentity typedFor;  // the encoder the tag was typed for, as read (empty: none was read)
    };
    // Told what a write did, and what tag it was to write; not told when no
    // write was tried (no encoder to check against, or mayWrite said no).
    std::function<void(const Written& written, const MemoryImage& tag)> onWritten;
    // Asked just before a write: false stops it, having said why.
    std::function<bool()> mayWrite;
    // Where the steps of a write are shown, if anywhere.
    void setProgress(WriteProgress* progress) { progress_ = progress; }
    // Told which encoder is attached as the dialog opens, before its fields
    // are filled from the memory image: the window shows that encoder first.
    std::function<void(const EncoderIdentity& attached)> attachedFound;
    // The last word just before the first page (the serial number reserved,
    // the record of the write begun): false stops it, having said why, with
    // nothing written.
    std::function<bool(const MemoryImage& tag, const EncoderIdentity& typedFor)> beginWrite;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Widens the date field and the dialog when today's date needs it.
    void fitDateField();
    // The tag as typed, on the image's other fields; nothing when a field
    // fails its check (which then has the focus, or the date's box).
    std::optional<MemoryImage> typedTag();
    std::optional<Written> write(const MemoryImage& tag);
    DeviceContext& ctx_;
    WriteProgress* progress_ = nullptr;
    // The encoder attached when the dialog opened: the only one its tag goes into.
    std::optional<EncoderIdentity> typedFor_;

    QFrame* fieldsFrame_ = nullptr;
    QLabel* productNameCaption_ = nullptr;
    QLabel* productVersionCaption_ = nullptr;
    QLabel* serialNumberCaption_ = nullptr;
    QLabel* manufactureDateCaption_ = nullptr;
    QLineEdit* productNameField_ = nullptr;
    QLineEdit* productVersionField_ = nullptr;
    QLineEdit* serialNumberField_ = nullptr;
    QLineEdit* manufactureDateField_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

}  // namespace vk47
