#pragma once

// The main window: header with the logo, the three setting selectors, the
// PROG, READ and port buttons, the encoder's identification and the status
// bar; the poll cycle that keeps them up to date. It owns the port selection
// dialog and the tag editor.

#include <functional>
#include <optional>

#include <QWidget>

#include "device/DeviceContext.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "station/Profile.h"
#include "ui/WindowRecords.h"
#include "ui/ResultBoxes.h"

class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class QTimer;

namespace vk47 {

class PortSelectionDialog;
class StatusLabel;
class TagEditorDialog;
class WindowSettings;
class WriteProgress;
struct StoredSettings;

// The two flags by which the poll cycle and the commands keep out of each
// other's way.
struct PollFlags {
    bool idle = false;            // set between poll cycles
    bool attachReadDone = false;  // the attached encoder's memory has been read
};

class MainWindow : public QWidget {
    Q_OBJECT

public:
    // Creates the window and its two dialogs and runs the start-up sequence
    // up to the scan for the programming device, which scanAtStart runs once
    // the window shows.
    MainWindow(SharedState& state, Host& host, PortSystem& ports, QWidget* parent = nullptr);
    // Closes the held port.
    ~MainWindow() override;

    // The rest of the start-up sequence, once the window shows: the first
    // scan, PROG and READ enabled when it found the device, the poll timer on.
    void scanAtStart();

    // The commands, as the buttons, keys and the poll timer run them.
    void program();      // PROG
    void readEncoder();  // READ
    void choosePort();   // the port button
    void editTag();      // the tag editor, modally
    // Field service and paper (PaperCommands.cpp): the attached encoder and
    // a saved image side by side; the encoder configured like that image,
    // keeping its own identity; its certificate as PDF, from the records.
    void compareWithImage(const QString& path);
    void configureLikeImage(const QString& path);
    void saveCertificate(const QString& path);
    // Profiles (ProfileCommands.cpp): the three selectors' choice saved as a
    // profile (a selector showing no item: the encoder's own), a profile's
    // settings into the selectors (PROG's records then name it while the
    // selectors show it), and the station window on a profile, in place of
    // this window. False, with a box, when it could not be done.
    bool saveProfile(const QString& path, const QString& name);
    bool loadProfile(const QString& path);
    // The profile a file holds; nothing, after a box naming its faults.
    std::optional<station::Profile> usableProfile(const QString& path);
    void openStation(const QString& path);
    void pollDevice();   // the poll cycle

    // Sets the three selectors from the configuration block without running
    // their change handlers.
    void showConfiguration();
    // Lets a running poll cycle finish: processes events until the cycle is
    // idle, for at most 5000 ms.
    void waitForPollIdle();
    PollFlags& pollFlags() { return flags_; }

    // Closes the program once the device work that runs (a write sequence
    // above all) has ended: for a signal or a logout.
    void requestClose(int exitCode);
    // How the program ends then; by default every event loop returns, and
    // the program's entry lets the windows go, which closes the port.
    void setCloseProgram(std::function<void(int exitCode)> close) { closeProgram_ = std::move(close); }

    // Where the records of the window's writes go (a CSV log, an SQLite or
    // PostgreSQL database; empty: none), and the station they name (empty:
    // the host name). Opened at once; a store that fails is said in a box.
    void setRecordStore(const std::string& setting, const std::string& station);
    // The operator that the records name and the status bar shows (empty:
    // the login name).
    void setOperator(const std::string& name);
    // Whether writes are recorded; the operator can turn it off (the status
    // bar's context menu) when the store cannot be reached.
    bool recording() const { return records_.recording(); }
    void setRecording(bool on);

