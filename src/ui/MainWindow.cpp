#include "ui/MainWindow.h"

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
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <QScopeGuard>
#include <QUrl>

#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"
#include "device/Messages.h"
#include "platform/QtDates.h"
#include "seams/Deadline.h"
#include "ui/PortSelectionDialog.h"
#include "ui/DeviceWork.h"
#include "ui/Glyphs.h"
#include "ui/HelpWindow.h"
#include "ui/ResultBoxes.h"
#include "ui/SettingsDialog.h"
#include "ui/StatusLabel.h"
#include "ui/TagEditorDialog.h"
#include "ui/UiStyle.h"
#include "ui/WindowSettings.h"
#include "ui/WriteProgress.h"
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

// Gives a control the name by which tests and accessibility tools find it.
template <class W>
W* Name(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QString FromBytes(const std::string& s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

MainWindow::MainWindow(SharedState& state, Host& host, PortSystem& ports, QWidget* parent)
    : QWidget(parent, Qt::Window | kFixedDialogFrame),
      ctx_{state, host, ports},
      closeProgram_([](int exitCode) { QCoreApplication::exit(exitCode); }),
      records_(host, ports)
{
    buildControls();
    qApp->installEventFilter(this);
    InstallHelpKey(this);  // F1 in this window and its dialogs
    layOutHeader();
    setWindowTitle(QString::fromLatin1(kTitleText) + programVersion() + QStringLiteral(")"));
    ResetMemoryImage(ctx_.state.memory);
    // The pause before a hint shows is the application's (InstallHintTiming).
    for (QWidget* hinted : std::initializer_list<QWidget*>{logo_, resolutionSelector_, edgeSeparationSelector_,
                                                           directionSelector_, programButton_, readButton_,
                                                           portButton_}) {
        hinted->setToolTipDuration(kHintHidePauseMs);
    }
    ctx_.state.portList.clear();
    // The scan waits for the window: until it has run, nothing is held.
    programButton_->setEnabled(false);
    readButton_->setEnabled(false);
    connectionStatus_->setParts({{QString::fromLatin1(kStatusLooking)}});

    // The dialogs, after the window, hidden until used.
    portDialog_ = new PortSelectionDialog(ctx_, this);
    // A port chosen by hand: the encoder behind it is read again.
    connect(portDialog_, &PortSelectionDialog::portSelected, this, [this] { flags_.attachReadDone = false; });
    tagEditor_ = new TagEditorDialog(ctx_, this);
    // The editor's fields are the memory shown: it must be the encoder the
    // editor found attached.
    tagEditor_->attachedFound = [this](const EncoderIdentity& found) {
        if (!shownMemory_.empty() && IdentityIn(shownMemory_) == found) {
            return;
        }
        if (found.productCode != kProductCode || !readAndShow().agreed) {
            forgetEncoder();
        }
        attached_ = found;
    };
    records_.changed = [this] { showStoreState(); };
    records_.setOperator({});
    tagEditor_->mayWrite = [this] { return records_.ready(); };
    tagEditor_->beginWrite = [this](const MemoryImage& tag, const EncoderIdentity& typedFor) {
        return records_.beginTag(ctx_.state.port.portName, tag, typedFor, shownMemory_);
    };
    tagEditor_->setProgress(progress_);
    tagEditor_->onWritten = [this](const TagEditorDialog::Written& written, const MemoryImage& tag) {
        if (written.result.result != ProgramResult::PortNotValid) {
            records_.endTag(ctx_.state.port.portName, written.result, written.declined, tag, written.typedFor,
                            shownMemory_, written.boxes);
        }
        settleAfterTagWrite(written.result, tag);
    };
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
    ClosePort(ctx_);
}

void MainWindow::buildControls()
{
    setObjectName(QStringLiteral("mainWindow"));
    setFixedSize(kClientWidth, kClientHeight);
    setFont(UiFont(13));
    setWindowIcon(AppIcon());

    header_ = Panel(this, Qt::white);
    header_->setGeometry(0, 0, 385, 26);
    headerMargin_ = Panel(header_, Qt::white);
    logoMargin_ = Panel(header_, Qt::white);
    logo_ = new QLabel(header_);
    Name(header_, "header");
    Name(headerMargin_, "headerMargin");
    Name(logoMargin_, "logoMargin");
    Name(logo_, "logo");
    logo_->setPixmap(LogoPixmap(93, 26));
    logo_->setAlignment(Qt::AlignCenter);
    logo_->setScaledContents(false);
    setMakerAddress(makerAddress());

    accentBar_ = Name(Panel(this, HeaderOrange()), "accentBar");
    accentLine_ = Name(Panel(this, HeaderLine()), "accentLine");

    workArea_ = Name(new QFrame(this), "workArea");
    workArea_->setGeometry(0, 35, 392, 283);

    auto combo = [this](int y, const char* name, const char* hint) {
        auto* cb = Name(new QComboBox(workArea_), name);
        cb->setEditable(false);
        cb->setGeometry(126, y, 148, 24);
        cb->setToolTip(QString::fromLatin1(hint));
        return cb;
    };
    resolutionSelector_ = combo(12, "resolutionSelector", "Selects the interpolation factor");
    resolutionSelector_->setMaxVisibleItems(32);
    for (const char* item : kResolutionItems) resolutionSelector_->addItem(QString::fromUtf8(item));
    edgeSeparationSelector_ = combo(42, "edgeSeparationSelector", "Selects the edge separation time");
    for (const char* item : kEdgeSeparationItems) edgeSeparationSelector_->addItem(QString::fromUtf8(item));
    directionSelector_ = combo(72, "directionSelector", "Selects the direction of VK47");
    for (const char* item : kDirectionItems) directionSelector_->addItem(QString::fromUtf8(item));
    for (QComboBox* cb : {resolutionSelector_, edgeSeparationSelector_, directionSelector_}) {
        cb->setCurrentIndex(-1);
    }
    // A screen reader announces each selector by its caption, not by its value alone.
    const struct {
        const char* text;
        int y;
        QComboBox* selector;
    } captions[] = {{"Resolution", 15, resolutionSelector_},
                    {"Edge Separation", 45, edgeSeparationSelector_},
                    {"Direction", 75, directionSelector_}};
    for (const auto& c : captions) {
        auto* l = new QLabel(QString::fromLatin1(c.text), workArea_);
        l->move(12, c.y);
        l->adjustSize();
        l->setBuddy(c.selector);
        c.selector->setAccessibleName(QString::fromLatin1(c.text));
    }
    // Only a pick by the operator runs a change handler, never showConfiguration.
    connect(resolutionSelector_, &QComboBox::activated, this, [this] { resolutionChosen(); });
    connect(edgeSeparationSelector_, &QComboBox::activated, this, [this] { edgeSeparationChosen(); });
    connect(directionSelector_, &QComboBox::activated, this, [this] { directionChosen(); });

    auto button = [this](int y, const char* name, const char* caption, const char* hint) {
        auto* b = Name(new QPushButton(QString::fromLatin1(caption), workArea_), name);
        b->setGeometry(302, y, 80, 27);
        b->setFont(UiFont(11, true));
        b->setToolTip(QString::fromLatin1(hint));
        b->setAutoDefault(false);
        return b;
    };
    programButton_ = button(11, "programButton", "PROG", "Programming the VK47");
    readButton_ = button(41, "readButton", "READ", "Read the settings from the VK47");
    portButton_ = button(71, "portButton", "", "Select port for programming device");
    showGlyphs();
    portButton_->setFocusPolicy(Qt::ClickFocus);  // not a tab stop: Ctrl+O reaches it from the keyboard
    // A glyph without a caption: its hint is all a screen reader could say.
    portButton_->setAccessibleName(QStringLiteral("Select port for programming device"));
    programButton_->setAccessibleDescription(programButton_->toolTip());
    readButton_->setAccessibleDescription(readButton_->toolTip());
    logo_->setAccessibleName(QStringLiteral("Logo"));
    connect(programButton_, &QPushButton::clicked, this, [this] { program(); });
    connect(readButton_, &QPushButton::clicked, this, [this] { readEncoder(); });
    connect(portButton_, &QPushButton::clicked, this, [this] { choosePort(); });

    identificationPanel_ = Name(new QFrame(workArea_), "identificationPanel");
    identificationPanel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    identificationPanel_->setGeometry(10, 104, 372, 157);
    identificationPanel_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(identificationPanel_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("Edit identification tag..."), this, [this] { editTag(); });
        addPaperActions(menu);
        addProfileActions(menu);
        menu.addSeparator();
        menu.addAction(QString::fromLatin1(kSettingsAction), this, [this] { openSettings(); });
        menu.exec(identificationPanel_->mapToGlobal(at));
    });
    const struct {
        const char* caption;
        int captionY;
        QLabel** value;
        const char* name;
        int valueX;
        int valueY;
    } rows[] = {{"Product name:", 15, &productNameValue_, "productNameValue", 146, 15},
                {"Product version:", 45, &productVersionValue_, "productVersionValue", 146, 45},
                {"Serial number:", 75, &serialNumberValue_, "serialNumberValue", 146, 75},
                {"Manufactured date:", 105, &manufactureDateValue_, "manufactureDateValue", 146, 105},
                {"Last changed:", 135, &lastChangedValue_, "lastChangedValue", 145, 136}};
    for (const auto& r : rows) {
        auto* caption = new QLabel(QString::fromLatin1(r.caption), identificationPanel_);
        caption->move(4, r.captionY);
        caption->adjustSize();
        auto* value = Name(new QLabel(QString::fromLatin1(kPlaceholderShort), identificationPanel_), r.name);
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

    statusBar_ = Name(new QStatusBar(workArea_), "statusBar");
    statusBar_->setSizeGripEnabled(false);
    statusBar_->setGeometry(0, 283 - 19, 392, 19);
    connectionStatus_ = Name(new StatusLabel(statusBar_), "connectionStatus");
    connectionStatus_->setMinimumWidth(180);
    statusBar_->addWidget(connectionStatus_, 1);  // long port paths must not be cut off
    recordsStatus_ = Name(new QLabel(QString::fromLatin1(kStatusRecordsFailing), statusBar_), "recordsStatus");
    QPalette warn = recordsStatus_->palette();
    warn.setColor(QPalette::WindowText, QColor(190, 0, 0));
    recordsStatus_->setPalette(warn);
    recordsStatus_->hide();
    statusBar_->addPermanentWidget(recordsStatus_);
    operatorStatus_ = Name(new QLabel(statusBar_), "operatorStatus");
    operatorStatus_->hide();
    statusBar_->addPermanentWidget(operatorStatus_);
    // Recording can be turned off from here when the store cannot be reached.
    statusBar_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(statusBar_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        if (!records_.setting().empty()) {
            QAction* record = menu.addAction(QString::fromLatin1(kRecordWritesAction));
            record->setCheckable(true);
            record->setChecked(records_.recording());
            connect(record, &QAction::toggled, this, [this](bool on) { setRecording(on); });
        }
        menu.addAction(QString::fromLatin1(kSettingsAction), this, [this] { openSettings(); });
        menu.exec(statusBar_->mapToGlobal(at));
    });
    progress_ = new WriteProgress(statusBar_, connectionStatus_);

    pollTimer_ = Name(new QTimer(this), "pollTimer");
    pollTimer_->setInterval(kPollIntervalHeldMs);
    connect(pollTimer_, &QTimer::timeout, this, [this] { pollDevice(); });
}

