/*
 * Shows one tile for each programming device of a station and updates it from the events of the
 * station's loops. start() finds the ports, builds the tiles, loads label and serial list and
 * starts the Station. Relay then queues each event to its handler on the window's thread, where
 * tiles, table and counters change. Scanned lines go the other way, through a locked queue from
 * scan() to the dispatcher. afterUnit_ and noDevice_, one flag per tile, decide whether a later
 * event may replace what a tile shows. stop() keeps processing events while the loops end, since
 * labels are printed on this thread.
 */
#include "ui/StationWindow.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QProgressBar>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "DemoStation.h"
#include "device/ConfigBlock.h"
#include "device/DeviceContext.h"
#include "device/PortDiscovery.h"
#include "device/PortWords.h"
#include "paper/Certificate.h"
#include "paper/LotReport.h"
#include "platform/QtHost.h"
#include "records/Store.h"
#include "station/Serials.h"
#include "ui/HelpWindow.h"
#include "ui/UiStyle.h"

namespace vk47 {

namespace {

// The bytes are read as UTF-8. Texts from the profile, the records and the loops pass through here
// before they are shown.
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// What a tile shows for a state. The headline points to a string literal, so a Look can be
// returned by value without owning the text.
struct Look {
    const char* headline;
    QColor colour;
};

Look LookOf(StationTile::State s)
{
    switch (s) {
    case StationTile::State::NoDevice:
        return {"NO DEVICE", QColor(90, 90, 90)};
    case StationTile::State::WaitingForSerial:
        return {"SCAN SERIAL", QColor(30, 90, 170)};
    case StationTile::State::WaitingForEncoder:
        return {"ATTACH ENCODER", QColor(60, 60, 60)};
    case StationTile::State::Programming:
        return {"PROGRAMMING", QColor(200, 120, 0)};
    case StationTile::State::Pass:
        return {"PASS", QColor(0, 140, 50)};
    case StationTile::State::Fail:
        return {"FAIL", QColor(200, 0, 0)};
    // Stopped leaves the switch and takes the return below it, which also gives a value outside
    // the enumeration a look.
    case StationTile::State::Stopped:
        break;
    }
    return {"STOPPED", QColor(90, 90, 90)};
}

// The settings a unit was given, as the window's selectors name them.
QString SettingsLine(const records::Settings& s)
{
    return Q(s.resolution + ", " + s.edge + ", " + s.direction);
}

// The host of the search for devices: nothing it would show matters here.
class QuietHost : public QtHost {
public:
    // Both messages are dropped: start() judges the search by the ports it returns and shows a
    // text of its own when there are none.
    void warning(const std::string&, const std::string&) override {}
    void error(const std::string&, const std::string&) override {}
};

// How many units of the lot the list shows.
constexpr int kLastUnits = 50;

}  // namespace

// --- a tile ----------------------------------------------------------------------

StationTile::StationTile(const QString& port, const QString& adapter, QWidget* parent) : QFrame(parent), port_(port)
{
    setObjectName(QStringLiteral("stationTile"));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(2);
    // Without this the palette's Window colour, which show() sets for each state, would not be
    // painted behind the labels.
    setAutoFillBackground(true);
    // A click on a tile must not take the keyboard focus from the scanner field.
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(320, 220);
    auto* layout = new QVBoxLayout(this);
    portLabel_ = new QLabel(adapter.isEmpty() ? port : port + QStringLiteral("  ") + adapter, this);
    portLabel_->setFont(UiFont(16, true));
    portLabel_->setWordWrap(true);
    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("tileHeadline"));
    headline_->setFont(UiFont(48, true));
    headline_->setAlignment(Qt::AlignCenter);
    detail_ = new QLabel(this);
    detail_->setObjectName(QStringLiteral("tileDetail"));
    detail_->setFont(UiFont(18));
    detail_->setWordWrap(true);
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("tileHint"));
    hint_->setFont(UiFont(16, true));
    hint_->setAlignment(Qt::AlignCenter);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, kProgressSteps);
    progress_->setAccessibleName(QStringLiteral("%1 progress").arg(port));
    progress_->setFormat(QStringLiteral("%v of %m"));
    progress_->hide();
    layout->addWidget(portLabel_);
    layout->addStretch(1);
    layout->addWidget(headline_);
    layout->addWidget(detail_);
    layout->addWidget(progress_);
    layout->addWidget(hint_);
    layout->addStretch(1);
    // Comes last, since show() writes the headline, the detail and the bar and reads the hint,
    // which must all exist by then.
    show(State::NoDevice, QString());
}

QString StationTile::headline() const
{
    return headline_->text();
}

QString StationTile::detail() const
{
    return detail_->text();
}

QString StationTile::hint() const
{
    return hint_->text();
}

int StationTile::progress() const
{
    // The bar counts as shown when it has not been hidden itself, even while the window is not on
    // the screen. show() hides it in states other than Programming, so -1 means that no unit is
    // being programmed.
    return progress_->isVisible() || !progress_->isHidden() ? progress_->value() : -1;
}