    // Where the window keeps what it remembers (null: nothing is kept), and
    // what the command line (or VK47_LOG) named for this run, which wins
    // over the stored values.
    struct Overrides {
        std::string store;
        std::string station;
        std::string operatorName;
    };
    void setSettings(WindowSettings* settings, const Overrides& overrides = {});
    // Takes stored settings for this run: the operator, and the record
    // store, station and recording unless the command line named a store or
    // a station (which win). Opens the store at once.
    void applySettings(const StoredSettings& stored);
    // The record store in use, as its setting names it (empty: none), the
    // station and the operator the records name.
    const std::string& recordStore() const { return records_.setting(); }
    const std::string& station() const { return records_.station(); }
    const std::string& operatorName() const { return records_.operatorName(); }
    // "Settings..." (Ctrl+, and the context menus): the record store,
    // station, operator and whether writes are recorded, kept between runs.
    void openSettings();

    // The file version, four numbers.
    static QString programVersion();
    // The owner's web site (cmake/Identity.cmake), or empty.
    static QString makerAddress();
    // The address behind the logo; empty: no link, no tooltip.
    void setMakerAddress(const QString& address);
    void openMakerSite();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildControls();
    // The context menu's entries for the three commands above, each asking
    // for its file.
    void addPaperActions(QMenu& menu);
    void addProfileActions(QMenu& menu);
    // What PROG's record names: the profile loaded, while the selectors show
    // its settings; nothing else.
    WindowRecords::Source profileSource() const;
    void layOutHeader();
    void showGlyphs();
    // A control of this window, its drop-down lists included.
    bool isOwnControl(const QWidget* w) const;
    // P and R, whichever control has the focus.
    void shortcutKey(int key);
    void resolutionChosen();
    void edgeSeparationChosen();
    void directionChosen();
    // The READ command, also as PROG's read-back (one read, which PROG
    // compares with what it wrote; READ itself shows only two that agree).
    ReadBytes readCommand(bool programReadBack);
    // Two reads that agree, shown; otherwise the box that says why, and
    // nothing shown changes. keepChoices: a memory the same as the one shown
    // leaves the operator's choices in the selectors (the poll cycle's look
    // again). Whether they agreed, and whether the memory shown changed.
    struct Shown {
        bool agreed = false;
        bool changed = false;
    };
    Shown readAndShow(bool keepChoices = false);
    // Shows memory as the encoder's: selectors, identification, the image.
    void showMemory(const Bytes& memory);
    // Nothing is known of the encoder: blank selectors and placeholders.
    void forgetEncoder();
    // The poll cycle's look at the attached encoder, once the device
    // answered: its product code and signature, read again in full when
    // they differ from the encoder shown (or when the cycle was held off long
    // enough for a swap to go unseen).
    void followEncoder();
    // PROG's box when no encoder's memory is shown.
    std::string whyNothingToProgram() const;
    // Whether the memory read before a write is the encoder shown: its
    // product code and signature, and every setting the operator has not
    // changed since it was shown.
    bool isShownEncoder(const Bytes& before) const;
    // After a read that shows the configuration: a VK47's block whose CRC
    // fails was probably left half written, and the operator must know.
    void warnIfConfigurationUnsealed(const Bytes& memory);
    // ScanForDevice, with the box for a port listing that failed.
    void scan();
    void restoreTimer(bool wasOn);
    void showIdentification();
    void showPlaceholders();
    // Shows shownMemory_: a VK47's settings and identification, or blank
    // selectors and placeholders for anything else.
    void showEncoder();
    // After a write: what the window shows is what the encoder holds. A
    // verified write is confirmed in the status bar; nothing written shows
    // the memory as read before it; anything else reads the encoder again.
    void settleAfterProgram(const WriteResult& written, const Bytes& readBack);
    void settleAfterTagWrite(const WriteResult& written, const MemoryImage& tag);
    // The status bar's word while records cannot be stored, and the operator.
    void showStoreState();
    // Reads the encoder again after a write that may have changed it in part.
    void rereadAfterWrite();
    // The status bar's word that a write ended verified, for a few seconds.
    void confirmWrite(const char* what);
    // The question before writing into another product's memory.
    bool writeIntoOtherProduct(const Bytes& code, const char* question);