void MainWindow::showGlyphs()
{
    // The window's own: its children take theirs from it only after it has
    // seen the change.
    const QPalette& pal = palette();
    programButton_->setIcon(ProgGlyph(pal));
    readButton_->setIcon(ReadGlyph(pal));
    portButton_->setIcon(PortGlyph(pal));
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && programButton_ != nullptr) {
        showGlyphs();  // a dark palette needs light strokes
    }
}

void MainWindow::layOutHeader()
{
    // Logo strip, coloured bar and grey line across the full width.
    const int w = width();
    header_->setGeometry(0, 0, w, 26);
    headerMargin_->setGeometry(0, 0, 20, header_->height());
    logoMargin_->setGeometry(w - 7, 0, 7, header_->height());
    logo_->setGeometry(w - 7 - 93, 0, 93, header_->height());
    accentBar_->setGeometry(0, header_->y() + header_->height(), w, 8);
    accentLine_->setGeometry(0, accentBar_->y() + accentBar_->height(), w, 2);
    accentBar_->raise();
    accentLine_->raise();
}

void MainWindow::setSettings(WindowSettings* settings, const Overrides& overrides)
{
    settings_ = settings;
    overrides_ = overrides;
}

void MainWindow::openSettings()
{
    if (settings_ == nullptr) {
        return;
    }
    SettingsDialog dialog(this);
    dialog.setValues(settings_->load());
    QStringList wins;
    if (!overrides_.store.empty()) {
        wins << QStringLiteral("the record store %1").arg(QString::fromStdString(overrides_.store));
    }
    if (!overrides_.station.empty()) {
        wins << QStringLiteral("the station %1").arg(QString::fromStdString(overrides_.station));
    }
    if (!overrides_.operatorName.empty()) {
        wins << QStringLiteral("the operator %1").arg(QString::fromStdString(overrides_.operatorName));
    }
    if (!wins.isEmpty()) {
        dialog.setOverrides(QStringLiteral("For this run the command line (or VK47_LOG) names ") +
                            wins.join(QStringLiteral(" and ")) +
                            QStringLiteral(": the settings here apply from the next start."));
    }
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const StoredSettings chosen = dialog.values();
    settings_->save(chosen);
    settings_->sync();
    if (overrides_.store.empty() && overrides_.station.empty()) {
        applySettings(chosen);
    } else if (overrides_.operatorName.empty()) {
        setOperator(chosen.operatorName);
    }
}

