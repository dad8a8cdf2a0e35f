// The main window on the offscreen platform, on a virtual line and clock:
// start-up, the READ and PROG commands, the selectors and the keys.

#include <algorithm>
#include <cstdlib>

#include <QComboBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QUrl>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QtSupport.h"
#include "QtUi.h"
#include "RigFixture.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"
#include "ui/ResultBoxes.h"
#include "ui/UiStyle.h"
#include "version.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using W = VirtualHost::Warning;

namespace {

// The fixture supplies a rig with a simulated host, clock and ports, and a device model. A test
// adds its port before rig.make(), because building the window already looks for ports and talks
// to the device. The helpers judge the commands by the frames the port has logged, so a test can
// tell what really went out on the line from what the window merely shows.
class MainWindowTest : public RigFixture<UiRig> {
protected:
    VirtualPort& com1() { return rig.ports.port("COM1"); }
    // Counts the read frames that ask for the given number of bytes. The log is never cleared
    // here, so a result is a running total for the port: one READ gives 8 frames of 32 bytes,
    // three give 24.
    int readFrames(std::uint8_t count)
    {
        int n = 0;
        // The length byte f[3] is looked at only after f[1] has matched, so a frame of another
        // kind may be shorter than four bytes.
        for (const auto& f : com1().log.writes) n += (f[1] == kReadCommand && f[3] == count);
        return n;
    }
    // Counts the page writes. A complete PROG gives 16, one for each 8-byte page of the 128 bytes.
    int writeFrames()
    {
        int n = 0;
        for (const auto& f : com1().log.writes) n += (f[1] == kWriteCommand);
        return n;
    }
    // Acts as a user's choice. QComboBox does not send activated when setCurrentIndex is called
    // from code, so the signal is sent by hand after the index is set; slots then see the new
    // index already in place.
    void pick(QComboBox* box, int index)
    {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
};

TEST_F(MainWindowTest, StartUpWithAnAnsweringDevice)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();

