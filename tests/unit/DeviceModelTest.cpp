// The device model's own rules, on virtual time: what the simulator, the
// unit tests and the integration tests all rely on.

#include <numeric>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DeviceModel.h"
#include "device/SerialLink.h"

using namespace vk47;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vk47::sim::DeviceModel;
using vk47::sim::Emission;

namespace {

constexpr std::uint64_t kByte = DeviceModel::kByteTimeUs;
// Starting above zero keeps a real reply time distinct from the 0 that LastAt gives for no
// replies.
constexpr std::uint64_t kT0 = 1'000'000;

// Replies come as one emission each without wire timing and as one per byte with it. Joining them
// lets a test check the content regardless of how it was split.
Bytes Joined(const std::vector<Emission>& replies)
{
    Bytes out;
    for (const auto& e : replies) {
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
    return out;
}

// When the last byte of the replies is available to the host.
std::uint64_t LastAt(const std::vector<Emission>& replies)
{
    return replies.empty() ? 0 : replies.back().atUs;
}

// Builds one burst out of several frames, so that a test can hand them to the model in a single
// receive call.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// CRC-8, polynomial 0x27, bit by bit: an independent reference.
std::uint8_t Crc8Reference(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t r = 0;
    for (std::size_t i = 0; i < size; ++i) {
        r ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The shift is done in int, and the cast drops the bit pushed out at the top. A single
            // byte 0x01 is shifted to 0x80 in seven steps, and the eighth gives 0x100 ^ 0x27, cut
            // down to 0x27.
            r = static_cast<std::uint8_t>((r & 0x80) ? (r << 1) ^ 0x27 : r << 1);
        }
    }
    return r;
}

class DeviceModelTest : public ::testing::Test {
protected:
    DeviceModel model;
    // Counts the model's onEepromWritten calls. A refused write must leave it unchanged, which is
    // how the tests tell a refusal from a stored page.
    int saves = 0;

    void SetUp() override
    {
        model.eeprom = DeviceModel::defaultImage();
        // Capturing this is sound because the model is a member of the fixture and so cannot
        // outlive the counter.
        model.onEepromWritten = [this] { ++saves; };
    }
};

TEST(DefaultImage, IsAConfiguredVk47WithVisibleFiller)
{
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Asserted first, because comparing the image with a faulty reference would prove nothing
    // about the image.
    ASSERT_EQ(Crc8Reference(check, sizeof check), 0x96) << "the reference itself";

    const auto m = DeviceModel::defaultImage();
    EXPECT_EQ(m[15], Crc8Reference(m.data(), 15)) << "sealed configuration block";
    // Items of all three selectors: a resolution code with an item, an edge
    // separation field with an item; the direction bit always has one.
    const std::uint8_t resolutionCodes[] = {5,  16, 17, 6,  18, 19, 7,  20, 21, 24, 28,
                                            25, 9,  29, 26, 10, 27, 11, 12, 13, 8};
    EXPECT_THAT(resolutionCodes, ::testing::Contains(m[0] & 0x1F));
    // Byte 5 is the high byte without its top bit, byte 4 the low one: 0x80 in byte 5 and 0x0A in
    // byte 4 make 0x000A, which is in the list.
    EXPECT_THAT((std::vector<unsigned>{0x4304, 0x0004, 0x000A, 0x0014, 0x0028}),
                ::testing::Contains(static_cast<unsigned>((m[5] & 0x7F) << 8 | m[4])));

    EXPECT_EQ(m[72], 2) << "format-2 tag";
    EXPECT_EQ(std::string(m.begin() + 73, m.begin() + 77), "VK47");
    // The 0u start value makes the sum an unsigned int, so the 22 bytes from 72 to 93 add up
    // without wrapping before the remainder is taken.
    EXPECT_EQ(std::accumulate(m.begin() + 72, m.begin() + 94, 0u) % 256, 0u) << "tag checksum";
    for (std::size_t a : {std::size_t{85}, std::size_t{89}}) {
        // Both dates are four bytes, highest first, and lie inside the tag, so changing one also
        // changes the checksum tested above.
        EXPECT_NE(m[a] << 24 | m[a + 1] << 16 | m[a + 2] << 8 | m[a + 3], 0) << "a date at " << a;
    }
    // These are the gaps between the configuration block, the tag and the last eight bytes. With
    // no zero in them, a zero written or returned there by mistake shows up.
    for (const auto& [from, to] :
         {std::pair<std::size_t, std::size_t>{16, 72}, std::pair<std::size_t, std::size_t>{94, 120}}) {
        for (std::size_t a = from; a < to; ++a) {
            EXPECT_NE(m[a], 0) << "filler at " << a;
        }
    }
    EXPECT_EQ(std::string(m.begin() + 120, m.end()), "HX62C9WP");
}

TEST_F(DeviceModelTest, WithoutWireTimingRepliesAreWholeAndImmediate)
{
    const auto status = model.receive(kStatusFrame, kT0);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].atUs, kT0);
    EXPECT_EQ(status[0].bytes, Bytes{DeviceModel::kDefaultStatus});

    const auto read = model.receive(ReadFrame(73, 4), kT0);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].atUs, kT0);
    EXPECT_EQ(read[0].bytes, (Bytes{'V', 'K', '4', '7'}));
}