void MainWindow::applySettings(const StoredSettings& stored)
{
    setOperator(overrides_.operatorName.empty() ? stored.operatorName : overrides_.operatorName);
    const bool fromLine = !overrides_.store.empty();
    setRecordStore(fromLine ? overrides_.store : stored.store,
                   overrides_.station.empty() ? stored.station : overrides_.station);
    if (!fromLine && !stored.recordWrites) {
        setRecording(false);
    }
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (settings_ != nullptr && isVisible()) {
        settings_->savePosition(pos());
    }
}

void MainWindow::scanAtStart()
{
    if (closeRequested_) {
        return;
    }
    {
        const DeviceWork work;
        scan();
    }
    const bool held = ctx_.state.port.held();
    programButton_->setEnabled(held);
    readButton_->setEnabled(held);
    // What the first poll cycle will say; until then, no claim either way.
    connectionStatus_->setParts({});
    if (!closeRequested_) {
        pollTimer_->start();
    }
}

QString MainWindow::programVersion()
{
    return QStringLiteral(VK47_FILE_VERSION);
}

QString MainWindow::makerAddress()
{
    return QStringLiteral(VK47_HOMEPAGE);
}

void MainWindow::setMakerAddress(const QString& address)
{
    // Without a web site the logo is only a picture: no link to promise.
    makerAddress_ = address;
    logo_->setToolTip(address);
    logo_->setCursor(address.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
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
        if (watched == first && first != nullptr && isOwnControl(first)) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_T && (key->modifiers() & Qt::ControlModifier)) {
                editTag();
                return true;
            }
            if (key->key() == Qt::Key_O && (key->modifiers() & Qt::ControlModifier)) {
                choosePort();  // the port button, which is no tab stop
                return true;
            }
            if (key->key() == Qt::Key_Comma && (key->modifiers() & Qt::ControlModifier)) {
                openSettings();
                return true;
            }
            shortcutKey(key->key());
            // P and R end here: passed on, a selector's type-ahead would
            // pick another item and encode it behind the operator's back.
            return key->key() == Qt::Key_P || key->key() == Qt::Key_R;
        }
        return false;  // any other key still reaches the focused control
    }
    if (watched == logo_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        openMakerSite();
    }
    return QWidget::eventFilter(watched, event);
}