    EXPECT_EQ(f.windowTitle(), QStringLiteral("VK47 Configurator (Ver. " VK47_FILE_VERSION ")"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(MainWindow::programVersion()).hasMatch())
        << MainWindow::programVersion().toStdString();
    EXPECT_TRUE(ProgramButton(f)->isEnabled());
    EXPECT_TRUE(ReadButton(f)->isEnabled());
    EXPECT_EQ(rig.state.port.portName, "COM1");
    // The match is exact in content, order and number, so it also proves that start-up reads no
    // memory: one status frame, then two high and low pulse pairs.
    EXPECT_THAT(com1().log.writes,
                ElementsAre(kStatusFrame, kPulseFrameHigh, kPulseFrameLow, kPulseFrameHigh, kPulseFrameLow));
    EXPECT_TRUE(PollTimer(f)->isActive());
    EXPECT_EQ(PollTimer(f)->interval(), 500);
    for (QComboBox* box : {ResolutionSelector(f), EdgeSeparationSelector(f), DirectionSelector(f)}) {
        EXPECT_EQ(box->currentIndex(), -1) << "selectors blank until a read";
    }
    EXPECT_EQ(ProductNameValue(f)->text(), QStringLiteral("....."));
    EXPECT_EQ(ConnectionStatus(f)->text(), QString());
    EXPECT_EQ(kCrc8Table[1], 0x27u);
    EXPECT_EQ(rig.state.memory.deviceSignature, (std::array<std::uint8_t, 8>{'H', 'X', '6', '2', 'C', '9', 'W', 'P'}));
    // Both flags are still down because no poll cycle has run; the timer is only started. That is
    // also why the selectors above are blank.
    EXPECT_FALSE(rig.form->pollFlags().idle);
    EXPECT_FALSE(rig.form->pollFlags().attachReadDone);
}

TEST_F(MainWindowTest, HintsShowAfterAHundredMilliseconds)
{
    // The delay belongs to the application's style and not to a window, so the test needs no
    // rig.make().
    InstallHintTiming();  // what the program entry does
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 100);
}

TEST_F(MainWindowTest, StartUpWithoutAnyPort)
{
    MainWindow& f = rig.make();
    EXPECT_FALSE(ProgramButton(f)->isEnabled());
    EXPECT_FALSE(ReadButton(f)->isEnabled());
    // Polling goes on without a port, since a later cycle is what enables PROG once a port is
    // found. A missing port at start-up raises no box.
    EXPECT_TRUE(PollTimer(f)->isActive());
    EXPECT_THAT(rig.host.warnings, IsEmpty());
}

TEST_F(MainWindowTest, ControlsCarryTheirItemsAndHints)
{
    MainWindow& f = rig.make();
    EXPECT_EQ(f.size(), QSize(392, 318));
    // This is an assertion that ends the test, since the item texts read below mean something only
    // if the list has its full length.
    ASSERT_EQ(ResolutionSelector(f)->count(), 21);
    EXPECT_EQ(ResolutionSelector(f)->itemText(0), QStringLiteral("11B (2048)"));
    EXPECT_EQ(ResolutionSelector(f)->itemText(20), QStringLiteral("03B (8)"));
    ASSERT_EQ(EdgeSeparationSelector(f)->count(), 5);
    EXPECT_EQ(EdgeSeparationSelector(f)->itemText(0), QString::fromUtf8("0.12 \u00B5s (8.3 MHz)"));
    EXPECT_EQ(DirectionSelector(f)->itemText(0), QStringLiteral("Positive (default)"));
    EXPECT_EQ(DirectionSelector(f)->itemText(1), QStringLiteral("Negative"));
    EXPECT_EQ(ProgramButton(f)->text(), QStringLiteral("PROG"));
    EXPECT_EQ(ReadButton(f)->text(), QStringLiteral("READ"));
    EXPECT_EQ(ProgramButton(f)->toolTip(), QStringLiteral("Programming the VK47"));
    EXPECT_EQ(ReadButton(f)->toolTip(), QStringLiteral("Read the settings from the VK47"));
    EXPECT_EQ(PortButton(f)->toolTip(), QStringLiteral("Select port for programming device"));
    EXPECT_EQ(ResolutionSelector(f)->toolTip(), QStringLiteral("Selects the interpolation factor"));
    EXPECT_EQ(EdgeSeparationSelector(f)->toolTip(), QStringLiteral("Selects the edge separation time"));
    EXPECT_EQ(DirectionSelector(f)->toolTip(), QStringLiteral("Selects the direction of VK47"));
    EXPECT_EQ(Logo(f)->toolTip(), MainWindow::makerAddress());
    EXPECT_EQ(ProgramButton(f)->toolTipDuration(), 4000);
    // focusPolicy is a set of flags, so the test masks out the Tab bit; the button may still take
    // the focus in another way.
    EXPECT_FALSE(PortButton(f)->focusPolicy() & Qt::TabFocus);
    // More rows than the 21 items, so the whole list can open without scrolling.
    EXPECT_EQ(ResolutionSelector(f)->maxVisibleItems(), 32);
    // The header: logo strip, bar and line across the full width.
    EXPECT_EQ(Header(f)->geometry(), QRect(0, 0, 392, 26));
    // The strips must meet without a gap: the header ends at 26, the bar covers 26 to 33, and the
    // line starts at 34.
    EXPECT_EQ(AccentBar(f)->geometry(), QRect(0, 26, 392, 8));
    EXPECT_EQ(AccentLine(f)->geometry(), QRect(0, 34, 392, 2));
    // QRect::right() is the last column inside the rectangle, x + width - 1. A margin of 7 in a
    // width of 392 therefore gives 384.
    EXPECT_EQ(Logo(f)->geometry().right(), 392 - 7 - 1);
}

TEST_F(MainWindowTest, ReadKeyShowsTheEncodersSettings)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    rig.showActive();
    // Raised by hand as if a poll cycle had ended. A command waits for that, and without the flag
    // the wait would run its full 5000 ms of virtual time.
    rig.form->pollFlags().idle = true;
    // The key goes to whichever widget has the focus, as a real one would, so the window must have
    // been made active first.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_R);
    EXPECT_EQ(ResolutionSelector(f)->currentIndex(), 3);   // "10B (1024)"
    EXPECT_EQ(EdgeSeparationSelector(f)->currentIndex(), 2);  // "1 µs (1 MHz)"
    EXPECT_EQ(DirectionSelector(f)->currentIndex(), 0);
    EXPECT_TRUE(ReadButton(f)->isEnabled());
    EXPECT_TRUE(PollTimer(f)->isActive());
    // One read of the memory takes four frames of 32 bytes, 128 in all, and READ does it twice to
    // compare: 2 x 4 = 8.
    EXPECT_EQ(readFrames(32), 8) << "two reads that agree";
}