// Puts the tile into a state: headline and colour come from LookOf(), and the given detail
// replaces the old one. The hint stays as it was, so callers set it separately. Entering
// Programming starts the bar again at 0.
void StationTile::show(State state, const QString& detail)
{
    state_ = state;
    const Look look = LookOf(state);
    colour_ = look.colour;
    headline_->setText(QString::fromLatin1(look.headline));
    detail_->setText(detail);
    // Large white text on the state's colour, readable at arm's length.
    QPalette p = palette();
    // The child labels inherit this palette, so the white text reaches them without a call for
    // each.
    p.setColor(QPalette::Window, colour_);
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    progress_->setVisible(state == State::Programming);
    if (state == State::Programming) progress_->setValue(0);
    refreshName();
}

void StationTile::setHint(const QString& hint)
{
    hint_->setText(hint);
    refreshName();
}

void StationTile::setProgress(int steps)
{
    // Clamped because QProgressBar ignores a value outside its range: too large a step count shows
    // a full bar instead of leaving the old value.
    progress_->setValue(std::clamp(steps, 0, kProgressSteps));
}

// Joins port, headline, detail and hint, leaving out an empty detail or hint. Port COM3 in state
// PASS, with the detail lines A1 and 12:00:00 and the hint "Remove the encoder", gives "COM3:
// PASS, A1, 12:00:00, Remove the encoder". show() and setHint() call it after they change a text.
void StationTile::refreshName()
{
    // A screen reader hears the tile whole: its device, its state, what to do.
    QString name = port_ + QStringLiteral(": ") + headline_->text();
    QString detail = detail_->text();
    detail.replace(QLatin1Char('\n'), QStringLiteral(", "));
    if (!detail.isEmpty()) name += QStringLiteral(", ") + detail;
    if (!hint_->text().isEmpty()) name += QStringLiteral(", ") + hint_->text();
    setAccessibleName(name);
    headline_->setAccessibleName(name);
}

// --- scanned serial numbers -----------------------------------------------------------

class StationWindow::Scanned : public station::SerialSource {
public:
    // An empty queue answers NotYet and not an end, since more may be scanned later. Lines leave
    // in the order they were scanned, and a number scanned twice is handed out twice.
    Next next() override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (lines_.empty()) return {State::NotYet, {}};
        Next n{State::Line, std::move(lines_.front())};
        lines_.pop_front();
        return n;
    }
    // scan() calls this on the window's thread; the lock allows next() to be called from another
    // thread meanwhile.
    void add(std::string line)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::size_t waiting() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_.size();
    }

private:
    // Mutable because waiting() is const and still has to lock it.
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
};

// --- the loops' events, onto the window's thread -----------------------------------------

class StationWindow::Relay : public station::StationEvents {
public:
    explicit Relay(StationWindow& w) : window_(&w) {}
    template <typename F>
    void post(F f)
    {
        // Queued, so the calling loop does not wait for the window, and events arrive in the order
        // they were posted. The lambdas below hold copies of strings and results, because the
        // references passed in may be gone by the time they run.
        QMetaObject::invokeMethod(window_, std::move(f), Qt::QueuedConnection);
    }
    void waiting(std::size_t loop, station::LoopEvents::Wait wait, const std::string&) override
    {
        // The event's text is not passed on: onWaiting() chooses its words from the kind of wait
        // alone.
        post([w = window_, loop, wait] { w->onWaiting(loop, wait); });
    }
    void device(std::size_t loop, bool answering) override
    {
        post([w = window_, loop, answering] { w->onDevice(loop, answering); });
    }
    void serialTaken(std::size_t loop, const std::string& serial) override
    {
        post([w = window_, loop, serial] { w->onSerialTaken(loop, serial); });
    }
    void started(std::size_t loop, const std::string& serial) override
    {
        post([w = window_, loop, serial] { w->onStarted(loop, serial); });
    }
    void page(std::size_t loop, std::size_t index, std::size_t pages) override
    {
        post([w = window_, loop, index, pages] { w->onPage(loop, index, pages); });
    }
    void unit(std::size_t loop, const station::UnitResult& r) override
    {
        post([w = window_, loop, r] { w->onUnit(loop, r); });
    }
    void note(std::size_t loop, const std::string& text) override
    {
        post([w = window_, loop, text] { w->onNote(loop, text); });
    }
    void ended(std::size_t loop, const station::UnitResult& end, const station::LoopSummary&) override
    {
        post([w = window_, loop, end] { w->onEnded(loop, end); });
    }

private:
    // Becomes null when the window is destroyed, which a plain pointer would not.
    QPointer<StationWindow> window_;
};

// --- the window ---------------------------------------------------------------------

