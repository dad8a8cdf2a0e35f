// The real main window with its real timer, on the real serial line to the
// device model behind a pseudo-terminal: the window follows what happens to
// the programming device and the encoder.

#include <future>
#include <thread>

#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PtyFixture.h"
#include "QtSupport.h"
#include "QtUi.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/SerialLink.h"
#include "platform/QtPortSystem.h"
#include "ui/PortSelectionDialog.h"
#include "ui/MainWindow.h"
#include "ui/ResultBoxes.h"
#include "ui/TagEditorDialog.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::IsEmpty;

namespace {

class MainWindowEndToEndTest : public PtyFixture {};

TEST_F(MainWindowEndToEndTest, TheWindowFollowsTheDeviceAndTheEncoder)
{
    MainWindow form(state, host, ports);
    form.show();
    form.scanAtStart();
    ASSERT_EQ(state.port.portName, server.portPath());
    EXPECT_TRUE(ProgramButton(form)->isEnabled());

    ASSERT_TRUE(QTest::qWaitFor([&] { return ProductNameValue(form)->text() == QStringLiteral("VK47"); }, 5000));
    EXPECT_EQ(SerialNumberValue(form)->text(), QStringLiteral("A00042"));
    EXPECT_EQ(ResolutionSelector(form)->currentIndex(), 3);
    EXPECT_EQ(ConnectionStatus(form)->text(),
              QStringLiteral("Programming device on ") + QString::fromStdString(server.portPath()));
    Screenshot(form, "main-window.png");

    with([](sim::DeviceModel& m) { m.encoderAttached = false; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ProductNameValue(form)->text() == QStringLiteral("....."); }, 5000));
    EXPECT_EQ(ManufactureDateValue(form)->text(), QStringLiteral("......"));

    with([](sim::DeviceModel& m) {
        m.encoderAttached = true;
        m.eeprom[84] = '7';  // another encoder
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return SerialNumberValue(form)->text() == QStringLiteral("A00047"); }, 5000));

    // The adapter goes quiet, as if unplugged: the tool lets the port go.
    with([](sim::DeviceModel& m) { m.silent = true; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ConnectionStatus(form)->text() == QStringLiteral("No programming device connected"); }, 5000));
    EXPECT_FALSE(ProgramButton(form)->isEnabled());
    EXPECT_EQ(SerialNumberValue(form)->text(), QStringLiteral(".....")) << "nothing is known of the encoder now";
    EXPECT_EQ(ResolutionSelector(form)->currentIndex(), -1);

    with([](sim::DeviceModel& m) { m.silent = false; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ProgramButton(form)->isEnabled(); }, 10000));
    EXPECT_THAT(host.warnings, IsEmpty());
}

TEST_F(MainWindowEndToEndTest, ProgWritesTheChosenSettingsIntoTheEncoder)
{
    MainWindow form(state, host, ports);
    form.show();
    form.scanAtStart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ProductNameValue(form)->text() == QStringLiteral("VK47"); }, 5000));
    ResolutionSelector(form)->setCurrentIndex(20);
    emit ResolutionSelector(form)->activated(20);  // "03B (8)", code 13
    DirectionSelector(form)->setCurrentIndex(1);
    emit DirectionSelector(form)->activated(1);
    form.program();
    EXPECT_THAT(host.warnings, IsEmpty());
    EXPECT_TRUE(ProgramButton(form)->isEnabled());
    with([](sim::DeviceModel& m) {
        EXPECT_EQ(m.eeprom[0], 0xA0 | 13);
        EXPECT_EQ(m.eeprom[2], 0x41 | 0x20);
        EXPECT_EQ(m.eeprom[16], sim::DeviceModel::defaultImage()[16]);
    });
    EXPECT_EQ(ResolutionSelector(form)->currentIndex(), 20);
    EXPECT_EQ(DirectionSelector(form)->currentIndex(), 1);
}

