#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

Bytes Slice(const std::array<std::uint8_t, 128>& m, std::size_t from, std::size_t to)
{
    return Bytes(m.begin() + static_cast<std::ptrdiff_t>(from), m.begin() + static_cast<std::ptrdiff_t>(to));
}

// Names the first address where two memories differ, with both values.
::testing::AssertionResult SameMemory(const Bytes& expected, const std::array<std::uint8_t, 128>& actual)
{
    for (std::size_t a = 0; a < 128; ++a) {
        if (a >= expected.size() || expected[a] != actual[a]) {
            return ::testing::AssertionFailure()
                   << "address " << a << ": expected " << int(a < expected.size() ? expected[a] : -1)
                   << ", device holds " << int(actual[a]);
        }
    }
    return ::testing::AssertionSuccess();
}

class MemoryTest : public ::testing::Test {
protected:
    Rig rig;
    sim::DeviceModel device;
    VirtualPort* port = nullptr;

    void SetUp() override
    {
        BuildCrc8Table(rig.state.crc8Table);
        device.eeprom = sim::DeviceModel::defaultImage();
        port = &rig.ports.add("COM4", &device);
        OpenPort(rig.ctx, "COM4");
        rig.host.todayDate = {2026, 12, 17};
    }
    ReadBack readBack()
    {
        return [this](Bytes& b) { return ReadMemory(rig.ctx, &b); };
    }
    // Replies to the read frames from the index-th on with a script.
    void scriptReads(std::function<bool(int index, std::vector<sim::Emission>&)> f)
    {
        auto reads = std::make_shared<int>(0);
        device.frameHook = [this, reads, f](const Bytes& frame, std::vector<sim::Emission>& out) {
            if (frame[1] != kReadCommand) return false;
            const int index = (*reads)++;
            if (!f(index, out)) return false;
            return true;
        };
    }
    Bytes memoryAt(std::uint8_t address, std::uint8_t count) { return Slice(device.eeprom, address, address + count); }
    std::vector<Bytes> writeFrames()
    {
        std::vector<Bytes> out;
        for (const auto& f : port->log.writes)
            if (f[1] == kWriteCommand) out.push_back(f);
        return out;
    }
};

TEST_F(MemoryTest, ReadMemoryPipelinesFourRequestsAndFillsTheImage)
{
    ASSERT_TRUE(ReadMemory(rig.ctx));
    EXPECT_THAT(port->log.writes, ElementsAre(Bytes{0x55, 0xA1, 0, 32}, Bytes{0x55, 0xA1, 32, 32},
                                              Bytes{0x55, 0xA1, 64, 32}, Bytes{0x55, 0xA1, 96, 32}));
    EXPECT_EQ(port->log.discards, 1);
    const MemoryImage& m = rig.state.memory;
    EXPECT_EQ(Bytes(m.ConfigBlock.begin(), m.ConfigBlock.end()), memoryAt(0, 16));
    EXPECT_EQ(Bytes(m.DeviceSignature.begin(), m.DeviceSignature.end()), memoryAt(120, 8));
    EXPECT_EQ(m.TagFormat, 2);
    EXPECT_EQ(ProductNameText(m), "VK47");
    EXPECT_EQ(SerialNumberText(m), "A00042");
    EXPECT_THAT(rig.host.warnings, IsEmpty());
    EXPECT_THAT(rig.host.pauses, ::testing::Each(5u));
}