TEST_F(DeviceModelTest, WireTimingTakesByteTimesBothWaysAndThePageWriteTime)
{
    model.wireTiming = true;
    struct Case {
        const char* name;
        Bytes frame;
        std::uint64_t lastAtUs;  // after kT0
        Bytes reply;
    };
    const Bytes page{1, 2, 3, 4, 5, 6, 7, 8};
    // A frame is four bytes plus any data. The 8-byte write therefore takes 12 byte times out and
    // 1 back, with the page time between; the refused 9-byte one takes 13 and 1, and no page time
    // because nothing is stored.
    const Case cases[] = {
        {"status", kStatusFrame, 5 * kByte, {DeviceModel::kDefaultStatus}},
        {"read 4", ReadFrame(73, 4), 8 * kByte, {'V', 'K', '4', '7'}},
        {"write 8", WriteFrame(96, page), 13 * kByte + DeviceModel::kPageWriteUs, {0x01}},
        {"refused write", WriteFrame(96, Bytes(9, 0)), 14 * kByte, {0x00}},
    };
    std::uint64_t start = kT0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto replies = model.receive(c.frame, start);
        EXPECT_EQ(Joined(replies), c.reply);
        EXPECT_EQ(LastAt(replies), start + c.lastAtUs);
        // Byte by byte, one byte time apart.
        for (std::size_t i = 1; i < replies.size(); ++i) {
            EXPECT_EQ(replies[i].atUs - replies[i - 1].atUs, kByte);
        }
        start += 1'000'000;  // both wires idle again
    }
}

TEST_F(DeviceModelTest, WireTimingQueuesFramesAndRepliesBehindEachOther)
{
    model.wireTiming = true;
    // A whole-memory read and a status query sent back to back: the status
    // byte waits for the 128 bytes ahead of it on the wire.
    const auto replies = model.receive(Concat({ReadFrame(0, 128), kStatusFrame}), kT0);
    // Stops the test before the indexing below if a reply byte is missing.
    ASSERT_EQ(replies.size(), 129u);
    EXPECT_EQ(replies[127].atUs, kT0 + (4 + 128) * kByte);
    // The query's own four bytes arrive while the memory is still being sent, so they add no
    // delay: its reply comes one byte time after byte 128.
    EXPECT_EQ(replies[128].atUs, kT0 + (4 + 128 + 1) * kByte);
    EXPECT_EQ(replies[128].bytes, Bytes{DeviceModel::kDefaultStatus});

    // Bytes that arrive while earlier ones are still on the wire queue up too.
    model.replyDelayUs = 2000;
    const std::uint64_t t = kT0 + 1'000'000;
    // Half a status frame gets no reply, so the result is ignored. The other half is handed over
    // at the same time t but queues behind it, which gives four byte times in, the 2000 us delay
    // and one byte time back.
    model.receive(Bytes{0x5A, 0x01}, t);
    const auto late = model.receive(Bytes{0x00, 0x00}, t);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].atUs, t + 5 * kByte + 2000);
}

