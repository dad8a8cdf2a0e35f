// The poll cycle driven tick by tick on a virtual line and clock.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QtUi.h"
#include "RigFixture.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"
#include "platform/QtDates.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using W = VirtualHost::Warning;

namespace {

// Checks what one call of pollDevice does to the port, the encoder memory, the value labels, the
// selectors and the timer interval. A test adds virtual ports to the rig, usually with the
// fixture's device behind one of them, builds the window with rig.make() and then calls pollDevice
// by hand, once per cycle. Between calls it changes the device or the port, so the order of
// changes and calls is the scenario itself. Results are read from the window, from rig.state and
// from the frames logged by the virtual port, which the helpers below count.
class PollCycleTest : public RigFixture<UiRig> {
protected:
    VirtualPort& com1() { return rig.ports.port("COM1"); }
    // Counts the frames that ask for 32 bytes from address 0. The log is never reset, so the
    // number grows over a test: a good read of an encoder adds 2, because two reads have to agree,
    // and one that gets no answer adds 1.
    int wholeReads()
    {
        int n = 0;
        for (const auto& f : com1().log.writes) n += (f == Bytes{0x55, 0xA1, 0, 32});
        return n;
    }
    // Counts the high and low pulse frames written to COM1 since the test began. Connecting to a
    // port writes 4 of them.
    int pulses()
    {
        int n = 0;
        for (const auto& f : com1().log.writes) n += (f == kPulseFrameHigh || f == kPulseFrameLow);
        return n;
    }
    // Gives the texts in a fixed order: name, version, serial number, manufacture date, last
    // change. Without an encoder the first three hold five dots and the two dates six, so the
    // expected lists depend on this order.
    QStringList labels()
    {
        MainWindow& f = *rig.form;
        return {ProductNameValue(f)->text(), ProductVersionValue(f)->text(), SerialNumberValue(f)->text(), ManufactureDateValue(f)->text(), LastChangedValue(f)->text()};
    }
    // The whole text; what the panel shows of it depends on its width.
    QString status() { return ConnectionStatus(*rig.form)->fullText(); }
    // Compares the five identification fields with value-initialised ones, that is, all zero
    // bytes. The tag format and the checksum are left out on purpose, since they survive the
    // clearing.
    bool identificationCleared()
    {
        const MemoryImage& m = rig.state.memory;
        return m.productName == decltype(m.productName){} && m.serialNumber == decltype(m.serialNumber){} &&
               m.productVersion == decltype(m.productVersion){} && m.manufactureDate == decltype(m.manufactureDate){} &&
               m.lastChanged == decltype(m.lastChanged){};
    }
};

TEST_F(PollCycleTest, WithoutADeviceTheCycleSearchesEveryThreeSeconds)
{
    MainWindow& f = rig.make();
    f.pollDevice();
    EXPECT_EQ(PollTimer(f)->interval(), 3000);
    EXPECT_TRUE(PollTimer(f)->isActive());
    EXPECT_FALSE(ProgramButton(f)->isEnabled());
    EXPECT_FALSE(ReadButton(f)->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("No programming device connected"));
    EXPECT_EQ(labels(), (QStringList{".....", ".....", ".....", "......", "......"}));
    EXPECT_TRUE(rig.form->pollFlags().idle);
}

TEST_F(PollCycleTest, APortThatDidNotOpenIsNamedWithItsReasonInTheStatusBar)
{
    rig.ports.add("COM1", &device).permissionDenied = true;
    rig.ports.add("COM2").inUseByOther = true;  // held by another program
    // COM3 must not turn up in the status text: it opened, so there is no reason to report. Ports
    // that share a reason are grouped behind it, which is why COM4 stands next to COM1 and ahead
    // of COM2.
    rig.ports.add("COM3");                      // opens, nothing answers
    rig.ports.add("COM4").permissionDenied = true;
    MainWindow& f = rig.make();
    f.pollDevice();
    EXPECT_EQ(status(), QStringLiteral("No programming device connected "
                                       "(COM1, COM4: permission denied; COM2: in use or locked)"));

    com1().permissionDenied = false;  // the user joined the group
    rig.ports.port("COM4").permissionDenied = false;
    f.pollDevice();
    EXPECT_EQ(status(), QStringLiteral("Programming device on COM1"));
    // COM1 and COM4 open by now and merely stay silent, so COM2 is the one port left with a
    // reason.
    device.silent = true;  // lost again: the next scan opens every port it lists
    f.pollDevice();
    EXPECT_EQ(status(), QStringLiteral("No programming device connected (COM2: in use or locked)"));
    rig.ports.port("COM2").inUseByOther = false;
    f.pollDevice();
    EXPECT_EQ(status(), QStringLiteral("No programming device connected"));
}

// What the system showed of why a port did not open is in the tooltip, one
// port a line, below the status text, which stays short.
TEST_F(PollCycleTest, TheTooltipSaysWhatTheSystemShowsOfWhyAPortDidNotOpen)
{
    const std::string group = "permission denied: /dev/ttyUSB0 belongs to group dialout; add yourself with "
                              "`sudo usermod -aG dialout $USER` and log in again";
    VirtualPort& refused = rig.ports.add("ttyUSB0", &device);
    refused.permissionDenied = true;
    refused.openDetail = group;
    VirtualPort& held = rig.ports.add("ttyUSB1");
    held.inUseByOther = true;
    held.openDetail = "in use by ModemManager (pid 812)";
    // With openDetail left empty, this port is named in the status text but gets no line of its
    // own in the tooltip.
    rig.ports.add("ttyUSB2").inUseByOther = true;  // nothing more to say
    MainWindow& f = rig.make();
    f.pollDevice();
    const QString text = QStringLiteral("No programming device connected "
                                        "(ttyUSB0: permission denied; ttyUSB1, ttyUSB2: in use or locked)");
    EXPECT_EQ(status(), text);
    EXPECT_EQ(ConnectionStatus(f)->toolTip(), text + QStringLiteral("\nttyUSB0: ") + QString::fromStdString(group) +
                                                  QStringLiteral("\nttyUSB1: in use by ModemManager (pid 812)"));

    // Mended: the tooltip is the text again.
    refused.permissionDenied = false;
    f.pollDevice();
    EXPECT_EQ(ConnectionStatus(f)->toolTip(), QStringLiteral("Programming device on ttyUSB0"));
}

// The window has a fixed width: a long port path is shortened in the middle,
// where by-id names differ least, and the tooltip holds the whole text.
TEST_F(PollCycleTest, TheStatusBarShowsWhatFitsAndItsTooltipTheWholeText)
{
    const std::string longName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    rig.ports.add(longName, &device);
    MainWindow& f = rig.make();
    rig.showActive();
    f.pollDevice();
    StatusLabel* panel = ConnectionStatus(f);
    const QString full = QStringLiteral("Programming device on ") + QString::fromStdString(longName);
    // Measures the text as shown, not the full text, against the width inside the label's margins.
    // It is a lambda because the text changes with later polls and has to be measured again.
    const auto fits = [panel] {
        return panel->fontMetrics().horizontalAdvance(panel->text()) <= panel->contentsRect().width();
    };
    EXPECT_EQ(panel->fullText(), full);
    EXPECT_EQ(panel->toolTip(), full);
    // How much of the path fits depends on the platform's font: its start
    // and its end show, shortened in the middle.
    EXPECT_NE(panel->text(), full);
    // The slash proves that the shortening begins inside the path and leaves the words before it
    // whole.
    EXPECT_TRUE(panel->text().startsWith(QStringLiteral("Programming device on /"))) << panel->text().toStdString();
    EXPECT_TRUE(panel->text().endsWith(QStringLiteral("0"))) << panel->text().toStdString();
    EXPECT_TRUE(panel->text().contains(QChar(0x2026)));
    EXPECT_TRUE(fits());

    // Lost, and the path is held by another program now: what fits shows,
    // the whole text is in the tooltip.
    device.silent = true;
    rig.ports.port(longName).inUseByOther = true;
    f.pollDevice();
    const QString reason = QStringLiteral("No programming device connected (") + QString::fromStdString(longName) +
                           QStringLiteral(": in use or locked)");
    EXPECT_EQ(panel->toolTip(), reason);
    EXPECT_TRUE(panel->text().startsWith(QStringLiteral("No programming device"))) << panel->text().toStdString();
    EXPECT_TRUE(panel->text().contains(QChar(0x2026)));
    EXPECT_TRUE(fits());

    // A short name shows whole.
    rig.ports.add("COM1", &device);
    // The same device now sits behind both names. Taking the long one out of the listing leaves
    // COM1 as the port the scan can find.
    rig.ports.port(longName).listed = false;
    device.silent = false;
    f.pollDevice();
    EXPECT_EQ(panel->text(), QStringLiteral("Programming device on COM1"));
    EXPECT_EQ(panel->toolTip(), panel->text());
}

TEST_F(PollCycleTest, ADeviceFoundByARescanIsShownAndPolledEveryHalfSecond)
{
    // The port exists but is not listed while the window is made, so the program starts without a
    // port and the first cycle has to find it.
    rig.ports.add("COM1", &device).listed = false;
    MainWindow& f = rig.make();
    ASSERT_FALSE(rig.state.port.held());
    com1().listed = true;  // plugged in

    f.pollDevice();
    // The interval is chosen from the state at the start of a cycle. This one began with no port
    // and keeps 3000 ms although it found one; the next begins with the port held and changes to
    // 500 ms.
    EXPECT_EQ(PollTimer(f)->interval(), 3000) << "the cycle began without a port";
    EXPECT_EQ(pulses(), 4);
    EXPECT_TRUE(ProgramButton(f)->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("Programming device on COM1"));
    EXPECT_EQ(ProductNameValue(f)->text(), QStringLiteral("VK47"));

    f.pollDevice();
    EXPECT_EQ(PollTimer(f)->interval(), 500);
}

TEST_F(PollCycleTest, AnAttachedEncoderIsReadOnceAndShown)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    ResolutionSelector(f)->setCurrentIndex(9);
    // Qt emits activated for a choice by the user and not for setCurrentIndex, so the test emits
    // it itself to make index 9 count as a user's choice.
    emit ResolutionSelector(f)->activated(9);  // a choice before the encoder was read