TEST_F(MemoryTest, ReadMemoryFailures)
{
    struct Case {
        const char* name;
        std::function<bool(int, std::vector<sim::Emission>&)> script;
        bool ok;
    } cases[] = {
        {"129 bytes",
         [](int i, std::vector<sim::Emission>& out) {
             if (i != 3) return false;
             out.push_back({0, Bytes(33, 0xAB)});
             return true;
         },
         false},
        {"fourth request unanswered", [](int i, std::vector<sim::Emission>&) { return i == 3; }, false},
        {"first answer late, after 500 ms",
         [](int i, std::vector<sim::Emission>& out) {
             if (i != 0) return false;
             out.push_back({ms(600), Bytes(32, 0x11)});
             return true;
         },
         false},
        {"first answer late, but all 128 bytes wait at the last count",
         [](int i, std::vector<sim::Emission>& out) {
             if (i != 0) return false;
             out.push_back({ms(502), Bytes(32, 0x11)});
             return true;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig fresh;
        sim::DeviceModel dev;
        dev.eeprom = sim::DeviceModel::defaultImage();
        auto& p = fresh.ports.add("COM1", &dev);
        OpenPort(fresh.ctx, "COM1");
        auto reads = std::make_shared<int>(0);
        dev.frameHook = [reads, &c](const Bytes& frame, std::vector<sim::Emission>& out) {
            return frame[1] == kReadCommand && c.script((*reads)++, out);
        };
        const MemoryImage before = fresh.state.memory;
        EXPECT_EQ(ReadMemory(fresh.ctx), c.ok);
        EXPECT_EQ(p.log.writes.size(), 4u) << "all four requests are written";
        if (!c.ok) {
            EXPECT_THAT(fresh.host.warnings, ElementsAre(W{"False communication with EEPROM", "ERROR"}));
            EXPECT_EQ(fresh.state.memory.ConfigBlock, before.ConfigBlock);
            EXPECT_EQ(fresh.state.memory.DeviceSignature, before.DeviceSignature);
            EXPECT_EQ(fresh.state.memory.TagFormat, before.TagFormat);
        } else {
            EXPECT_THAT(fresh.host.warnings, IsEmpty());
            EXPECT_EQ(fresh.state.memory.ConfigBlock[0], 0x11);
        }
    }
}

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
                 out.push_back({ms(1), Bytes(m.eeprom.begin() + 96, m.eeprom.end())});
                 out.push_back({ms(7), Bytes{0xEE}});
                 return true;
             };
         }},
        // The echo of the four frames lands in the replies and would shift them.
        {"an adapter with local echo",
         [](sim::DeviceModel& m) {
             m.wireTiming = true;
             m.echo = true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig fresh;
        sim::DeviceModel dev;
        dev.eeprom = sim::DeviceModel::defaultImage();
        fresh.ports.add("COM1", &dev);
        OpenPort(fresh.ctx, "COM1");
        c.fault(dev);
        const MemoryImage before = fresh.state.memory;
        EXPECT_FALSE(ReadMemory(fresh.ctx));
        EXPECT_THAT(fresh.host.warnings, ElementsAre(W{"False communication with EEPROM", "ERROR"}));
        EXPECT_EQ(fresh.state.memory.ConfigBlock, before.ConfigBlock);
        EXPECT_EQ(fresh.state.memory.ProductName, before.ProductName);
    }
}

TEST_F(MemoryTest, AfterATimeOutTheLaterWaitsEndAtTheirFirstCount)
{
    scriptReads([](int i, std::vector<sim::Emission>&) { return i == 0; });  // first never answered
    const std::uint64_t t0 = rig.clock.nowUs();
    EXPECT_FALSE(ReadMemory(rig.ctx));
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
    rig.state.port.portName.clear();
    EXPECT_FALSE(ReadMemory(rig.ctx));
    EXPECT_THAT(rig.host.warnings, ElementsAre(W{"COM port not valid", "ERROR"}));
}