TEST_F(DeviceModelTest, ReadsAndWritesRollOverFromTheLastAddress)
{
    const auto before = model.eeprom;
    EXPECT_EQ(Joined(model.receive(ReadFrame(126, 4), kT0)), (Bytes{before[126], before[127], before[0], before[1]}));

    // Addresses 124 to 127 take 1 to 4, and 0 to 3 take 5 to 8. Address 4 must keep its old value,
    // which shows that the write stops after eight bytes.
    EXPECT_EQ(Joined(model.receive(WriteFrame(124, Bytes{1, 2, 3, 4, 5, 6, 7, 8}), kT0)), Bytes{0x01});
    EXPECT_THAT(std::vector<std::uint8_t>(model.eeprom.begin() + 124, model.eeprom.end()), ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(std::vector<std::uint8_t>(model.eeprom.begin(), model.eeprom.begin() + 5),
                ElementsAre(5, 6, 7, 8, before[4]));

    // A count over 128 goes round again.
    const Bytes all = Joined(model.receive(ReadFrame(0, 200), kT0));
    ASSERT_EQ(all.size(), 200u);
    // The 72 bytes after the first 128 repeat addresses 0 to 71, compared with the memory as the
    // write above left it.
    EXPECT_TRUE(std::equal(all.begin() + 128, all.end(), model.eeprom.begin()));
}

TEST_F(DeviceModelTest, WithoutAnEncoderTheDeviceAnswersButHoldsNoMemory)
{
    model.encoderAttached = false;
    const auto before = model.eeprom;
    EXPECT_EQ(Joined(model.receive(kStatusFrame, kT0)), Bytes{DeviceModel::kDefaultStatus});
    EXPECT_EQ(Joined(model.receive(ReadFrame(73, 4), kT0)), Bytes(4, 0xFF));
    EXPECT_EQ(Joined(model.receive(WriteFrame(96, Bytes(8, 0)), kT0)), Bytes{0x00});
    EXPECT_EQ(model.eeprom, before);
    EXPECT_EQ(model.pageWrites, 0u);
    EXPECT_EQ(saves, 0);

    // Attaching again brings the old content back, since detaching hides the memory without
    // clearing it.
    model.encoderAttached = true;
    EXPECT_EQ(Joined(model.receive(ReadFrame(73, 4), kT0)), (Bytes{'V', 'K', '4', '7'}));
}

TEST_F(DeviceModelTest, InputsOutsideTheProtocolNeverDerailTheNextFrame)
{
    const auto before = model.eeprom;
    struct Case {
        const char* name;
        Bytes input;
        Bytes reply;  // to the input alone
    };
    // The refused writes carry 0x55 and 0x5A, the bytes that commands start with. If the model did
    // not consume all the data before refusing, the rest could be taken for new frames.
    const Case cases[] = {
        {"noise before a frame", {0x00, 0xFF, 0x0D, 0x0A}, {}},
        {"unknown Z command", {0x5A, 0x02, 0x00, 0x00}, {}},
        {"unknown U command", {0x55, 0xA5, 0x10, 0x04}, {}},
        {"read of count 0", ReadFrame(0, 0), {}},
        {"write of 9 bytes", WriteFrame(96, Bytes(9, 0x55)), {0x00}},
        {"write of 255 bytes", WriteFrame(0, Bytes(255, 0x5A)), {0x00}},
        {"pulse frame", kPulseFrameHigh, {0x0F}},
    };
    // One model serves all the cases, so bytes left over from one input would also upset the next
    // case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole input, then a status query in the same burst: the query
        // is answered exactly once, after whatever the input got.
        const auto replies = model.receive(Concat({c.input, kStatusFrame}), kT0);
        EXPECT_EQ(Joined(replies), Concat({c.reply, Bytes{DeviceModel::kDefaultStatus}}));
    }
    EXPECT_EQ(model.eeprom, before) << "refused writes store nothing";
    EXPECT_EQ(saves, 0);

    // A frame split over several arrivals is answered once it is whole.
    EXPECT_THAT(model.receive(Bytes{0x55, 0xA1}, kT0), IsEmpty());
    EXPECT_THAT(model.receive(Bytes{73}, kT0), IsEmpty());
    EXPECT_EQ(Joined(model.receive(Bytes{2}, kT0)), (Bytes{'V', 'K'}));
}