    for (int i = 0; i < 3; ++i) f.pollDevice();

    // Three cycles still give two whole reads: the first cycle sets attachReadDone, and the later
    // ones check the product code and the signature without reading the memory again.
    EXPECT_EQ(wholeReads(), 2) << "read once, as two reads that agree";
    EXPECT_TRUE(rig.form->pollFlags().attachReadDone);
    EXPECT_EQ(labels(), (QStringList{"VK47", "1.0", "A00042", FormatDayNumber(45726), FormatDayNumber(46174)}));
    EXPECT_EQ(ResolutionSelector(f)->currentIndex(), 3) << "the encoder's own settings replace the choice";
    EXPECT_EQ(EdgeSeparationSelector(f)->currentIndex(), 2);
    EXPECT_EQ(DirectionSelector(f)->currentIndex(), 0);
    EXPECT_THAT(rig.host.warnings, IsEmpty());
    // Each cycle: one status query, the 4-byte product code and the 8-byte signature.
    int productReads = 0;
    int signatureReads = 0;
    for (const auto& fr : com1().log.writes) {
        productReads += (fr == Bytes{0x55, 0xA1, 73, 4});
        signatureReads += (fr == Bytes{0x55, 0xA1, 120, 8});
    }
    EXPECT_EQ(productReads, 3);
    EXPECT_EQ(signatureReads, 3);
}

