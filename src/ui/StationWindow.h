#pragma once

// The station window: the production line's screen for an operator at arm's
// length, with a scanner and no mouse. One tile per programming device shows
// its state in large text and colour (waiting for a serial number or an
// encoder, programming with its progress, PASS or FAIL until the next unit
// starts there); the scanner field always has the focus; counters and the
// last units of the lot come from the record store, so that a restart shows
// them again. The profile it runs is fixed: leave the station to change it.
// The loops run in the station engine, one thread per device; this window
// only shows what they report.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "paper/Label.h"
#include "records/Record.h"
#include "seams/Host.h"
#include "station/Profile.h"
#include "station/Station.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTableWidget;
class QGridLayout;

namespace vk47 {

namespace sim {
class DemoStation;
}

inline constexpr const char* kTitleStation = "VK47 Station";

// One programming device's tile.
class StationTile : public QFrame {
    Q_OBJECT

public:
    enum class State { NoDevice, WaitingForSerial, WaitingForEncoder, Programming, Pass, Fail, Stopped };
    StationTile(const QString& port, const QString& adapter, QWidget* parent);

    State state() const { return state_; }
    QString headline() const;  // the large text
    QString detail() const;    // what happened, what to do
    QString hint() const;      // the line under it: what the device waits for now
    QColor colour() const { return colour_; }
    int progress() const;      // steps done of progressSteps(), -1 when hidden
    static constexpr int kProgressSteps = 17;  // 16 pages and the read-back

    void show(State state, const QString& detail);
    void setHint(const QString& hint);
    void setProgress(int steps);

private:
    void refreshName();

    QString port_;
    State state_ = State::NoDevice;
    QColor colour_;
    QLabel* portLabel_ = nullptr;
    QLabel* headline_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* hint_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

class StationWindow : public QWidget {
    Q_OBJECT

public:
    struct Setup {
        station::Profile profile;
        // The programming devices' ports; empty: every listed port where a
        // device answers when the station starts.
        std::vector<std::string> ports;
        PortSystem* portSystem = nullptr;  // where the devices are looked for, and the loops' lines opened
        // Each loop's own port system instead, where they differ (tests).
        std::function<PortSystem&(std::size_t loop)> portsFor;
        std::string store;                 // the record store's setting; empty: no records
        std::string stationName;           // empty: the host name
        std::string operatorName;          // empty: the login name
        sim::DemoStation* demo = nullptr;  // the demo's devices, whose knobs each tile's menu turns
        // Each loop's host; empty: the platform's.
        std::function<std::unique_ptr<Host>(std::size_t loop)> hostFor;
        // Each loop's store connection instead of one opened from `store`
        // (which still names it and gives the history); tests.
        std::function<std::unique_ptr<records::Store>(std::size_t loop, std::string& error)> openStore;
    };
    explicit StationWindow(Setup setup, QWidget* parent = nullptr);
    ~StationWindow() override;

    // Finds the devices (when no ports are named) and starts one loop each;
    // false when none answers (the window says so; F5 tries again).
    bool start();
    // Ends the loops between units and waits for them, the window's events
    // going on meanwhile.
    void stop();
    bool running() const;

    std::size_t tiles() const { return tiles_.size(); }
    StationTile* tile(std::size_t i) const { return tiles_[i]; }
    QLineEdit* scanner() const { return scanner_; }
    QTableWidget* lastUnits() const { return units_; }
    QString counters() const;
    QCheckBox* soundSwitch() const { return sound_; }
    // Sounds made so far: "pass" or "fail", for tests.
    const std::vector<QString>& sounds() const { return sounds_; }
    // The lines the scanner gave, waiting for a device.
    std::size_t scannedWaiting() const;

    // Scanned serial numbers, for the dispatcher.
    class Scanned;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Relay;
    friend class Relay;
    void buildHeader();
    void buildTiles(const std::vector<std::string>& ports);
    void loadHistory();
    void addUnit(const records::Record& record, bool fresh);
    void refreshCounters();
    void scan();
    void tileMenu(std::size_t i, const QPoint& at);
    void sound(bool pass);
    // The loops' events, on this window's thread.
    void onDevice(std::size_t loop, bool answering);
    void onWaiting(std::size_t loop, station::LoopEvents::Wait wait);
    void onSerialTaken(std::size_t loop, const std::string& serial);
    void onStarted(std::size_t loop, const std::string& serial);
    void onPage(std::size_t loop, std::size_t index, std::size_t pages);
    void onUnit(std::size_t loop, const station::UnitResult& r);
    void onEnded(std::size_t loop, const station::UnitResult& end);
    void onNote(std::size_t loop, const std::string& text);
    station::PrintedLabel printLabel(const Bytes& content);

    Setup setup_;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<station::SerialDispatcher> dispatcher_;
    Scanned* scanned_ = nullptr;  // owned by the dispatcher
    std::unique_ptr<station::Station> station_;
    std::optional<paper::LabelTemplate> label_;
    std::vector<std::string> ports_;
    std::vector<StationTile*> tiles_;
    std::vector<bool> afterUnit_;  // a PASS or FAIL stands on the tile
    std::vector<bool> noDevice_;   // the loop's device does not answer
    std::vector<records::Record> lot_;  // the lot's units so far, oldest first
    std::vector<QString> sounds_;
    QLabel* title_ = nullptr;
    QLabel* profileLine_ = nullptr;
    QLabel* counters_ = nullptr;
    QLabel* message_ = nullptr;
    QCheckBox* sound_ = nullptr;
    QWidget* tileArea_ = nullptr;
    QGridLayout* tileGrid_ = nullptr;
    QLineEdit* scanner_ = nullptr;
    QLabel* scannerNote_ = nullptr;
    QTableWidget* units_ = nullptr;
};

}  // namespace vk47