bool MainWindow::isOwnControl(const QWidget* w) const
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

void MainWindow::shortcutKey(int key)
{
    if (key == Qt::Key_P) {
        program();
    } else if (key == Qt::Key_R) {
        readEncoder();
    }
}

void MainWindow::openMakerSite()
{
    if (!makerAddress_.isEmpty()) {
        QDesktopServices::openUrl(QUrl(makerAddress_));
    }
}

void MainWindow::editTag()
{
    if (tagEditor_ == nullptr) {
        return;
    }
    if (!ctx_.state.port.held()) {
        ctx_.host.warning(kMsgNoDevice, kTitleError);
        return;
    }
    tagEditor_->exec();
}

void MainWindow::restoreTimer(bool wasOn)
{
    if (wasOn && !closeRequested_) {
        pollTimer_->start();  // restarts the countdown
    } else {
        pollTimer_->stop();
    }
}

void MainWindow::waitForPollIdle()
{
    const Deadline limit(ctx_.host, kPollIdleWaitMs);
    ctx_.host.processEvents();
    while (!flags_.idle && !limit.exceeded()) {
        ctx_.host.waitForEvents(limit.remaining());
    }
}

void MainWindow::program()
{
    const WaitCursor busy;
    const DeviceWork work;
    programButton_->setEnabled(false);
    const bool wasOn = pollTimer_->isActive();
    pollTimer_->stop();
    waitForPollIdle();
    if (closeRequested_) {
        return;  // closing: start no write now
    }
    if (!ctx_.state.port.held()) {
        ctx_.host.warning(kMsgNoDevice, kTitleError);
        restoreTimer(wasOn);
        return;
    }
    if (shownMemory_.empty()) {
        // PROG writes into the encoder the window shows, and none is shown.
        ctx_.host.warning(whyNothingToProgram(), kTitleError);
        programButton_->setEnabled(true);
        restoreTimer(wasOn);
        return;
    }
    if (!records_.ready()) {
        programButton_->setEnabled(true);
        restoreTimer(wasOn);
        return;
    }
    // A selector that shows no item (a code without an item) leaves the
    // encoder's own bits for its setting.
    ProgramOptions options(Selections{resolutionSelector_->currentIndex() >= 0,
                                      edgeSeparationSelector_->currentIndex() >= 0,
                                      directionSelector_->currentIndex() >= 0});
    // The steps in the status bar, until the write has ended whichever way.
    progress_->reading();
    const auto finished = qScopeGuard([this] { progress_->finish(); });
    options.progress = [this](std::size_t page, std::size_t pages) { progress_->page(page, pages); };
    options.verifying = [this] { progress_->verifying(); };
    bool notShown = false;
    bool declined = false;
    options.beforeWrite = [this, &notShown, &declined](const Bytes& before) {
        if (!isShownEncoder(before)) {
            notShown = true;
            return false;
        }
        // An erased encoder or another product, shown by READ: asked first.
        declined = !writeIntoOtherProduct(ProductCodeIn(before), kAskProgOtherProduct);
        return !declined;
    };
    // The record of the write begun, before its first page; it names the
    // profile whose settings the selectors show.
    records_.setSource(profileSource());
    const auto sourceEnds = qScopeGuard([this] { records_.setSource({}); });
    options.beginWrite = [this](const Bytes& before, const Bytes& content) {
        return records_.beginProgram(ctx_.state.port.portName, before, content);
    };
    Bytes readBack;
    const WriteResult written = ProgramConfiguration(
        ctx_,
        [this, &readBack] {
            ReadBytes read = readCommand(true);
            readBack = read.bytes;
            return read;
        },
        options);
    progress_->finish();
    const std::vector<Box> boxes =
        notShown ? std::vector<Box>{{kMsgEncoderNotShown, kTitleError}} : ProgramResultBoxes(written);
    ShowBoxes(ctx_.host, boxes);
    if (written.result != ProgramResult::PortNotValid) {
        // Refused: the operator said No to programming another product, or
        // the encoder was not the one shown.
        records_.endProgram(ctx_.state.port.portName, written, declined || notShown, boxes);
    }
    if (notShown) {
        showMemory(written.before);  // what the encoder holds, to check and choose again
    } else {
        settleAfterProgram(written, readBack);
    }
    if (written.result == ProgramResult::Done || written.result == ProgramResult::VerifyFailed ||
        written.result == ProgramResult::Cancelled) {
        programButton_->setEnabled(true);
    }
    restoreTimer(wasOn);
}

