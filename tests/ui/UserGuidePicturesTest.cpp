// The user guide's pictures, taken of the real windows in demo mode with
// the window's real boxes: scripts/screenshots runs this with
// VK47_SCREENSHOT_DIR=docs/images. Run as a test it checks that each window
// shows what its picture is meant to show.

#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QtSupport.h"
#include "QtUi.h"
#include "Virtual.h"
#include "device/Messages.h"
#include "ui/DemoMode.h"
#include "ui/ResultBoxes.h"
#include "ui/SettingsDialog.h"
#include "ui/WidgetHost.h"
#include "ui/WindowSettings.h"
#include "ui/WriteProgress.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::HasSubstr;

namespace {

// The box that opens while f runs: its picture, and its text and title.
struct SeenBox {
    std::string text;
    std::string title;
};
SeenBox TakeBox(const char* picture, const std::function<void()>& f)
{
    SeenBox seen;
    // The box comes after device work whose waits process events: looked
    // for until it is there.
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&seen, &look, picture] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        look.stop();
        seen = {box->text().toStdString(), box->windowTitle().toStdString()};
        Screenshot(*box, picture);
        box->reject();  // as Escape: No to a question
    });
    look.start();
    f();
    EXPECT_FALSE(look.isActive()) << picture << ": no box came";
    return seen;
}

// A box nobody expected fails the test instead of waiting for ever.
class UnexpectedBoxes {
public:
    UnexpectedBoxes()
    {
        watch_.setInterval(100);
        QObject::connect(&watch_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box != seen_) {
                seen_ = box;
                looks_ = 0;
            } else if (++looks_ == 20) {
                ADD_FAILURE() << "a box came: " << box->windowTitle().toStdString() << ": " << box->text().toStdString();
                box->reject();
            }
        });
        watch_.start();
    }

private:
    QTimer watch_;
    QPointer<QMessageBox> seen_;
    int looks_ = 0;
};

// The window as the operator sees it once the device has been checked.
void Poll(MainWindow& window, const std::function<bool()>& until)
{
    for (int i = 0; i < 10 && !until(); ++i) window.pollDevice();
}

