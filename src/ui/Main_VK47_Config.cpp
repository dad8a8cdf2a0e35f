#include "ui/Main_VK47_Config.h"

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTime>
#include <QTimer>
#include <QUrl>

#include "device/ConfigBlock.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"
#include "device/Wording.h"
#include "platform/QtDates.h"
#include "seams/Deadline.h"
#include "ui/COM_List.h"
#include "ui/DeviceWork.h"
#include "ui/Glyphs.h"
#include "ui/ResultBoxes.h"
#include "ui/StatusLabel.h"
#include "ui/TagPodatki.h"
#include "ui/UiStyle.h"
#include "version.h"

namespace vk47 {

namespace {

constexpr int kClientWidth = 392;
constexpr int kClientHeight = 318;
constexpr int kHintHidePauseMs = 4000;  // how long a hint stays
const QByteArray kProductText("VK47");

const char* const kTitleText = "VK47 Configurator (Ver. ";
const char* const kStatusDevice = "Programming device on ";
const char* const kStatusNoDevice = "No programming device connected";
const char* const kMsgNoDevice = "No programming device";
const char* const kPlaceholderShort = ".....";
const char* const kPlaceholderLong = "......";

QFrame* Panel(QWidget* parent, const QColor& colour)
{
    auto* p = new QFrame(parent);
    p->setAutoFillBackground(true);
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, colour);
    p->setPalette(pal);
    return p;
}

QString FromBytes(const std::string& s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

TForm1::TForm1(SharedState& state, Host& host, PortSystem& ports, QWidget* parent)
    : QWidget(parent, Qt::Window | kFixedDialogFrame), ctx_{state, host, ports}
{
    buildControls();
    qApp->installEventFilter(this);
    FormCreate();
}

TForm1::~TForm1()
{
    qApp->removeEventFilter(this);
    FormDestroy();
}

void TForm1::buildControls()
{
    setObjectName(QStringLiteral("Form1"));
    setFixedSize(kClientWidth, kClientHeight);
    setFont(UiFont(13));
    setWindowIcon(AppIcon());

    Panel1 = Panel(this, Qt::white);
    Panel1->setGeometry(0, 0, 385, 26);
    Panel5 = Panel(Panel1, Qt::white);
    Panel2 = Panel(Panel1, Qt::white);
    Image321 = new QLabel(Panel1);
    Image321->setPixmap(LogoPixmap(93, 26));
    Image321->setAlignment(Qt::AlignCenter);
    Image321->setScaledContents(false);
    SetMakerAddress(MakerAddress());

    Panel6 = Panel(this, HeaderOrange());
    Panel7 = Panel(this, HeaderLine());

    Panel4 = new QFrame(this);
    Panel4->setGeometry(0, 35, 392, 283);

    auto combo = [this](int y, const char* hint) {
        auto* cb = new QComboBox(Panel4);
        cb->setEditable(false);
        cb->setGeometry(126, y, 148, 24);
        cb->setToolTip(QString::fromLatin1(hint));
        return cb;
    };
    CmbBoxRes = combo(12, "Selects the interpolation factor");
    CmbBoxRes->setMaxVisibleItems(32);
    for (const char* item : kResolutionItems) CmbBoxRes->addItem(QString::fromUtf8(item));
    CmbBoxFCTR = combo(42, "Selects the edge separation time");
    for (const char* item : kEdgeSeparationItems) CmbBoxFCTR->addItem(QString::fromUtf8(item));
    CmbBoxDir = combo(72, "Selects the direction of VK47");
    for (const char* item : kDirectionItems) CmbBoxDir->addItem(QString::fromUtf8(item));
    for (QComboBox* cb : {CmbBoxRes, CmbBoxFCTR, CmbBoxDir}) {
        cb->setCurrentIndex(-1);
    }
    // A screen reader announces each selector by its caption, not by its value alone.
    const struct {
        const char* text;
        int y;
        QComboBox* selector;
    } captions[] = {{"Resolution", 15, CmbBoxRes}, {"Edge Separation", 45, CmbBoxFCTR}, {"Direction", 75, CmbBoxDir}};
    for (const auto& c : captions) {
        auto* l = new QLabel(QString::fromLatin1(c.text), Panel4);
        l->move(12, c.y);
        l->adjustSize();
        l->setBuddy(c.selector);
        c.selector->setAccessibleName(QString::fromLatin1(c.text));
    }
    // Only a pick by the operator runs a change handler, never ShowConfiguration.
    connect(CmbBoxRes, &QComboBox::activated, this, [this] { CmbBoxResChange(); });
    connect(CmbBoxFCTR, &QComboBox::activated, this, [this] { CmbBoxFCTRChange(); });
    connect(CmbBoxDir, &QComboBox::activated, this, [this] { CmbBoxDirChange(); });

    auto button = [this](int y, const char* caption, const char* hint, const QIcon& glyph) {
        auto* b = new QPushButton(glyph, QString::fromLatin1(caption), Panel4);
        b->setGeometry(302, y, 80, 27);
        b->setFont(UiFont(11, true));
        b->setToolTip(QString::fromLatin1(hint));
        b->setAutoDefault(false);
        return b;
    };
    BtnProg = button(11, "PROG", "Programming the VK47", QIcon());
    BtnRead = button(41, "READ", "Read the settings from the VK47", QIcon());
    BitBtn1 = button(71, "", "Select port for programming device", QIcon());
    showGlyphs();
    BitBtn1->setFocusPolicy(Qt::ClickFocus);  // not a tab stop: Ctrl+O reaches it from the keyboard
    // A glyph without a caption: its hint is all a screen reader could say.
    BitBtn1->setAccessibleName(QStringLiteral("Select port for programming device"));
    BtnProg->setAccessibleDescription(BtnProg->toolTip());
    BtnRead->setAccessibleDescription(BtnRead->toolTip());
    Image321->setAccessibleName(QStringLiteral("Logo"));
    connect(BtnProg, &QPushButton::clicked, this, [this] { BtnProgClick(); });
    connect(BtnRead, &QPushButton::clicked, this, [this] { BtnReadClick(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    Panel3 = new QFrame(Panel4);
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel3->setGeometry(10, 104, 372, 157);
    Panel3->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Panel3, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("Edit identification tag..."), this, [this] { OpenTagEditor(); });
        menu.exec(Panel3->mapToGlobal(at));
    });
    const struct {
        const char* caption;
        int captionY;
        QLabel** value;
        int valueX;
        int valueY;
    } rows[] = {{"Product name:", 15, &LblPn, 146, 15},
                {"Product version:", 45, &LblPv, 146, 45},
                {"Serial number:", 75, &LblSn, 146, 75},
                {"Manufactured date:", 105, &LblMf, 146, 105},
                {"Last changed:", 135, &LblLc, 145, 136}};
    for (const auto& r : rows) {
        auto* caption = new QLabel(QString::fromLatin1(r.caption), Panel3);
        caption->move(4, r.captionY);
        caption->adjustSize();
        auto* value = new QLabel(QString::fromLatin1(kPlaceholderShort), Panel3);
        value->setFont(UiFont(13, true));
        value->setGeometry(r.valueX, r.valueY, 372 - r.valueX - 6, 18);
        // Each value is read out with its caption: labelled by it, and
        // described by it for readers that do not follow the relation.
        caption->setBuddy(value);
        QString name = QString::fromLatin1(r.caption);
        name.chop(1);  // without its colon
        value->setAccessibleDescription(name);
        *r.value = value;
    }

    StBar1 = new QStatusBar(Panel4);
    StBar1->setSizeGripEnabled(false);
    StBar1->setGeometry(0, 283 - 19, 392, 19);
    StBar1Panel = new StatusLabel(StBar1);
    StBar1Panel->setMinimumWidth(180);
    StBar1->addWidget(StBar1Panel, 1);  // long port paths must not be cut off

    Timer1 = new QTimer(this);
    Timer1->setInterval(kPollIntervalHeldMs);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

void TForm1::showGlyphs()
{
    // The window's own: its children take theirs from it only after it has
    // seen the change.
    const QPalette& pal = palette();
    BtnProg->setIcon(ProgGlyph(pal));
    BtnRead->setIcon(ReadGlyph(pal));
    BitBtn1->setIcon(PortGlyph(pal));
}

void TForm1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && BtnProg != nullptr) {
        showGlyphs();  // a dark palette needs light strokes
    }
}

void TForm1::FormCreate()
{
    Timer1->stop();

    // Header: logo strip, coloured bar and grey line across the full width.
    const int w = width();
    Panel1->setGeometry(0, 0, w, 26);
    Panel5->setGeometry(0, 0, 20, Panel1->height());
    Panel2->setGeometry(w - 7, 0, 7, Panel1->height());
    Image321->setGeometry(w - 7 - 93, 0, 93, Panel1->height());
    Panel6->setGeometry(0, Panel1->y() + Panel1->height(), w, 8);
    Panel7->setGeometry(0, Panel6->y() + Panel6->height(), w, 2);
    Panel6->raise();
    Panel7->raise();

    setWindowTitle(QString::fromLatin1(kTitleText) + ProgramVersion() + QStringLiteral(")"));
    ResetMemoryImage(ctx_.state.memory);

    // The pause before a hint shows is the application's (InstallHintTiming).
    for (QWidget* hinted :
         {static_cast<QWidget*>(Image321), static_cast<QWidget*>(CmbBoxRes), static_cast<QWidget*>(CmbBoxFCTR),
          static_cast<QWidget*>(CmbBoxDir), static_cast<QWidget*>(BtnProg), static_cast<QWidget*>(BtnRead),
          static_cast<QWidget*>(BitBtn1)}) {
        hinted->setToolTipDuration(kHintHidePauseMs);
    }

    ctx_.state.portList.clear();
    // The scan waits for the window: until it has run, nothing is held.
    BtnProg->setEnabled(false);
    BtnRead->setEnabled(false);
    StBar1Panel->setParts({{QString::fromLatin1(kStatusLooking)}});
}

void TForm1::ScanAtStart()
{
    if (closeRequested_) {
        return;
    }
    {
        const DeviceWork work;
        scan();
    }
    const bool held = ctx_.state.port.held();
    BtnProg->setEnabled(held);
    BtnRead->setEnabled(held);
    // What the first poll cycle will say; until then, no claim either way.
    StBar1Panel->setParts({});
    if (!closeRequested_) {
        Timer1->start();
    }
}

void TForm1::SetTagEditor(TForm3* editor)
{
    Form3 = editor;
    if (editor != nullptr) {
        editor->onWritten = [this](const WriteResult& written, const MemoryImage& tag) {
            SettleAfterTag(written, tag);
        };
    }
}

void TForm1::FormDestroy()
{
    ClosePort(ctx_);
}

QString TForm1::ProgramVersion()
{
    return QStringLiteral(VK47_FILE_VERSION);
}

QString TForm1::MakerAddress()
{
    return QStringLiteral(VK47_HOMEPAGE);
}

void TForm1::SetMakerAddress(const QString& address)
{
    // Without a web site the logo is only a picture: no link to promise.
    makerAddress_ = address;
    Image321->setToolTip(address);
    Image321->setCursor(address.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        // See every key before the control it goes to, once: its first
        // receiver is an open drop-down list, else the focus widget, else the
        // active window.
        QWidget* first = QApplication::activePopupWidget();
        if (first != nullptr && first->focusWidget() != nullptr) {
            first = first->focusWidget();
        }
        if (first == nullptr) {
            first = QApplication::focusWidget();
        }
        if (first == nullptr) {
            first = QApplication::activeWindow();
        }
        if (watched == first && first != nullptr && IsOwnControl(first)) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_T && (key->modifiers() & Qt::ControlModifier)) {
                OpenTagEditor();
                return true;
            }
            if (key->key() == Qt::Key_O && (key->modifiers() & Qt::ControlModifier)) {
                BitBtn1Click();  // the port button, which is no tab stop
                return true;
            }
            FormKeyDown(key->key(), key->modifiers());
            // P and R end here: passed on, a selector's type-ahead would
            // pick another item and encode it behind the operator's back.
            return key->key() == Qt::Key_P || key->key() == Qt::Key_R;
        }
        return false;  // any other key still reaches the focused control
    }
    if (watched == Image321 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Image321Click();
    }
    return QWidget::eventFilter(watched, event);
}

