// The window in demo mode: with no port of the machine listed it finds the
// simulated device on DEMO and programs its encoder, in real time, as
// vk47-config --demo puts it together; and each action of the demo panel
// shows in the window as the same fault of real hardware would (on the
// virtual clock).

#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DemoSupport.h"
#include "QtSupport.h"
#include "QtUi.h"
#include "Virtual.h"
#include "device/Messages.h"
#include "ui/DemoMode.h"
#include "ui/PortSelectionDialog.h"
#include "ui/ResultBoxes.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using W = VirtualHost::Warning;

namespace {

void Pick(QComboBox* box, int index)
{
    box->setCurrentIndex(index);
    emit box->activated(index);
}

constexpr int k512 = 6;  // 09B (512), code 7

TEST(DemoModeTest, StartsWithNoPortListedAndProgramsTheSimulatedEncoderInRealTime)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    RecordingQtHost host;
    SharedState state;
    // A machine without ports (Windows has no empty VK47_PORTS: the tests'
    // registry there lists the simulator's COM ports).
    VirtualClock noClock;
    VirtualPortSystem system{noClock};
    ASSERT_THAT(system.list().names, IsEmpty());
    DemoMode demo(system, folder.path());
    MainWindow window(state, host, demo.ports());
    demo.attachTo(window);
    QObject::disconnect(PollTimer(window), &QTimer::timeout, &window, nullptr);
    EXPECT_THAT(window.windowTitle().toStdString(), EndsWith(kDemoTitle));
    window.show();
    demo.showPanel();
    EXPECT_TRUE(DemoPanelOf(window)->isVisible());

    window.scanAtStart();
    // A machine that is busy may let one 50 ms status query pass: the poll
    // cycle looks again, as it does with hardware.
    for (int i = 0; i < 5 && !state.port.held(); ++i) window.pollDevice();
    ASSERT_EQ(state.port.portName, "DEMO");
    for (int i = 0; i < 5 && SerialNumberValue(window)->text() != QStringLiteral("A00042"); ++i) window.pollDevice();
    EXPECT_EQ(SerialNumberValue(window)->text(), QStringLiteral("A00042"));
    EXPECT_EQ(ConnectionStatus(window)->fullText(), QStringLiteral("Programming device on DEMO"));
    QFile image(demo.imagePath());
    ASSERT_TRUE(image.exists()) << "the first run keeps the default encoder";

    Pick(ResolutionSelector(window), k512);
    window.pollFlags().idle = true;
    window.program();
    EXPECT_THAT(host.warnings, IsEmpty());
    EXPECT_THAT(StatusBarOf(window)->currentMessage().toStdString(), StartsWith(kConfirmProg));
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    const QByteArray kept = image.readAll();
    ASSERT_EQ(kept.size(), 128);
    EXPECT_EQ(kept[0] & 0x1F, 7) << "09B (512) in the encoder's memory on disk";
    EXPECT_EQ(ResolutionSelector(window)->currentIndex(), k512) << "as read back";
    Screenshot(window, "demo-main-window.png");
}

// The demo device on the virtual clock behind the window, with its panel.
struct DemoWindowRig {
    UiRig rig;
    VirtualDemoClock clock{rig.clock};
    MemoryDemoStore store;
    sim::DemoDevice device{clock, &store};
    sim::DemoPortSystem ports{rig.ports, device, true};
    std::unique_ptr<MainWindow> form;
    DemoPanel* panel = nullptr;

    MainWindow& make()
    {
        form = std::make_unique<MainWindow>(rig.state, rig.host, ports);
        QObject::disconnect(PollTimer(*form), &QTimer::timeout, form.get(), nullptr);
        panel = new DemoPanel(device, QStringLiteral("eeprom.bin"), form.get());
        form->scanAtStart();
        form->pollDevice();
        form->pollFlags().idle = true;
        return *form;
    }
};

