/*
 * Runs WriteTag against a simulated device and judges it by the result it returns, the frames
 * logged at the port and the bytes left in the device's EEPROM. A write passes through a fixed
 * sequence: the caller's beforeWrite, a check that the encoder is still the expected one, three
 * pages covering addresses 72 to 93, and one read-back of all 22 bytes. The tests break that
 * sequence at one stage after another and check that no later stage runs. Faults are set in the
 * device model or its frame hook, so the model is rebuilt before each table case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RigFixture.h"
#include "Virtual.h"
#include "device/SerialLink.h"
#include "device/TagProgramming.h"
#include "device/TagRecord.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class WriteTagTest : public RigFixture<> {
protected:
    VirtualPort* port = nullptr;

    void SetUp() override
    {
        RigFixture::SetUp();
        port = &hold("COM2");
        MemoryImage& m = rig.state.memory;
        m.tagFormat = 2;
        m.productName = {'V', 'K', '4', '7'};
        m.productVersion = {2, 5};
        m.serialNumber = {'Z', 'X', '9', '8', '7', '6'};
        // The day number ends up as four bytes, high byte first: 45306 is 0xB0FA, stored as 0, 0,
        // 0xB0, 0xFA.
        m.manufactureDate = DayNumberBytes(45306);
        m.lastChanged = DayNumberBytes(46373);
        m.checksum = 0x12;  // stale on purpose: the write computes its own
    }
    // The tag of the image, typed for the encoder on the port.
    WriteResult write(const TagWriteOptions& options = {})
    {
        // The expected identity is taken from whatever the device holds at this moment, so the
        // check before the first page matches unless its reads fail.
        return WriteTag(rig.ctx, rig.state.memory, IdentityIn(Bytes(device.eeprom.begin(), device.eeprom.end())),
                        options);
    }
    std::vector<Bytes> writes()
    {
        std::vector<Bytes> out;
        // The log also holds the read frames of the check and the read-back; the second byte of a
        // frame tells them apart.
        for (const auto& f : port->log.writes)
            if (f[1] == kWriteCommand) out.push_back(f);
        return out;
    }
};

TEST_F(WriteTagTest, ThreePagesAndAFullReadBack)
{
    const WriteResult r = write();
    EXPECT_EQ(r.result, ProgramResult::Done);
    EXPECT_EQ(r.pagesAcknowledged, 3u);
    EXPECT_THAT(rig.host.warnings, IsEmpty());
    const auto w = writes();
    ASSERT_EQ(w.size(), 3u);
    // Four header bytes and eight of data; the last page carries the remaining six, since 22 is 8
    // + 8 + 6.
    EXPECT_EQ(w[0].size(), 12u);
    EXPECT_EQ(w[1].size(), 12u);
    EXPECT_EQ(w[2].size(), 10u);
    EXPECT_EQ(Bytes(w[0].begin(), w[0].begin() + 4), (Bytes{0x55, 0xA0, 72, 8}));
    EXPECT_EQ(Bytes(w[1].begin(), w[1].begin() + 4), (Bytes{0x55, 0xA0, 80, 8}));
    EXPECT_EQ(Bytes(w[2].begin(), w[2].begin() + 4), (Bytes{0x55, 0xA0, 88, 6}));
    EXPECT_EQ(port->log.writes.back(), (Bytes{0x55, 0xA1, 72, 22}));
    // Just before the first page: the product code and the signature again.
    ASSERT_GE(port->log.writes.size(), 3u);
    EXPECT_EQ(port->log.writes[0], ReadFrame(73, 4));
    EXPECT_EQ(port->log.writes[1], ReadFrame(120, 8));
    EXPECT_EQ(port->log.writes[2], w[0]);

    const Bytes stored(device.eeprom.begin() + 72, device.eeprom.begin() + 94);
    // The checksum is compared with itself here, which leaves it to the sum below. The other 21
    // bytes add up to 1321, or 41 modulo 256, so it has to be 215 (0xD7), not the image's 0x12.
    EXPECT_EQ(stored, (Bytes{2,   'V', 'K', '4', '7',  2,    5, 'Z', 'X',  '9',  '8',
                             '7', '6', 0,   0,   0xB0, 0xFA, 0, 0,   0xB5, 0x25, stored[21]}));
    int sum = 0;
    for (auto b : stored) sum += b;
    EXPECT_EQ(sum % 256, 0) << "a consistent checksum";
    EXPECT_EQ(rig.state.memory.checksum, 0x12) << "the image's checksum is not updated";
    // The neighbours on both sides of the record keep their values; a last page padded to eight
    // bytes would have overwritten 94 and 95.
    EXPECT_EQ(device.eeprom[71], sim::DeviceModel::defaultImage()[71]);
    EXPECT_EQ(device.eeprom[94], sim::DeviceModel::defaultImage()[94]);
}

TEST_F(WriteTagTest, AFailingPageStopsTheWrite)
{
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> fault;
        ProgramResult result;
        std::size_t pages;  // frames sent
        bool partly;
    } cases[] = {
        {"zero acknowledgement on the second page", [](sim::DeviceModel& m) { m.refusePageAt = 80; },
         ProgramResult::WriteRejected, 2, true},
        {"no acknowledgement on the second page",
         [](sim::DeviceModel& m) {
             // Returning true with no emission leaves the frame unanswered. Other frames get false
             // and the model's usual treatment, so the check and the first page succeed.
             m.frameHook = [](const Bytes& f, std::vector<sim::Emission>&) {
                 return f[1] == kWriteCommand && f[2] == 80;
             };
         },
         ProgramResult::NotResponding, 2, true},
        // The first page stored, its acknowledgement lost: the record may now
        // be half old, half new.
        {"the first page's acknowledgement lost", [](sim::DeviceModel& m) { m.lostAcks = 1; },
         ProgramResult::NotResponding, 1, true},
        {"zero acknowledgement on the first page", [](sim::DeviceModel& m) { m.refusePageAt = 72; },
         ProgramResult::WriteRejected, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.host.warnings.clear();
        port->log.writes.clear();
        // A fresh model drops the hook, refusal or lost acknowledgement of the previous case, so
        // the fault must be set after this.
        device = sim::DeviceModel{};
        device.eeprom = sim::DeviceModel::defaultImage();
        c.fault(device);
        const WriteResult r = write();
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.mayBePartlyWritten(), c.partly);
        EXPECT_THAT(rig.host.warnings, IsEmpty());
        ASSERT_EQ(writes().size(), c.pages) << "no further page";
        EXPECT_EQ(port->log.writes.back()[1], kWriteCommand) << "no read-back";
        // Address 79 is the last byte of the first page and takes the first serial character, so
        // it shows whether that page was stored whatever was acknowledged.
        EXPECT_EQ(device.eeprom[79] == 'Z', c.partly) << "the first page was written";
    }
}

TEST_F(WriteTagTest, ReadBackFailures)
{
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> fault;
        // Done here means only that the bytes arrived; the comparison with the record can still
        // fail.
        ReadResult read;
    } cases[] = {
        {"read-back times out",
         [](sim::DeviceModel& m) {
             m.frameHook = [](const Bytes& f, std::vector<sim::Emission>&) {
                 // Matching the address as well spares the check's reads at 73 and 120; without
                 // that the write would stop before its first page.
                 return f[1] == kReadCommand && f[2] == 72;
             };
         },
         ReadResult::FalseCommunication},
        {"address 80 differs",
         [](sim::DeviceModel& m) {
             // The value is a mask of bits to flip: address 80 holds 'X' (0x58) and is read back
             // as 0xA7.
             m.corruptNextRead = {{80, 0xFF}};
         },
         ReadResult::Done},
        {"address 92 differs",
         [](sim::DeviceModel& m) {
             m.corruptNextRead = {{92, 0xFF}};
         },
         ReadResult::Done},
        {"address 93 differs",
         [](sim::DeviceModel& m) {
             // The checksum byte is the last of the record, so this case proves that the
             // comparison runs to the very end.
             m.corruptNextRead = {{93, 0xFF}};
         },
         ReadResult::Done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.host.warnings.clear();
        device = sim::DeviceModel{};
        device.eeprom = sim::DeviceModel::defaultImage();
        c.fault(device);
        const bool corrupts = !device.corruptNextRead.empty();
        // Noted before the write, so that the expectation does not depend on what the run leaves
        // in the map.
        const std::size_t address = corrupts ? device.corruptNextRead.begin()->first : 0;
        const WriteResult report = write();
        EXPECT_EQ(report.result, ProgramResult::VerifyFailed) << "a failed verification is never success";
        EXPECT_FALSE(report.done());
        EXPECT_EQ(report.read, c.read);
        EXPECT_THAT(rig.host.warnings, IsEmpty());
        EXPECT_EQ(report.mismatch.has_value(), corrupts);
        if (corrupts) {
            ASSERT_TRUE(report.mismatch.has_value());
            EXPECT_EQ(report.mismatch->address, address) << "named by its EEPROM address";
            // The complement is computed as an int and would be negative; the cast brings it back
            // to one byte.
            EXPECT_EQ(report.mismatch->actual, static_cast<std::uint8_t>(~report.mismatch->expected));
        }
    }
}

// A tag typed for one encoder must not land in another one plugged in since,
// nor anywhere while no encoder answers.
TEST_F(WriteTagTest, TheTagGoesOnlyIntoTheEncoderItWasTypedFor)
{
    const Bytes typedFor(device.eeprom.begin(), device.eeprom.end());
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> change;
        ReadResult read;
        bool erased;
    } cases[] = {
        {"another encoder: its signature differs", [](sim::DeviceModel& m) { m.eeprom[127] ^= 0x01; },
         ReadResult::Done, false},
        {"another product: VK48", [](sim::DeviceModel& m) { m.eeprom[76] = '8'; }, ReadResult::Done, false},
        {"no encoder attached", [](sim::DeviceModel& m) { m.encoderAttached = false; }, ReadResult::Done, true},
        {"the check cannot read",
         [](sim::DeviceModel& m) {
             m.frameHook = [](const Bytes& f, std::vector<sim::Emission>&) { return f[1] == kReadCommand; };
         },
         ReadResult::FalseCommunication, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device = sim::DeviceModel{};
        device.eeprom = sim::DeviceModel::defaultImage();
        c.change(device);
        const auto held = device.eeprom;
        port->log.writes.clear();
        // Called directly because write() would take the identity from the changed device, which
        // would then match itself.
        const WriteResult r = WriteTag(rig.ctx, rig.state.memory, IdentityIn(typedFor));
        EXPECT_EQ(r.result, ProgramResult::ReadFailed);
        EXPECT_TRUE(r.checkFailed);
        EXPECT_TRUE(r.nothingWritten());
        EXPECT_EQ(r.read, c.read);
        EXPECT_EQ(r.checkFoundErased, c.erased);
        EXPECT_TRUE(writes().empty()) << "no page sent";
        EXPECT_EQ(device.eeprom, held);
    }

    // The caller's last word comes before the check: no frame at all.
    port->log.writes.clear();
    TagWriteOptions stop;
    stop.beforeWrite = [] { return false; };
    // The device still ignores reads from the last case, so a check run first would give
    // ReadFailed instead of Cancelled.
    const WriteResult r = write(stop);
    EXPECT_EQ(r.result, ProgramResult::Cancelled);
    EXPECT_THAT(port->log.writes, IsEmpty());
}

TEST_F(WriteTagTest, NoPortHeldSendsNothingAndSaysSo)
{
    ClosePort(rig.ctx);
    // ClosePort gives up the handle but keeps the name, so the name is cleared separately to leave
    // neither.
    rig.state.port.portName.clear();
    const WriteResult r = write();
    EXPECT_EQ(r.result, ProgramResult::PortNotValid);
    EXPECT_TRUE(r.nothingWritten());
    EXPECT_THAT(port->log.writes, IsEmpty());
}

}  // namespace