TEST_F(MainWindowTest, ShortcutsIgnoreModifiersAndButtonStateAndEndAtTheWindow)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    rig.showActive();
    rig.form->pollFlags().idle = true;
    DirectionSelector(f)->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), DirectionSelector(f));
    QList<int> reachedCombo;
    // Records the letter keys that reach the selector. It returns false so that each event still
    // goes on to the selector, and it casts to QKeyEvent only after the type is known to be a key
    // press.
    struct Counter : QObject {
        QList<int>* keys;
        explicit Counter(QList<int>* k) : keys(k) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            const int key = e->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(e)->key() : 0;
            // Codes of keys such as Shift lie far above Key_Z, and other event types give 0, so
            // both fall outside the range.
            if (key >= Qt::Key_A && key <= Qt::Key_Z) *keys << key;  // not the modifiers
            return false;
        }
    } counter(&reachedCombo);
    DirectionSelector(f)->installEventFilter(&counter);

    // The shortcut must not depend on the button: with READ disabled, R still starts the command.
    ReadButton(f)->setEnabled(false);
    QTest::keyClick(DirectionSelector(f), Qt::Key_R, Qt::ShiftModifier);
    QTest::keyClick(DirectionSelector(f), Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(DirectionSelector(f), Qt::Key_R, Qt::AltModifier);
    // 3 commands x 2 reads x 4 frames = 24. A lower number would mean that one of the modifiers
    // had stopped the shortcut.
    EXPECT_EQ(readFrames(32), 24) << "three READs of two reads each";
    QTest::keyClick(DirectionSelector(f), Qt::Key_X);
    // X is no shortcut, so the total stays at 24 while the key itself reaches the selector.
    EXPECT_EQ(readFrames(32), 24);
    EXPECT_EQ(reachedCombo, QList<int>{Qt::Key_X}) << "R ends at the window; other keys go on";
}

// Type-ahead in a focused selector would pick the item that starts with the
// key, encode it and show it: after P the window would show Positive while
// the encoder holds Negative.
TEST_F(MainWindowTest, PAndRDoNotReachAFocusedSelector)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    rig.showActive();
    rig.form->pollFlags().idle = true;
    // Fills the block in memory from the encoder first, so that the later PROG changes the
    // direction alone.
    f.readEncoder();
    pick(DirectionSelector(f), 1);  // Negative, chosen with the mouse: the selector has the focus
    DirectionSelector(f)->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), DirectionSelector(f));

    QTest::keyClick(DirectionSelector(f), Qt::Key_P);
    EXPECT_EQ(writeFrames(), 16) << "P programmed";
    // Bit 0x20 of byte 2 is the direction: set for Negative, clear for Positive.
    EXPECT_EQ(device.eeprom[2] & 0x20, 0x20) << "Negative in the encoder";
    EXPECT_EQ(DirectionSelector(f)->currentIndex(), 1) << "and on the screen";
    // The block in memory is checked as well as the encoder, because a key that slipped through
    // after the write would spoil only the next PROG.
    EXPECT_EQ(rig.state.memory.configBlock[2] & 0x20, 0x20) << "and in the next PROG's block";

    QTest::keyClick(DirectionSelector(f), Qt::Key_R);
    // The READ takes its value from the encoder, so index 1 here confirms once more that Negative
    // was stored.
    EXPECT_EQ(DirectionSelector(f)->currentIndex(), 1);
    EXPECT_THAT(rig.host.warnings, IsEmpty());
}

TEST_F(MainWindowTest, ShortcutsWorkWhileASelectorsListIsOpen)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    rig.showActive();
    rig.form->pollFlags().idle = true;
    ResolutionSelector(f)->showPopup();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    // Depending on the popup, the list inside it or the popup itself holds the focus; the key is
    // sent to the one that would receive it.
    QWidget* receiver = popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
    QTest::keyClick(receiver, Qt::Key_R);
    EXPECT_EQ(readFrames(32), 8) << "READ ran";
    // The list has to be closed before the dialog is tried, since Qt gives an open popup the keys
    // ahead of other widgets.
    ResolutionSelector(f)->hidePopup();

    // Keys typed into a dialog of the window are the dialog's own.
    PortSelectionDialog& dialog = rig.portDialog();
    dialog.setItems({"COM1"}, "COM1");
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QCoreApplication::processEvents();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // Makes sure that the next key really lands in the dialog; otherwise an unchanged frame count
    // would prove nothing.
    ASSERT_EQ(QApplication::focusWidget()->window(), &dialog);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_R);
    // Still the 8 frames of the READ above, so R in the dialog started no second one.
    EXPECT_EQ(readFrames(32), 8);
    dialog.hide();
}