TEST_F(MemoryTest, ProgramWritesTheMergedBlockTheStampAndEverythingElseAsItWas)
{
    ASSERT_TRUE(ReadMemory(rig.ctx));
    const auto original = device.eeprom;
    EncodeResolution(rig.state.memory, 0);      // "11B (2048)"
    EncodeEdgeSeparation(rig.state.memory, 0);  // "0.12 µs (8.3 MHz)"
    EncodeDirection(rig.state.memory, 1);
    port->log.writes.clear();

    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack()), ProgramResult::Done);
    EXPECT_THAT(rig.host.warnings, IsEmpty());

    // Twice four reads, sixteen pages in order, four reads back.
    ASSERT_EQ(port->log.writes.size(), 28u);
    for (std::size_t p = 0; p < 16; ++p) {
        const Bytes& f = port->log.writes[8 + p];
        ASSERT_EQ(f.size(), 12u);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0x55, 0xA0, static_cast<std::uint8_t>(8 * p), 8}));
    }

    Bytes expected(original.begin(), original.end());
    expected[0] = (original[0] & 0xE0) | 5;
    expected[2] = original[2] | 0x20;
    expected[4] = 0x04;
    expected[5] = (original[5] & 0x80) | 0x43;
    expected[15] = Crc8Bitwise(std::span(expected.data(), 15), 0x27, 0);
    const auto today = DayNumberBytes(46373);  // 17 December 2026
    std::copy(today.begin(), today.end(), expected.begin() + 89);
    int sum = 0;
    for (std::size_t a = 72; a < 93; ++a) sum += expected[a];
    expected[93] = static_cast<std::uint8_t>(-sum);
    EXPECT_TRUE(SameMemory(expected, device.eeprom));

    // The image shows what was read back.
    EXPECT_EQ(DecodeConfiguration(rig.state.memory), (ConfigurationIndexes{0, 0, 1}));
    EXPECT_EQ(rig.state.memory.Checksum, expected[93]);
}

TEST_F(MemoryTest, ASecondProgramWritesTheSameBlockAgain)
{
    ASSERT_TRUE(ReadMemory(rig.ctx));
    ASSERT_EQ(ProgramConfiguration(rig.ctx, readBack()), ProgramResult::Done);
    const auto first = device.eeprom;
    ASSERT_EQ(ProgramConfiguration(rig.ctx, readBack()), ProgramResult::Done);
    EXPECT_TRUE(SameMemory(Bytes(first.begin(), first.end()), device.eeprom));
    rig.host.todayDate = {2026, 12, 18};
    ASSERT_EQ(ProgramConfiguration(rig.ctx, readBack()), ProgramResult::Done);
    EXPECT_EQ(memoryAt(89, 4), (Bytes{0, 0, 0xB5, 0x26}));
    EXPECT_NE(device.eeprom[93], first[93]);
}

TEST_F(MemoryTest, ProgramOnABlankMemory)
{
    device.eeprom.fill(0xFF);
    ASSERT_TRUE(ReadMemory(rig.ctx));
    EXPECT_EQ(rig.state.memory.TagFormat, 0xFF);
    EXPECT_EQ(ProductNameText(rig.state.memory), "");
    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack()), ProgramResult::Done);
    EXPECT_EQ(device.eeprom[72], 0xFF);
    EXPECT_EQ(memoryAt(73, 16), Bytes(16, 0x00));
    EXPECT_EQ(memoryAt(89, 4), (Bytes{0, 0, 0xB5, 0x25}));
    int sum = 0;
    for (std::size_t a = 72; a < 94; ++a) sum += device.eeprom[a];
    EXPECT_EQ(sum % 256, 0);
    EXPECT_EQ(memoryAt(16, 56), Bytes(56, 0xFF)) << "bytes the tool has no use for stay";
    EXPECT_EQ(memoryAt(0, 15), Bytes(15, 0xFF));
}