std::string MainWindow::whyNothingToProgram() const
{
    if (!attached_) {
        return kMsgProgNotRead;
    }
    if (Erased(attached_->productCode)) {
        return kMsgProgNoEncoder;
    }
    if (attached_->productCode != kProductCode) {
        return QString::fromLatin1(kMsgProgOtherProduct)
            .arg(QString::fromStdString(ProductCodeText(attached_->productCode)))
            .toStdString();
    }
    return kMsgProgNotRead;
}

bool MainWindow::isShownEncoder(const Bytes& before) const
{
    if (shownMemory_.size() != kMemorySize || before.size() != kMemorySize ||
        IdentityIn(before) != IdentityIn(shownMemory_)) {
        return false;
    }
    const auto block = [](const Bytes& m) {
        ConfigBlockBytes b{};
        std::copy_n(m.begin(), b.size(), b.begin());
        return b;
    };
    // A setting the operator did not touch is written as shown: the
    // encoder must still hold it so.
    const Selections differ = DifferingSettings(block(before), block(shownMemory_));
    return !(differ.resolution && !changedSinceShown_.resolution) &&
           !(differ.edgeSeparation && !changedSinceShown_.edgeSeparation) &&
           !(differ.direction && !changedSinceShown_.direction);
}

void MainWindow::setRecordStore(const std::string& setting, const std::string& station)
{
    records_.setStore(setting, station);
    showStoreState();
}

void MainWindow::setOperator(const std::string& name)
{
    records_.setOperator(name);
    showStoreState();
}