bool TForm1::IsOwnControl(const QWidget* w) const
{
    // Up through the parents to this window. A selector's drop-down list is
    // a window of its own but still part of it; a dialog or a menu is not.
    for (; w != nullptr; w = w->parentWidget()) {
        if (w == this) {
            return true;
        }
        if (w->isWindow() && (w->windowType() != Qt::Popup || qobject_cast<const QMenu*>(w) != nullptr)) {
            return false;
        }
    }
    return false;
}

void TForm1::FormKeyDown(int key, Qt::KeyboardModifiers)
{
    if (key == Qt::Key_P) {
        BtnProgClick();
    } else if (key == Qt::Key_R) {
        BtnReadClick();
    }
}

void TForm1::Image321Click()
{
    if (!makerAddress_.isEmpty()) {
        QDesktopServices::openUrl(QUrl(makerAddress_));
    }
}

void TForm1::OpenTagEditor()
{
    if (Form3 != nullptr) {
        Form3->exec();
    }
}

void TForm1::restoreTimer(bool wasOn)
{
    if (wasOn && !closeRequested_) {
        Timer1->start();  // restarts the countdown
    } else {
        Timer1->stop();
    }
}

void TForm1::WaitForPollIdle()
{
    const Deadline limit(ctx_.host, kPollIdleWaitMs);
    ctx_.host.processEvents();
    while (!ctx_.state.PollIdle && !limit.exceeded()) {
        ctx_.host.waitForEvents(limit.remaining());
    }
}