TEST_F(PollCycleTest, ValueLabelsShowTheStoredFieldsInTheirTextForms)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    f.pollDevice();
    // The encoder has already been read, so the next cycles do not overwrite this memory. Values
    // put here reach the labels as if they had come from the device.
    MemoryImage& m = rig.state.memory;
    m.productVersion = {1, 12};
    m.serialNumber = {'0', '1', '2', '3', '4', '5'};
    // The four bytes form a day number with the highest byte first: 0x9A18 is 154 * 256 + 24 =
    // 39448.
    m.manufactureDate = {0x00, 0x00, 0x9A, 0x18};
    // Day 0 is a date like others and is formatted, not treated as a missing value.
    m.lastChanged = {0, 0, 0, 0};
    f.pollDevice();
    EXPECT_EQ(ProductVersionValue(f)->text(), QStringLiteral("1.12"));
    EXPECT_EQ(SerialNumberValue(f)->text(), QStringLiteral("012345"));
    EXPECT_EQ(ManufactureDateValue(f)->text(), FormatDayNumber(39448));
    EXPECT_EQ(LastChangedValue(f)->text(), FormatDayNumber(0));

    // A serial number of zero bytes shows as empty text, not as the dots, because an encoder is
    // still attached.
    m.serialNumber = {};
    // This is day 2147483647, too large to be shown as a date, and the label says so.
    m.lastChanged = {0x7F, 0xFF, 0xFF, 0xFF};
    f.pollDevice();
    EXPECT_EQ(SerialNumberValue(f)->text(), QString());
    EXPECT_EQ(LastChangedValue(f)->text(), QStringLiteral("Invalid date"));
}