StationWindow::StationWindow(Setup setup, QWidget* parent) : QWidget(parent), setup_(std::move(setup))
{
    setObjectName(QStringLiteral("stationWindow"));
    setWindowTitle(QString::fromLatin1(kTitleStation) + QStringLiteral(" - ") + Q(setup_.profile.name) +
                   (setup_.demo ? QStringLiteral(" - DEMO (simulated devices)") : QString()));
    setAccessibleName(windowTitle());
    // start() hands the Station a reference to the relay, so the relay must exist before a station
    // is made and as long as it lives.
    relay_ = std::make_unique<Relay>(*this);
    auto* layout = new QVBoxLayout(this);
    // Creates title_, profileLine_, counters_ and sound_ without placing them, so it must run
    // before the layout lines below use them.
    buildHeader();
    layout->addWidget(title_);
    layout->addWidget(profileLine_);
    auto* countersRow = new QHBoxLayout;
    countersRow->addWidget(counters_, 1);
    countersRow->addWidget(sound_);
    layout->addLayout(countersRow);
    tileArea_ = new QWidget(this);
    tileArea_->setObjectName(QStringLiteral("tiles"));
    tileGrid_ = new QGridLayout(tileArea_);
    layout->addWidget(tileArea_, 3);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("stationMessage"));
    message_->setFont(UiFont(18, true));
    message_->setWordWrap(true);
    message_->hide();
    layout->addWidget(message_);

    auto* scanRow = new QHBoxLayout;
    auto* scanCaption = new QLabel(QStringLiteral("&Serial number:"), this);
    scanCaption->setFont(UiFont(18, true));
    scanner_ = new QLineEdit(this);
    scanner_->setObjectName(QStringLiteral("scanner"));
    scanner_->setFont(UiFont(24, true));
    scanner_->setAccessibleName(QStringLiteral("Serial number scanner"));
    scanCaption->setBuddy(scanner_);
    scannerNote_ = new QLabel(this);
    scannerNote_->setObjectName(QStringLiteral("scannerNote"));
    scannerNote_->setFont(UiFont(16));
    scannerNote_->setAccessibleName(QStringLiteral("Scanner"));
    scanRow->addWidget(scanCaption);
    scanRow->addWidget(scanner_, 1);
    scanRow->addWidget(scannerNote_, 1);
    layout->addLayout(scanRow);
    // A scan counts as complete when Return arrives, whether a scanner sends it or somebody types
    // it.
    connect(scanner_, &QLineEdit::returnPressed, this, [this] { scan(); });
    // Lets eventFilter() see the field lose the focus, so that it can give it back.
    scanner_->installEventFilter(this);

    units_ = new QTableWidget(0, 4, this);
    units_->setObjectName(QStringLiteral("lastUnits"));
    units_->setAccessibleName(QStringLiteral("Last units of the lot"));
    units_->setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Device"), QStringLiteral("Serial"), QStringLiteral("Outcome")});
    units_->horizontalHeader()->setStretchLastSection(true);
    units_->verticalHeader()->hide();
    units_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    units_->setFocusPolicy(Qt::NoFocus);
    units_->setSelectionMode(QAbstractItemView::NoSelection);
    // The tiles first: the list keeps a few rows' height on a small screen.
    units_->setMinimumHeight(110);
    layout->addWidget(units_, 1);

    if (setup_.profile.serials == station::Profile::Serials::Scanner) {
        auto scanned = std::make_unique<Scanned>();
        // Taken before the move below, which makes the dispatcher the owner of the queue. scanned_
        // is a plain pointer for scan() and scannedWaiting(), and it stays null with other serial
        // sources, so both test it.
        scanned_ = scanned.get();
        dispatcher_ = std::make_unique<station::SerialDispatcher>(std::move(scanned),
                                                                  station::SerialDispatcher::Mode::Scanner);
        scannerNote_->setText(QStringLiteral("Scan a serial number for each encoder"));
    } else {
        // A List profile gets its dispatcher in start(), where a file that cannot be read is
        // reported. A Range profile gets none: its prefix goes into the job.
        scanner_->setEnabled(false);
        scanner_->setPlaceholderText(QStringLiteral("no serial numbers to scan"));
        switch (setup_.profile.serials) {
        case station::Profile::Serials::List:
            scannerNote_->setText(QStringLiteral("Serial numbers from the list ") + Q(setup_.profile.serialsFile));
            break;
        case station::Profile::Serials::Range:
            scannerNote_->setText(QStringLiteral("Serial numbers from the store's range ") +
                                  Q(setup_.profile.serialsPrefix) + QStringLiteral("..."));
            break;
        default:
            scannerNote_->setText(QStringLiteral("The profile gives no serial numbers"));
        }
    }
    InstallHelpKey(this);
    resize(1100, 760);
    // Fills units_ and counters_, so it has to follow their creation.
    loadHistory();
}

StationWindow::~StationWindow()
{
    // The loops must end while the window's members still exist, since they post events to it and
    // call back into it to print a label. After closeEvent() has stopped them this does nothing.
    stop();
}

