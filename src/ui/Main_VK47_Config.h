#pragma once

// The main window: header with the logo, the three setting selectors, the
// PROG, READ and port buttons, the encoder's identification and the status
// bar; the poll cycle that keeps them up to date.

#include <QWidget>

#include "device/DeviceContext.h"
#include "device/MemoryProcedures.h"

class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;

namespace vk47 {

class TForm2;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Creating the window runs the start-up sequence: scan for the
    // programming device and start the poll timer.
    TForm1(SharedState& state, Host& host, PortSystem& ports, QWidget* parent = nullptr);
    ~TForm1() override;

    // The dialogs, created after the main window.
    TForm2* Form2 = nullptr;
    QDialog* Form3 = nullptr;

    // Controls.
    QFrame* Panel1 = nullptr;
    QLabel* Image321 = nullptr;
    QFrame* Panel2 = nullptr;
    QFrame* Panel5 = nullptr;
    QFrame* Panel6 = nullptr;
    QFrame* Panel7 = nullptr;
    QFrame* Panel4 = nullptr;
    QComboBox* CmbBoxRes = nullptr;
    QComboBox* CmbBoxFCTR = nullptr;
    QComboBox* CmbBoxDir = nullptr;
    QPushButton* BtnProg = nullptr;
    QPushButton* BtnRead = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* LblPn = nullptr;
    QLabel* LblPv = nullptr;
    QLabel* LblSn = nullptr;
    QLabel* LblMf = nullptr;
    QLabel* LblLc = nullptr;
    QStatusBar* StBar1 = nullptr;
    QLabel* StBar1Panel = nullptr;  // the status bar's one panel
    QTimer* Timer1 = nullptr;

    // Handlers.
    void FormCreate();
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
    // After a read that shows the configuration: a block whose CRC fails was
    // probably left half written, and the operator must know.
    void WarnIfConfigurationUnsealed();
    // "No programming device connected", with the ports the user may not open.
    QString NoDeviceText() const;
    // Lets a running poll cycle finish: processes events until the cycle is
    // idle, for at most 5000 ms.
    void WaitForPollIdle();

    static QString ProgramVersion();
    static QString MakerAddress();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    // The READ command; received gets the 128 bytes for programming's read-back.
    bool readCommand(Bytes* received);
    void restoreTimer(bool wasOn);
    void showIdentification();
    void showPlaceholders();

    DeviceContext ctx_;
};

// Milliseconds that bound the wait for a running poll cycle.
inline constexpr std::uint32_t kPollIdleWaitMs = 5000;
inline constexpr int kPollIntervalHeldMs = 500;
inline constexpr int kPollIntervalSearchingMs = 3000;

}  // namespace vk47
