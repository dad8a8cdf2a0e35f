// A write's record as the device procedures' results give it: the outcome of
// every way a write can end, the encoder's fields from the memory the agreed
// reads gave, the settings named as the window names them, and the record's
// line and JSON forms.

#include <functional>
#include <string>

#include <QJsonDocument>
#include <QTimeZone>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordsSupport.h"
#include "RigFixture.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/TagProgramming.h"
#include "device/TagRecord.h"
#include "records/Record.h"

using namespace vk47;
using namespace vk47::records;
using namespace vk47::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const Settings kDefaultSettings{"10B (1024)", "1 \u00B5s (1 MHz)", "Positive (default)"};
const Settings kChosenSettings{"11B (2048)", "0.5 \u00B5s (2 MHz)", "Negative"};
const char* const kDefaultSignature = "4858363243395750";  // HX62C9WP

// Programs the simulated encoder (default image: VK47, A00042) to 11B, 0.5 µs,
// negative, with a fault set up first; refusing a memory whose product code
// is not VK47, as vk47ctl does.
struct Programmed {
    WriteResult w;
    bool refused = false;
};
Programmed Program(const std::function<void(sim::DeviceModel&)>& fault)
{
    DeviceRig<> held;
    held.hold("COM4");
    fault(held.device);
    ProgramOptions options;
    options.settings = ChosenSettings{0, 1, 1};
    Programmed p;
    options.beforeWrite = [&p](const Bytes& before) {
        p.refused = ProductCodeIn(before) != kProductCode;
        return !p.refused;
    };
    p.w = ProgramConfiguration(held.rig.ctx, {}, options);
    return p;
}

TEST(RecordTest, EveryWayAWriteEndsHasItsOutcomeAndTheEncoderAsTheReadsFoundIt)
{
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> fault;
        Outcome outcome;
        bool encoderKnown;  // the two reads agreed: product code, serial, signature, settings
    };
    const Case cases[] = {
        {"written and verified", [](sim::DeviceModel&) {}, Outcome::Done, true},
        {"a worn cell in the block", [](sim::DeviceModel& d) { d.weakCells = {0}; }, Outcome::VerificationFailed,
         true},
        {"first page refused", [](sim::DeviceModel& d) { d.refusePageAt = 0; }, Outcome::NothingWritten, true},
        {"third page refused", [](sim::DeviceModel& d) { d.refusePageAt = 16; }, Outcome::MayBePartlyWritten, true},
        {"first page's acknowledgement lost",
         [](sim::DeviceModel& d) {
             d.dropReplies = 1;
             d.dropKind = sim::DeviceModel::FrameKind::Write;
         },
         Outcome::MayBePartlyWritten, true},
        {"the two reads disagree", [](sim::DeviceModel& d) { d.corruptNextRead[100] = 0x04; },
         Outcome::NothingWritten, false},
        {"no encoder: its product code is not VK47", [](sim::DeviceModel& d) { d.encoderAttached = false; },
         Outcome::Refused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Programmed p = Program(c.fault);
        Record r = NewRecord("vk47ctl", "line3-a", "COM4");
        TakeWrite(r, Operation::Prog, p.w, p.refused);
        EXPECT_EQ(r.operation, Operation::Prog);
        EXPECT_EQ(r.outcome, c.outcome) << OutcomeWord(r.outcome);
        EXPECT_EQ(r.result, OutcomeWord(c.outcome));
        EXPECT_FALSE(r.oldTag.has_value()) << "programming leaves the tag's fields as they are";
        if (c.encoderKnown) {
            EXPECT_EQ(r.product, "VK47");
            EXPECT_EQ(r.serial, "A00042");
            EXPECT_EQ(r.signature, kDefaultSignature);
            EXPECT_EQ(r.oldSettings, kDefaultSettings);
            EXPECT_EQ(r.newSettings, kChosenSettings);
            EXPECT_EQ(r.memoryBefore, p.w.before);
            EXPECT_EQ(r.memoryAfter, p.w.content);
            EXPECT_EQ(r.crcHeld, true);
        } else if (c.outcome == Outcome::Refused) {
            // The reads agreed on erased memory: it is named as it read.
            EXPECT_EQ(r.product, "\\xFF\\xFF\\xFF\\xFF");
            EXPECT_EQ(r.signature, "FFFFFFFFFFFFFFFF");
        } else {
            EXPECT_EQ(r.product, "");
            EXPECT_EQ(r.serial, "");
            EXPECT_EQ(r.signature, "");
            EXPECT_TRUE(r.oldSettings.empty());
        }
    }
}

