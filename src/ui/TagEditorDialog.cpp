#include "ui/TagEditorDialog.h"

#include <algorithm>
#include <optional>
#include <string>

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>
#include <QStyle>

#include "device/PortDiscovery.h"
#include "device/TagProgramming.h"
#include "device/TagRecord.h"
#include "device/Messages.h"
#include "platform/QtDates.h"
#include "ui/DeviceWork.h"
#include "ui/ResultBoxes.h"
#include "ui/TypedEdit.h"
#include "ui/UiStyle.h"
#include "ui/WriteProgress.h"

namespace vk47 {

namespace {

constexpr int kClientWidth = 249;
constexpr int kClientHeight = 186;
constexpr int kBevelWidth = 229;
constexpr int kFieldWidth = 85;
// The field's text as one byte a character; nothing unless it has exactly
// `length` characters, all of them printable Latin-1 (a pasted tab or line
// break must not reach the encoder).
std::optional<std::string> FieldBytes(const QLineEdit* field, int length)
{
    const QString text = field->text();
    if (text.size() != length) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](QChar c) { return IsTagCharacter(c.unicode()); })) {
        return std::nullopt;
    }
    return text.toLatin1().toStdString();
}

// What a line edit keeps free around its text besides frame and text
// margins: two pixels each side, and room for the cursor.
constexpr int kLineEditInnerMargins = 2 * 2 + 2;

bool IsDecimalDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

}  // namespace