TEST_F(MainWindowEndToEndTest, AnAdapterPulledDuringProgCostsNoCpuAndIsFoundAgainWhenBack)
{
    adapterPort();
    MainWindow form(state, host, ports);
    form.show();
    form.scanAtStart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ProductNameValue(form)->text() == QStringLiteral("VK47"); }, 5000));

    // The adapter is pulled as the third page goes out: that page is never
    // acknowledged.
    std::promise<void> pulled;
    std::thread puller([&] {
        pulled.get_future().wait();
        unplug();
    });
    with([&](sim::DeviceModel& m) {
        m.frameHook = [&, done = false](const Bytes& frame, std::vector<sim::Emission>&) mutable {
            if (done || frame[1] != kWriteCommand || frame[2] != 16) return false;
            done = true;
            pulled.set_value();
            return true;
        };
    });

    // While the box is open, the event loop runs; it must not spin on the dead line.
    double cpuMs = -1;
    qint64 wallMs = 0;
    host.onWarning = [&](const RecordingQtHost::Warning& w) {
        if (w.text.rfind(kMsgNotResponding, 0) != 0) return;
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = ProcessCpuMs();
        QEventLoop box;
        QTimer::singleShot(2000, &box, &QEventLoop::quit);
        box.exec();
        cpuMs = ProcessCpuMs() - cpu0;
        wallMs = wall.elapsed();
    };
    form.program();
    puller.join();
    host.onWarning = nullptr;
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_EQ(host.warnings[0].text, std::string(kMsgNotResponding) + "\n" + kMsgPartlyWritten);
    ASSERT_GT(wallMs, 0);
    EXPECT_LT(cpuMs, 0.1 * static_cast<double>(wallMs)) << "cpu " << cpuMs << " ms of " << wallMs << " ms";

    // The next poll lets the dead port go.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ConnectionStatus(form)->text() == QStringLiteral("No programming device connected"); }, 5000));
    EXPECT_FALSE(state.port.held());

    // Plugged in again (on a new terminal): found by the search every three seconds.
    sim::DeviceModel again;
    again.eeprom = sim::DeviceModel::defaultImage();
    sim::PtyServer back(again);
    std::string error;
    ASSERT_TRUE(back.start(error)) << error;
    qputenv("VK47_PORTS", QByteArray::fromStdString(back.portPath()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ProgramButton(form)->isEnabled(); }, 10000));
    EXPECT_EQ(state.port.portName, back.portPath());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ProductNameValue(form)->text() == QStringLiteral("VK47"); }, 5000));
}