void MainWindow::setRecording(bool on)
{
    if (settings_ != nullptr && !records_.setting().empty()) {
        settings_->saveRecordWrites(on);
    }
    records_.setRecording(on);
}

void MainWindow::showStoreState()
{
    const bool failing = records_.recording() && !records_.failure().empty();
    recordsStatus_->setVisible(failing);
    recordsStatus_->setToolTip(failing ? QString::fromStdString(records_.failure()) : QString());
    // Whom the records name, while there are records.
    operatorStatus_->setText(QString::fromLatin1(kStatusOperator).arg(QString::fromStdString(records_.operatorName())));
    operatorStatus_->setVisible(records_.recording());
}

bool MainWindow::writeIntoOtherProduct(const Bytes& code, const char* question)
{
    if (code == kProductCode) {
        return true;
    }
    const QString text = QString::fromLatin1(question).arg(QString::fromStdString(ProductCodeText(code)));
    return ctx_.host.ask(text.toStdString(), kTitleProductCode);
}

void MainWindow::settleAfterProgram(const WriteResult& written, const Bytes& readBack)
{
    if (written.done()) {
        // The read-back gave every byte as written: that is what it holds.
        showMemory(readBack);
        confirmWrite(kConfirmProg);
        return;
    }
    if (written.nothingWritten()) {
        // The encoder holds what was read before: the operator's choice is
        // not in it, so the selectors must not claim it is.
        if (!written.before.empty()) {
            showMemory(written.before);
        } else if (!shownMemory_.empty()) {
            showMemory(shownMemory_);
        } else {
            showEncoder();
        }
        return;
    }
    rereadAfterWrite();
}

void MainWindow::settleAfterTagWrite(const WriteResult& written, const MemoryImage& tag)
{
    if (written.done() && shownMemory_.size() == kMemorySize) {
        // Every byte of the tag read back as written.
        Bytes now = shownMemory_;
        const auto bytes = FullTagImage(tag);
        std::copy(bytes.begin(), bytes.end(), now.begin() + static_cast<std::ptrdiff_t>(kTagAddress));
        showMemory(now);
        confirmWrite(kConfirmTag);
        return;
    }
    if (written.nothingWritten()) {
        if (!shownMemory_.empty()) {
            showMemory(shownMemory_);
        } else {
            showEncoder();
        }
        return;
    }
    rereadAfterWrite();
    if (written.done()) {
        confirmWrite(kConfirmTag);
    }
}

void MainWindow::rereadAfterWrite()
{
    const WaitCursor busy;
    const DeviceWork work;
    const AgreedRead read = ReadMemoryTwice(ctx_);
    if (read.done()) {
        showMemory(read.memory);
    } else {
        // Unknown: nothing is shown rather than something untrue.
        forgetEncoder();
    }
}

void MainWindow::showMemory(const Bytes& memory)
{
    shownMemory_ = memory;
    TakeMemory(ctx_.state.memory, shownMemory_);
    attached_ = IdentityIn(shownMemory_);
    lastLookTick_ = ctx_.host.tick();
    showEncoder();
}

void MainWindow::forgetEncoder()
{
    shownMemory_.clear();
    ClearIdentification(ctx_.state.memory);
    showEncoder();
}

void MainWindow::showEncoder()
{
    if (ProductCodeIn(shownMemory_) == kProductCode) {
        showConfiguration();
        showIdentification();
        return;
    }
    // Another product's bytes (or none) are not settings; and the poll cycle
    // must read the encoder again once a VK47 answers.
    flags_.attachReadDone = false;
    for (QComboBox* box : {resolutionSelector_, edgeSeparationSelector_, directionSelector_}) {
        box->setCurrentIndex(-1);
    }
    changedSinceShown_ = {false, false, false};
    showPlaceholders();
}

void MainWindow::confirmWrite(const char* what)
{
    statusBar_->showMessage(QString::fromLatin1(what) + QStringLiteral(" at ") +
                            QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                        kConfirmationMs);
}

void MainWindow::readEncoder()
{
    readCommand(false);
}

