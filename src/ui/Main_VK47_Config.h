#pragma once

// The main window: header with the logo, the three setting selectors, the
// PROG, READ and port buttons, the encoder's identification and the status
// bar; the poll cycle that keeps them up to date.

#include <functional>

#include <QCoreApplication>
#include <QWidget>

#include "device/DeviceContext.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "ui/StatusLabel.h"

class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;

namespace vk47 {

class TForm2;
class TForm3;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Creating the window runs the start-up sequence up to the scan for the
    // programming device, which ScanAtStart runs once the window shows.
    TForm1(SharedState& state, Host& host, PortSystem& ports, QWidget* parent = nullptr);
    ~TForm1() override;

    // The dialogs, created after the main window.
    TForm2* Form2 = nullptr;   // port selection
    QDialog* Form3 = nullptr;  // tag editor
    // Makes editor the tag editor, whose writes this window then shows.
    void SetTagEditor(TForm3* editor);

    // Controls; the names are the system's own.
    QFrame* Panel1 = nullptr;            // white header strip across the top
    QLabel* Image321 = nullptr;          // the maker's logo, right in the header; a click opens the web site
    QFrame* Panel2 = nullptr;            // white spacer right of the logo
    QFrame* Panel5 = nullptr;            // white spacer at the header's left edge
    QFrame* Panel6 = nullptr;            // orange bar under the header
    QFrame* Panel7 = nullptr;            // grey line under the bar
    QFrame* Panel4 = nullptr;            // everything below the header
    QComboBox* CmbBoxRes = nullptr;      // resolution selector (interpolation factor)
    QComboBox* CmbBoxFCTR = nullptr;     // edge separation selector
    QComboBox* CmbBoxDir = nullptr;      // counting direction selector
    QPushButton* BtnProg = nullptr;      // PROG: write the chosen settings
    QPushButton* BtnRead = nullptr;      // READ: read and show the settings
    QPushButton* BitBtn1 = nullptr;      // the port button: choose the programming device's port
    QFrame* Panel3 = nullptr;            // the identification panel
    QLabel* LblPn = nullptr;             // product name
    QLabel* LblPv = nullptr;             // product version
    QLabel* LblSn = nullptr;             // serial number
    QLabel* LblMf = nullptr;             // manufacture date
    QLabel* LblLc = nullptr;             // date of the last change
    QStatusBar* StBar1 = nullptr;        // status bar
    StatusLabel* StBar1Panel = nullptr;  // its one panel: the connection state
    QTimer* Timer1 = nullptr;            // the poll timer: 500 ms with a port held, 3000 ms without

    // Handlers.
    void FormCreate();
    // The rest of the start-up sequence, once the window shows: the first
    // scan, PROG and READ enabled when it found the device, the poll timer on.
    void ScanAtStart();
    void FormDestroy();
    void FormKeyDown(int key, Qt::KeyboardModifiers shift);
    void Image321Click();
    void BtnProgClick();
    void BtnReadClick();
    void BitBtn1Click();
    void CmbBoxResChange();
    void CmbBoxFCTRChange();
    void CmbBoxDirChange();
    void Timer1Timer();  // the poll cycle
    void OpenTagEditor();

    // Sets the three selectors from the configuration block without running
    // their change handlers.
    void ShowConfiguration();
    // After a read that shows the configuration: a VK47's block whose CRC
    // fails was probably left half written, and the operator must know.
    void WarnIfConfigurationUnsealed(const Bytes& memory);
    // After a write: what the window shows is what the encoder holds. A
    // verified write is confirmed in the status bar; nothing written shows
    // the memory as read before it; anything else reads the encoder again.
    void SettleAfterProg(const WriteResult& written, const Bytes& readBack);
    void SettleAfterTag(const WriteResult& written, const MemoryImage& tag);
    // Lets a running poll cycle finish: processes events until the cycle is
    // idle, for at most 5000 ms.
    void WaitForPollIdle();

    // Closes the program once the device work that runs (a write sequence
    // above all) has ended: for a signal or a logout.
    void RequestClose(int exitCode);
    // How the program ends then: every event loop returns, and the program's
    // entry lets the windows go, which closes the port.
    std::function<void(int exitCode)> CloseProgram = [](int exitCode) { QCoreApplication::exit(exitCode); };

    // The file version, four numbers.
    static QString ProgramVersion();
    // The owner's web site (cmake/Identity.cmake), or empty.
    static QString MakerAddress();
    // The address behind the logo; empty: no link, no tooltip.
    void SetMakerAddress(const QString& address);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A control of this window, its drop-down lists included.
    bool IsOwnControl(const QWidget* w) const;
    void buildControls();
    void showGlyphs();
    // The READ command; received gets the 128 bytes for programming's read-back.
    ReadResult readCommand(Bytes* received);
    // ScanForDevice, with the box for a port listing that failed.
    void scan();
    void restoreTimer(bool wasOn);
    void showIdentification();
    void showPlaceholders();
    // Shows shownMemory_: a VK47's settings and identification, or blank
    // selectors and placeholders for anything else.
    void showEncoder();
    // Reads the encoder again after a write that may have changed it in part.
    void rereadAfterWrite();
    // The status bar's word that a write ended verified, for a few seconds.
    void confirmWrite(const char* what);
    // The question before writing into another product's memory.
    bool writeIntoOtherProduct(const Bytes& code, const char* question);

    DeviceContext ctx_;
    // The 128 bytes that the window shows, as last read from the encoder;
    // empty while it shows placeholders.
    Bytes shownMemory_;
    bool closeRequested_ = false;
    QString makerAddress_;
};

// Milliseconds that bound the wait for a running poll cycle.
inline constexpr std::uint32_t kPollIdleWaitMs = 5000;
// How long the status bar confirms a verified write.
inline constexpr int kConfirmationMs = 5000;
inline constexpr const char* kStatusLooking = "Looking for the programming device...";
inline constexpr const char* kConfirmProg = "PROG done: written and verified";
inline constexpr const char* kConfirmTag = "Tag written and verified";

}  // namespace vk47