TEST_F(MainWindowTest, ProgKeyWithNoPortReportsNoDeviceAfterTheFullWait)
{
    MainWindow& f = rig.make();
    rig.showActive();
    ASSERT_FALSE(ProgramButton(f)->isEnabled());
    const std::uint64_t t0 = rig.clock.nowUs();
    // PROG is disabled here, yet P runs the command all the same, and the user is told why nothing
    // was programmed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P);
    EXPECT_THAT(rig.host.warnings, ElementsAre(W{"No programming device", "ERROR"}));
    EXPECT_FALSE(ProgramButton(f)->isEnabled());
    EXPECT_TRUE(PollTimer(f)->isActive());
    // No poll cycle has ended yet: the wait for it runs its whole 5000 ms.
    EXPECT_GT(rig.clock.nowUs() - t0, ms(5000));
    // The upper bound allows 2 ms beyond the wait, so a second wait or a retry after it would fail
    // the test.
    EXPECT_LE(rig.clock.nowUs() - t0, ms(5002));
}

TEST_F(MainWindowTest, ReadWithNoPortReportsItAndEnablesRead)
{
    MainWindow& f = rig.make();
    rig.form->pollFlags().idle = true;
    f.readEncoder();
    EXPECT_THAT(rig.host.warnings, ElementsAre(W{"COM port not valid", "ERROR"}));
    // Start-up without a port leaves READ disabled, but a READ that has run enables it even when
    // it failed, so the user can try again.
    EXPECT_TRUE(ReadButton(f)->isEnabled());
}

TEST_F(MainWindowTest, SelectorsEditOnlyTheirOwnBits)
{
    MainWindow& f = rig.make();
    auto& block = rig.state.memory.configBlock;
    // With every bit set, each bit that a selector clears shows up, and so does a neighbour
    // cleared by mistake.
    block.fill(0xFF);
    pick(DirectionSelector(f), 0);
    // 0xFF without bit 0x20 is 0xDF; the other seven bits of the byte stay.
    EXPECT_EQ(block[2], 0xDF);
    pick(DirectionSelector(f), 1);
    EXPECT_EQ(block[2], 0xFF);
    pick(ResolutionSelector(f), 13);  // "07B (128)", code 9
    // The resolution code sits in the low five bits: 0xE0 is kept and code 9 put in, which gives
    // 0xE9. The code is not the item's index, which is 13 here.
    EXPECT_EQ(block[0], 0xE9);
    pick(EdgeSeparationSelector(f), 1);  // "0.5 µs (2 MHz)"
    EXPECT_EQ(block[4], 0x04);
    // The edge separation spreads over two bytes: byte 4 becomes 0x04, and byte 5 comes out as
    // 0x80 with its top bit still set.
    EXPECT_EQ(block[5], 0x80);
    // Byte 15 holds the block's CRC. It is still 0xFF after the choices, so a choice alone does
    // not seal the block.
    for (std::size_t i : {1u, 3u, 6u, 7u, 14u, 15u}) {
        EXPECT_EQ(block[i], 0xFF) << "byte " << i;
    }
}

TEST_F(MainWindowTest, ShowConfigurationLeavesBlankWhatHasNoItem)
{
    MainWindow& f = rig.make();
    // Code 14 in the low five bits has no item in the resolution list, and neither has 0x05 in
    // byte 4 for the edge separation, so both must show as index -1.
    rig.state.memory.configBlock[0] = 0x0E;
    rig.state.memory.configBlock[4] = 0x05;
    rig.state.memory.configBlock[2] = 0x20;
    f.showConfiguration();
    EXPECT_EQ(ResolutionSelector(f)->currentIndex(), -1);
    EXPECT_EQ(EdgeSeparationSelector(f)->currentIndex(), -1);
    EXPECT_EQ(DirectionSelector(f)->currentIndex(), 1);
    // Setting a selector from the block must not encode back into it, or a code without an item
    // would be lost just by being shown.
    EXPECT_EQ(rig.state.memory.configBlock[0], 0x0E) << "showing changes nothing";
}