// What the window shows after PROG failed, a tag typed for one encoder, and
// another product's memory: the real window, the real line, its own timer.
TEST_F(MainWindowEndToEndTest, WritesThatDoNotEndVerifiedLeaveTheWindowShowingTheEncoder)
{
    MainWindow form(state, host, ports);
    TagEditorDialog& editor = *TagEditor(form);
    form.show();
    form.scanAtStart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ProductNameValue(form)->text() == QStringLiteral("VK47"); }, 5000));
    const QString lastChanged = LastChangedValue(form)->text();
    const int resolution = ResolutionSelector(form)->currentIndex();

    // PROG whose first page is refused: the choice is not in the encoder.
    ResolutionSelector(form)->setCurrentIndex(0);
    emit ResolutionSelector(form)->activated(0);
    with([](sim::DeviceModel& m) { m.refusePageAt = 0; });
    form.program();
    EXPECT_THAT(host.warnings, ::testing::ElementsAre(RecordingQtHost::Warning{kMsgWriteUnsuccessful, kTitleError}));
    EXPECT_EQ(ResolutionSelector(form)->currentIndex(), resolution);
    EXPECT_EQ(LastChangedValue(form)->text(), lastChanged);
    with([](sim::DeviceModel& m) { m.refusePageAt = -1; });

    // The tag editor opened on this encoder; another one is plugged in while
    // it is open: OK writes nothing into it.
    host.warnings.clear();
    Bytes other;
    auto inside = WhenModal([&](QWidget* w) {
        if (w != &editor) {
            if (w != nullptr) w->close();
            return;
        }
        SerialNumberField(editor)->setText(QStringLiteral("W00001"));
        with([&](sim::DeviceModel& m) {
            m.eeprom[120] = 'Q';
            m.eeprom[84] = '9';
            other.assign(m.eeprom.begin(), m.eeprom.end());
        });
        QTest::qWait(1200);  // the poll cycle runs behind the editor
        OkButton(editor)->click();
    });
    form.editTag();
    EXPECT_THAT(host.warnings, ::testing::ElementsAre(RecordingQtHost::Warning{kMsgTagOtherEncoder, kTitleError}));
    with([&](sim::DeviceModel& m) { EXPECT_EQ(Bytes(m.eeprom.begin(), m.eeprom.end()), other) << "its tag kept"; });

    // Another product: PROG asks, and No writes nothing.
    host.warnings.clear();
    with([&](sim::DeviceModel& m) {
        std::copy_n("XY12", 4, m.eeprom.begin() + 73);
        other.assign(m.eeprom.begin(), m.eeprom.end());
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ProductNameValue(form)->text() == QStringLiteral("....."); }, 5000));
    form.program();  // nothing shown: PROG says why it cannot run
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_THAT(host.warnings[0].text, ::testing::HasSubstr("not a VK47 (its product code reads 'XY12')"));
    host.warnings.clear();
    form.readEncoder();  // shown as read: PROG asks before writing into it
    form.program();
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_EQ(host.warnings[0].icon, RecordingQtHost::Warning::Icon::Question);
    EXPECT_THAT(host.warnings[0].text, ::testing::HasSubstr("'XY12'"));
    with([&](sim::DeviceModel& m) { EXPECT_EQ(Bytes(m.eeprom.begin(), m.eeprom.end()), other); });
    EXPECT_EQ(ResolutionSelector(form)->currentIndex(), -1) << "another product's bytes are no settings";
    PollTimer(form)->stop();
}

// Another encoder attached while a box was open: P pressed at once writes
// nothing into it, and the window shows the encoder now attached.
TEST_F(MainWindowEndToEndTest, ASwapWhileABoxIsOpenIsNeverWrittenOver)
{
    MainWindow form(state, host, ports);
    form.show();
    form.scanAtStart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return SerialNumberValue(form)->text() == QStringLiteral("A00042"); }, 5000));
    Bytes attached;
    host.onWarning = [&](const RecordingQtHost::Warning&) {
        host.onWarning = nullptr;
        with([&](sim::DeviceModel& m) {
            m.encoderAttached = false;
        });
        QTest::qWait(700);
        with([&](sim::DeviceModel& m) {
            m.eeprom[120] = 'C';
            m.eeprom[84] = '9';  // A00049
            m.eeprom[2] ^= 0x20;
            ConfigBlockBytes block{};
            std::copy_n(m.eeprom.begin(), block.size(), block.begin());
            m.eeprom[15] = SealConfigBlock(block);
            m.encoderAttached = true;
            attached.assign(m.eeprom.begin(), m.eeprom.end());
        });
        QTest::qWait(700);
    };
    with([](sim::DeviceModel& m) {
        m.dropReplies = 1;
        m.dropKind = sim::DeviceModel::FrameKind::Read;
    });
    form.readEncoder();  // its box: the read got no answer
    ASSERT_FALSE(host.warnings.empty());
    host.warnings.clear();
    form.program();
    EXPECT_THAT(host.warnings, ::testing::ElementsAre(RecordingQtHost::Warning{kMsgEncoderNotShown, kTitleError}));
    with([&](sim::DeviceModel& m) { EXPECT_EQ(Bytes(m.eeprom.begin(), m.eeprom.end()), attached) << "nothing written"; });
    EXPECT_EQ(SerialNumberValue(form)->text(), QStringLiteral("A00049"));
    EXPECT_EQ(DirectionSelector(form)->currentIndex(), 1) << "the attached encoder's direction";
    PollTimer(form)->stop();
}

}  // namespace