void StationWindow::buildHeader()
{
    const station::Profile& p = setup_.profile;
    title_ = new QLabel(Q(p.name), this);
    title_->setObjectName(QStringLiteral("profileName"));
    title_->setFont(UiFont(28, true));
    title_->setAccessibleName(QStringLiteral("Profile ") + Q(p.name));
    // The default operator is filled in for the header alone; start() passes setup_.operatorName
    // on as it is, even when empty.
    const std::string operatorName = setup_.operatorName.empty() ? records::DefaultOperator() : setup_.operatorName;
    // The line holds up to 12 characters of the hash: substr(0, 12) takes what there is when the
    // hash is shorter. The tool tip below has the whole of it.
    QString line = QStringLiteral("Settings: ") + Q(station::ProfileSettingsText(p)) + QStringLiteral("   Lot: ") +
                   (p.lot.empty() ? QStringLiteral("none") : Q(p.lot)) + QStringLiteral("   Operator: ") +
                   Q(operatorName) + QStringLiteral("   Profile hash: ") + Q(p.hash.substr(0, 12));
    if (setup_.store.empty()) line += QStringLiteral("   Records not stored");
    profileLine_ = new QLabel(line, this);
    profileLine_->setObjectName(QStringLiteral("profileLine"));
    profileLine_->setFont(UiFont(15));
    profileLine_->setWordWrap(true);
    profileLine_->setToolTip(QStringLiteral("Profile hash (SHA-256): ") + Q(p.hash));
    profileLine_->setAccessibleName(line);
    counters_ = new QLabel(this);
    counters_->setObjectName(QStringLiteral("counters"));
    counters_->setFont(UiFont(22, true));
    sound_ = new QCheckBox(QStringLiteral("Sound"), this);
    sound_->setObjectName(QStringLiteral("sound"));
    sound_->setChecked(true);
    sound_->setFocusPolicy(Qt::NoFocus);  // the scanner keeps the focus; Ctrl+M turns it on or off
    sound_->setAccessibleName(QStringLiteral("Sound on PASS and FAIL"));
    // The box takes no focus, so the shortcut belongs to an action of the window. It toggles the
    // box, whose state sound() reads each time.
    auto* mute = new QAction(this);
    mute->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(mute, &QAction::triggered, sound_, &QCheckBox::toggle);
    addAction(mute);
}

// Replaces the tiles with one for each port. Index i is also the loop number that the event
// handlers receive, so the order of the ports must be kept. ports_, afterUnit_ and noDevice_ get
// the same size as tiles_, so one check against tiles_.size() covers them all.
void StationWindow::buildTiles(const std::vector<std::string>& ports)
{
    for (StationTile* t : tiles_) delete t;
    tiles_.clear();
    ports_ = ports;
    afterUnit_.assign(ports.size(), false);
    noDevice_.assign(ports.size(), false);
    // Up to two ports stand side by side, three or four make two columns, more make four. With
    // five ports, the one at index 4 goes to row 4 / 4 = 1 and column 4 % 4 = 0.
    const int columns = ports.size() <= 2 ? static_cast<int>(ports.size()) : ports.size() <= 4 ? 2 : 4;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // With portsFor each port is described by the port system of its own index, otherwise by
        // the shared one. start() makes the same choice for the loops.
        const PortDescription d = (setup_.portsFor ? setup_.portsFor(i) : *setup_.portSystem).describe(ports[i]);
        const std::string adapter = PortDescriptionText(d);
        auto* tile = new StationTile(Q(ports[i]), Q(adapter), tileArea_);
        tile->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(tile, &QWidget::customContextMenuRequested, this, [this, i](const QPoint& at) { tileMenu(i, at); });
        tileGrid_->addWidget(tile, static_cast<int>(i) / std::max(columns, 1), static_cast<int>(i) % std::max(columns, 1));
        tiles_.push_back(tile);
    }
    // Tiles of one size, whatever their words.
    const int cols = std::max(columns, 1);
    for (int c = 0; c < cols; ++c) tileGrid_->setColumnStretch(c, 1);
    // The number of rows is rounded up: five ports in four columns give (5 + 3) / 4 = 2. Without
    // ports cols is 1, which keeps the division defined and gives 0 rows.
    for (int r = 0; r < (static_cast<int>(ports.size()) + cols - 1) / cols; ++r) tileGrid_->setRowStretch(r, 1);
}