TEST_F(PollCycleTest, AnotherProductShowsPlaceholders)
{
    // The product code occupies bytes 73 to 76. Changing the first two is enough to make it a
    // different product.
    device.eeprom[73] = 'v';
    device.eeprom[74] = 'k';  // "vk47": the check is case-sensitive
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    // Filled beforehand so that the checks below can tell clearing from memory that was empty all
    // along.
    rig.state.memory.productName = {'X', 'X', 'X', 'X'};
    rig.state.memory.tagFormat = 2;
    rig.state.memory.checksum = 0x5A;
    f.pollDevice();
    EXPECT_EQ(labels(), (QStringList{".....", ".....", ".....", "......", "......"}));
    EXPECT_FALSE(rig.form->pollFlags().attachReadDone);
    EXPECT_TRUE(identificationCleared());
    EXPECT_EQ(rig.state.memory.tagFormat, 2) << "format and checksum stay";
    EXPECT_EQ(rig.state.memory.checksum, 0x5A);
    EXPECT_TRUE(ProgramButton(f)->isEnabled());
    // The product code is checked before the memory is read, so a foreign encoder costs no whole
    // read. The device itself is still usable, and the PROG button stays enabled.
    EXPECT_EQ(wholeReads(), 0);
}

// Every byte of the code counts: a product one letter off is not read as a VK47.
TEST_F(PollCycleTest, ACodeThatDiffersInAnyByteIsAnotherProduct)
{
    for (const char* code : {"VK48", "XK47", "VK 47", "VK47"}) {
        SCOPED_TRACE(code);
        // A new rig for each code starts with an empty frame log and cleared poll flags, so the
        // counts of one code do not run into the next.
        DeviceRig<UiRig> fresh;
        // Four characters are copied, so "VK 47" is stored as "VK 4" and differs from the third
        // byte on.
        std::copy_n(code, 4, fresh.device.eeprom.begin() + 73);
        fresh.attach("COM1");
        MainWindow& f = fresh.rig.make();
        f.pollDevice();
        const bool vk47 = std::string(code) == "VK47";
        int reads = 0;
        for (const auto& frame : fresh.rig.ports.port("COM1").log.writes) reads += frame == ReadFrame(0, 32);
        EXPECT_EQ(reads, vk47 ? 2 : 0);
        EXPECT_EQ(ProductNameValue(f)->text(), vk47 ? QStringLiteral("VK47") : QStringLiteral("....."));
        EXPECT_EQ(fresh.rig.form->pollFlags().attachReadDone, vk47);
    }
}

TEST_F(PollCycleTest, SwappingTheEncoderReadsTheNewOne)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    f.pollDevice();
    device.encoderAttached = false;  // reads give 0xFF: no VK47
    // This cycle has to run while the encoder is away. It sees no VK47 and clears the attach flag,
    // and that is what makes the next cycle read the memory again.
    f.pollDevice();
    EXPECT_EQ(ProductNameValue(f)->text(), QStringLiteral("....."));
    device.encoderAttached = true;
    // Byte 79 holds the first character of the serial number, so A00042 becomes B00042.
    device.eeprom[79] = 'B';
    f.pollDevice();
    // Two reads for the first encoder and two for the second.
    EXPECT_EQ(wholeReads(), 4);
    EXPECT_EQ(SerialNumberValue(f)->text(), QStringLiteral("B00042"));
}

// With the device gone nothing is known of the encoder: no settings, no
// identification, for PROG to write into whatever is attached next.
TEST_F(PollCycleTest, LosingTheDeviceForgetsTheEncoder)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    f.pollDevice();
    ASSERT_EQ(ResolutionSelector(f)->currentIndex(), 3);
    device.silent = true;  // unplugged
    f.pollDevice();
    EXPECT_EQ(PollTimer(f)->interval(), 500) << "the cycle began with the port held";
    EXPECT_FALSE(rig.state.port.held());
    EXPECT_EQ(status(), QStringLiteral("No programming device connected"));
    EXPECT_FALSE(ReadButton(f)->isEnabled());
    EXPECT_EQ(labels(), (QStringList{".....", ".....", ".....", "......", "......"}));
    // Index -1 is a combo box with nothing selected. Leaving the old choice in place would let the
    // settings of the lost encoder reach the next one.
    EXPECT_EQ(ResolutionSelector(f)->currentIndex(), -1);
    EXPECT_EQ(EdgeSeparationSelector(f)->currentIndex(), -1);
    EXPECT_EQ(DirectionSelector(f)->currentIndex(), -1);
    EXPECT_TRUE(identificationCleared());
    EXPECT_FALSE(rig.form->pollFlags().attachReadDone);
    // The port was let go in the cycle before, so this one begins without it and goes back to the
    // slow search.
    f.pollDevice();
    EXPECT_EQ(PollTimer(f)->interval(), 3000);

    device.silent = false;  // plugged in again: found, read again
    f.pollDevice();
    EXPECT_EQ(wholeReads(), 4);
    EXPECT_EQ(status(), QStringLiteral("Programming device on COM1"));
}

