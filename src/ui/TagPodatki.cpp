#include "ui/TagPodatki.h"

#include <algorithm>
#include <optional>
#include <string>

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>

#include "device/PortDiscovery.h"
#include "device/TagProgramming.h"
#include "device/TagRecord.h"
#include "device/Wording.h"
#include "platform/QtDates.h"
#include "ui/DeviceWork.h"
#include "ui/ResultBoxes.h"
#include "ui/TypedEdit.h"
#include "ui/UiStyle.h"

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

TForm3::TForm3(DeviceContext& ctx, QWidget* parent) : QDialog(parent, Qt::Dialog | kFixedDialogFrame), ctx_(ctx)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("VK40 TAG"));
    setFont(UiFont(13));
    setFixedSize(kClientWidth, kClientHeight);

    // First, so that it lies under the labels and fields.
    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Bevel1->setGeometry(8, 4, kBevelWidth, 125);

    Label2 = new QLabel(QStringLiteral("Product name:"), this);
    Label2->setGeometry(16, 12, 97, 16);
    Label1 = new QLabel(QStringLiteral("Product Version:"), this);
    Label1->setGeometry(16, 40, 110, 16);
    Label3 = new QLabel(QStringLiteral("Serial number:"), this);
    Label3->setGeometry(16, 68, 95, 16);
    Label4 = new QLabel(QStringLiteral("Manufacture date:"), this);
    Label4->setGeometry(16, 96, 124, 16);

    EdOznakaIzdelka = new TypedEdit(kProductNameLength, true, this);
    EdOznakaIzdelka->setGeometry(142, 8, 85, 24);
    EdVerzijaIzdelka = new TypedEdit(kVersionLength, false, this);
    EdVerzijaIzdelka->setGeometry(142, 37, 85, 24);
    EdSerijska = new TypedEdit(kSerialNumberLength, false, this);
    EdSerijska->setGeometry(142, 65, 85, 24);
    EdIzdelava = new QLineEdit(this);
    EdIzdelava->setGeometry(142, 95, kFieldWidth, 24);

    BtnOK = new QPushButton(QStringLiteral("OK"), this);
    BtnOK->setGeometry(32, 145, 75, 25);
    BtnCANCEL = new QPushButton(QStringLiteral("CANCEL"), this);
    BtnCANCEL->setGeometry(140, 145, 75, 25);
    // Neither button is the default: Enter in a field must not press OK.
    for (QPushButton* b : {BtnOK, BtnCANCEL}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    // Each field is announced by its caption.
    const struct {
        QLabel* caption;
        QLineEdit* field;
    } fields[] = {{Label2, EdOznakaIzdelka}, {Label1, EdVerzijaIzdelka}, {Label3, EdSerijska}, {Label4, EdIzdelava}};
    for (const auto& f : fields) {
        f.caption->setBuddy(f.field);
        QString name = f.caption->text();
        name.chop(1);  // without its colon
        f.field->setAccessibleName(name);
    }

    setTabOrder(EdOznakaIzdelka, EdVerzijaIzdelka);
    setTabOrder(EdVerzijaIzdelka, EdSerijska);
    setTabOrder(EdSerijska, EdIzdelava);
    setTabOrder(EdIzdelava, BtnOK);
    setTabOrder(BtnOK, BtnCANCEL);

    connect(BtnOK, &QPushButton::clicked, this, [this] { BtnOKClick(); });
    connect(BtnCANCEL, &QPushButton::clicked, this, [this] { BtnCANCELClick(); });
}

void TForm3::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only when the program shows the dialog: a window system's own show
    // (after a restore) must not wipe what the operator has typed.
    if (!event->spontaneous()) {
        FormActivate();
    }
}

void TForm3::FormActivate()
{
    const MemoryImage& m = ctx_.state.memory;
    const auto latin1 = [](const std::string& s) {
        return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
    };
    EdOznakaIzdelka->setText(latin1(ProductNameText(m)));
    EdVerzijaIzdelka->setText(latin1(VersionText(m)));
    EdSerijska->setText(latin1(SerialNumberText(m)));
    EdIzdelava->setText(FormatDayNumber(DayNumberFromDate(ctx_.host.today())));
    fitDateField();
    // Should it still not fit, the day shows first, not a cut-off one.
    EdIzdelava->setCursorPosition(0);

    typedFor_.reset();
    if (ctx_.state.port.held()) {
        const WaitCursor busy;
        const DeviceWork work;
        const IdentityRead attached = ReadIdentity(ctx_);
        if (attached.read == ReadResult::Done) {
            typedFor_ = attached.identity;
        }
    }
}