// Returns true when the loops have been started or were already running. On a failure it leaves
// the reason in message_ and starts nothing, so F5 can try again. A label or serial list that was
// loaded once is kept, and a later start uses the same objects.
bool StationWindow::start()
{
    if (running()) return true;
    message_->hide();
    std::vector<std::string> ports = setup_.ports;
    if (ports.empty()) {
        // The devices that answer now, as the command line's --ports all finds them.
        QuietHost host;
        SharedState state;
        DeviceContext ctx{state, host, *setup_.portSystem};
        ports = ListAnsweringPorts(ctx).names;
        // The search's context gives up its port before the loops use the same port system.
        ClosePort(ctx);
    }
    // Built for an empty list too, which removes the tiles of an earlier run.
    buildTiles(ports);
    if (ports.empty()) {
        message_->setText(QStringLiteral("No programming device answers: connect one and press F5."));
        message_->setAccessibleName(message_->text());
        message_->show();
        return false;
    }
    const station::Profile& p = setup_.profile;
    if (!p.labelTemplate.empty() && !label_) {
        paper::LoadedLabel loaded = paper::LoadLabelTemplate(station::ProfilePath(p, p.labelTemplate));
        if (!loaded.error.empty()) {
            message_->setText(QStringLiteral("The profile's label cannot be used: ") + Q(loaded.error) +
                              QStringLiteral(". Leave the station and call the line engineer."));
            message_->show();
            return false;
        }
        label_ = std::move(loaded.label);
    }
    // A Scanner profile has had its dispatcher since the constructor, and a List profile keeps the
    // one from an earlier start, so the file is read only when there is none yet.
    if (p.serials == station::Profile::Serials::List && !dispatcher_) {
        std::string error;
        auto list = station::SerialsFromFile(station::ProfilePath(p, p.serialsFile), error);
        if (!list) {
            message_->setText(Q(error) + QStringLiteral(". Leave the station and call the line engineer."));
            message_->show();
            return false;
        }
        dispatcher_ = std::make_unique<station::SerialDispatcher>(std::move(list), station::SerialDispatcher::Mode::List);
    }
    station::StationSetup s;
    station::Job& job = s.job;
    job.settings = p.settings;
    job.name = p.tagName;
    job.version = p.tagVersion;
    if (p.serials == station::Profile::Serials::Range) job.serialRange = p.serialsPrefix;
    job.origin = records::Origin{"vk47-config", setup_.stationName, setup_.operatorName, p.lot, p.name, p.hash};
    if (label_) {
        job.printer = p.labelPrinter;
        // Runs on a loop's thread. The references to content and printed stay valid because the
        // blocking call returns only after printLabel() has. Called on the window's own thread it
        // would deadlock, and stop() has to process events because a loop may be waiting here.
        job.printLabel = [this](const Bytes& content) {
            // Printing belongs to the window's thread: the loop waits for it.
            station::PrintedLabel printed;
            QMetaObject::invokeMethod(
                this, [this, &content, &printed] { printed = printLabel(content); }, Qt::BlockingQueuedConnection);
            return printed;
        };
    }
    s.ports = ports;
    if (setup_.portsFor) {
        s.portsFor = setup_.portsFor;
    } else {
        // The lambda keeps a plain pointer and ignores the loop's number: the loops share one port
        // system, which must outlive the station.
        PortSystem* system = setup_.portSystem;
        s.portsFor = [system](std::size_t) -> PortSystem& { return *system; };
    }
    if (setup_.openStore) {
        s.openStore = setup_.openStore;
    } else if (!setup_.store.empty()) {
        // The location is copied into the lambda, and each call opens the store anew for writing.
        // With neither openStore nor a location, s.openStore stays empty.
        s.openStore = [where = setup_.store](std::size_t, std::string& error) {
            return records::OpenStore(where, records::Access::Write, error);
        };
    }
    // Only lent: the window keeps the dispatcher. It is null for a Range profile and for one
    // without serial numbers.
    s.serials = dispatcher_.get();
    s.hostFor = setup_.hostFor;
    station_ = std::make_unique<station::Station>(std::move(s), *relay_);
    // Set before the loops start. Their events are queued, so these words stand until the first
    // one is processed.
    for (StationTile* t : tiles_) {
        t->show(StationTile::State::WaitingForEncoder, QString());
        t->setHint(QStringLiteral("Looking for the programming device"));
    }
    station_->start();
    scanner_->setFocus();
    return true;
}

// Ends the loops and returns once they have ended. Without a station it does nothing, so
// closeEvent() and the destructor can both call it.
void StationWindow::stop()
{
    if (!station_) return;
    station_->stop();
    // A write under way ends first; a label it prints needs this thread.
    while (!station_->wait(20)) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    station_.reset();
    QCoreApplication::processEvents();  // the loops' last events
    // Follows the last events, so that a unit finished during the stop keeps its PASS or FAIL;
    // tiles in other states turn to STOPPED.
    for (StationTile* t : tiles_) {
        if (t->state() != StationTile::State::Pass && t->state() != StationTile::State::Fail) {
            t->show(StationTile::State::Stopped, QString());
        }
        t->setHint(QStringLiteral("Stopped"));
    }
}

bool StationWindow::running() const
{
    // station_ can still exist when its loops no longer run, so start() and F5 ask this and not
    // the pointer.
    return station_ && station_->running();
}