TEST_F(MainWindowTest, ProgThenReadShowsWhatWasWritten)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    rig.form->pollFlags().idle = true;
    // The picks below edit the block in memory, so it must first hold what the encoder has.
    f.readEncoder();
    pick(ResolutionSelector(f), 0);
    pick(EdgeSeparationSelector(f), 4);
    pick(DirectionSelector(f), 1);
    f.program();
    EXPECT_THAT(rig.host.warnings, IsEmpty());
    EXPECT_EQ(writeFrames(), 16);
    // Item 0, "11B (2048)", is stored as code 5; only the low five bits are compared, as the rest
    // of the byte is not the resolution's.
    EXPECT_EQ(device.eeprom[0] & 0x1F, 5);
    EXPECT_EQ(device.eeprom[4], 0x28);
    EXPECT_EQ(device.eeprom[2] & 0x20, 0x20);
    EXPECT_TRUE(ProgramButton(f)->isEnabled());
    EXPECT_TRUE(ReadButton(f)->isEnabled());
    EXPECT_TRUE(PollTimer(f)->isActive());
    EXPECT_EQ(ResolutionSelector(f)->currentIndex(), 0);
    EXPECT_EQ(EdgeSeparationSelector(f)->currentIndex(), 4);
    EXPECT_EQ(DirectionSelector(f)->currentIndex(), 1);

    // A choice made and then READ: the encoder's settings come back.
    pick(ResolutionSelector(f), 7);
    f.readEncoder();
    EXPECT_EQ(ResolutionSelector(f)->currentIndex(), 0);
}

TEST_F(MainWindowTest, ABlankSelectorLeavesTheEncodersOwnBits)
{
    // A resolution code without an item: its selector shows nothing.
    device.eeprom[0] = static_cast<std::uint8_t>((device.eeprom[0] & ~0x1F) | 0x1F);
    ConfigBlockBytes block{};
    std::copy_n(device.eeprom.begin(), block.size(), block.begin());
    // The changed block needs a fresh CRC in byte 15, or the READ below would raise a box and the
    // check for no warnings would fail.
    device.eeprom[15] = SealConfigBlock(block);
    rig.ports.add("COM1", &device);
    // Taken after the sealing and before the window exists, so it is exactly what the encoder held
    // when it was first read.
    const auto original = device.eeprom;
    MainWindow& f = rig.make();
    rig.form->pollFlags().idle = true;
    f.readEncoder();
    ASSERT_EQ(ResolutionSelector(f)->currentIndex(), -1);

    // Only the direction chosen: the other two stay as the encoder has them.
    pick(DirectionSelector(f), 1);
    f.program();
    EXPECT_THAT(rig.host.warnings, IsEmpty());
    EXPECT_EQ(writeFrames(), 16);
    EXPECT_EQ(device.eeprom[0], original[0]) << "the code without an item, kept";
    EXPECT_EQ(device.eeprom[2], original[2] | 0x20);
    EXPECT_EQ(device.eeprom[4], original[4]);
    // Byte 15 is not compared: the new direction bit gives the block another CRC.
    EXPECT_EQ(device.eeprom[5], original[5]);
}

TEST_F(MainWindowTest, ABlockThatFailsItsCrcIsReportedOncePerRead)
{
    // One flipped bit in the CRC byte spoils the check while the settings themselves stay good.
    device.eeprom[15] ^= 0x01;
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    const W crc{kMsgConfigurationCrc, "CONFIGURATION"};

    f.pollDevice();  // the first read after the attach
    EXPECT_THAT(rig.host.warnings, ElementsAre(crc));
    EXPECT_EQ(ResolutionSelector(f)->currentIndex(), 3) << "the settings are shown all the same";
    f.pollDevice();
    EXPECT_THAT(rig.host.warnings, ElementsAre(crc)) << "later cycles read nothing";

    f.readEncoder();
    // A READ asked for by the user reports again, but once only, although it reads the memory
    // twice.
    EXPECT_THAT(rig.host.warnings, ElementsAre(crc, crc));

    // PROG's own reads say nothing, and what it writes is sealed.
    f.program();
    EXPECT_THAT(rig.host.warnings, ElementsAre(crc, crc));
    f.readEncoder();
    // No third box: PROG has replaced the bad CRC, so this READ finds a block that passes.
    EXPECT_THAT(rig.host.warnings, ElementsAre(crc, crc));
}