void TForm1::BtnProgClick()
{
    const WaitCursor busy;
    const DeviceWork work;
    BtnProg->setEnabled(false);
    const bool wasOn = Timer1->isActive();
    Timer1->stop();
    WaitForPollIdle();
    if (closeRequested_) {
        return;  // closing: start no write now
    }
    if (!ctx_.state.port.held()) {
        ctx_.host.warning(kMsgNoDevice, kTitleError);
        restoreTimer(wasOn);
        return;
    }
    // A selector that shows no item (nothing read yet, or a code without an
    // item) leaves the encoder's own bits for its setting.
    ProgramOptions options(Selections{CmbBoxRes->currentIndex() >= 0, CmbBoxFCTR->currentIndex() >= 0,
                                      CmbBoxDir->currentIndex() >= 0});
    // No encoder (0xFF), an erased one or another product: asked first.
    options.beforeWrite = [this](const Bytes& before) {
        return writeIntoOtherProduct(ProductCodeIn(before), kAskProgOtherProduct);
    };
    Bytes readBack;
    const WriteResult written = ProgramConfiguration(
        ctx_,
        [this, &readBack](Bytes& b) {
            const ReadResult read = readCommand(&b);
            readBack = b;
            return read;
        },
        options);
    ShowProgramResult(ctx_.host, written);
    SettleAfterProg(written, readBack);
    if (written.result == ProgramResult::Done || written.result == ProgramResult::VerifyFailed ||
        written.result == ProgramResult::Cancelled) {
        BtnProg->setEnabled(true);
    }
    restoreTimer(wasOn);
}