ReadBytes MainWindow::readCommand(bool programReadBack)
{
    const WaitCursor busy;
    const DeviceWork work;
    const bool wasOn = pollTimer_->isActive();
    pollTimer_->stop();
    waitForPollIdle();
    readButton_->setEnabled(false);
    ReadBytes read;
    if (programReadBack) {
        // PROG compares it with what it wrote, and shows it once it knows.
        read = ReadMemory(ctx_);
        ShowReadFailure(ctx_.host, read.result);
    } else {
        const Shown shown = readAndShow();
        read.result = shown.agreed ? ReadResult::Done : ReadResult::FalseCommunication;
        read.bytes = shown.agreed ? shownMemory_ : Bytes{};
        if (shown.agreed) {
            warnIfConfigurationUnsealed(shownMemory_);
        }
    }
    readButton_->setEnabled(true);
    restoreTimer(wasOn);
    return read;
}

MainWindow::Shown MainWindow::readAndShow(bool keepChoices)
{
    const AgreedRead read = ReadMemoryTwice(ctx_);
    if (read.result != ReadResult::Done) {
        ShowReadFailure(ctx_.host, read.result);
        return {};
    }
    if (!read.done()) {
        ctx_.host.warning(kMsgReadDisturbed, kTitleError);
        return {};
    }
    const bool changed = read.memory != shownMemory_;
    if (keepChoices && !changed) {
        // The memory shown, still: the operator's choices stand.
        attached_ = IdentityIn(shownMemory_);
        lastLookTick_ = ctx_.host.tick();
        return {true, false};
    }
    showMemory(read.memory);
    return {true, changed};
}

void MainWindow::resolutionChosen()
{
    EncodeResolution(ctx_.state.memory, resolutionSelector_->currentIndex());
    changedSinceShown_.resolution = true;
}

void MainWindow::edgeSeparationChosen()
{
    EncodeEdgeSeparation(ctx_.state.memory, edgeSeparationSelector_->currentIndex());
    changedSinceShown_.edgeSeparation = true;
}

void MainWindow::directionChosen()
{
    EncodeDirection(ctx_.state.memory, directionSelector_->currentIndex());
    changedSinceShown_.direction = true;
}

void MainWindow::showConfiguration()
{
    const ConfigurationIndexes ix = DecodeConfiguration(ctx_.state.memory);
    resolutionSelector_->setCurrentIndex(ix.resolution);
    edgeSeparationSelector_->setCurrentIndex(ix.edgeSeparation);
    directionSelector_->setCurrentIndex(ix.direction);
    changedSinceShown_ = {false, false, false};
}