// The CRC is a VK47 block's: a memory that is not a VK47's says nothing.
TEST_F(MainWindowTest, OnlyAVk47BlockIsJudgedByItsCrc)
{
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> setUp;
    } cases[] = {
        {"no encoder: every byte reads 0xFF", [](sim::DeviceModel& m) { m.encoderAttached = false; }},
        {"an erased encoder", [](sim::DeviceModel& m) { m.eeprom.fill(0xFF); }},
        {"another product whose block fails",
         [](sim::DeviceModel& m) {
             m.eeprom[73] = 'X';
             m.eeprom[15] ^= 0x01;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own rig and device, so that poll flags and boxes of one case cannot
        // carry over into the next.
        UiRig fresh;
        sim::DeviceModel dev;
        dev.eeprom = sim::DeviceModel::defaultImage();
        c.setUp(dev);
        fresh.ports.add("COM1", &dev);
        MainWindow& f = fresh.make();
        // A READ before the attach read, the poll that does the attach read, and a READ after it:
        // none of the three may raise the box.
        f.readEncoder();
        f.pollDevice();
        f.readEncoder();
        EXPECT_THAT(fresh.host.warnings, IsEmpty());
    }
}

TEST_F(MainWindowTest, ProgFailuresLeaveProgDisabledUntilAPollFindsThePort)
{
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> fault;
        // True only for the failed verification: there the device answered throughout, so the port
        // remains good and PROG stays usable.
        bool progEnabled;
    } cases[] = {
        {"write refused", [](sim::DeviceModel& m) { m.refusePageAt = 0; }, false},
        {"no acknowledgement",
         [](sim::DeviceModel& m) {
             // The hook returns true for write frames and emits nothing, so pages go unanswered
             // while reads work as before.
             m.frameHook = [](const Bytes& fr, std::vector<sim::Emission>&) { return fr[1] == kWriteCommand; };
         },
         false},
        {"read fails", [](sim::DeviceModel& m) { m.silent = true; }, false},
        {"verification fails", [](sim::DeviceModel& m) { m.weakCells = {2}; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRig<UiRig> window;
        window.attach("COM1");
        UiRig& r = window.rig;
        sim::DeviceModel& dev = window.device;
        MainWindow& f = r.make();
        r.form->pollFlags().idle = true;
        f.readEncoder();
        pick(DirectionSelector(f), 1);
        // The fault is set only now, after the READ, so that it strikes PROG and not the
        // preparation.
        c.fault(dev);
        f.program();
        EXPECT_EQ(ProgramButton(f)->isEnabled(), c.progEnabled);
        EXPECT_TRUE(PollTimer(f)->isActive());
        EXPECT_FALSE(r.host.warnings.empty());
        // Assigning a new model clears the fault and the hooks in place, and the object's address
        // stays the same. The memory image has to be loaded again afterwards.
        dev = sim::DeviceModel{};
        dev.eeprom = sim::DeviceModel::defaultImage();
        f.pollDevice();
        EXPECT_TRUE(ProgramButton(f)->isEnabled()) << "the next poll cycle enables it again";
    }
}

// The boxes of each way PROG can end, and what the encoder holds after it.
TEST_F(MainWindowTest, ProgSaysWhatItLeftBehind)
{
    // The text PROG adds to its message when pages may already have been stored, so the user knows
    // the encoder is no longer as it was.
    const std::string partly = std::string("\n") + kMsgPartlyWritten;
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> fault;
        std::vector<W> boxes;
        bool untouched;  // the encoder keeps its memory
        bool yes = false;  // the answer to a question
    } cases[] = {
        // Both reads give 0xFF: not the encoder shown, so nothing is asked
        // and nothing written.
        {"the encoder away during both reads, back before the first page",
         [](sim::DeviceModel& m) { m.awayReads = 8; },
         {W{kMsgEncoderNotShown, "ERROR"}},
         true,
         true},
        {"the reads fail",
         [](sim::DeviceModel& m) { m.silent = true; },
         {W{kMsgFalseCommunication, "ERROR"}, W{kMsgReadError, "ERROR"}},
         true},
        {"page 0 stored, its acknowledgement lost",
         [](sim::DeviceModel& m) { m.lostAcks = 1; },
         {W{kMsgNotResponding + partly, "ERROR"}},
         false},
        {"page 0 refused", [](sim::DeviceModel& m) { m.refusePageAt = 0; }, {W{kMsgWriteUnsuccessful, "ERROR"}}, true},
        {"page 2 refused",
         [](sim::DeviceModel& m) { m.refusePageAt = 16; },
         {W{kMsgWriteUnsuccessful + partly, "ERROR"}},
         false},
        {"the read-back fails",
         [](sim::DeviceModel& m) {
             // Silences the device right after the sixteenth page. All writes succeed, and only
             // the read-back that follows them fails.
             m.onEepromWritten = [&m] {
                 if (m.pageWrites == 16) m.silent = true;
             };
         },
         {W{kMsgFalseCommunication, "ERROR"}, W{kMsgVerificationError, "ERROR"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRig<UiRig> window;
        window.attach("COM1");
        UiRig& r = window.rig;
        sim::DeviceModel& dev = window.device;
        MainWindow& f = r.make();
        r.form->pollFlags().idle = true;
        f.readEncoder();
        // Changes byte 2, which lies in page 0. Storing that first page is therefore enough to
        // make the memory differ from the copy taken below.
        pick(DirectionSelector(f), 1);
        const auto before = dev.eeprom;
        c.fault(dev);
        r.host.answer = c.yes;
        f.program();
        // The whole list is compared, so the order of the boxes counts and an extra one fails the
        // case.
        EXPECT_EQ(r.host.warnings, c.boxes);
        EXPECT_EQ(dev.eeprom == before, c.untouched);
    }
}

TEST_F(MainWindowTest, CommandsPutTheTimerBackAsTheyFoundIt)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    rig.form->pollFlags().idle = true;
    // Both states are tried, because a command that simply started the timer at its end would pass
    // with the timer on and fail with it off.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        on ? PollTimer(f)->start() : PollTimer(f)->stop();
        f.readEncoder();
        EXPECT_EQ(PollTimer(f)->isActive(), on);
        f.program();
        EXPECT_EQ(PollTimer(f)->isActive(), on);
        bool dialogShown = false;
        // Arranged ahead of choosePort, because that call opens the dialog itself. The pointer
        // comparison makes sure that it was the port dialog and no other box.
        auto pending = WhenModal([&](QWidget* dialog) {
            dialogShown = dialog == &rig.portDialog();
            CancelButton(rig.portDialog())->click();
        });
        f.choosePort();  // one answering port: the dialog opens
        EXPECT_TRUE(dialogShown);
        EXPECT_EQ(PollTimer(f)->isActive(), on);
    }
}

TEST_F(MainWindowTest, ACommandStartedInsideAnotherRunsToItsEndFirst)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    rig.form->pollFlags().idle = true;
    f.readEncoder();
    rig.form->pollFlags().idle = false;  // as if no cycle had ended yet: waits run their full time
    bool nestedRan = false;
    // Falls 100 ms into READ's wait, before READ has sent a frame, so the outer command is under
    // way but the line is still free.
    rig.host.postAt(rig.clock.nowUs() + ms(100), [&] {
        f.program();  // P while READ waits
        nestedRan = true;
        EXPECT_FALSE(PollTimer(f)->isActive()) << "the nested command found the timer off and left it off";
    });
    const std::size_t before = com1().log.writes.size();
    f.readEncoder();
    EXPECT_TRUE(nestedRan);
    EXPECT_TRUE(PollTimer(f)->isActive());
    // PROG's frames (twice four reads, the two reads of its check, sixteen
    // pages, four reads back) come before READ's twice four.
    const auto& w = com1().log.writes;
    // PROG sends 8 + 2 + 16 + 4 = 30 frames and READ 8 more, 38 in all. Frames mixed between the
    // two would upset the positions checked next.
    ASSERT_EQ(w.size() - before, 38u);
    // Ten read frames come first, at offsets 0 to 9, so offset 10 is the first page write.
    EXPECT_EQ(w[before + 10][1], kWriteCommand);
    // The last frame is READ's fourth: 32 bytes from address 96, which ends at 128.
    EXPECT_EQ(w.back(), (Bytes{0x55, 0xA1, 96, 32}));
}

// The opaque grey strokes of a button's glyph, without the orange accent.
std::vector<QColor> GlyphStrokes(const QPushButton* b)
{
    // ARGB32 stores colours that are not multiplied by their alpha, so a stroke's colour can be
    // compared directly.
    const QImage img = b->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    std::vector<QColor> out;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // The alpha limit drops the soft edges of the drawing, and the saturation limit drops
            // the coloured accent; a pure grey has saturation 0.
            if (c.alpha() > 200 && c.hsvSaturation() < 40) out.push_back(c);
        }
    }
    return out;
}