bool TForm1::writeIntoOtherProduct(const Bytes& code, const char* question)
{
    if (code == kProductCode) {
        return true;
    }
    const QString text = QString::fromLatin1(question).arg(QString::fromStdString(ProductCodeText(code)));
    return ctx_.host.ask(text.toStdString(), kTitleProductCode);
}

void TForm1::SettleAfterProg(const WriteResult& written, const Bytes& readBack)
{
    if (written.done()) {
        shownMemory_ = readBack;
        showEncoder();
        confirmWrite(kConfirmProg);
        return;
    }
    if (written.nothingWritten()) {
        // The encoder holds what was read before: the operator's choice is
        // not in it, so the selectors must not claim it is.
        if (!written.before.empty()) {
            shownMemory_ = written.before;
        }
        if (!shownMemory_.empty()) {
            TakeMemory(ctx_.state.memory, shownMemory_);
        }
        showEncoder();
        return;
    }
    if (written.result == ProgramResult::VerifyFailed && written.read == ReadResult::Done) {
        shownMemory_ = readBack;  // the read-back is what the encoder holds
        showEncoder();
        return;
    }
    rereadAfterWrite();
}

void TForm1::SettleAfterTag(const WriteResult& written, const MemoryImage& tag)
{
    if (written.done() && shownMemory_.size() == kMemorySize) {
        // Every byte of the tag read back as written.
        const auto bytes = FullTagImage(tag);
        std::copy(bytes.begin(), bytes.end(), shownMemory_.begin() + static_cast<std::ptrdiff_t>(kTagAddress));
        TakeMemory(ctx_.state.memory, shownMemory_);
        showEncoder();
        confirmWrite(kConfirmTag);
        return;
    }
    if (written.nothingWritten()) {
        showEncoder();
        return;
    }
    rereadAfterWrite();
    if (written.done()) {
        confirmWrite(kConfirmTag);
    }
}