void MainWindow::warnIfConfigurationUnsealed(const Bytes& memory)
{
    // Only a VK47's block has a CRC to fail: without an encoder the device
    // reads 0xFF everywhere, and another product's block is not ours to judge.
    if (ProductCodeIn(memory) == kProductCode && !ConfigBlockSealed(ctx_.state.memory.configBlock)) {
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

// For the tooltip: each port whose failure the system explained, one a line
// ("ttyUSB0: permission denied: /dev/ttyUSB0 belongs to group dialout; ...").
QString OpenFailureDetails(const std::vector<PortOpenFailure>& failures)
{
    QStringList lines;
    for (const PortOpenFailure& f : failures) {
        if (f.error.detail.empty()) continue;
        lines << QString::fromStdString(f.name + ": " + f.error.detail);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

void MainWindow::showIdentification()
{
    const MemoryImage& m = ctx_.state.memory;
    productNameValue_->setText(QString::fromLatin1(kProductText));
    productVersionValue_->setText(FromBytes(VersionText(m)));
    serialNumberValue_->setText(FromBytes(SerialNumberText(m)));
    manufactureDateValue_->setText(FormatDayNumber(DayNumberFromBytes(m.manufactureDate)));
    lastChangedValue_->setText(FormatDayNumber(DayNumberFromBytes(m.lastChanged)));
}

void MainWindow::showPlaceholders()
{
    for (QLabel* l : {productNameValue_, productVersionValue_, serialNumberValue_}) l->setText(QString::fromLatin1(kPlaceholderShort));
    for (QLabel* l : {manufactureDateValue_, lastChangedValue_}) l->setText(QString::fromLatin1(kPlaceholderLong));
}

void MainWindow::pollDevice()
{
    if (closeRequested_) {
        return;
    }
    const DeviceWork work;
    SharedState& s = ctx_.state;
    flags_.idle = false;
    const bool wasOn = pollTimer_->isActive();
    pollTimer_->stop();
    pollTimer_->setInterval(static_cast<int>(s.port.held() ? kPollIntervalHeldMs : kPollIntervalSearchingMs));

    if (!DeviceAnswers(ctx_)) {
        // With the device gone, so is what is known of the encoder.
        flags_.attachReadDone = false;
        attached_.reset();
        forgetEncoder();
        scan();
    }

    if (s.port.held()) {
        programButton_->setEnabled(true);
        readButton_->setEnabled(true);
        followEncoder();
    } else {
        programButton_->setEnabled(false);
        readButton_->setEnabled(false);
        connectionStatus_->setParts(NoDeviceParts(s.openFailures), OpenFailureDetails(s.openFailures));
    }

    restoreTimer(wasOn);
    flags_.idle = true;
}

void MainWindow::followEncoder()
{
    const QString port = QString::fromStdString(ctx_.state.port.portName);
    // Held off long enough for an encoder to be detached and attached unseen?
    const bool lookedLongAgo = !lastLookTick_ || ctx_.host.tick() - *lastLookTick_ > kLookAgainAfterMs;
    const ProductCheck product = CheckProduct(ctx_);
    ShowBlockReadFailure(ctx_.host, product.read);
    std::optional<EncoderIdentity> found;
    if (product.read == ReadResult::Done) {
        EncoderIdentity id{product.code, Bytes(kSignatureLength, 0xFF)};
        if (!Erased(product.code)) {
            // Only a signature tells one encoder of a product from another.
            ReadBytes signature = ReadBlock(ctx_, static_cast<std::uint8_t>(kSignatureAddress), kSignatureLength);
            ShowBlockReadFailure(ctx_.host, signature.result);
            if (signature.done()) {
                id.signature = std::move(signature.bytes);
                found = std::move(id);
            }
        } else {
            found = std::move(id);
        }
    }
    if (found && Erased(found->productCode)) {
        connectionStatus_->setParts({{QString::fromLatin1(kStatusNoEncoder)}, {QStringLiteral(" on ")}, {port, true}});
    } else {
        connectionStatus_->setParts({{QString::fromLatin1(kStatusDevice)}, {port, true}});
    }
    lastLookTick_ = ctx_.host.tick();
    if (!found) {
        // Nothing known of what is attached now.
        flags_.attachReadDone = false;
        attached_.reset();
        forgetEncoder();
        return;
    }
    const bool sameAsBefore = attached_ && *attached_ == *found;
    attached_ = found;
    if (found->productCode != kProductCode) {
        flags_.attachReadDone = false;
        // Another product or an erased memory stays shown only as READ showed it.
        if (shownMemory_.empty() || IdentityIn(shownMemory_) != *found) {
            forgetEncoder();
        }
        return;
    }
    if (!flags_.attachReadDone || !sameAsBefore || lookedLongAgo) {
        const Shown shown = readAndShow(true);
        if (shown.changed) {
            warnIfConfigurationUnsealed(shownMemory_);
        } else if (!shown.agreed && (shownMemory_.empty() || IdentityIn(shownMemory_) != *found)) {
            // Another encoder whose memory could not be read: the last one's
            // settings must not stay for it.
            forgetEncoder();
        }
        attached_ = found;
    }
    flags_.attachReadDone = true;
    if (!shownMemory_.empty()) {
        showIdentification();
    }
}

void MainWindow::scan()
{
    if (!ScanForDevice(ctx_).listed) {
        ShowListingFailure(ctx_.host);
    }
}

void MainWindow::choosePort()
{
    const bool wasOn = pollTimer_->isActive();
    pollTimer_->stop();
    const AnsweringPorts answer = [this] {
        const WaitCursor busy;
        const DeviceWork work;
        return ListAnsweringPorts(ctx_);
    }();
    if (!answer.listed) {
        ShowListingFailure(ctx_.host);
    }
    bool shown = false;
    if (!closeRequested_ && !answer.names.empty() && portDialog_ != nullptr) {
        portDialog_->setItems(answer.names, answer.heldBefore);
        portDialog_->setClientHeight(22 * static_cast<int>(answer.names.size()) + 30);
        portDialog_->exec();
        shown = true;
    }
    restoreTimer(wasOn);
    // Anything may have been attached while the dialog was open: the poll
    // cycle looks as soon as events are next processed.
    if (shown && wasOn && !closeRequested_) {
        pollTimer_->start(0);
    }
}

void MainWindow::requestClose(int exitCode)
{
    if (closeRequested_) {
        return;  // a second signal: the first one's close is under way
    }
    closeRequested_ = true;
    pollTimer_->stop();
    // A write sequence that runs ends first; then every window closes and
    // the port is let go as the program ends.
    DeviceWork::whenIdle([this, exitCode] { closeProgram_(exitCode); });
}

}  // namespace vk47
