/*
 * Checks reading, programming and restoring a 128-byte encoder memory over a simulated serial
 * port. A test prepares the model's EEPROM, injects a fault through a field or hook of the model,
 * runs one procedure, and then compares the result report, the frames logged by the port, the
 * bytes left in the EEPROM and the image in the rig's state. Programming sends its frames in a
 * fixed order: two full reads of four frames, two short check reads, sixteen page writes and four
 * read-back frames. Many tests pick their moment by counting along that order, so a change to it
 * moves their faults. Faults are mostly set after the preparatory read, so that they strike the
 * procedure under test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RigFixture.h"
#include "Virtual.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using W = VirtualHost::Warning;

// The range is half open: from is included and to is not, so 16 to 72 gives 56 bytes. The bounds
// are not checked; they must satisfy from <= to <= 128.
Bytes Slice(const std::array<std::uint8_t, 128>& m, std::size_t from, std::size_t to)
{
    return Bytes(m.begin() + static_cast<std::ptrdiff_t>(from), m.begin() + static_cast<std::ptrdiff_t>(to));
}

// Names the first address where two memories differ, with both values.
::testing::AssertionResult SameMemory(const Bytes& expected, const std::array<std::uint8_t, 128>& actual)
{
    for (std::size_t a = 0; a < 128; ++a) {
        // A vector that ends early counts as a difference at its first absent address, and the
        // length test must come first so that the index stays in range. The message then shows -1
        // as the expected value, which no byte can have.
        if (a >= expected.size() || expected[a] != actual[a]) {
            return ::testing::AssertionFailure()
                   << "address " << a << ": expected " << int(a < expected.size() ? expected[a] : -1)
                   << ", device holds " << int(actual[a]);
        }
    }
    return ::testing::AssertionSuccess();
}

// Holds one simulated encoder on an open port, with the helpers the tests share. RestoreTest
// builds on it, so a change to the set-up here reaches the restore tests too.
class MemoryTest : public RigFixture<> {
public:  // the fault tables reach into the fixture
    using RigFixture::device;
    using RigFixture::rig;
    // Set in SetUp; the tests read the traffic through its log, which grows until a test clears
    // it.
    VirtualPort* port = nullptr;

    void SetUp() override
    {
        RigFixture::SetUp();
        port = &hold("COM4");
        // The fixed date makes the stamp predictable: 17 December 2026 is day 46373, or 0xB525,
        // stored as 0, 0, 0xB5, 0x25.
        rig.host.todayDate = {2026, 12, 17};
    }
    // The returned closure reads into rig.state.memory, so a successful programming run ends with
    // the image showing what the encoder now holds. It captures the fixture by pointer and must
    // not outlive the test.
    ReadBack readBack()
    {
        return [this] { return ReadMemory(rig.ctx); };
    }
    // Replies to the read frames from the index-th on with a script.
    void scriptReads(std::function<bool(int index, std::vector<sim::Emission>&)> f)
    {
        // The counter lives on the heap because the hook outlasts this call, and because copies of
        // the hook must go on counting together.
        auto reads = std::make_shared<int>(0);
        // This replaces an earlier hook on the device. Returning true means the script has dealt
        // with the frame, even if it emitted nothing, which plays an encoder that stays quiet.
        // Returning false lets the model answer by itself.
        device.frameHook = [this, reads, f](const Bytes& frame, std::vector<sim::Emission>& out) {
            // Write frames go to the model and do not advance the index, so indexes number read
            // frames alone, from 0 at the moment the script was installed.
            if (frame[1] != kReadCommand) return false;
            const int index = (*reads)++;
            if (!f(index, out)) return false;
            return true;
        };
    }
    // The addition is done in int, so address 120 with count 8 gives the end 128 without wrapping.
    Bytes memoryAt(std::uint8_t address, std::uint8_t count) { return Slice(device.eeprom, address, address + count); }
    std::vector<Bytes> writeFrames()
    {
        std::vector<Bytes> out;
        // Byte 1 of a frame is the command and, in a write frame, byte 2 is the page's start
        // address. The log covers everything since it was last cleared, including earlier runs in
        // the same test.
        for (const auto& f : port->log.writes)
            if (f[1] == kWriteCommand) out.push_back(f);
        return out;
    }
};

TEST_F(MemoryTest, ReadMemoryPipelinesFourRequestsAndFillsTheImage)
{
    ASSERT_EQ(ReadMemory(rig.ctx).result, ReadResult::Done);
    EXPECT_THAT(port->log.writes, ElementsAre(Bytes{0x55, 0xA1, 0, 32}, Bytes{0x55, 0xA1, 32, 32},
                                              Bytes{0x55, 0xA1, 64, 32}, Bytes{0x55, 0xA1, 96, 32}));
    // There is one discard for the whole read. Discarding between the requests could throw away
    // replies that are already waiting.
    EXPECT_EQ(port->log.discards, 1);
    const MemoryImage& m = rig.state.memory;
    // The image's fields come from fixed places: the configuration block from addresses 0 to 15
    // and the signature from 120 to 127. The tag starts at 72 with its format byte, followed by
    // the product code at 73.
    EXPECT_EQ(Bytes(m.configBlock.begin(), m.configBlock.end()), memoryAt(0, 16));
    EXPECT_EQ(Bytes(m.deviceSignature.begin(), m.deviceSignature.end()), memoryAt(120, 8));
    EXPECT_EQ(m.tagFormat, 2);
    EXPECT_EQ(ProductNameText(m), "VK47");
    EXPECT_EQ(SerialNumberText(m), "A00042");
    EXPECT_THAT(rig.host.warnings, IsEmpty());
    EXPECT_THAT(rig.host.pauses, ::testing::Each(5u));
}

TEST_F(MemoryTest, ReadMemoryFailures)
{
    // The script gets the index of the read frame and may queue replies with a delay. The cases
    // show that the outcome rests on the byte count at the end, not on whether a single wait ran
    // out.
    struct Case {
        const char* name;
        std::function<bool(int, std::vector<sim::Emission>&)> script;
        ReadResult read;
    } cases[] = {
        {"129 bytes",
         [](int i, std::vector<sim::Emission>& out) {
             if (i != 3) return false;
             // Three normal replies of 32 bytes and this one of 33 make 129, one more than a read
             // accepts.
             out.push_back({0, Bytes(33, 0xAB)});
             return true;
         },
         ReadResult::FalseCommunication},
        {"fourth request unanswered", [](int i, std::vector<sim::Emission>&) { return i == 3; },
         ReadResult::FalseCommunication},
        {"first answer late, after 500 ms",
         [](int i, std::vector<sim::Emission>& out) {
             if (i != 0) return false;
             // The first wait gives up after about 500 ms and the other three add roughly 5 ms
             // each, so the last count falls well before 600 ms and finds 32 bytes too few.
             out.push_back({ms(600), Bytes(32, 0x11)});
             return true;
         },
         ReadResult::FalseCommunication},
        {"first answer late, but all 128 bytes wait at the last count",
         [](int i, std::vector<sim::Emission>& out) {
             if (i != 0) return false;
             // The reply misses the first wait by 2 ms but arrives before the later requests have
             // gone through their pauses. At the last count 32 + 96 = 128 bytes are there, so the
             // read succeeds.
             out.push_back({ms(502), Bytes(32, 0x11)});
             return true;
         },
         ReadResult::Done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig and device for each case keep late bytes, hooks and log entries of one case
        // out of the next.
        Rig fresh;
        sim::DeviceModel dev;
        dev.eeprom = sim::DeviceModel::defaultImage();
        auto& p = fresh.ports.add("COM1", &dev);
        OpenPort(fresh.ctx, "COM1");
        auto reads = std::make_shared<int>(0);
        dev.frameHook = [reads, &c](const Bytes& frame, std::vector<sim::Emission>& out) {
            // The && keeps write frames from reaching the script or moving the counter.
            return frame[1] == kReadCommand && c.script((*reads)++, out);
        };
        const MemoryImage before = fresh.state.memory;
        EXPECT_EQ(ReadMemory(fresh.ctx).result, c.read);
        EXPECT_EQ(p.log.writes.size(), 4u) << "all four requests are written";
        EXPECT_THAT(fresh.host.warnings, IsEmpty()) << "the caller words the failure";
        // A failed read must leave the old image whole. Filling it piece by piece as replies come
        // in would break this, since most of the cases deliver some good blocks first.
        if (c.read != ReadResult::Done) {
            EXPECT_EQ(fresh.state.memory.configBlock, before.configBlock);
            EXPECT_EQ(fresh.state.memory.deviceSignature, before.deviceSignature);
            EXPECT_EQ(fresh.state.memory.tagFormat, before.tagFormat);
        } else {
            // 0x11 is the late reply's filler, so its presence at address 0 shows that the late
            // bytes were used, and in the right place.
            EXPECT_EQ(fresh.state.memory.configBlock[0], 0x11);
        }
    }
}

// Both faults deliver the full 128 bytes and then some. A read that stopped as soon as it had
// enough would report Done on them.
TEST_F(MemoryTest, AReadIsExactly128BytesWithNothingArrivingAfterThem)
{
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> fault;
    } cases[] = {
        {"a 129th byte during the last pause",
         [](sim::DeviceModel& m) {
             auto reads = std::make_shared<int>(0);
             m.frameHook = [reads, &m](const Bytes& frame, std::vector<sim::Emission>& out) {
                 if (frame[1] != kReadCommand || (*reads)++ != 3) return false;
                 // The last block is complete after 1 ms, but a stray byte follows at 7 ms, beyond
                 // the first 5 ms pause. The read has to look once more after reaching 128 to
                 // notice it.
                 out.push_back({ms(1), Bytes(m.eeprom.begin() + 96, m.eeprom.end())});
                 out.push_back({ms(7), Bytes{0xEE}});
                 return true;
             };
         }},
        // The echo of the four frames lands in the replies and would shift them.
        {"an adapter with local echo",
         [](sim::DeviceModel& m) {
             m.wireTiming = true;
             // Four request frames of 4 bytes add 16 echoed bytes to the 128 expected.
             m.echo = true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRig<> held;
        held.hold("COM1");
        Rig& fresh = held.rig;
        sim::DeviceModel& dev = held.device;
        // The fault is applied after the port has been opened, so it affects the read and not the
        // opening.
        c.fault(dev);
        const MemoryImage before = fresh.state.memory;
        EXPECT_EQ(ReadMemory(fresh.ctx).result, ReadResult::FalseCommunication);
        EXPECT_EQ(fresh.state.memory.configBlock, before.configBlock);
        EXPECT_EQ(fresh.state.memory.productName, before.productName);
    }
}

TEST_F(MemoryTest, AfterATimeOutTheLaterWaitsEndAtTheirFirstCount)
{
    // With the first 32 bytes gone for good, no later wait can reach its running total. If those
    // waits also ran their full time, a dead encoder would cost about 4 x 500 ms instead of a
    // little over 500 ms.
    scriptReads([](int i, std::vector<sim::Emission>&) { return i == 0; });  // first never answered
    const std::uint64_t t0 = rig.clock.nowUs();
    EXPECT_EQ(ReadMemory(rig.ctx).result, ReadResult::FalseCommunication);
    const auto& times = port->log.writeTimesUs;
    ASSERT_EQ(times.size(), 4u);
    EXPECT_GT(times[1] - t0, ms(500));
    // One count and one 5 ms pause each.
    EXPECT_EQ(times[2] - times[1], ms(5));
    EXPECT_EQ(times[3] - times[2], ms(5));
}

TEST_F(MemoryTest, ReadMemoryWithoutAPort)
{
    ClosePort(rig.ctx);
    // With the port closed and its name gone there is nothing to talk to, and the read must report
    // that without sending a frame.
    rig.state.port.portName.clear();
    EXPECT_EQ(ReadMemory(rig.ctx).result, ReadResult::PortNotValid);
    EXPECT_TRUE(port->log.writes.empty());
}

TEST_F(MemoryTest, ProgramWritesTheMergedBlockTheStampAndEverythingElseAsItWas)
{
    ASSERT_EQ(ReadMemory(rig.ctx).result, ReadResult::Done);
    const auto original = device.eeprom;
    // The Encode calls change the image in memory and send nothing; the encoder sees the settings
    // when ProgramConfiguration merges them into the block it has read.
    EncodeResolution(rig.state.memory, 0);      // "11B (2048)"
    EncodeEdgeSeparation(rig.state.memory, 0);  // "0.12 µs (8.3 MHz)"
    EncodeDirection(rig.state.memory, 1);
    // Clearing the log makes index 0 the first frame of programming, which the fixed positions
    // below depend on.
    port->log.writes.clear();

    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack()).result, ProgramResult::Done);
    EXPECT_THAT(rig.host.warnings, IsEmpty());

    // Twice four reads, the product code and the signature once more just
    // before writing, sixteen pages in order, four reads back.
    ASSERT_EQ(port->log.writes.size(), 30u);
    EXPECT_EQ(port->log.writes[8], (Bytes{0x55, 0xA1, 73, 4}));
    EXPECT_EQ(port->log.writes[9], (Bytes{0x55, 0xA1, 120, 8}));
    for (std::size_t p = 0; p < 16; ++p) {
        const Bytes& f = port->log.writes[10 + p];
        ASSERT_EQ(f.size(), 12u);
        // Page p starts at address 8 * p, so the last one, p = 15, covers 120 to 127. A frame is 4
        // header bytes and 8 data bytes.
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0x55, 0xA0, static_cast<std::uint8_t>(8 * p), 8}));
    }

    Bytes expected(original.begin(), original.end());
    // The resolution takes the low five bits of byte 0, the direction bit 0x20 of byte 2, and the
    // edge separation byte 4 with the low seven bits of byte 5. The masks keep the encoder's own
    // bits beside them.
    expected[0] = (original[0] & 0xE0) | 5;
    expected[2] = original[2] | 0x20;
    expected[4] = 0x04;
    expected[5] = (original[5] & 0x80) | 0x43;
    // The block's last byte is a CRC over the 15 before it, so it has to be computed after the
    // settings are in place.
    expected[15] = Crc8Bitwise(std::span(expected.data(), 15), 0x27, 0);
    const auto today = DayNumberBytes(46373);  // 17 December 2026
    std::copy(today.begin(), today.end(), expected.begin() + 89);
    int sum = 0;
    for (std::size_t a = 72; a < 93; ++a) sum += expected[a];
    // The checksum makes addresses 72 to 93 add up to 0 modulo 256. For a sum ending in 0x34 it is
    // 0xCC, as 0x34 + 0xCC = 0x100. The date is inside the summed range and must be copied in
    // first.
    expected[93] = static_cast<std::uint8_t>(-sum);
    EXPECT_TRUE(SameMemory(expected, device.eeprom));

    // The image shows what was read back.
    EXPECT_EQ(DecodeConfiguration(rig.state.memory), (ConfigurationIndexes{0, 0, 1}));
    EXPECT_EQ(rig.state.memory.checksum, expected[93]);
}

// Programming twice on one day must not pile up changes: settings are merged onto bits that
// already hold them, and the stamp is the same. A day later the stamp's last byte goes from 0x25
// to 0x26, which forces a new checksum.
TEST_F(MemoryTest, ASecondProgramWritesTheSameBlockAgain)
{
    ASSERT_EQ(ReadMemory(rig.ctx).result, ReadResult::Done);
    ASSERT_EQ(ProgramConfiguration(rig.ctx, readBack()).result, ProgramResult::Done);
    const auto first = device.eeprom;
    ASSERT_EQ(ProgramConfiguration(rig.ctx, readBack()).result, ProgramResult::Done);
    EXPECT_TRUE(SameMemory(Bytes(first.begin(), first.end()), device.eeprom));
    rig.host.todayDate = {2026, 12, 18};
    ASSERT_EQ(ProgramConfiguration(rig.ctx, readBack()).result, ProgramResult::Done);
    EXPECT_EQ(memoryAt(89, 4), (Bytes{0, 0, 0xB5, 0x26}));
    EXPECT_NE(device.eeprom[93], first[93]);
}

// A memory full of 0xFF reads as valid data with a format byte of 0xFF and an empty product name.
// Programming accepts it and gives it a proper tag.
TEST_F(MemoryTest, ProgramOnABlankMemory)
{
    device.eeprom.fill(0xFF);
    ASSERT_EQ(ReadMemory(rig.ctx).result, ReadResult::Done);
    EXPECT_EQ(rig.state.memory.tagFormat, 0xFF);
    EXPECT_EQ(ProductNameText(rig.state.memory), "");
    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack()).result, ProgramResult::Done);
    EXPECT_EQ(device.eeprom[72], 0xFF);
    // The 16 text bytes from 73 to 88 are written as zeros, since a blank memory has no text to
    // carry over.
    EXPECT_EQ(memoryAt(73, 16), Bytes(16, 0x00));
    EXPECT_EQ(memoryAt(89, 4), (Bytes{0, 0, 0xB5, 0x25}));
    int sum = 0;
    for (std::size_t a = 72; a < 94; ++a) sum += device.eeprom[a];
    // Here the sum before the checksum is 0xFF + 0xB5 + 0x25 = 473, so address 93 gets 39 and the
    // total is 512.
    EXPECT_EQ(sum % 256, 0);
    EXPECT_EQ(memoryAt(16, 56), Bytes(56, 0xFF)) << "bytes the tool has no use for stay";
    // Byte 15 is left out because it holds the block's CRC, which is computed anew.
    EXPECT_EQ(memoryAt(0, 15), Bytes(15, 0xFF));
}

TEST_F(MemoryTest, ProgramStopsAtTheFirstFailingPage)
{
    struct Case {
        const char* name;
        // This is a start address, not a page number: 8 stands for page 1. Divided by 8 it also
        // gives the number of pages acknowledged before the failure.
        std::uint8_t failingPage;
        std::function<void(sim::DeviceModel&, std::uint8_t)> fault;
        ProgramResult result;
        bool partly;  // the memory may be partly written
        bool page0Written;
    } cases[] = {
        {"zero acknowledgement on page 1", 8, [](sim::DeviceModel& m, std::uint8_t a) { m.refusePageAt = a; },
         ProgramResult::WriteRejected, true, true},
        {"no acknowledgement on page 1", 8,
         [](sim::DeviceModel& m, std::uint8_t a) {
             m.frameHook = [a](const Bytes& f, std::vector<sim::Emission>&) {
                 // Returning true without a reply swallows the frame, so the page is neither
                 // stored nor acknowledged.
                 return f[1] == kWriteCommand && f[2] == a;
             };
         },
         ProgramResult::NotResponding, true, true},
        {"zero acknowledgement on page 0: nothing written yet", 0,
         [](sim::DeviceModel& m, std::uint8_t a) { m.refusePageAt = a; }, ProgramResult::WriteRejected, false, false},
        // The device stored page 0 and its reply was lost: the memory changed
        // though no page was acknowledged.
        {"page 0 stored, its acknowledgement lost", 0, [](sim::DeviceModel& m, std::uint8_t) { m.lostAcks = 1; },
         ProgramResult::NotResponding, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig fresh;
        sim::DeviceModel dev;
        dev.eeprom = sim::DeviceModel::defaultImage();
        dev.eeprom[3] = 0x00;  // so that page 0 visibly changes
        auto& p = fresh.ports.add("COM1", &dev);
        OpenPort(fresh.ctx, "COM1");
        ASSERT_EQ(ReadMemory(fresh.ctx).result, ReadResult::Done);
        EncodeDirection(fresh.state.memory, 1);
        const MemoryImage before = fresh.state.memory;
        // The fault comes after the first read and the encoding, so programming still starts from
        // a good image.
        c.fault(dev, c.failingPage);
        bool readBackRan = false;
        const WriteResult report = ProgramConfiguration(fresh.ctx, [&] {
            readBackRan = true;
            return ReadBytes{};
        });
        EXPECT_EQ(report.result, c.result);
        // A refusal of page 0 is a definite answer, so nothing was written. Silence on page 0
        // leaves it open whether the page was stored, so the report must warn of a partly written
        // memory even with no page acknowledged.
        EXPECT_EQ(report.mayBePartlyWritten(), c.partly);
        EXPECT_EQ(report.nothingWritten(), !c.partly);
        EXPECT_THAT(fresh.host.warnings, IsEmpty());
        EXPECT_FALSE(readBackRan);
        EXPECT_EQ(report.pagesAcknowledged, c.failingPage / 8u);
        // The failing page counts as sent but not as acknowledged, hence the difference of one.
        EXPECT_EQ(report.pagesSent, c.failingPage / 8u + 1);
        std::vector<std::uint8_t> pages;
        for (const auto& f : p.log.writes)
            if (f[1] == kWriteCommand) pages.push_back(f[2]);
        EXPECT_EQ(pages.back(), c.failingPage) << "no page after the failing one";
        EXPECT_EQ(pages.size(), c.failingPage / 8u + 1);
        // Bit 0x20 of byte 2 is the direction just chosen, and it shows whether page 0 reached the
        // EEPROM.
        EXPECT_EQ((dev.eeprom[2] & 0x20) != 0, c.page0Written);
        // The image claims neither the merged block nor the new stamp: what
        // the encoder now holds is for the caller to read again.
        EXPECT_EQ(BuildTagImage(fresh.state.memory), BuildTagImage(before));
        EXPECT_EQ(fresh.state.memory.configBlock, before.configBlock);
        EXPECT_NE(DayNumberFromBytes(fresh.state.memory.lastChanged), 46373);
    }
}

TEST_F(MemoryTest, ProgramWritesNothingUnlessItsTwoReadsAgree)
{
    // One wrong bit in the read that programming writes back, in the block,
    // in the area the tool keeps as read, and in the tag.
    for (const std::uint8_t address : {std::uint8_t{4}, std::uint8_t{20}, std::uint8_t{100}, std::uint8_t{85}}) {
        SCOPED_TRACE(int(address));
        rig.host.warnings.clear();
        rig.host.notes.clear();
        port->log.writes.clear();
        ASSERT_EQ(ReadMemory(rig.ctx).result, ReadResult::Done);
        EncodeDirection(rig.state.memory, 1);
        const MemoryImage before = rig.state.memory;
        const auto eeprom = device.eeprom;
        // The value is a mask of bits to flip in the next read of that address. It is set after
        // the preparatory read, which would otherwise use it up, so it falls on the first of
        // programming's two reads.
        device.corruptNextRead[address] = 0x04;
        const WriteResult report = ProgramConfiguration(rig.ctx, readBack());
        EXPECT_EQ(report.result, ProgramResult::ReadFailed);
        EXPECT_EQ(report.read, ReadResult::Done) << "both reads arrived; they differ";
        EXPECT_EQ(report.compared, Compared::TwoReads);
        EXPECT_TRUE(report.nothingWritten());
        EXPECT_TRUE(writeFrames().empty());
        EXPECT_EQ(device.eeprom, eeprom);
        EXPECT_EQ(rig.state.memory.configBlock, before.configBlock) << "the image is unchanged";
        EXPECT_EQ(rig.state.memory.lastChanged, before.lastChanged);
        ASSERT_TRUE(report.mismatch.has_value());
        // The mismatch holds the address, the expected byte and the actual byte. Between two reads
        // the first one counts as expected, so the flipped value stands in the middle.
        EXPECT_EQ(*report.mismatch,
                  (Mismatch{address, static_cast<std::uint8_t>(eeprom[address] ^ 0x04), eeprom[address]}));
        EXPECT_THAT(rig.host.notes, ElementsAre(::testing::HasSubstr("address " + std::to_string(address))));
    }
    // Two clean reads: programmed as usual.
    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack()).result, ProgramResult::Done);
}

TEST_F(MemoryTest, SettingsNotChosenKeepTheEncodersBits)
{
    ASSERT_EQ(ReadMemory(rig.ctx).result, ReadResult::Done);
    const auto original = device.eeprom;
    // The image holds other values for all three, but only the edge separation is chosen.
    EncodeResolution(rig.state.memory, 0);
    EncodeEdgeSeparation(rig.state.memory, 0);
    EncodeDirection(rig.state.memory, 1);
    // The three flags stand for resolution, edge separation and direction, in that order.
    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack(), Selections{false, true, false}).result, ProgramResult::Done);
    EXPECT_THAT(rig.host.warnings, IsEmpty());
    EXPECT_EQ(device.eeprom[0], original[0]);
    EXPECT_EQ(device.eeprom[2], original[2]);
    EXPECT_EQ(device.eeprom[4], 0x04);
    EXPECT_EQ(device.eeprom[5], (original[5] & 0x80) | 0x43);
    EXPECT_TRUE(ConfigBlockSealed(rig.state.memory.configBlock));

    // Nothing chosen at all: the encoder's block goes back as it was.
    const auto programmed = device.eeprom;
    EncodeResolution(rig.state.memory, 5);
    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack(), Selections{false, false, false}).result, ProgramResult::Done);
    // The comparison includes the CRC at byte 15: sealing an unchanged block gives the same byte
    // again.
    EXPECT_EQ(memoryAt(0, 16), Slice(programmed, 0, 16));
}

TEST_F(MemoryTest, ProgramWhoseFirstReadFailsWritesNothing)
{
    ASSERT_EQ(ReadMemory(rig.ctx).result, ReadResult::Done);
    const MemoryImage before = rig.state.memory;
    device.silent = true;
    const WriteResult r = ProgramConfiguration(rig.ctx, readBack());
    EXPECT_EQ(r.result, ProgramResult::ReadFailed);
    EXPECT_EQ(r.read, ReadResult::FalseCommunication);
    // checkFailed is reserved for the short check before the first page. Here the full reads had
    // already failed, so it stays false.
    EXPECT_FALSE(r.checkFailed);
    EXPECT_TRUE(writeFrames().empty());
    EXPECT_EQ(rig.state.memory.configBlock, before.configBlock);
    EXPECT_EQ(rig.state.memory.lastChanged, before.lastChanged);
}

TEST_F(MemoryTest, AReadBackThatFailsIsAVerificationFailure)
{
    ASSERT_EQ(ReadMemory(rig.ctx).result, ReadResult::Done);
    device.onEepromWritten = [this] {
        // The encoder falls silent once the last page is stored, so the sixteen writes are
        // acknowledged and the read-back gets no answer. The result is VerifyFailed and not
        // ReadFailed, because by then the memory has been changed.
        if (device.pageWrites == 16) device.silent = true;
    };
    const WriteResult r = ProgramConfiguration(rig.ctx, readBack());
    EXPECT_EQ(r.result, ProgramResult::VerifyFailed);
    EXPECT_EQ(r.read, ReadResult::FalseCommunication) << "the read-back's own failure";
    EXPECT_EQ(r.pagesAcknowledged, 16u);
}

TEST_F(MemoryTest, EveryByteWrittenIsVerified)
{
    // The addresses sample the configuration block, the area kept as read, the tag with its
    // checksum at 93, and the very last byte.
    for (std::uint8_t address : {std::uint8_t{3}, std::uint8_t{30}, std::uint8_t{80}, std::uint8_t{93},
                                 std::uint8_t{100}, std::uint8_t{127}}) {
        SCOPED_TRACE(int(address));
        rig.host.warnings.clear();
        ASSERT_EQ(ReadMemory(rig.ctx).result, ReadResult::Done);
        device.onEepromWritten = [this, address] {
            // pageWrites keeps counting across the passes of the loop (16, 32, 48 and so on),
            // hence the remainder. Arming the mask after the last page makes it hit the read-back.
            if (device.pageWrites % 16 == 0) device.corruptNextRead[address] = 0xFF;
        };
        const WriteResult report = ProgramConfiguration(rig.ctx, readBack());
        EXPECT_EQ(report.result, ProgramResult::VerifyFailed);
        EXPECT_EQ(report.compared, Compared::WrittenRead);
        // The first differing address, with the byte written and the byte read.
        ASSERT_TRUE(report.mismatch.has_value());
        EXPECT_EQ(report.mismatch->address, address);
        // The mask 0xFF inverts the whole byte. The cast is needed because ~ works on int and
        // would give a negative number.
        EXPECT_EQ(report.mismatch->actual, static_cast<std::uint8_t>(~report.mismatch->expected));
        EXPECT_EQ(report.mismatch->expected, device.eeprom[address]);
        device.onEepromWritten = nullptr;
    }
}

// Settings chosen before any read (or while another memory was shown) go
// onto the bits of the encoder written to: the image's other bits are not
// what was sent, and a write that read back as sent is verified.
TEST_F(MemoryTest, SettingsChosenOnAnotherMemoryAreVerifiedAgainstWhatWasSent)
{
    struct Case {
        const char* name;
        std::function<void(MemoryTest&)> prepare;
    } cases[] = {
        {"chosen before the first read", [](MemoryTest&) {}},
        {"an XY12 with bits of its own, after a VK47 was shown",
         [](MemoryTest& t) {
             ASSERT_EQ(ReadMemory(t.rig.ctx).result, ReadResult::Done);
             const char code[] = "XY12";
             for (std::size_t i = 0; i < 4; ++i) t.device.eeprom[73 + i] = static_cast<std::uint8_t>(code[i]);
             // The shown image now differs from the encoder in bits outside the three settings,
             // which would expose a block built from the image instead of from the encoder.
             for (std::size_t a = 0; a < 15; ++a) t.device.eeprom[a] ^= 0x5A;  // reserved bits too
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.eeprom = sim::DeviceModel::defaultImage();
        // An empty image and a default EEPROM give each case the same start, whatever the previous
        // one left.
        rig.state.memory = MemoryImage{};
        c.prepare(*this);
        const auto held = device.eeprom;
        EncodeResolution(rig.state.memory, 6);      // 09B (512)
        EncodeEdgeSeparation(rig.state.memory, 3);  // 2 µs
        EncodeDirection(rig.state.memory, 1);       // Negative
        const WriteResult r = ProgramConfiguration(rig.ctx, readBack());
        EXPECT_EQ(r.result, ProgramResult::Done);
        EXPECT_FALSE(r.mismatch.has_value());
        MemoryImage now;
        // The EEPROM is decoded into a separate image, so the check does not rely on what
        // programming left in the rig's state.
        TakeMemory(now, Slice(device.eeprom, 0, 128));
        EXPECT_EQ(DecodeConfiguration(now), (ConfigurationIndexes{6, 3, 1}));
        // Every bit outside the three settings is the encoder's own.
        ConfigBlockBytes own{};
        std::copy_n(held.begin(), own.size(), own.begin());
        const ConfigBlockBytes expected = [&] {
            // The merge takes the setting bits from the programmed block and the rest from the
            // block held before. If programming had changed a bit outside the settings, the two
            // blocks would differ.
            ConfigBlockBytes b = MergeSelection(own, now.configBlock);
            SealConfigBlock(b);
            return b;
        }();
        EXPECT_EQ(now.configBlock, expected);
    }
}

// The memory is read once more just before the first page: an encoder that
// was away during the two reads (both all 0xFF, so they agree), or another
// one plugged in since, is never written from them.
TEST_F(MemoryTest, NothingIsWrittenWhenTheMemoryChangedBeforeTheFirstPage)
{
    const auto otherEncoder = [] {
        auto m = sim::DeviceModel::defaultImage();
        m[120] = 'Q';  // another signature
        return m;
    }();
    struct Case {
        const char* name;
        // Runs after the preparatory read, so read index 0 is programming's first frame. Indexes 0
        // to 7 are the two full reads, 8 fetches the product code and 9 the signature.
        std::function<void(MemoryTest&)> fault;
        ReadResult read;      // of the check
        std::size_t address;  // of the first difference, when there is one
    } cases[] = {
        {"away during both reads, attached before the first page", [](MemoryTest& t) { t.device.awayReads = 8; },
         ReadResult::Done, 73},
        {"another encoder plugged in after the reads",
         [&otherEncoder](MemoryTest& t) {
             t.scriptReads([&t, &otherEncoder](int index, std::vector<sim::Emission>&) {
                 // The swap happens as the first check frame arrives. Both encoders have the same
                 // product code, so the signature at 120 is what tells them apart.
                 if (index == 8) t.device.eeprom = otherEncoder;
                 return false;  // the model answers from its memory
             });
         },
         ReadResult::Done, 120},
        {"the check gets no answer",
         [](MemoryTest& t) { t.scriptReads([](int index, std::vector<sim::Emission>&) { return index >= 8; }); },
         ReadResult::FalseCommunication, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the model removes hooks and counters of the previous case, which would
        // otherwise disturb the preparatory read.
        device = sim::DeviceModel{};
        device.eeprom = sim::DeviceModel::defaultImage();
        port->log.writes.clear();
        ASSERT_EQ(ReadMemory(rig.ctx).result, ReadResult::Done);
        EncodeDirection(rig.state.memory, 1);
        const MemoryImage before = rig.state.memory;
        c.fault(*this);
        const bool swapped = c.address == 120;
        // In the swap case the device is to end up with the other encoder's memory, untouched, and
        // not with the one it had when the case began.
        const auto eeprom = swapped ? otherEncoder : device.eeprom;
        bool readBackRan = false;
        const WriteResult r = ProgramConfiguration(rig.ctx, [&] {
            readBackRan = true;
            return ReadBytes{};
        });
        EXPECT_EQ(r.result, ProgramResult::ReadFailed);
        // The flag is set both when the check finds a difference and when it gets no answer;
        // r.read tells the two apart.
        EXPECT_TRUE(r.checkFailed);
        EXPECT_EQ(r.read, c.read);
        EXPECT_TRUE(r.nothingWritten());
        EXPECT_FALSE(r.mayBePartlyWritten());
        if (c.read == ReadResult::Done) {
            ASSERT_TRUE(r.mismatch.has_value());
            EXPECT_EQ(r.mismatch->address, c.address);
            EXPECT_EQ(r.compared, Compared::CheckBeforeWrite);
        }
        EXPECT_TRUE(writeFrames().empty());
        EXPECT_FALSE(readBackRan);
        EXPECT_EQ(device.eeprom, eeprom) << "the encoder keeps its memory";
        EXPECT_EQ(rig.state.memory.configBlock, before.configBlock) << "the image is unchanged";
        EXPECT_EQ(rig.state.memory.deviceSignature, before.deviceSignature);
        EXPECT_EQ(rig.state.memory.lastChanged, before.lastChanged);
        EXPECT_EQ(rig.state.memory.serialNumber, before.serialNumber);
    }
    // Attached through all the reads: programmed.
    device = sim::DeviceModel{};
    device.eeprom = sim::DeviceModel::defaultImage();
    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack()).result, ProgramResult::Done);
}

TEST_F(MemoryTest, ACancelledWriteLeavesTheImageAsItWas)
{
    ASSERT_EQ(ReadMemory(rig.ctx).result, ReadResult::Done);
    EncodeDirection(rig.state.memory, 1);
    const MemoryImage before = rig.state.memory;
    ProgramOptions options;
    Bytes seen;
    // The callback receives the full memory as read, before the first page goes out. Returning
    // false ends the run as Cancelled, with nothing sent and the image unchanged.
    options.beforeWrite = [&](const Bytes& memory) {
        seen = memory;
        return false;
    };
    const WriteResult r = ProgramConfiguration(rig.ctx, readBack(), options);
    EXPECT_EQ(r.result, ProgramResult::Cancelled);
    EXPECT_EQ(seen, Slice(device.eeprom, 0, 128));
    EXPECT_EQ(r.before, seen);
    EXPECT_TRUE(writeFrames().empty());
    EXPECT_EQ(rig.state.memory.configBlock, before.configBlock);
    EXPECT_EQ(rig.state.memory.lastChanged, before.lastChanged);
}

// For a caller that did not read the encoder first: the settings go onto the
// block of programming's own agreed reads.
TEST_F(MemoryTest, ProgramWithoutAnEarlierReadTakesTheBlockFromItsOwnReads)
{
    const auto original = device.eeprom;
    ProgramOptions options;
    // An empty optional leaves that setting alone. This differs from index 0, which is a real
    // choice.
    options.settings = ChosenSettings{0, std::nullopt, 1};  // "11B (2048)", edge as it is, negative
    const WriteResult r = ProgramConfiguration(rig.ctx, {}, options);
    ASSERT_EQ(r.result, ProgramResult::Done);
    EXPECT_EQ(r.before, Slice(original, 0, 128)) << "the old settings for the caller to show";
    EXPECT_EQ(device.eeprom[0], (original[0] & 0xE0) | 5);
    EXPECT_EQ(device.eeprom[2], original[2] | 0x20);
    EXPECT_EQ(device.eeprom[4], original[4]) << "a setting not chosen keeps the encoder's bits";
    EXPECT_EQ(device.eeprom[5], original[5]);
    EXPECT_EQ(memoryAt(16, 56), Slice(original, 16, 72));
    // The middle index, 2, is the edge separation the encoder already had. The image is up to date
    // although no read-back function was passed.
    EXPECT_EQ(DecodeConfiguration(rig.state.memory), (ConfigurationIndexes{0, 2, 1}));

    // The block changes between its two reads: flagged, nothing written.
    const auto programmed = device.eeprom;
    port->log.writes.clear();
    scriptReads([this](int index, std::vector<sim::Emission>&) {
        // Index 4 is the first frame of the second read and covers addresses 0 to 31, so the
        // second read alone sees the changed byte.
        if (index == 4) device.eeprom[4] ^= 0x01;  // before the second read
        return false;
    });
    const WriteResult changed = ProgramConfiguration(rig.ctx, {}, options);
    EXPECT_EQ(changed.result, ProgramResult::ReadFailed);
    EXPECT_EQ(changed.compared, Compared::TwoReads);
    ASSERT_TRUE(changed.mismatch.has_value());
    EXPECT_EQ(changed.mismatch->address, 4u);
    EXPECT_TRUE(writeFrames().empty());
    EXPECT_EQ(device.eeprom[0], programmed[0]);
}

// Adds a backup image to write. It differs from the encoder in byte 0 and in addresses 16 to 71,
// so both a completed and an unfinished restore leave visible traces.
class RestoreTest : public MemoryTest {
public:
    Bytes image;
    void SetUp() override
    {
        MemoryTest::SetUp();
        image = Slice(device.eeprom, 0, 128);
        for (std::size_t a = 16; a < 72; ++a) image[a] = static_cast<std::uint8_t>(a);  // a backup that differs
        // The block's CRC is not adjusted to the flipped bit. A restore copies the bytes as they
        // are, without sealing or stamping them.
        image[0] ^= 0x01;
    }
};

TEST_F(RestoreTest, WritesEveryByteAndVerifiesThemAll)
{
    // No read comes before this, so the restore has to work without a filled image and must leave
    // it alone.
    const MemoryImage before = rig.state.memory;
    const WriteResult r = RestoreMemory(rig.ctx, image);
    EXPECT_EQ(r.result, ProgramResult::Done);
    EXPECT_TRUE(SameMemory(image, device.eeprom));
    EXPECT_EQ(writeFrames().size(), 16u);
    EXPECT_EQ(rig.state.memory.configBlock, before.configBlock) << "restore works beside the image";
    EXPECT_THAT(rig.host.warnings, IsEmpty());
}

TEST_F(RestoreTest, FailuresSayWhatTheyLeftBehind)
{
    struct Case {
        const char* name;
        std::function<void(RestoreTest&)> fault;
        ProgramResult result;
        // This tells whether the write stopped in a state that may be mixed. With the worn cell it
        // is false although the memory is wrong: the pages were all acknowledged, and the fault
        // shows up in verification.
        bool partly;
        bool untouched;  // the encoder keeps its memory
    } cases[] = {
        {"the encoder away during the reads", [](RestoreTest& t) { t.device.awayReads = 8; }, ProgramResult::ReadFailed,
         false, true},
        {"the first page stored, its acknowledgement lost", [](RestoreTest& t) { t.device.lostAcks = 1; },
         ProgramResult::NotResponding, true, false},
        {"the first page refused", [](RestoreTest& t) { t.device.refusePageAt = 0; }, ProgramResult::WriteRejected,
         false, true},
        {"the third page refused", [](RestoreTest& t) { t.device.refusePageAt = 16; }, ProgramResult::WriteRejected,
         true, false},
        {"a worn cell", [](RestoreTest& t) { t.device.weakCells = {40}; }, ProgramResult::VerifyFailed, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device = sim::DeviceModel{};
        device.eeprom = sim::DeviceModel::defaultImage();
        const auto eeprom = device.eeprom;
        c.fault(*this);
        const WriteResult r = RestoreMemory(rig.ctx, image);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.mayBePartlyWritten(), c.partly);
        EXPECT_EQ(device.eeprom == eeprom, c.untouched);
        if (c.result == ProgramResult::VerifyFailed) {
            ASSERT_TRUE(r.mismatch.has_value());
            // The cell at 40 keeps its old value, so the report gives the backup's byte, 40, as
            // expected and the old byte as actual.
            EXPECT_EQ(*r.mismatch, (Mismatch{40, image[40], eeprom[40]}));
        }
    }
}

TEST_F(RestoreTest, TheCallerSeesTheMemoryBeforeAnythingIsWritten)
{
    Bytes seen;
    WriteHooks hooks;
    hooks.beforeWrite = [&](const Bytes& memory) {
        seen = memory;
        // A caller can use this to compare the encoder with the backup and refuse. The restore
        // then ends as Cancelled without a single write frame.
        return false;  // another encoder's image, say
    };
    const WriteResult r = RestoreMemory(rig.ctx, image, hooks);
    EXPECT_EQ(r.result, ProgramResult::Cancelled);
    EXPECT_EQ(seen, Slice(device.eeprom, 0, 128));
    EXPECT_TRUE(writeFrames().empty());
}

}  // namespace