TEST_F(MainWindowTest, GlyphsStayVisibleOnADarkPaletteAndAsDesignedOnALightOne)
{
    MainWindow& f = rig.make();
    rig.showActive();
    const QPalette light = f.palette();
    // The first half holds only on a light palette, so the test stops here if the platform starts
    // with a dark one.
    ASSERT_GT(light.color(QPalette::Button).lightness(), 128);
    const QColor designedInk(60, 60, 60);
    for (const QPushButton* b : {ProgramButton(f), ReadButton(f), PortButton(f)}) {
        const auto strokes = GlyphStrokes(b);
        ASSERT_THAT(strokes, Not(IsEmpty()));
        EXPECT_NE(std::find(strokes.begin(), strokes.end(), designedInk), strokes.end()) << "as designed";
    }

    QPalette dark(QColor(53, 53, 53));
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    f.setPalette(dark);
    // Lets the events caused by the new palette arrive before the icons are read.
    QCoreApplication::processEvents();
    Screenshot(f, "main-window-dark.png");
    const int background = dark.color(QPalette::Button).lightness();
    for (const QPushButton* b : {ProgramButton(f), ReadButton(f), PortButton(f)}) {
        const auto strokes = GlyphStrokes(b);
        ASSERT_THAT(strokes, Not(IsEmpty()));
        int contrast = 0;
        for (const QColor& c : strokes) contrast = std::max(contrast, std::abs(c.lightness() - background));
        // The button's lightness is 53, so some stroke must reach at least 173. The designed ink
        // of 60 would differ by only 7 and be all but invisible.
        EXPECT_GE(contrast, 120) << b->text().toStdString() << ": the strokes stand out from the button";
    }

    f.setPalette(light);
    QCoreApplication::processEvents();
    const auto strokes = GlyphStrokes(ProgramButton(f));
    // Going back to the light palette must restore the exact ink, so the glyphs follow each change
    // and not just the first.
    EXPECT_NE(std::find(strokes.begin(), strokes.end(), designedInk), strokes.end()) << "back as designed";
}