std::size_t StationWindow::scannedWaiting() const
{
    return scanned_ ? scanned_->waiting() : 0;
}

QString StationWindow::counters() const
{
    return counters_->text();
}

// Rebuilds lot_, the table and the counters from the store, so that the figures go on after the
// program is started again. A store that cannot be opened or searched counts as an empty lot,
// without a message.
void StationWindow::loadHistory()
{
    lot_.clear();
    if (!setup_.store.empty()) {
        std::string error;
        auto store = records::OpenStore(setup_.store, records::Access::Read, error);
        std::vector<records::Record> found;
        if (store) {
            // The lot's records; without a lot, today's records of this profile.
            records::Query q{records::Query::By::All, {}, {}, {}, {}, {}};
            // Without a lot the query asks for records since 00:00 local time, whatever their
            // profile; the loop below drops those with another profile's hash.
            if (setup_.profile.lot.empty()) {
                q = records::Query{records::Query::By::Since, {}, {}, QDateTime(QDate::currentDate(), QTime(0, 0)),
                                   {}, {}};
            } else {
                q.lot = setup_.profile.lot;
            }
            if (!store->find(q, found, error)) found.clear();
        }
        for (const records::Record& r : found) {
            // Only programming makes a unit of the lot. onUnit() applies the same test to new
            // records.
            if (r.operation != records::Operation::Prog) continue;
            if (setup_.profile.lot.empty() && r.profileHash != setup_.profile.hash) continue;
            lot_.push_back(r);
        }
    }
    units_->setRowCount(0);
    // The table gets the last 50 records while lot_ keeps them all for the counters. With 70
    // records from is 20, so 20 to 69 are added; with 30 it is 0, and the comparison avoids an
    // unsigned underflow.
    const std::size_t from = lot_.size() > kLastUnits ? lot_.size() - kLastUnits : 0;
    // Not fresh: the record is already in lot_, and appending to lot_ here would invalidate the
    // reference to lot_[i]. The counters are then refreshed once, after the loop.
    for (std::size_t i = from; i < lot_.size(); ++i) addUnit(lot_[i], false);
    refreshCounters();
}

void StationWindow::addUnit(const records::Record& r, bool fresh)
{
    if (fresh) lot_.push_back(r);
    // Newest first, at most kLastUnits.
    units_->insertRow(0);
    // An outcome other than Done is listed as a failure, with the record's result as its reason.
    const QString outcome = r.outcome == records::Outcome::Done ? QStringLiteral("PASS")
                                                                : QStringLiteral("FAIL: ") + Q(r.result);
    const QString cells[] = {r.time.toLocalTime().toString(QStringLiteral("HH:mm:ss")), Q(r.port), Q(paper::UnitSerial(r)),
                             outcome};
    for (int c = 0; c < 4; ++c) {
        // The table owns the item after setItem(), and removing the row deletes it.
        auto* item = new QTableWidgetItem(cells[c]);
        if (c == 3) item->setForeground(r.outcome == records::Outcome::Done ? QColor(0, 120, 40) : QColor(190, 0, 0));
        units_->setItem(0, c, item);
    }
    while (units_->rowCount() > kLastUnits) units_->removeRow(units_->rowCount() - 1);
    if (fresh) refreshCounters();
}

void StationWindow::refreshCounters()
{
    // Counts the whole of lot_ again each time, so the counters cannot drift away from the
    // records. What did not pass is failed: 10 units with 9 passed show Failed 1.
    const paper::LotSummary s = paper::SummarizeLot(lot_);
    const int total = static_cast<int>(s.units.size());
    // The last percent sign has no digit after it, so arg() leaves it in the text.
    const QString text = QStringLiteral("Passed %1   Failed %2   Total %3   First-pass yield %4 %")
                             .arg(s.passed)
                             .arg(total - s.passed)
                             .arg(total)
                             .arg(QString::number(s.firstPassYield(), 'f', 1));
    counters_->setText(text);
    counters_->setAccessibleName(text);
}

void StationWindow::scan()
{
    const QString line = scanner_->text().trimmed();
    // Emptied at once, even when the line is blank, so that the next scan does not join this one.
    scanner_->clear();
    if (line.isEmpty() || !scanned_) return;
    scanned_->add(line.toStdString());
    scannerNote_->setText(QStringLiteral("Scanned ") + line + QStringLiteral(": for the device that waits longest"));
}

// Gives the focus back unless the user went to another window, a menu or a modal dialog, which
// need the keyboard themselves. The event is passed on either way, so the field still handles its
// loss of focus.
bool StationWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The scanner keeps the focus: a scan must never go elsewhere.
    if (watched == scanner_ && event->type() == QEvent::FocusOut && isActiveWindow() &&
        QApplication::activePopupWidget() == nullptr && QApplication::activeModalWidget() == nullptr) {
        // The focus is still changing while this event is handled, so setFocus() waits for the
        // next turn of the event loop. With scanner_ as context the call is dropped if the field
        // is gone.
        QTimer::singleShot(0, scanner_, [s = scanner_] { s->setFocus(); });
    }
    return QWidget::eventFilter(watched, event);
}

void StationWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F11) {
        // The exclusive or flips the full-screen bit alone, so a maximized window is maximized
        // again afterwards.
        setWindowState(windowState() ^ Qt::WindowFullScreen);
        return;
    }
    if (event->key() == Qt::Key_F5 && !running()) {
        start();
        return;
    }
    QWidget::keyPressEvent(event);
}

void StationWindow::closeEvent(QCloseEvent* event)
{
    // A write under way finishes before the window closes, so closing can take as long as that
    // write.
    stop();
    QWidget::closeEvent(event);
}

void StationWindow::tileMenu(std::size_t i, const QPoint& at)
{
    // Tiles come from the ports and simulated devices from setup_.demo, so the index is checked
    // against the devices too.
    if (!setup_.demo || i >= setup_.demo->size()) return;
    sim::DemoDevice& d = setup_.demo->device(i);
    QMenu menu(this);
    // The actions run inside exec() below, while the menu and the device reference they use are
    // still in scope.
    const auto toggle = [&menu](const QString& text, bool on, std::function<void(bool)> act) {
        QAction* a = menu.addAction(text);
        a->setCheckable(true);
        a->setChecked(on);
        // Connected after setChecked(), so that showing the present state does not set it on the
        // device again.
        QObject::connect(a, &QAction::toggled, a, [act](bool v) { act(v); });
    };
    toggle(QStringLiteral("Encoder attached"), d.attached(), [&d](bool v) { d.setAttached(v); });
    toggle(QStringLiteral("Device silent"), d.silent(), [&d](bool v) { d.setSilent(v); });
    toggle(QStringLiteral("Refuse page writes"), d.refusingPages(), [&d](bool v) { d.setRefusingPages(v); });
    menu.addAction(QStringLiteral("Lose the next acknowledgement"), this, [&d] { d.loseAcknowledgement(); });
    menu.addAction(QStringLiteral("Glitch the next read"), this, [&d] { d.glitchRead(); });
    menu.exec(tiles_[i]->mapToGlobal(at));
}

void StationWindow::sound(bool pass)
{
    // Noted even when the sound is off, so sounds_ tells what was called for and not what was
    // heard.
    sounds_.push_back(pass ? QStringLiteral("pass") : QStringLiteral("fail"));
    if (!sound_->isChecked()) return;
    // Qt's own bell: once for PASS, three times for FAIL.
    QApplication::beep();
    if (!pass) {
        // The second and third bell come from timers, 180 and 360 ms after the first, since a
        // pause here would hold up the window.
        QTimer::singleShot(180, this, [] { QApplication::beep(); });
        QTimer::singleShot(360, this, [] { QApplication::beep(); });
    }
}

// Reached through job.printLabel, on the window's thread. Serial and product are filled in first,
// so the caller gets them even when no label is loaded or the printing fails.
station::PrintedLabel StationWindow::printLabel(const Bytes& content)
{
    const paper::LabelFields fields = paper::LabelFieldsOf(content);
    station::PrintedLabel printed;
    printed.serial = fields.serial;
    printed.product = fields.product;
    printed.printed = label_ && paper::PrintLabel(*label_, fields, setup_.profile.labelPrinter, printed.why);
    return printed;
}

void StationWindow::onWaiting(std::size_t loop, station::LoopEvents::Wait wait)
{
    // An event can still be queued when the tiles are rebuilt for fewer ports, so each handler
    // checks the index first.
    if (loop >= tiles_.size()) return;
    using Wait = station::LoopEvents::Wait;
    StationTile* t = tiles_[loop];
    // Without its device the loop waits for an encoder too: NO DEVICE says more.
    if (noDevice_[loop]) return;
    const bool forSerial = wait == Wait::SerialAndEncoder || wait == Wait::SerialForEncoder;
    // Set before the return below, so a tile with PASS or FAIL can say what to do next while it
    // keeps its headline and colour.
    t->setHint(wait == Wait::Detach ? QStringLiteral("Remove the encoder")
               : forSerial          ? QStringLiteral("Scan a serial number")
                                    : QStringLiteral("Attach the next encoder"));
    // A PASS or FAIL stays until the next unit starts on the tile.
    if (afterUnit_[loop] || wait == Wait::Detach) return;
    if (forSerial) {
        t->show(StationTile::State::WaitingForSerial, QString());
    } else if (wait == Wait::Encoder) {
        t->show(StationTile::State::WaitingForEncoder, QString());
    }
}