TEST(DemoPanelTest, EachActionShowsInTheWindowAsTheFaultOfHardwareWould)
{
    const W refused{kMsgWriteUnsuccessful, kTitleError};
    const W lost{std::string(kMsgNotResponding) + "\n" + kMsgPartlyWritten, kTitleError};
    const W unsealed{kMsgConfigurationCrc, kTitleConfiguration};
    struct Case {
        const char* name;
        std::function<void(DemoWindowRig&)> act;  // on the panel, then what the operator does
        std::function<void(DemoWindowRig&)> check;
    } cases[] = {
        {"detach: placeholders",
         [](DemoWindowRig& d) {
             AttachedSwitch(*d.panel)->click();
             d.form->pollDevice();
         },
         [](DemoWindowRig& d) {
             EXPECT_EQ(ProductNameValue(*d.form)->text(), QStringLiteral("....."));
             EXPECT_EQ(SerialNumberValue(*d.form)->text(), QStringLiteral("....."));
             EXPECT_EQ(EncoderState(*d.panel)->text(), QStringLiteral("No encoder is attached"));
         }},
        {"detach and attach again: read again",
         [](DemoWindowRig& d) {
             AttachedSwitch(*d.panel)->click();
             d.form->pollDevice();
             AttachedSwitch(*d.panel)->click();
             d.form->pollDevice();
         },
         [](DemoWindowRig& d) {
             EXPECT_EQ(SerialNumberValue(*d.form)->text(), QStringLiteral("A00042"));
             EXPECT_TRUE(AttachedSwitch(*d.panel)->isChecked());
         }},
        {"swap: gone for a poll, then the other encoder",
         [](DemoWindowRig& d) {
             SwapButton(*d.panel)->click();
             d.form->pollDevice();
             EXPECT_EQ(SerialNumberValue(*d.form)->text(), QStringLiteral("....."));
             EXPECT_EQ(EncoderState(*d.panel)->text(), QStringLiteral("Another encoder is being plugged in..."));
             d.rig.clock.advanceUs(sim::DemoDevice::kSwapGapUs);
             d.form->pollDevice();
         },
         [](DemoWindowRig& d) {
             EXPECT_EQ(SerialNumberValue(*d.form)->text(), QStringLiteral("A00043"));
             EXPECT_EQ(DirectionSelector(*d.form)->currentText(), QStringLiteral("Negative"));
             EXPECT_EQ(EncoderState(*d.panel)->text(), QStringLiteral("Encoder A00043 is attached"));
         }},
        {"silent: no programming device",
         [](DemoWindowRig& d) {
             SilentSwitch(*d.panel)->click();
             d.form->pollDevice();
         },
         [](DemoWindowRig& d) {
             EXPECT_EQ(ConnectionStatus(*d.form)->fullText(), QStringLiteral("No programming device connected"));
             EXPECT_FALSE(ProgramButton(*d.form)->isEnabled());
             EXPECT_TRUE(d.rig.state.port.portName.empty());
         }},
        {"refused page writes: PROG's box",
         [](DemoWindowRig& d) {
             RefuseSwitch(*d.panel)->click();
             d.form->program();
         },
         [refused](DemoWindowRig& d) {
             EXPECT_THAT(d.rig.host.warnings, ElementsAre(refused));
             EXPECT_EQ(d.device.eeprom(), sim::DeviceModel::defaultImage());
         }},
        {"a lost acknowledgement: the box says the memory may be partly written",
         [](DemoWindowRig& d) {
             LoseAckButton(*d.panel)->click();
             EXPECT_TRUE(PendingFaults(*d.panel)->isVisibleTo(d.panel));
             Pick(ResolutionSelector(*d.form), k512);
             d.form->program();
         },
         [lost](DemoWindowRig& d) {
             EXPECT_THAT(d.rig.host.warnings, ElementsAre(lost));
             EXPECT_FALSE(PendingFaults(*d.panel)->isVisibleTo(d.panel)) << "it has struck";
         }},
        // One of READ's two reads is disturbed: nothing of it reaches the
        // screen, and so nothing of it reaches the encoder.
        {"a glitched read: READ says the read was disturbed and shows what it showed",
         [](DemoWindowRig& d) {
             GlitchButton(*d.panel)->click();
             d.form->readEncoder();
         },
         [](DemoWindowRig& d) {
             EXPECT_THAT(d.rig.host.warnings, ElementsAre(W{kMsgReadDisturbed, "ERROR"}));
             EXPECT_EQ(ResolutionSelector(*d.form)->currentText(), QStringLiteral("10B (1024)"));
             d.form->program();
             EXPECT_EQ(d.device.eeprom()[0] & 0x1F, sim::DeviceModel::defaultImage()[0] & 0x1F)
                 << "PROG writes the encoder's own resolution back";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DemoWindowRig d;
        d.make();
        ASSERT_EQ(SerialNumberValue(*d.form)->text(), QStringLiteral("A00042"));
        ASSERT_THAT(d.rig.host.warnings, IsEmpty());
        c.act(d);
        c.check(d);
    }
}

TEST(DemoPanelTest, ThePortDialogOffersTheDemoPortBesideTheMachinesPorts)
{
    DemoWindowRig d;
    sim::DeviceModel hardware;
    hardware.eeprom = sim::DeviceModel::defaultImage();
    d.rig.ports.add("COM3", &hardware);
    MainWindow& window = d.make();
    EXPECT_EQ(d.rig.state.port.portName, "DEMO") << "the demo starts on the simulated device";
    QStringList offered;
    const auto pick = WhenModal([&offered](QWidget* dialog) {
        offered = static_cast<PortSelectionDialog*>(dialog)->items();
        static_cast<QDialog*>(dialog)->reject();
    });
    window.choosePort();
    EXPECT_EQ(offered, (QStringList{QStringLiteral("DEMO"), QStringLiteral("COM3")}));
    EXPECT_EQ(d.rig.state.port.portName, "DEMO") << "held again after the probe";
}

// A memory kept from an earlier run is the encoder the panel names, as soon
// as the device holds it, and a tag written into it is the panel's at once.
TEST(DemoPanelTest, ThePanelNamesTheEncoderTheDeviceHoldsFromTheStart)
{
    DemoWindowRig d;
    d.store.image = sim::DemoDevice::NextEncoder(sim::DeviceModel::defaultImage());
    MainWindow& window = d.make();
    ASSERT_EQ(d.rig.state.port.portName, "DEMO");
    EXPECT_EQ(SerialNumberValue(window)->text(), QStringLiteral("A00043"));
    EXPECT_EQ(EncoderState(*d.panel)->text(), QStringLiteral("Encoder A00043 is attached"));

    // Another program's write, taken at the next opening, likewise.
    d.store.image = sim::DemoDevice::NextEncoder(*d.store.image);
    d.device.release();
    ASSERT_EQ(d.device.claim().kind, OpenFailure::None);
    EXPECT_EQ(EncoderState(*d.panel)->text(), QStringLiteral("Encoder A00044 is attached"));
}

// vk47-config --demo as main() puts it together, on a machine without ports.
class DemoStartTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    RecordingQtHost host;
    SharedState state;
    VirtualClock noClock;
    VirtualPortSystem system{noClock};
    DemoMode demo{system, folder.path()};
    MainWindow window{state, host, demo.ports()};

    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        demo.attachTo(window);
        QObject::disconnect(PollTimer(window), &QTimer::timeout, &window, nullptr);
    }
};