TEST_F(DeviceModelTest, FaultKnobs)
{
    // The pair is an address and a mask to XOR in: 0xFF at address 74 inverts the second byte of a
    // read from 73, turning 'K' (0x4B) into 0xB4.
    model.corruptNextRead = {{74, 0xFF}};
    EXPECT_EQ(Joined(model.receive(ReadFrame(73, 4), kT0)), (Bytes{'V', static_cast<std::uint8_t>(~'K'), '4', '7'}));
    EXPECT_EQ(Joined(model.receive(ReadFrame(73, 4), kT0)), (Bytes{'V', 'K', '4', '7'})) << "once only";

    model.refusePageAt = 8;
    EXPECT_EQ(Joined(model.receive(WriteFrame(8, Bytes(8, 0)), kT0)), Bytes{0x00});
    model.ack = 0x47;
    EXPECT_EQ(Joined(model.receive(WriteFrame(16, Bytes(8, 0)), kT0)), Bytes{0x47});
    // One save for two writes: the refused page stored nothing, while the page answered with 0x47
    // was stored despite its unusual acknowledgement.
    EXPECT_EQ(saves, 1);

    model.extraReadBytes = 2;
    EXPECT_EQ(Joined(model.receive(ReadFrame(73, 2), kT0)), (Bytes{'V', 'K', 0xEE, 0xEE}));

    // A page stored without its acknowledgement, then the next one answered.
    model.ack = 0x01;
    model.lostAcks = 1;
    EXPECT_THAT(model.receive(WriteFrame(96, Bytes(8, 0x5C)), kT0), IsEmpty());
    EXPECT_EQ(model.eeprom[96], 0x5C) << "stored all the same";
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(Joined(model.receive(WriteFrame(104, Bytes(8, 0x5D)), kT0)), Bytes{0x01});
    model.lostAcks = 1;
    model.refusePageAt = 40;
    EXPECT_EQ(Joined(model.receive(WriteFrame(40, Bytes(8, 0)), kT0)), Bytes{0x00}) << "a refusal is not lost";
    EXPECT_EQ(model.lostAcks, 1u);
    // The refusal did not use up the lost acknowledgement. Left at 1, it would swallow the reply
    // to the write at 112 further down.
    model.lostAcks = 0;
    model.extraReadBytes = 0;

    // The encoder away for two reads, whatever their address, then back.
    model.awayReads = 2;
    EXPECT_EQ(Joined(model.receive(ReadFrame(73, 4), kT0)), Bytes(4, 0xFF));
    EXPECT_EQ(Joined(model.receive(ReadFrame(0, 32), kT0)), Bytes(32, 0xFF));
    EXPECT_EQ(Joined(model.receive(ReadFrame(73, 4), kT0)), (Bytes{'V', 'K', '4', '7'}));
    model.awayReads = 1;
    EXPECT_EQ(Joined(model.receive(kStatusFrame, kT0)), Bytes{DeviceModel::kDefaultStatus})
        << "the device still answers";
    EXPECT_EQ(Joined(model.receive(WriteFrame(112, Bytes(8, 0x11)), kT0)), Bytes{0x01}) << "only reads are affected";
    // Neither the status query nor the write counts as a read, so the one read to be spoiled is
    // still pending.
    EXPECT_EQ(model.awayReads, 1u);

    model.silent = true;
    EXPECT_THAT(model.receive(Concat({kStatusFrame, ReadFrame(0, 4), WriteFrame(24, Bytes(8, 0))}), kT0), IsEmpty());
    // No earlier step stores anything at 24, and the default image has a nonzero byte there, so a
    // write of zeros would be noticed.
    EXPECT_EQ(model.eeprom[24], DeviceModel::defaultImage()[24]) << "a silent device writes nothing";
}

}  // namespace