TEST_F(MainWindowTest, DestroyingTheWindowClosesThePort)
{
    rig.ports.add("COM1", &device);
    rig.make();
    ASSERT_TRUE(com1().open);
    // The rig's state outlives the window, which is why the port name can still be read after the
    // window is gone.
    rig.form.reset();
    EXPECT_FALSE(com1().open);
    EXPECT_EQ(rig.state.port.portName, "COM1") << "the name stays";
}

}  // namespace

namespace {

// Stands in for the desktop's browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Qt calls the handler by its name, "open", so it must be a slot of a class with Q_OBJECT.
    // That macro is also why the .moc file is included at the end.
    void open(const QUrl& url) { opened << url; }
};

TEST_F(MainWindowTest, AClickOnTheLogoOpensTheMakersAddressOnce)
{
    MainWindow& f = rig.make();
    const QString address = QStringLiteral("https://maker.example.org/encoders");
    f.setMakerAddress(address);
    UrlRecorder recorder;
    // While a handler is set for the scheme, QDesktopServices passes the address to it and starts
    // no browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QTest::mouseClick(Logo(f), Qt::LeftButton);
    // Removed before the recorder goes out of scope, since Qt would otherwise keep a handler that
    // no longer exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(address)});
    EXPECT_EQ(Logo(f)->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(Logo(f)->toolTip(), address);
}

// An owner without a web site: the logo is a picture only, promising nothing.
TEST_F(MainWindowTest, WithoutAnAddressTheLogoIsNoLink)
{
    MainWindow& f = rig.make();
    f.setMakerAddress(QStringLiteral("https://maker.example.org/"));
    // An address is set first and then cleared, so the test shows that clearing takes back the
    // cursor, the hint and the click, not merely that they start out absent.
    f.setMakerAddress(QString());
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    // Both web schemes are caught, so an address opened under either one would be recorded and
    // fail the test.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    QTest::mouseClick(Logo(f), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    EXPECT_TRUE(recorder.opened.isEmpty());
    EXPECT_EQ(Logo(f)->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(Logo(f)->toolTip().isEmpty());
}

}  // namespace

#include "MainWindowTest.moc"