TEST_F(MemoryTest, ProgramStopsAtTheFirstFailingPage)
{
    const std::string partly = std::string("\n") + kMsgPartlyWritten;
    struct Case {
        const char* name;
        std::uint8_t failingPage;
        std::function<void(sim::DeviceModel&, std::uint8_t)> fault;
        ProgramResult result;
        std::string message;
    } cases[] = {
        {"zero acknowledgement on page 1", 8, [](sim::DeviceModel& m, std::uint8_t a) { m.refusePageAt = a; },
         ProgramResult::WriteRejected, "Writing to EEPROM was unsuccesfull" + partly},
        {"no acknowledgement on page 1", 8,
         [](sim::DeviceModel& m, std::uint8_t a) {
             m.frameHook = [a](const Bytes& f, std::vector<sim::Emission>&) {
                 return f[1] == kWriteCommand && f[2] == a;
             };
         },
         ProgramResult::NotResponding, "COM port is not responding!" + partly},
        {"zero acknowledgement on page 0: nothing written yet", 0,
         [](sim::DeviceModel& m, std::uint8_t a) { m.refusePageAt = a; }, ProgramResult::WriteRejected,
         "Writing to EEPROM was unsuccesfull"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig fresh;
        BuildCrc8Table(fresh.state.crc8Table);
        sim::DeviceModel dev;
        dev.eeprom = sim::DeviceModel::defaultImage();
        dev.eeprom[3] = 0x00;  // so that page 0 visibly changes
        auto& p = fresh.ports.add("COM1", &dev);
        OpenPort(fresh.ctx, "COM1");
        ASSERT_TRUE(ReadMemory(fresh.ctx));
        EncodeDirection(fresh.state.memory, 1);
        c.fault(dev, c.failingPage);
        bool readBackRan = false;
        ProgramReport report;
        EXPECT_EQ(ProgramConfiguration(
                      fresh.ctx, [&](Bytes&) { return readBackRan = true; }, {}, &report),
                  c.result);
        EXPECT_THAT(fresh.host.warnings, ElementsAre(W{c.message, "ERROR"}));
        EXPECT_FALSE(readBackRan);
        EXPECT_EQ(report.pagesAcknowledged, c.failingPage / 8u);
        std::vector<std::uint8_t> pages;
        for (const auto& f : p.log.writes)
            if (f[1] == kWriteCommand) pages.push_back(f[2]);
        EXPECT_EQ(pages.back(), c.failingPage) << "no page after the failing one";
        EXPECT_EQ(pages.size(), c.failingPage / 8u + 1);
        EXPECT_EQ((dev.eeprom[2] & 0x20) != 0, c.failingPage > 0) << "page 0 written only when acknowledged";
        // The image keeps the merged block and the new stamp.
        EXPECT_EQ(fresh.state.memory.ConfigBlock[2] & 0x20, 0x20);
        EXPECT_EQ(DayNumberFromBytes(fresh.state.memory.LastChanged), 46373);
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
        ASSERT_TRUE(ReadMemory(rig.ctx));
        EncodeDirection(rig.state.memory, 1);
        const MemoryImage before = rig.state.memory;
        const auto eeprom = device.eeprom;
        device.corruptNextRead[address] = 0x04;
        ProgramReport report;
        EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack(), {}, &report), ProgramResult::ReadFailed);
        EXPECT_THAT(rig.host.warnings, ElementsAre(W{"EEPROM read error", "ERROR"}));
        EXPECT_TRUE(writeFrames().empty());
        EXPECT_EQ(device.eeprom, eeprom);
        EXPECT_EQ(rig.state.memory.ConfigBlock, before.ConfigBlock) << "the image is unchanged";
        EXPECT_EQ(rig.state.memory.LastChanged, before.LastChanged);
        ASSERT_TRUE(report.mismatch.has_value());
        EXPECT_EQ(*report.mismatch,
                  (Mismatch{address, static_cast<std::uint8_t>(eeprom[address] ^ 0x04), eeprom[address]}));
        EXPECT_THAT(rig.host.notes, ElementsAre(::testing::HasSubstr("address " + std::to_string(address))));
    }
    // Two clean reads: programmed as usual.
    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack()), ProgramResult::Done);
}