void TForm1::rereadAfterWrite()
{
    const WaitCursor busy;
    const DeviceWork work;
    Bytes bytes;
    if (ReadMemory(ctx_, &bytes) == ReadResult::Done) {
        shownMemory_ = std::move(bytes);
    } else {
        // Unknown: nothing is shown rather than something untrue.
        shownMemory_.clear();
        ClearIdentification(ctx_.state.memory);
    }
    showEncoder();
}

void TForm1::showEncoder()
{
    if (ProductCodeIn(shownMemory_) == kProductCode) {
        ShowConfiguration();
        showIdentification();
        return;
    }
    // Another product's bytes (or none) are not settings; and the poll cycle
    // must read the encoder again once a VK47 answers.
    ctx_.state.AttachReadDone = false;
    for (QComboBox* box : {CmbBoxRes, CmbBoxFCTR, CmbBoxDir}) {
        box->setCurrentIndex(-1);
    }
    showPlaceholders();
}

void TForm1::confirmWrite(const char* what)
{
    StBar1->showMessage(QString::fromLatin1(what) + QStringLiteral(" at ") +
                            QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                        kConfirmationMs);
}

void TForm1::BtnReadClick()
{
    readCommand(nullptr);
}

ReadResult TForm1::readCommand(Bytes* received)
{
    const WaitCursor busy;
    const DeviceWork work;
    const bool wasOn = Timer1->isActive();
    Timer1->stop();
    WaitForPollIdle();
    BtnRead->setEnabled(false);
    Bytes bytes;
    const ReadResult read = ReadMemory(ctx_, &bytes);
    ShowReadFailure(ctx_.host, read);
    if (read == ReadResult::Done) {
        shownMemory_ = bytes;
        showEncoder();
        if (received == nullptr) {  // not programming's own read-back
            WarnIfConfigurationUnsealed(bytes);
        } else {
            *received = std::move(bytes);
        }
    }
    BtnRead->setEnabled(true);
    restoreTimer(wasOn);
    return read;
}

void TForm1::CmbBoxResChange()
{
    EncodeResolution(ctx_.state.memory, CmbBoxRes->currentIndex());
}

void TForm1::CmbBoxFCTRChange()
{
    EncodeEdgeSeparation(ctx_.state.memory, CmbBoxFCTR->currentIndex());
}

void TForm1::CmbBoxDirChange()
{
    EncodeDirection(ctx_.state.memory, CmbBoxDir->currentIndex());
}

void TForm1::ShowConfiguration()
{
    const ConfigurationIndexes ix = DecodeConfiguration(ctx_.state.memory);
    CmbBoxRes->setCurrentIndex(ix.resolution);
    CmbBoxFCTR->setCurrentIndex(ix.edgeSeparation);
    CmbBoxDir->setCurrentIndex(ix.direction);
}

void TForm1::WarnIfConfigurationUnsealed(const Bytes& memory)
{
    // Only a VK47's block has a CRC to fail: without an encoder the device
    // reads 0xFF everywhere, and another product's block is not ours to judge.
    if (ProductCodeIn(memory) == kProductCode && !ConfigBlockSealed(ctx_.state.memory.ConfigBlock)) {
        ctx_.host.warning(kMsgConfigurationCrc, kTitleConfiguration);
    }
}

namespace {

// "No programming device connected", and the ports that did not open for a
// reason the user can mend: no permission (on Linux, not in the group), or
// held by another program.
std::vector<StatusPart> NoDeviceParts(const std::vector<PortOpenFailure>& failures)
{
    std::vector<StatusPart> parts{{QString::fromLatin1(kStatusNoDevice)}};
    const char* open = " (";
    for (const OpenFailure kind : {OpenFailure::PermissionDenied, OpenFailure::InUse}) {
        const char* separator = open;
        for (const PortOpenFailure& f : failures) {
            if (f.error.kind != kind) continue;
            parts.push_back({QString::fromLatin1(separator)});
            parts.push_back({QString::fromStdString(f.name), true});
            separator = ", ";
        }
        if (separator != open) {
            parts.push_back({QStringLiteral(": ") + QString::fromLatin1(OpenFailureName(kind))});
            open = "; ";
        }
    }
    if (parts.size() > 1) {
        parts.push_back({QStringLiteral(")")});
    }
    return parts;
}

}  // namespace