void StationWindow::onDevice(std::size_t loop, bool answering)
{
    if (loop >= tiles_.size()) return;
    StationTile* t = tiles_[loop];
    // While this flag is set, onWaiting() leaves the tile alone.
    noDevice_[loop] = !answering;
    if (!answering) {
        // A lost device ends the protection of the last result: NO DEVICE replaces even a PASS or
        // FAIL.
        afterUnit_[loop] = false;
        t->show(StationTile::State::NoDevice, QStringLiteral("The programming device does not answer"));
        t->setHint(QStringLiteral("Check its cable and power"));
    } else if (t->state() == StationTile::State::NoDevice) {
        // The loop says what it waits for only when that changes: until it
        // does, the device waits for its encoder.
        t->show(StationTile::State::WaitingForEncoder, QString());
        t->setHint(QStringLiteral("Attach the next encoder"));
    }
}

void StationWindow::onSerialTaken(std::size_t loop, const std::string& serial)
{
    if (loop >= tiles_.size()) return;
    scannerNote_->setText(Q(serial) + QStringLiteral(" goes to ") + Q(ports_[loop]));
    // After a unit the tile keeps its result, and the next serial number is named only beside the
    // scanner field.
    if (!afterUnit_[loop]) tiles_[loop]->show(StationTile::State::WaitingForEncoder, QStringLiteral("Next: ") + Q(serial));
}

void StationWindow::onStarted(std::size_t loop, const std::string& serial)
{
    if (loop >= tiles_.size()) return;
    // From here the last PASS or FAIL may be replaced, and show() sets the bar back to 0.
    afterUnit_[loop] = false;
    tiles_[loop]->show(StationTile::State::Programming, serial.empty() ? QString() : Q(serial));
    tiles_[loop]->setHint(QStringLiteral("Do not remove the encoder"));
}

// index counts from 0. With 8 pages, index 0 sets the bar to 1 and index 7 to kProgressSteps - 1,
// which leaves the last step for onUnit() to fill on a PASS.
void StationWindow::onPage(std::size_t loop, std::size_t index, std::size_t pages)
{
    if (loop >= tiles_.size()) return;
    // Pages first; the read-back is the last step.
    tiles_[loop]->setProgress(static_cast<int>(index + 1 == pages ? StationTile::kProgressSteps - 1 : index + 1));
}

void StationWindow::onUnit(std::size_t loop, const station::UnitResult& r)
{
    if (loop >= tiles_.size()) return;
    StationTile* t = tiles_[loop];
    // Keeps onWaiting() and onSerialTaken() from replacing the result until onStarted() or a lost
    // device clears the flag.
    afterUnit_[loop] = true;
    const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    if (r.outcome == station::Outcome::Done) {
        // A Done result must carry programmed, which is read here without a test.
        const station::Programmed& p = *r.programmed;
        const std::string serial = p.newSerial.empty() ? p.serial : p.newSerial;
        QString detail = Q(serial) + QStringLiteral("\n") + SettingsLine(p.after) + QStringLiteral("\n") + time;
        if (!r.labelMessage.empty()) detail += QStringLiteral("\n") + Q(r.labelMessage);
        t->show(StationTile::State::Pass, detail);
        t->setProgress(StationTile::kProgressSteps);
        sound(true);
    } else {
        const QString what = QString::fromLatin1(r.result()) + (r.message.empty() ? QString() : QStringLiteral(": ") + Q(r.message));
        // The tile tells the operator what to do, while the result's name and message go into the
        // tool tip.
        t->show(StationTile::State::Fail, Q(station::StationAdvice(r)) + QStringLiteral("\n") + time);
        t->setToolTip(what);
        sound(false);
    }
    t->setHint(QStringLiteral("Remove the encoder"));
    // A result without a record, or with one of another operation, changes the tile but not the
    // table or the counters.
    if (r.record && r.record->operation == records::Operation::Prog) addUnit(*r.record, true);
}

void StationWindow::onEnded(std::size_t loop, const station::UnitResult& end)
{
    if (loop >= tiles_.size()) return;
    // A loop that ended for another reason shows FAIL, even over an earlier PASS. Done and
    // Interrupted are ordinary ends: a tile with a result keeps it, and others turn to STOPPED.
    if (end.outcome != station::Outcome::Done && end.outcome != station::Outcome::Interrupted) {
        afterUnit_[loop] = true;
        tiles_[loop]->show(StationTile::State::Fail, Q(station::StationAdvice(end)));
        tiles_[loop]->setToolTip(Q(end.message));
        tiles_[loop]->setHint(QStringLiteral("This device has stopped"));
    } else if (tiles_[loop]->state() != StationTile::State::Pass && tiles_[loop]->state() != StationTile::State::Fail) {
        tiles_[loop]->show(StationTile::State::Stopped, QString());
    }
}

void StationWindow::onNote(std::size_t loop, const std::string& text)
{
    if (loop >= tiles_.size()) return;
    // Only the tool tip changes, so a note does not hide the tile's state or hint.
    tiles_[loop]->setToolTip(Q(text));
}

}  // namespace vk47