TEST_F(MemoryTest, SettingsNotChosenKeepTheEncodersBits)
{
    ASSERT_TRUE(ReadMemory(rig.ctx));
    const auto original = device.eeprom;
    // The image holds other values for all three, but only the edge separation is chosen.
    EncodeResolution(rig.state.memory, 0);
    EncodeEdgeSeparation(rig.state.memory, 0);
    EncodeDirection(rig.state.memory, 1);
    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack(), Selections{false, true, false}), ProgramResult::Done);
    EXPECT_THAT(rig.host.warnings, IsEmpty());
    EXPECT_EQ(device.eeprom[0], original[0]);
    EXPECT_EQ(device.eeprom[2], original[2]);
    EXPECT_EQ(device.eeprom[4], 0x04);
    EXPECT_EQ(device.eeprom[5], (original[5] & 0x80) | 0x43);
    EXPECT_TRUE(ConfigBlockSealed(rig.state.crc8Table, rig.state.memory.ConfigBlock));

    // Nothing chosen at all: the encoder's block goes back as it was.
    const auto programmed = device.eeprom;
    EncodeResolution(rig.state.memory, 5);
    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack(), Selections{false, false, false}), ProgramResult::Done);
    EXPECT_EQ(memoryAt(0, 16), Slice(programmed, 0, 16));
}

TEST_F(MemoryTest, ProgramWhoseFirstReadFailsWritesNothing)
{
    ASSERT_TRUE(ReadMemory(rig.ctx));
    const MemoryImage before = rig.state.memory;
    device.silent = true;
    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack()), ProgramResult::ReadFailed);
    EXPECT_THAT(rig.host.warnings,
                ElementsAre(W{"False communication with EEPROM", "ERROR"}, W{"EEPROM read error", "ERROR"}));
    EXPECT_TRUE(writeFrames().empty());
    EXPECT_EQ(rig.state.memory.ConfigBlock, before.ConfigBlock);
    EXPECT_EQ(rig.state.memory.LastChanged, before.LastChanged);
}

TEST_F(MemoryTest, AReadBackThatFailsIsAVerificationFailure)
{
    ASSERT_TRUE(ReadMemory(rig.ctx));
    device.onEepromWritten = [this] {
        if (device.pageWrites == 16) device.silent = true;
    };
    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack()), ProgramResult::VerifyFailed);
    EXPECT_THAT(rig.host.warnings,
                ElementsAre(W{"False communication with EEPROM", "ERROR"}, W{"EEPROM verification error", "ERROR"}));
}

TEST_F(MemoryTest, EveryByteWrittenIsVerified)
{
    for (std::uint8_t address : {std::uint8_t{3}, std::uint8_t{30}, std::uint8_t{80}, std::uint8_t{93},
                                 std::uint8_t{100}, std::uint8_t{127}}) {
        SCOPED_TRACE(int(address));
        rig.host.warnings.clear();
        ASSERT_TRUE(ReadMemory(rig.ctx));
        device.onEepromWritten = [this, address] {
            if (device.pageWrites % 16 == 0) device.corruptNextRead[address] = 0xFF;
        };
        ProgramReport report;
        EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack(), {}, &report), ProgramResult::VerifyFailed);
        EXPECT_THAT(rig.host.warnings, ElementsAre(W{"EEPROM verification error", "ERROR"}));
        // The first differing address, with the byte written and the byte read.
        ASSERT_TRUE(report.mismatch.has_value());
        EXPECT_EQ(report.mismatch->address, address);
        EXPECT_EQ(report.mismatch->actual, static_cast<std::uint8_t>(~report.mismatch->expected));
        EXPECT_EQ(report.mismatch->expected, device.eeprom[address]);
        device.onEepromWritten = nullptr;
    }
}

TEST_F(MemoryTest, AnImageNotReadFromThisEncoderFailsVerificationAfterWritingEverything)
{
    // Selections made at start-up, before any read: the encoder's own bits differ.
    EncodeResolution(rig.state.memory, 3);
    EncodeEdgeSeparation(rig.state.memory, 2);
    EXPECT_EQ(ProgramConfiguration(rig.ctx, readBack()), ProgramResult::VerifyFailed);
    EXPECT_EQ(writeFrames().size(), 16u);
    EXPECT_THAT(rig.host.warnings, ElementsAre(W{"EEPROM verification error", "ERROR"}));
}

}  // namespace