    DeviceContext ctx_;
    PollFlags flags_;
    // The 128 bytes that the window shows, as two agreeing reads of the
    // encoder gave them; empty while it shows placeholders.
    Bytes shownMemory_;
    // The settings the operator picked since shownMemory_ was shown.
    Selections changedSinceShown_{false, false, false};
    // The encoder the poll cycle last found (product code and signature),
    // and the tick of that look: a long gap means a swap may have gone unseen.
    std::optional<EncoderIdentity> attached_;
    std::optional<std::uint32_t> lastLookTick_;
    bool closeRequested_ = false;
    QString makerAddress_;
    std::function<void(int exitCode)> closeProgram_;
    WindowRecords records_;  // where the writes' records go, and each write's record
    std::optional<station::Profile> profile_;  // the profile loaded last
    WindowSettings* settings_ = nullptr;
    Overrides overrides_;
    WriteProgress* progress_ = nullptr;  // the steps of a write in the status bar

    QFrame* header_ = nullptr;        // white strip across the top, the logo at its right
    QLabel* logo_ = nullptr;          // a click opens the maker's web site
    QFrame* logoMargin_ = nullptr;    // right of the logo
    QFrame* headerMargin_ = nullptr;  // at the header's left edge
    QFrame* accentBar_ = nullptr;     // orange bar under the header
    QFrame* accentLine_ = nullptr;    // grey line under the bar
    QFrame* workArea_ = nullptr;      // everything below the header
    QComboBox* resolutionSelector_ = nullptr;
    QComboBox* edgeSeparationSelector_ = nullptr;
    QComboBox* directionSelector_ = nullptr;
    QPushButton* programButton_ = nullptr;
    QPushButton* readButton_ = nullptr;
    QPushButton* portButton_ = nullptr;  // a glyph, no caption, no tab stop
    QFrame* identificationPanel_ = nullptr;
    QLabel* productNameValue_ = nullptr;
    QLabel* productVersionValue_ = nullptr;
    QLabel* serialNumberValue_ = nullptr;
    QLabel* manufactureDateValue_ = nullptr;
    QLabel* lastChangedValue_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    StatusLabel* connectionStatus_ = nullptr;  // the status bar's one panel
    QLabel* recordsStatus_ = nullptr;          // shown while records cannot be stored
    QLabel* operatorStatus_ = nullptr;         // the operator the records name, while recording
    QTimer* pollTimer_ = nullptr;              // 500 ms with a port held, 3000 ms without
    PortSelectionDialog* portDialog_ = nullptr;
    TagEditorDialog* tagEditor_ = nullptr;
};

// Milliseconds that bound the wait for a running poll cycle.
inline constexpr std::uint32_t kPollIdleWaitMs = 5000;
// How long the status bar confirms a verified write.
inline constexpr int kConfirmationMs = 5000;
inline constexpr const char* kStatusLooking = "Looking for the programming device...";
inline constexpr const char* kStatusNoEncoder = "No encoder attached";
// A poll cycle held off longer than this (a dialog, a box, a long command)
// reads the encoder whole again: it may have been detached and attached meanwhile.
inline constexpr std::uint32_t kLookAgainAfterMs = 3 * kPollIntervalHeldMs;
inline constexpr const char* kConfirmProg = "PROG done: written and verified";
// PROG, and the window's other writes, with no programming device held.
inline constexpr const char* kMsgNoDevice = "No programming device";
inline constexpr const char* kConfirmTag = "Tag written and verified";
inline constexpr const char* kStatusRecordsFailing = "Records not stored";
inline constexpr const char* kStatusOperator = "Operator: %1";
inline constexpr const char* kRecordWritesAction = "Record writes";
inline constexpr const char* kSettingsAction = "Settings...";

}  // namespace vk47