TEST(RecordTest, ARestoreOfAnotherEncodersImageRecordsBothTags)
{
    DeviceRig<> held;
    held.hold("COM4");
    Bytes image(held.device.eeprom.begin(), held.device.eeprom.end());
    const std::string other = "B00007";
    std::copy(other.begin(), other.end(), image.begin() + 79);
    const WriteResult w = RestoreMemory(held.rig.ctx, image);
    ASSERT_TRUE(w.done());
    Record r = NewRecord("vk47ctl");
    TakeWrite(r, Operation::Restore, w);
    EXPECT_EQ(r.outcome, Outcome::Done);
    EXPECT_EQ(r.serial, "A00042") << "the encoder as it was found";
    ASSERT_TRUE(r.oldTag && r.newTag);
    EXPECT_EQ(*r.oldTag, (Tag{"VK47", "1.0", "A00042", "2025-03-10"}));
    EXPECT_EQ(*r.newTag, (Tag{"VK47", "1.0", "B00007", "2025-03-10"}));
    EXPECT_EQ(r.oldSettings, r.newSettings);
}

// The record of a write begun is the record of that write, its outcome not
// yet known; the bytes say what the settings' names cannot: a reserved bit
// that changed, a block whose CRC failed before it was resealed.
TEST(RecordTest, TheRecordHoldsTheBytesAndWhetherTheBlocksCrcHeld)
{
    DeviceRig<> held;
    held.hold("COM4");
    held.device.eeprom[1] ^= 0x40;  // a bit no selector names: the CRC fails now
    const Bytes found(held.device.eeprom.begin(), held.device.eeprom.end());
    ProgramOptions options;
    options.settings = ChosenSettings{0, 1, 1};
    Record begun = NewRecord("vk47ctl", "line3-a", "COM4");
    options.beginWrite = [&begun](const Bytes& before, const Bytes& content) {
        TakeWriteBegun(begun, Operation::Prog, before, content);
        return true;
    };
    const WriteResult w = ProgramConfiguration(held.rig.ctx, {}, options);
    ASSERT_TRUE(w.done());
    Record r = begun;
    TakeWrite(r, Operation::Prog, w);

    EXPECT_EQ(begun.outcome, Outcome::Unknown);
    EXPECT_EQ(begun.result, "");
    EXPECT_EQ(begun.exitCode, kNoExitCode);
    Record sameButOutcome = begun;
    sameButOutcome.outcome = r.outcome;
    sameButOutcome.result = r.result;
    sameButOutcome.exitCode = r.exitCode;
    EXPECT_TRUE(SameRecord(sameButOutcome, r)) << RecordLine(begun) << "\n" << RecordLine(r);

    EXPECT_EQ(r.crcHeld, false) << "the block as found failed its CRC";
    EXPECT_EQ(r.memoryBefore, found);
    EXPECT_EQ(r.memoryAfter, Bytes(held.device.eeprom.begin(), held.device.eeprom.end()));
    EXPECT_EQ(r.memoryAfter[1], found[1]) << "the encoder's own bit is kept, and the record shows it";
    EXPECT_NE(r.memoryAfter[kConfigCrcByte], found[kConfigCrcByte]) << "resealed";
    EXPECT_THAT(RecordLine(r), HasSubstr("crc_before=failed memory_before=" + HexBytes(found, "")));
}