TagEditorDialog::TagEditorDialog(DeviceContext& ctx, QWidget* parent) : QDialog(parent, Qt::Dialog | kFixedDialogFrame), ctx_(ctx)
{
    setObjectName(QStringLiteral("tagEditorDialog"));
    setWindowTitle(QStringLiteral("VK40 TAG"));
    setFont(UiFont(13));
    setFixedSize(kClientWidth, kClientHeight);

    // First, so that it lies under the labels and fields.
    fieldsFrame_ = new QFrame(this);
    fieldsFrame_->setObjectName(QStringLiteral("fieldsFrame"));
    fieldsFrame_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    fieldsFrame_->setGeometry(8, 4, kBevelWidth, 125);

    productNameCaption_ = new QLabel(QStringLiteral("Product name:"), this);
    productNameCaption_->setGeometry(16, 12, 97, 16);
    productVersionCaption_ = new QLabel(QStringLiteral("Product Version:"), this);
    productVersionCaption_->setGeometry(16, 40, 110, 16);
    serialNumberCaption_ = new QLabel(QStringLiteral("Serial number:"), this);
    serialNumberCaption_->setGeometry(16, 68, 95, 16);
    manufactureDateCaption_ = new QLabel(QStringLiteral("Manufacture date:"), this);
    manufactureDateCaption_->setGeometry(16, 96, 124, 16);

    productNameField_ = new TypedEdit(kProductNameLength, true, this);
    productNameField_->setGeometry(142, 8, 85, 24);
    productVersionField_ = new TypedEdit(kVersionLength, false, this);
    productVersionField_->setGeometry(142, 37, 85, 24);
    serialNumberField_ = new TypedEdit(kSerialNumberLength, false, this);
    serialNumberField_->setGeometry(142, 65, 85, 24);
    manufactureDateField_ = new QLineEdit(this);
    manufactureDateField_->setGeometry(142, 95, kFieldWidth, 24);

    okButton_ = new QPushButton(QStringLiteral("OK"), this);
    okButton_->setObjectName(QStringLiteral("okButton"));
    okButton_->setGeometry(32, 145, 75, 25);
    cancelButton_ = new QPushButton(QStringLiteral("CANCEL"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setGeometry(140, 145, 75, 25);
    // Neither button is the default: Enter in a field must not press OK.
    for (QPushButton* b : {okButton_, cancelButton_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    // Each field is announced by its caption.
    const struct {
        QLabel* caption;
        QLineEdit* field;
        const char* name;
    } fields[] = {{productNameCaption_, productNameField_, "productName"},
                  {productVersionCaption_, productVersionField_, "productVersion"},
                  {serialNumberCaption_, serialNumberField_, "serialNumber"},
                  {manufactureDateCaption_, manufactureDateField_, "manufactureDate"}};
    for (const auto& f : fields) {
        f.caption->setObjectName(QString::fromLatin1(f.name) + QStringLiteral("Caption"));
        f.field->setObjectName(QString::fromLatin1(f.name) + QStringLiteral("Field"));
        f.caption->setBuddy(f.field);
        QString name = f.caption->text();
        name.chop(1);  // without its colon
        f.field->setAccessibleName(name);
    }

    setTabOrder(productNameField_, productVersionField_);
    setTabOrder(productVersionField_, serialNumberField_);
    setTabOrder(serialNumberField_, manufactureDateField_);
    setTabOrder(manufactureDateField_, okButton_);
    setTabOrder(okButton_, cancelButton_);

    connect(okButton_, &QPushButton::clicked, this, [this] { writeTag(); });
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
}

void TagEditorDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only when the program shows the dialog: a window system's own show
    // (after a restore) must not wipe what the operator has typed.
    if (!event->spontaneous()) {
        fill();
    }
}

void TagEditorDialog::fill()
{
    typedFor_.reset();
    if (ctx_.state.port.held()) {
        const WaitCursor busy;
        const DeviceWork work;
        const IdentityRead attached = ReadIdentity(ctx_);
        if (attached.read == ReadResult::Done) {
            typedFor_ = attached.identity;
            if (attachedFound) {
                attachedFound(*typedFor_);
            }
        }
    }

    const MemoryImage& m = ctx_.state.memory;
    const auto latin1 = [](const std::string& s) {
        return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
    };
    productNameField_->setText(latin1(ProductNameText(m)));
    productVersionField_->setText(latin1(VersionText(m)));
    serialNumberField_->setText(latin1(SerialNumberText(m)));
    // A correction must not move the encoder's manufacture date: its own,
    // when its tag holds one; today only for an encoder without a tag.
    const std::int32_t made = DayNumberFromBytes(m.manufactureDate);
    const CivilDate today = ctx_.host.today();
    const bool ownDate = m.tagFormat == kTagFormat2 && made > 0 &&
                         ParseShortDate(FormatDayNumber(made), today.year) == std::optional<std::int32_t>(made);
    manufactureDateField_->setText(FormatDayNumber(ownDate ? made : DayNumberFromDate(today)));
    fitDateField();
    // Should it still not fit, the day shows first, not a cut-off one.
    manufactureDateField_->setCursorPosition(0);
}

void TagEditorDialog::fitDateField()
{
    // Some locales' short date ("17 Dec 2026") is wider than the designed
    // field: the field, its frame and the dialog grow by what it lacks.
    const int frame = manufactureDateField_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, manufactureDateField_);
    const QMargins margins = manufactureDateField_->textMargins();
    const int needed = manufactureDateField_->fontMetrics().horizontalAdvance(manufactureDateField_->text()) + 2 * frame + margins.left() +
                       margins.right() + kLineEditInnerMargins;
    const int grow = std::max(0, needed - kFieldWidth);
    manufactureDateField_->resize(kFieldWidth + grow, manufactureDateField_->height());
    fieldsFrame_->resize(kBevelWidth + grow, fieldsFrame_->height());
    setFixedSize(kClientWidth + grow, kClientHeight);
}

std::optional<MemoryImage> TagEditorDialog::typedTag()
{
    const auto name = FieldBytes(productNameField_, kProductNameLength);
    if (!name) {
        productNameField_->setFocus();
        return std::nullopt;
    }
    const QString version = productVersionField_->text();
    if (version.size() != kVersionLength || !IsDecimalDigit(version.at(0)) || !IsDecimalDigit(version.at(2))) {
        productVersionField_->setFocus();
        return std::nullopt;
    }
    const auto serial = FieldBytes(serialNumberField_, kSerialNumberLength);
    if (!serial) {
        serialNumberField_->setFocus();
        return std::nullopt;
    }
    const CivilDate today = ctx_.host.today();
    const QString dateText = manufactureDateField_->text();
    const auto made = ParseShortDate(dateText, today.year);
    if (!made) {
        ctx_.host.error(QString::fromLatin1(kMsgNotAValidDate).arg(dateText).toStdString(), kTitleApplication);
        return std::nullopt;
    }

    MemoryImage m = ctx_.state.memory;
    m.tagFormat = kTagFormat2;
    m.lastChanged = DayNumberBytes(DayNumberFromDate(today));
    // The checks above guarantee the lengths; copy by the field's own size.
    for (std::size_t i = 0; i < m.productName.size(); ++i) m.productName[i] = static_cast<std::uint8_t>((*name)[i]);
    m.productVersion = {static_cast<std::uint8_t>(version.at(0).unicode() - '0'),
                        static_cast<std::uint8_t>(version.at(2).unicode() - '0')};
    for (std::size_t i = 0; i < m.serialNumber.size(); ++i) m.serialNumber[i] = static_cast<std::uint8_t>((*serial)[i]);
    m.manufactureDate = DayNumberBytes(*made);
    return m;
}

std::optional<TagEditorDialog::Written> TagEditorDialog::write(const MemoryImage& tag)
{
    if (ctx_.state.port.held() && !typedFor_) {
        // There is no encoder the tag could be checked against.
        ctx_.host.warning(kMsgTagNoEncoderAtOpening, kTitleError);
        return std::nullopt;
    }
    if (mayWrite && !mayWrite()) {
        return std::nullopt;  // mayWrite said why
    }
    Written written;
    written.typedFor = typedFor_.value_or(EncoderIdentity{});
    if (typedFor_) {
        // An erased encoder gets its name from its tag; another product is asked for.
        const Bytes& code = typedFor_->productCode;
        if (code != kProductCode && !Erased(code)) {
            // Asked only of the encoder it was typed for: checked first (and
            // again just before the first page, as every write is).
            const bool same = [&] {
                const WaitCursor busy;
                const DeviceWork work;
                return CheckIdentityBeforeWrite(ctx_, *typedFor_, written.result);
            }();
            if (!same) {
                written.boxes = TagResultBoxes(written.result);
                ShowBoxes(ctx_.host, written.boxes);
                return written;
            }
            const QString question =
                QString::fromLatin1(kAskTagOtherProduct).arg(QString::fromStdString(ProductCodeText(code)));
            if (!ctx_.host.ask(question.toStdString(), kTitleProductCode)) {
                written.result.result = ProgramResult::Cancelled;
                written.declined = true;
                return written;
            }
        }
    }
    written.result = [&] {
        const WaitCursor busy;
        const DeviceWork work;
        TagWriteOptions options;
        if (beginWrite) options.beforeWrite = [this, &tag, &written] { return beginWrite(tag, written.typedFor); };
        if (progress_ != nullptr) {
            progress_->reading();  // the check of the encoder before the first page
            options.progress = [this](std::size_t page, std::size_t pages) { progress_->page(page, pages); };
            options.verifying = [this] { progress_->verifying(); };
        }
        const auto finished = qScopeGuard([this] {
            if (progress_ != nullptr) progress_->finish();
        });
        return WriteTag(ctx_, tag, written.typedFor, options);
    }();
    written.boxes = TagResultBoxes(written.result);
    ShowBoxes(ctx_.host, written.boxes);
    return written;
}

void TagEditorDialog::writeTag()
{
    const std::optional<MemoryImage> tag = typedTag();
    if (!tag) {
        return;
    }
    if (const std::optional<Written> written = write(*tag); written && onWritten) {
        onWritten(*written, *tag);
    }
    accept();
}

void TagEditorDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the dialog as CANCEL does; Enter in a field does
    // nothing (neither button is the default).
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace vk47