void TForm3::fitDateField()
{
    // Some locales' short date ("17 Dec 2026") is wider than the designed
    // field: the field, its frame and the dialog grow by what it lacks.
    const int frame = EdIzdelava->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, EdIzdelava);
    const QMargins margins = EdIzdelava->textMargins();
    const int needed = EdIzdelava->fontMetrics().horizontalAdvance(EdIzdelava->text()) + 2 * frame + margins.left() +
                       margins.right() + kLineEditInnerMargins;
    const int grow = std::max(0, needed - kFieldWidth);
    EdIzdelava->resize(kFieldWidth + grow, EdIzdelava->height());
    Bevel1->resize(kBevelWidth + grow, Bevel1->height());
    setFixedSize(kClientWidth + grow, kClientHeight);
}

std::optional<MemoryImage> TForm3::typedTag()
{
    const auto name = FieldBytes(EdOznakaIzdelka, kProductNameLength);
    if (!name) {
        EdOznakaIzdelka->setFocus();
        return std::nullopt;
    }
    const QString version = EdVerzijaIzdelka->text();
    if (version.size() != kVersionLength || !IsDecimalDigit(version.at(0)) || !IsDecimalDigit(version.at(2))) {
        EdVerzijaIzdelka->setFocus();
        return std::nullopt;
    }
    const auto serial = FieldBytes(EdSerijska, kSerialNumberLength);
    if (!serial) {
        EdSerijska->setFocus();
        return std::nullopt;
    }
    const CivilDate today = ctx_.host.today();
    const QString dateText = EdIzdelava->text();
    const auto made = ParseShortDate(dateText, today.year);
    if (!made) {
        ctx_.host.error(QString::fromLatin1(kMsgNotAValidDate).arg(dateText).toStdString(), kTitleApplication);
        return std::nullopt;
    }

    MemoryImage m = ctx_.state.memory;
    m.TagFormat = kTagFormat2;
    m.LastChanged = DayNumberBytes(DayNumberFromDate(today));
    // The checks above guarantee the lengths; copy by the field's own size.
    for (std::size_t i = 0; i < m.ProductName.size(); ++i) m.ProductName[i] = static_cast<std::uint8_t>((*name)[i]);
    m.ProductVersion = {static_cast<std::uint8_t>(version.at(0).unicode() - '0'),
                        static_cast<std::uint8_t>(version.at(2).unicode() - '0')};
    for (std::size_t i = 0; i < m.SerialNumber.size(); ++i) m.SerialNumber[i] = static_cast<std::uint8_t>((*serial)[i]);
    m.ManufactureDate = DayNumberBytes(*made);
    return m;
}

WriteResult TForm3::write(const MemoryImage& tag)
{
    WriteResult nothing;
    nothing.result = ProgramResult::Cancelled;
    if (ctx_.state.port.held() && !typedFor_) {
        // There is no encoder the tag could be checked against.
        ctx_.host.warning(kMsgTagNoEncoderAtOpening, kTitleError);
        return nothing;
    }
    if (typedFor_) {
        // An erased encoder gets its name from its tag; another product is asked for.
        const Bytes& code = typedFor_->productCode;
        if (code != kProductCode && !Erased(code)) {
            const QString question =
                QString::fromLatin1(kAskTagOtherProduct).arg(QString::fromStdString(ProductCodeText(code)));
            if (!ctx_.host.ask(question.toStdString(), kTitleProductCode)) {
                return nothing;
            }
        }
    }
    const WriteResult result = [&] {
        const WaitCursor busy;
        const DeviceWork work;
        return WriteTag(ctx_, tag, typedFor_.value_or(EncoderIdentity{}));
    }();
    ShowTagResult(ctx_.host, result);
    return result;
}

void TForm3::BtnOKClick()
{
    const std::optional<MemoryImage> tag = typedTag();
    if (!tag) {
        return;
    }
    const WriteResult result = write(*tag);
    if (onWritten) {
        onWritten(result, *tag);
    }
    accept();
}

void TForm3::keyPressEvent(QKeyEvent* event)
{
    // The dialog has no cancel button and no key of its own: Esc does
    // nothing, as Enter does nothing.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm3::BtnCANCELClick()
{
    reject();
}

}  // namespace vk47