// A tag write names the encoder as its check read it: product code and
// signature always (an erased memory's FF FF FF FF as such), the rest of
// the memory when the caller read it whole.
TEST(RecordTest, ATagWriteNamesTheEncoderAsTheWriteReadIt)
{
    DeviceRig<> held;
    held.hold("COM4");
    const Bytes memory(held.device.eeprom.begin(), held.device.eeprom.end());
    MemoryImage tag;
    TakeMemory(tag, memory);
    tag.serialNumber = {'A', '0', '0', '0', '4', '3'};
    tag.productVersion = {1, 2};
    const EncoderIdentity identity = IdentityIn(memory);
    const WriteResult w = WriteTag(held.rig.ctx, tag, identity);
    ASSERT_TRUE(w.done());

    Record read = NewRecord("vk47-config");
    TakeTagWrite(read, w, tag, identity, memory);
    EXPECT_EQ(read.operation, Operation::Tag);
    EXPECT_EQ(read.outcome, Outcome::Done);
    EXPECT_EQ(read.serial, "A00042");
    EXPECT_EQ(read.product, "VK47");
    EXPECT_EQ(read.signature, kDefaultSignature);
    EXPECT_EQ(read.oldSettings, kDefaultSettings);
    EXPECT_EQ(read.newSettings, kDefaultSettings);
    ASSERT_TRUE(read.oldTag && read.newTag);
    EXPECT_EQ(read.oldTag->serial, "A00042");
    EXPECT_EQ(*read.newTag, (Tag{"VK47", "1.2", "A00043", "2025-03-10"}));
    EXPECT_EQ(read.memoryBefore, memory);
    EXPECT_EQ(read.memoryAfter, Bytes(held.device.eeprom.begin(), held.device.eeprom.end()));

    // Without the whole memory, or with another encoder's: the identity the
    // write checked, the serial number the write gives it.
    Bytes another = memory;
    another[127] ^= 1;
    for (const Bytes& found : {Bytes{}, another}) {
        Record blind = NewRecord("vk47ctl");
        TakeTagWrite(blind, w, tag, identity, found);
        EXPECT_EQ(blind.serial, "A00043");
        EXPECT_EQ(blind.product, "VK47");
        EXPECT_EQ(blind.signature, kDefaultSignature);
        EXPECT_TRUE(blind.oldSettings.empty());
        EXPECT_TRUE(blind.memoryBefore.empty());
        EXPECT_FALSE(blind.oldTag.has_value());
        EXPECT_TRUE(blind.newTag.has_value());
    }

    // An erased memory: its product code as it read, not the tag's empty name.
    DeviceRig<> erased;
    erased.hold("COM4");
    erased.device.eeprom.fill(0xFF);
    const Bytes blank(erased.device.eeprom.begin(), erased.device.eeprom.end());
    const WriteResult e = WriteTag(erased.rig.ctx, tag, IdentityIn(blank));
    ASSERT_TRUE(e.done());
    Record first = NewRecord("vk47ctl");
    TakeTagWrite(first, e, tag, IdentityIn(blank), blank);
    EXPECT_EQ(first.product, "\\xFF\\xFF\\xFF\\xFF");
    EXPECT_EQ(first.signature, "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(first.memoryBefore, blank);
    EXPECT_EQ(first.serial, "");
    ASSERT_TRUE(first.newTag.has_value());
    EXPECT_EQ(first.newTag->serial, "A00043");
}

// As the window's selectors name them; a code without an item by its value.
TEST(RecordTest, SettingsAreNamedAsTheSelectorsNameThem)
{
    const struct {
        std::uint8_t resolution;  // byte 0
        unsigned field;           // the edge separation field
        bool negative;
        Settings named;
    } cases[] = {
        {0xE5, 0x4304, false, {"11B (2048)", "0.12 \u00B5s (8.3 MHz)", "Positive (default)"}},
        {0x06, 0x000A, true, {"10B (1024)", "1 \u00B5s (1 MHz)", "Negative"}},
        {0x0D, 0x0028, false, {"03B (8)", "4 \u00B5s (0.25 MHz)", "Positive (default)"}},
        {0x0E, 0x0123, false, {"code 0x0E (no item)", "field 0x0123 (no item)", "Positive (default)"}},
        {0xFF, 0x7FFF, true, {"code 0x1F (no item)", "field 0x7FFF (no item)", "Negative"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named.resolution);
        MemoryImage m;
        m.configBlock[kResolutionByte] = c.resolution;
        m.configBlock[kEdgeLowByte] = static_cast<std::uint8_t>(c.field & 0xFF);
        m.configBlock[kEdgeHighByte] = static_cast<std::uint8_t>(0x80 | (c.field >> 8));  // bit 7 takes no part
        m.configBlock[kDirectionByte] = c.negative ? kDirectionMask : 0;
        EXPECT_EQ(SettingsOf(m), c.named);
    }
}

TEST(RecordTest, TimesKeepTheirMillisecondAndTheirOffsetFromUtc)
{
    const struct {
        int offset;
        const char* text;
    } cases[] = {{3600, "2026-12-17T09:06:37.250+01:00"},
                 {-(5 * 3600 + 1800), "2026-12-17T02:36:37.250-05:30"},
                 {0, "2026-12-17T08:06:37.250+00:00"}};
    const QDateTime utc(QDate(2026, 12, 17), QTime(8, 6, 37, 250), QTimeZone::utc());
    for (const auto& c : cases) {
        const QDateTime t = utc.toOffsetFromUtc(c.offset);
        EXPECT_EQ(TimeText(t), c.text);
        const auto back = TimeFromText(c.text);
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(*back, utc);
        EXPECT_EQ(back->offsetFromUtc(), c.offset);
    }
    // The whole seconds of the records of release 1.2.0.
    EXPECT_EQ(TimeFromText("2026-12-17T09:06:37+01:00"), utc.addMSecs(-250));
    EXPECT_EQ(TimeFromText("2026-12-17T08:06:37.250Z"), utc);
    for (const char* bad : {"2026-12-17T08:06:37", "2026-12-17", "yesterday", ""}) {
        EXPECT_FALSE(TimeFromText(bad).has_value()) << bad;
    }
    const QDateTime now = RecordTime();
    EXPECT_EQ(TimeFromText(TimeText(now)), now);
}

TEST(RecordTest, TheLineHoldsTheWholeRecordOnOneLine)
{
    Record r = ExampleRecord("line3-a", 0);  // a tag change, a backup, a message on two lines
    EXPECT_EQ(RecordLine(r),
              "time=2026-12-17T09:00:00.000+01:00 operation=prog outcome=done serial=line3-a-00000 product=VK47 "
              "signature=D82D79C600000000 old=\"11B (2048), 0.12 \u00B5s (8.3 MHz), Positive (default)\" "
              "new=\"10B (1024), 1 \u00B5s (1 MHz), Negative\" old_tag=\"VK47 1.0 OLD-line3-a-00000 2026-01-05\" "
              "new_tag=\"VK47 1.1 line3-a-00000 2026-12-17\" station=line3-a operator=anna "
              "tool=\"vk47ctl 1.1.0 96fc4b08b66d\" port=/dev/ttyUSB0 "
              "port_identity=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0 result=done exit=0 "
              "message=\"prog on /dev/ttyUSB0: page 5, \\\"refused\\\"\\nthen: memory may be partly written\" "
              "backup=\"C:\\\\backups\\\\line3-a-00000 before.bin\" profile=\"line3 1024 positive sha256:5f2b1c0a\" "
              "crc_before=held memory_before=" +
                  HexBytes(r.memoryBefore, "") + " memory_after=" + HexBytes(r.memoryAfter, ""));
    // A record of a write whose reads failed: no encoder fields, still one line.
    Record failed = NewRecord("vk47ctl", "st 1", "COM4");
    failed.outcome = Outcome::NothingWritten;
    failed.result = "read failed";
    failed.exitCode = 3;
    failed.message = "EEPROM read error\r\nnothing written";
    const std::string line = RecordLine(failed);
    EXPECT_THAT(line, Not(HasSubstr("\n")));
    EXPECT_THAT(line, Not(HasSubstr("serial=")));
    EXPECT_THAT(line, HasSubstr("station=\"st 1\""));
    EXPECT_THAT(line, HasSubstr("exit=3 message=\"EEPROM read error\\r\\nnothing written\""));
    // A write begun: no result and no exit code yet.
    const std::string begun = RecordLine(ExampleRecord("line3-a", 10));
    EXPECT_THAT(begun, HasSubstr("outcome=\"outcome unknown\""));
    EXPECT_THAT(begun, Not(HasSubstr("result=")));
    EXPECT_THAT(begun, Not(HasSubstr("exit=")));
}

TEST(RecordTest, TheJsonObjectNamesEveryField)
{
    const Record r = ExampleRecord("line3-a", 20);
    const QJsonObject o = JsonOf(r);
    EXPECT_EQ(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(),
              "{\"backup\":\"C:\\\\backups\\\\line3-a-00020 before.bin\",\"crcHeld\":null,\"exitCode\":0,\"lot\":\"\","
              "\"memoryAfter\":\"" + HexBytes(r.memoryAfter, "") + "\",\"memoryBefore\":\"" + HexBytes(r.memoryBefore, "") +
                  "\",\"message\":\"\","
              "\"new\":{\"direction\":\"Negative\",\"edgeSeparation\":\"1 \u00B5s (1 MHz)\",\"resolution\":\"1D6 "
              "(1600)\"},\"newTag\":{\"manufactured\":\"2026-12-17\",\"product\":\"VK47\",\"serial\":\"line3-a-00020\","
              "\"version\":\"1.1\"},\"old\":{\"direction\":\"Positive (default)\",\"edgeSeparation\":\"0.12 \u00B5s "
              "(8.3 MHz)\",\"resolution\":\"03B (8)\"},\"oldTag\":{\"manufactured\":\"2026-01-05\",\"product\":"
              "\"VK47\",\"serial\":\"OLD-line3-a-00020\",\"version\":\"1.0\"},\"operation\":\"restore\",\"operator\":"
              "\"anna\",\"outcome\":\"done\",\"port\":\"/dev/ttyUSB0\",\"portIdentity\":"
              "\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0\",\"product\":\"VK47\",\"profile\":"
              "{\"hash\":\"\",\"name\":\"\"},\"result\":\"done\",\"serial\":\"line3-a-00020\",\"signature\":"
              "\"D82D79C600000014\",\"station\":\"line3-a\",\"time\":\"2026-12-17T09:20:00.740+01:00\",\"timeMs\":"
              "1797495600740,\"tool\":\"vk47ctl\",\"toolCommit\":\"96fc4b08b66d\",\"toolVersion\":\"1.1.0\"}");
    EXPECT_EQ(JsonOf(ExampleRecords("s", 0, 3)).size(), 3);
    // A write begun: its exit code is not known yet.
    EXPECT_TRUE(JsonOf(ExampleRecord("s", 10)).value(QStringLiteral("exitCode")).isNull());
}

}  // namespace