TEST_F(PollCycleTest, AnEmptyPortListDuringARescanKeepsTheHeldPort)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    f.pollDevice();
    com1().listed = false;
    // Status 2 sends the cycle into a rescan although a port is held. The listing is empty at that
    // moment, and the scan must not take this as the loss of the device.
    device.status = 2;
    f.pollDevice();
    EXPECT_TRUE(rig.state.port.held());
    EXPECT_EQ(status(), QStringLiteral("Programming device on COM1"));
    EXPECT_TRUE(ProgramButton(f)->isEnabled());
    EXPECT_EQ(wholeReads(), 4) << "the attach flag was cleared, so the memory is read again";
}

TEST_F(PollCycleTest, StatusThreeKeepsAHeldPortWithoutRescan)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    device.status = 3;
    // Taken after make(), which has already opened the port. A rescan would open it again and
    // raise the count.
    const int opens = com1().log.opens;
    f.pollDevice();
    EXPECT_EQ(com1().log.opens, opens);
    EXPECT_TRUE(rig.state.port.held());
    EXPECT_EQ(status(), QStringLiteral("Programming device on COM1"));
}

TEST_F(PollCycleTest, AFailedFirstReadIsNotRepeated)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    // Returning true swallows the frame, so no answer comes. Testing for length 32 lets the 4-byte
    // product code and the 8-byte signature through, and the cycle gets as far as the memory read.
    device.frameHook = [](const Bytes& fr, std::vector<sim::Emission>&) {
        return fr[1] == kReadCommand && fr[3] == 32;  // whole-memory reads go unanswered
    };
    f.pollDevice();
    f.pollDevice();
    // The first of the two reads fails and the second is not tried. The attach flag is set even
    // so; otherwise the warning would come back with each cycle.
    EXPECT_EQ(wholeReads(), 1);
    EXPECT_THAT(rig.host.warnings, ElementsAre(W{"False communication with EEPROM", "ERROR"}));
    EXPECT_TRUE(rig.form->pollFlags().attachReadDone);
    EXPECT_EQ(ResolutionSelector(f)->currentIndex(), -1) << "nothing read, nothing shown";
    EXPECT_EQ(ProductNameValue(f)->text(), QStringLiteral("....."));
}

TEST_F(PollCycleTest, AFailedProductReadShowsPlaceholdersEveryCycle)
{
    rig.ports.add("COM1", &device);
    MainWindow& f = rig.make();
    // Here all reads go unanswered, so the cycle already fails at the product code. No attach flag
    // holds this back, hence one warning per cycle.
    device.frameHook = [](const Bytes& fr, std::vector<sim::Emission>&) { return fr[1] == kReadCommand; };
    f.pollDevice();
    f.pollDevice();
    EXPECT_THAT(rig.host.warnings, ElementsAre(W{"False communication with EEPROM 1", "ERROR"},
                                               W{"False communication with EEPROM 1", "ERROR"}));
    EXPECT_EQ(ProductNameValue(f)->text(), QStringLiteral("....."));
    EXPECT_TRUE(rig.form->pollFlags().idle);
}

TEST_F(PollCycleTest, ACommandStartedDuringTheRescanPulseWaitsTheFullTime)
{
    rig.ports.add("COM1", &device).listed = false;
    MainWindow& f = rig.make();
    // Marks the cycle as idle beforehand, so that the READ command's wait is caused by the running
    // poll and not by the starting state.
    rig.form->pollFlags().idle = true;
    com1().listed = true;
    std::uint64_t waited = 0;
    // READ pressed while the cycle dwells after a pulse frame.
    rig.host.postAt(rig.clock.nowUs() + 20000, [&] {
        const std::uint64_t t0 = rig.clock.nowUs();
        f.readEncoder();
        waited = rig.clock.nowUs() - t0;
    });
    f.pollDevice();
    // The command waits more than 5 s of virtual time, since the cycle it interrupted cannot
    // finish until it returns. The value stays 0 if the callback never ran, so this check covers
    // that too.
    EXPECT_GT(waited, 5000u * 1000);
    EXPECT_TRUE(rig.form->pollFlags().idle);
    EXPECT_TRUE(PollTimer(f)->isActive());
}

}  // namespace