// The window's title may be cut short by the desktop: DEMO stands whole in
// its status bar, for eyes and for screen readers.
TEST_F(DemoStartTest, TheStatusBarSaysDemo)
{
    window.show();
    auto* mark = Child<QLabel>(*StatusBarOf(window), "demoMark");
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->isVisible());
    EXPECT_EQ(mark->text(), QStringLiteral("<b>DEMO</b>"));
    EXPECT_GE(mark->width(), mark->sizeHint().width()) << "read whole";
    EXPECT_THAT(mark->accessibleName().toStdString(), StartsWith("Demo mode"));
}

// Wherever the window manager puts the window, and wherever it is moved to,
// the panel stands beside it, whole on the screen, never over it.
TEST_F(DemoStartTest, ThePanelKeepsBesideTheWindowWhereverItIsPlaced)
{
    window.show();
    demo.showPanel();
    DemoPanel& panel = *DemoPanelOf(window);
    ASSERT_TRUE(panel.isVisible());
    const QRect screen = window.screen()->availableGeometry();
    const QSize size = window.frameGeometry().size();
    // (The offscreen platform's screen under Wine is 800 pixels wide: no
    // room for both, and the panel's other placement is held elsewhere.)
    if (screen.width() < size.width() + panel.frameGeometry().width() + 8) {
        GTEST_SKIP() << "no room beside the window on a screen " << screen.width() << " pixels wide";
    }

    const QPoint places[] = {
        {screen.left(), screen.top()},                                // where the window manager puts it
        {screen.right() - size.width() + 1, screen.top() + 10},       // at the screen's right edge
        {screen.left() + 30, screen.bottom() - size.height() - 20},   // low on the screen
    };
    for (const QPoint& at : places) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(at.x()).arg(at.y()).toStdString());
        window.move(at);
        QCoreApplication::processEvents();
        const QRect w = window.frameGeometry();
        const QRect p = panel.frameGeometry();
        EXPECT_FALSE(p.intersects(w)) << "the panel covers the window";
        EXPECT_TRUE(screen.contains(p)) << "the panel is off the screen";
        EXPECT_LE(std::min(std::abs(p.left() - w.right()), std::abs(w.left() - p.right())), 10) << "beside it";
    }
}

}  // namespace