TEST(UserGuidePictures, TakenOfTheWindowsInDemoMode)
{
    const UnexpectedBoxes guard;
    // The default encoder, whatever the user's demo holds, kept where a
    // user's is: the panel shows ~/.local/state/vk47-config/eeprom.bin.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    const auto restore = qScopeGuard([&realHome] { qputenv("HOME", realHome); });
    WidgetHost host;
    SharedState state;
    VirtualClock noClock;
    VirtualPortSystem system{noClock};  // a machine without ports: DEMO alone
    DemoMode demo(system, home.path() + QStringLiteral("/.local/state/vk47-config"));
    MainWindow window(state, host, demo.ports());
    demo.attachTo(window);
    QObject::disconnect(PollTimer(window), &QTimer::timeout, &window, nullptr);
    window.show();
    demo.showPanel();
    DemoPanel& panel = *DemoPanelOf(window);
    const auto serial = [&window] { return SerialNumberValue(window)->text(); };

    window.scanAtStart();
    Poll(window, [&] { return serial() == QStringLiteral("A00042"); });
    ASSERT_EQ(serial(), QStringLiteral("A00042"));
    Screenshot(window, "main-window.png");
    Screenshot(panel, "demo-panel.png");

    AttachedSwitch(panel)->click();
    Poll(window, [&] { return serial() == QStringLiteral("....."); });
    EXPECT_EQ(serial(), QStringLiteral("....."));
    Screenshot(window, "main-window-no-encoder.png");
    window.pollFlags().idle = true;
    const SeenBox noEncoder = TakeBox("box-no-encoder.png", [&window] { window.program(); });
    EXPECT_EQ(noEncoder.text, kMsgProgNoEncoder);
    window.readEncoder();  // the 0xFF bytes, shown: PROG asks before writing into them
    const SeenBox question = TakeBox("question-product-code.png", [&window] { window.program(); });
    EXPECT_EQ(question.title, kTitleProductCode);
    EXPECT_THAT(question.text, HasSubstr("FF FF FF FF"));
    AttachedSwitch(panel)->click();
    Poll(window, [&] { return serial() == QStringLiteral("A00042"); });

    SilentSwitch(panel)->click();
    Poll(window, [&] { return !state.port.held(); });
    EXPECT_THAT(ConnectionStatus(window)->fullText().toStdString(), HasSubstr("No programming device connected"));
    Screenshot(window, "main-window-no-device.png");
    SilentSwitch(panel)->click();
    Poll(window, [&] { return state.port.held(); });
    ASSERT_EQ(state.port.portName, "DEMO");

    LoseAckButton(panel)->click();
    ResolutionSelector(window)->setCurrentIndex(6);
    emit ResolutionSelector(window)->activated(6);
    window.pollFlags().idle = true;
    const SeenBox lost = TakeBox("box-not-responding.png", [&window] { window.program(); });
    EXPECT_EQ(lost.title, kTitleError);
    EXPECT_EQ(lost.text, std::string(kMsgNotResponding) + "\n" + kMsgPartlyWritten);
    // As the box says: PROG again writes it whole; its steps show in the
    // status bar meanwhile (pictured halfway).
    bool writingShown = false;
    auto* progress = StatusBarOf(window)->findChild<WriteProgress*>();
    ASSERT_NE(progress, nullptr);
    const QMetaObject::Connection halfway =
        QObject::connect(progress, &WriteProgress::stepShown, [&window, &writingShown](const QString& step) {
            if (step != QStringLiteral("Writing page 7 of 16")) return;
            writingShown = true;
            Screenshot(window, "main-window-writing.png");
        });
    window.program();
    QObject::disconnect(halfway);
    EXPECT_TRUE(writingShown);
    EXPECT_EQ(ResolutionSelector(window)->currentIndex(), 6);

    // The settings: kept in a settings place of the test's own (on Windows
    // the registry's, emptied again after).
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    const auto forget = qScopeGuard([] {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganization),
                  QString::fromLatin1(kSettingsDemoApplication))
            .clear();
    });
    WindowSettings settings(true);
    settings.save({"line3.sqlite", "line3-a", "Ana", true});
    window.setSettings(&settings);
    bool settingsShown = false;
    {
        const auto inDialog = WhenModal([&settingsShown](QWidget* dialog) {
            settingsShown = qobject_cast<SettingsDialog*>(dialog) != nullptr;
            if (dialog == nullptr) return;
            Screenshot(*dialog, "settings-dialog.png");
            static_cast<QDialog*>(dialog)->reject();
        });
        window.openSettings();
    }
    EXPECT_TRUE(settingsShown);


    bool tagShown = false;
    {
        const auto inDialog = WhenModal([&tagShown](QWidget* dialog) {
            tagShown = ProductNameField(*dialog)->text() == QStringLiteral("VK47");
            Screenshot(*dialog, "tag-editor.png");
            static_cast<QDialog*>(dialog)->reject();
        });
        window.editTag();
    }
    EXPECT_TRUE(tagShown);

    QStringList ports;
    {
        const auto inDialog = WhenModal([&ports](QWidget* dialog) {
            ports = static_cast<PortSelectionDialog*>(dialog)->items();
            Screenshot(*dialog, "port-dialog.png");
            static_cast<QDialog*>(dialog)->reject();
        });
        window.choosePort();
    }
    EXPECT_EQ(ports, QStringList{QStringLiteral("DEMO")});

    QTest::keyClick(ResolutionSelector(window), Qt::Key_F1);
    HelpWindow& help = *HelpWindowOf(window);
    help.resize(820, 560);
    // F1's own place: the main window's section. (The beginning shows this
    // very picture, which would nest itself deeper at every run.)
    help.showSection(QStringLiteral("the-main-window"));
    ASSERT_TRUE(help.isVisible());
    Screenshot(help, "help-window.png");
    help.close();
}

}  // namespace