void TForm1::showIdentification()
{
    const MemoryImage& m = ctx_.state.memory;
    LblPn->setText(QString::fromLatin1(kProductText));
    LblPv->setText(FromBytes(VersionText(m)));
    LblSn->setText(FromBytes(SerialNumberText(m)));
    LblMf->setText(FormatDayNumber(DayNumberFromBytes(m.ManufactureDate)));
    LblLc->setText(FormatDayNumber(DayNumberFromBytes(m.LastChanged)));
}

void TForm1::showPlaceholders()
{
    for (QLabel* l : {LblPn, LblPv, LblSn}) l->setText(QString::fromLatin1(kPlaceholderShort));
    for (QLabel* l : {LblMf, LblLc}) l->setText(QString::fromLatin1(kPlaceholderLong));
}

void TForm1::Timer1Timer()
{
    if (closeRequested_) {
        return;
    }
    const DeviceWork work;
    SharedState& s = ctx_.state;
    s.PollIdle = false;
    const bool wasOn = Timer1->isActive();
    Timer1->stop();
    Timer1->setInterval(static_cast<int>(s.port.held() ? kPollIntervalHeldMs : kPollIntervalSearchingMs));

    if (!DeviceAnswers(ctx_)) {
        s.AttachReadDone = false;
        ClearIdentification(s.memory);
        shownMemory_.clear();
        scan();
    }

    if (s.port.held()) {
        BtnProg->setEnabled(true);
        BtnRead->setEnabled(true);
        StBar1Panel->setParts({{QString::fromLatin1(kStatusDevice)}, {QString::fromStdString(s.port.portName), true}});
        const ProductCheck product = CheckProduct(ctx_);
        ShowBlockReadFailure(ctx_.host, product.read);
        if (product.vk47) {
            if (!s.AttachReadDone) {
                Bytes memory;
                const ReadResult read = ReadMemory(ctx_, &memory);
                ShowReadFailure(ctx_.host, read);
                if (read == ReadResult::Done) {
                    shownMemory_ = memory;
                    ShowConfiguration();
                    WarnIfConfigurationUnsealed(memory);
                }
            }
            s.AttachReadDone = true;
            showIdentification();
        } else {
            s.AttachReadDone = false;
            ClearIdentification(s.memory);
            shownMemory_.clear();
            showPlaceholders();
        }
    } else {
        BtnProg->setEnabled(false);
        BtnRead->setEnabled(false);
        StBar1Panel->setParts(NoDeviceParts(s.openFailures));
    }

    restoreTimer(wasOn);
    s.PollIdle = true;
}

void TForm1::scan()
{
    if (!ScanForDevice(ctx_).listed) {
        ShowListingFailure(ctx_.host);
    }
}

void TForm1::BitBtn1Click()
{
    const bool wasOn = Timer1->isActive();
    Timer1->stop();
    const AnsweringPorts answer = [this] {
        const WaitCursor busy;
        const DeviceWork work;
        return ListAnsweringPorts(ctx_);
    }();
    if (!answer.listed) {
        ShowListingFailure(ctx_.host);
    }
    if (!closeRequested_ && !answer.names.empty() && Form2 != nullptr) {
        Form2->SetItems(answer.names, answer.heldBefore);
        Form2->SetClientHeight(22 * static_cast<int>(answer.names.size()) + 30);
        Form2->exec();
    }
    restoreTimer(wasOn);
}

void TForm1::RequestClose(int exitCode)
{
    if (closeRequested_) {
        return;  // a second signal: the first one's close is under way
    }
    closeRequested_ = true;
    Timer1->stop();
    // A write sequence that runs ends first; then every window closes and
    // the port is let go as the program ends.
    DeviceWork::whenIdle([this, exitCode] { CloseProgram(exitCode); });
}

}  // namespace vk47
