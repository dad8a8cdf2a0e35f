#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RigFixture.h"
#include "Virtual.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A device whose every reply is scripted: bytes at a delay after the frame.
struct Scripted {
    std::uint64_t delayUs = 0;
    Bytes reply;
};

class SerialLinkTest : public RigFixture<> {
protected:
    VirtualPort* com1 = nullptr;

    void SetUp() override
    {
        RigFixture::SetUp();
        com1 = &attach("COM1");
    }
    void hold()
    {
        OpenPort(rig.ctx, "COM1");
        ASSERT_TRUE(rig.state.port.held());
    }
    void script(Scripted s)
    {
        device.frameHook = [s](const Bytes&, std::vector<sim::Emission>& out) {
            if (!s.reply.empty()) out.push_back({s.delayUs, s.reply});
            return true;
        };
    }
    // A reply in pieces, each at its own delay after the frame.
    void scriptPieces(std::vector<sim::Emission> pieces)
    {
        device.frameHook = [pieces](const Bytes&, std::vector<sim::Emission>& out) {
            out = pieces;
            return true;
        };
    }
    std::uint64_t now() const { return rig.clock.nowUs(); }
};

TEST_F(SerialLinkTest, WithoutAPortNothingIsSentAndReadBlockYieldsNothing)
{
    EXPECT_EQ(QueryStatus(rig.ctx), kStatusNoPort);
    PulseOutput(rig.ctx, 2, 20);
    const ReadBytes read = ReadBlock(rig.ctx, 73, 4);
    EXPECT_EQ(read.result, ReadResult::PortNotValid);
    EXPECT_THAT(read.bytes, IsEmpty());
    EXPECT_EQ(com1->log.opens, 0);
    EXPECT_THAT(device.frames, IsEmpty());
}

TEST_F(SerialLinkTest, OpenPortKeepsNameAndHandleTogether)
{
    rig.ports.add("COM2").inUseByOther = true;

    OpenPort(rig.ctx, "");
    EXPECT_FALSE(rig.state.port.held());
    EXPECT_EQ(rig.state.port.portName, "");

    hold();
    EXPECT_EQ(rig.state.port.portName, "COM1");

    // Reopening the same name closes the port and opens it afresh.
    OpenPort(rig.ctx, "COM1");
    EXPECT_TRUE(rig.state.port.held());
    EXPECT_EQ(com1->log.opens, 2);
    EXPECT_EQ(com1->log.closes, 1);

    // A port in use elsewhere: the held one is closed all the same.
    OpenPort(rig.ctx, "COM2");
    EXPECT_FALSE(rig.state.port.held());
    EXPECT_EQ(rig.state.port.portName, "");
    EXPECT_EQ(com1->log.closes, 2);

    OpenPort(rig.ctx, "COM9");  // absent
    EXPECT_FALSE(rig.state.port.held());
    EXPECT_EQ(rig.state.port.portName, "");
}

TEST_F(SerialLinkTest, ClosePortKeepsTheName)
{
    hold();
    ClosePort(rig.ctx);
    EXPECT_FALSE(rig.state.port.held());
    EXPECT_EQ(com1->log.closes, 1);
    EXPECT_EQ(rig.state.port.portName, "COM1");
    ClosePort(rig.ctx);
    EXPECT_EQ(com1->log.closes, 1);
}

TEST_F(SerialLinkTest, QueryStatusSendsItsFrameAfterDiscardingInput)
{
    hold();
    device.status = 0x80;
    rig.ports.line("COM1")->inject(0, Bytes{0x33});  // stale byte from before
    EXPECT_EQ(QueryStatus(rig.ctx), 0x80);
    EXPECT_THAT(com1->log.writes, ElementsAre(Bytes{0x5A, 0x01, 0x00, 0x00}));
    EXPECT_EQ(com1->log.discards, 1);
}

TEST_F(SerialLinkTest, StatusByteIsSeenOnlyWithinFiftyMilliseconds)
{
    struct Case {
        double arrivalMs;
        bool seen;
    } cases[] = {{0, true}, {10, true}, {50, true}, {50.9, true}, {52, false}, {60, false}, {400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arrivalMs);
        hold();
        script({ms(c.arrivalMs), {0x47}});
        const std::uint64_t t0 = now();
        EXPECT_EQ(QueryStatus(rig.ctx), c.seen ? 0x47 : kStatusNoReply);
        if (!c.seen) {
            // The wait ends at the first check past the limit, not later.
            EXPECT_GT(now() - t0, ms(50));
            EXPECT_LE(now() - t0, ms(52));
        }
        rig.clock.advanceMs(1000);  // let a late byte land before the next case
    }
}

TEST_F(SerialLinkTest, AStatusIsOneByteThatTheLineStaysQuietAfter)
{
    constexpr std::uint64_t byte = sim::DeviceModel::kByteTimeUs;
    struct Case {
        const char* name;
        std::vector<sim::Emission> reply;
        std::uint8_t status;
    } cases[] = {
        {"one byte", {{ms(3), {0x80}}}, 0x80},
        {"an echo of the frame, byte by byte",
         {{byte, {0x5A}}, {2 * byte, {0x01}}, {3 * byte, {0}}, {4 * byte, {0}}},
         0},
        {"a second byte a millisecond later", {{ms(3), {0x80}}, {ms(4), {0x81}}}, 0},
        {"a second byte just after one at the limit", {{ms(50), {0x80}}, {ms(51.5), {0x81}}}, 0},
        {"a byte after the quiet time is not part of the reply", {{ms(3), {0x80}}, {ms(6), {0x81}}}, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hold();
        scriptPieces(c.reply);
        const std::uint64_t t0 = now();
        EXPECT_EQ(QueryStatus(rig.ctx), c.status);
        EXPECT_LE(now() - t0, ms(53)) << "the quiet time adds two milliseconds at most";
        rig.clock.advanceMs(1000);
    }
}

TEST_F(SerialLinkTest, AnEchoingOrLoopbackAdapterIsNeverTakenForADevice)
{
    device.wireTiming = true;
    device.echo = true;
    hold();
    EXPECT_EQ(QueryStatus(rig.ctx), kStatusNoReply) << "echo and status: five bytes";
    EXPECT_THAT(ReadBlock(rig.ctx, 73, 4).bytes, IsEmpty());

    device.silent = true;  // a loopback plug: the frame itself comes back
    ClosePort(rig.ctx);
    EXPECT_EQ(ProbePort(rig.ctx, "COM1").result, ProbeResult::NoDevice);
    EXPECT_FALSE(rig.state.port.held());
}

TEST_F(SerialLinkTest, TwoStatusBytesGiveZeroAndStayUntilTheNextDiscard)
{
    hold();
    script({ms(3), {0x80, 0x81}});
    EXPECT_EQ(QueryStatus(rig.ctx), kStatusNoReply);
    std::uint32_t waiting = 0;
    rig.ports.line("COM1")->bytesWaiting(waiting);
    EXPECT_EQ(waiting, 2u);

    device.frameHook = nullptr;
    device.status = 0x90;
    EXPECT_EQ(QueryStatus(rig.ctx), 0x90);
}

TEST_F(SerialLinkTest, TickWrapInTheMiddleOfAWaitDoesNoHarm)
{
    rig.clock.tickBase = 0xFFFFFFFFu - 20;
    hold();
    script({ms(40), {0x55}});
    EXPECT_EQ(QueryStatus(rig.ctx), 0x55);

    script({ms(60), {0x55}});
    const std::uint64_t t0 = now();
    EXPECT_EQ(QueryStatus(rig.ctx), kStatusNoReply);
    EXPECT_LE(now() - t0, ms(52));
}

TEST_F(SerialLinkTest, WaitingForASilentDeviceSleepsInsteadOfPolling)
{
    hold();
    device.silent = true;
    EXPECT_EQ(QueryStatus(rig.ctx), kStatusNoReply);
    ReadBlock(rig.ctx, 0, 4);
    EXPECT_EQ(WritePage(rig.ctx, 0, Bytes(8, 0)), WriteOutcome::NoReply);
    // A handful of checks for three waits of 50, 500 and 500 ms, and one
    // more after each slice of the sleep.
    EXPECT_LE(com1->log.checks, 9 + static_cast<int>((50 + 500 + 500) / kSliceMs));
}

// Every wait sleeps in slices so that a window can repaint in between; the
// slices must not move the check that ends the wait by a microsecond.
TEST_F(SerialLinkTest, ASlicedWaitEndsWhereTheWholeWaitEnds)
{
    const struct {
        const char* what;
        std::function<void()> wait;
        Scripted reply;
        std::uint64_t endUs;    // where one sleep to the reply or the limit ends
        std::uint64_t limitUs;  // of the wait, counted from its start
    } cases[] = {
        {"status, silent", [&] { EXPECT_EQ(QueryStatus(rig.ctx), kStatusNoReply); }, {}, ms(51), ms(50)},
        {"status, late byte",
         [&] { EXPECT_EQ(QueryStatus(rig.ctx), 0x44); },
         {ms(47.3), {0x44}},
         ms(47.3) + ms(kStatusQuietMs),
         ms(50)},
        // The count at 501 ms ends it, then the pause after that count.
        {"block, silent",
         [&] { EXPECT_FALSE(ReadBlock(rig.ctx, 0, 4).done()); },
         {},
         ms(501 + kReadCheckPauseMs),
         ms(500)},
        {"block, just in time",
         [&] { EXPECT_EQ(ReadBlock(rig.ctx, 0, 4).bytes, (Bytes{1, 2, 3, 4})); },
         {ms(499.5), {1, 2, 3, 4}},
         ms(499.5 + kReadCheckPauseMs),
         ms(500)},
        {"page, late acknowledgement",
         [&] { EXPECT_EQ(WritePage(rig.ctx, 0, Bytes(8, 0)), WriteOutcome::Acknowledged); },
         {ms(437.25), {1}},
         ms(437.25),
         ms(500)},
        {"page, silent",
         [&] { EXPECT_EQ(WritePage(rig.ctx, 0, Bytes(8, 0)), WriteOutcome::NoReply); },
         {},
         ms(501),
         ms(500)},
    };
    hold();
    // A host that looks after nothing between slices (the command line's)
    // sleeps each wait whole, and it ends at the same moment.
    for (const bool sliced : {true, false}) {
        rig.host.sliced = sliced;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (sliced ? ", sliced" : ", whole"));
            script(c.reply);
            rig.clock.advanceTo((now() / 1000 + 1) * 1000);  // each wait starts on a tick
            rig.host.sliceTimesUs.clear();
            const std::uint64_t t0 = now();
            c.wait();
            EXPECT_EQ(now() - t0, c.endUs);
            if (!sliced) {
                EXPECT_TRUE(rig.host.sliceTimesUs.empty());
                continue;
            }
            // The window was looked after all through the wait, never closer to
            // the limit than one slice.
            ASSERT_FALSE(rig.host.sliceTimesUs.empty());
            std::uint64_t last = t0;
            for (const std::uint64_t at : rig.host.sliceTimesUs) {
                EXPECT_LE(at - last, ms(kSliceMs + kReadCheckPauseMs));
                last = at;
            }
            EXPECT_LE(last - t0, c.limitUs - ms(kSliceMs));
        }
    }
}

TEST_F(SerialLinkTest, AFailedCountKeepsThePreviousOne)
{
    hold();
    rig.state.port.commStatus.inQueue = 0;
    com1->failCounts = true;
    const std::uint64_t t0 = now();
    EXPECT_EQ(QueryStatus(rig.ctx), kStatusNoReply);  // the byte came, the count never showed it
    EXPECT_GT(now() - t0, ms(50));
}

TEST_F(SerialLinkTest, AFrameThatCannotBeWrittenRunsTheWaitToItsLimit)
{
    hold();
    com1->failWrites = true;
    const std::uint64_t t0 = now();
    EXPECT_EQ(WritePage(rig.ctx, 8, Bytes(8, 1)), WriteOutcome::NoReply);
    EXPECT_GT(now() - t0, ms(500));
}

TEST_F(SerialLinkTest, ReadBlockReturnsTheBytesAndPausesAfterEachCheck)
{
    hold();
    EXPECT_EQ(ReadBlock(rig.ctx, 73, 4).bytes, (Bytes{'V', 'K', '4', '7'}));
    EXPECT_THAT(com1->log.writes, ElementsAre(Bytes{0x55, 0xA1, 73, 4}));
    EXPECT_EQ(com1->log.discards, 1);
    EXPECT_THAT(rig.host.pauses, ::testing::Each(5u));
    EXPECT_FALSE(rig.host.pauses.empty());
    EXPECT_THAT(rig.host.warnings, IsEmpty());
}

TEST_F(SerialLinkTest, ReadBlockOutcomes)
{
    struct Case {
        const char* name;
        Scripted reply;
        bool ok;
    } cases[] = {
        {"all bytes at once", {ms(2), {1, 2, 3, 4}}, true},
        {"zero bytes included", {ms(2), {0, 0, 7, 0}}, true},
        {"all bytes at the check that exceeds the limit", {ms(501), {1, 2, 3, 4}}, true},
        {"one byte too many", {ms(2), {1, 2, 3, 4, 5}}, false},
        {"one byte short", {ms(2), {1, 2, 3}}, false},
        {"too late", {ms(530), {1, 2, 3, 4}}, false},
        {"nothing", {0, {}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.host.warnings.clear();
        hold();
        script(c.reply);
        const std::uint64_t t0 = now();
        const ReadBytes read = ReadBlock(rig.ctx, 73, 4);
        EXPECT_EQ(read.result, c.ok ? ReadResult::Done : ReadResult::FalseCommunication);
        EXPECT_EQ(read.bytes, c.ok ? c.reply.reply : Bytes{});
        if (c.reply.reply.size() > 4) {
            EXPECT_LT(now() - t0, ms(20)) << "too many bytes end the wait at once";
        }
        rig.clock.advanceMs(1000);
    }
}

TEST_F(SerialLinkTest, ABlockReadIsCountedAgainAfterItsLastPause)
{
    // The wait's first check finds nothing and pauses 5 ms; the check at 5 ms
    // ends it, and the count after the pause that follows decides.
    struct Case {
        const char* name;
        std::vector<sim::Emission> reply;
        bool ok;
    } cases[] = {
        {"a fifth byte during the last pause", {{ms(2), {1, 2, 3, 4}}, {ms(7), {5}}}, false},
        {"the reply in two pieces", {{ms(2), {1, 2}}, {ms(7), {3, 4}}}, true},
        {"a byte after the last pause belongs to nothing", {{ms(2), {1, 2, 3, 4}}, {ms(12), {5}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.host.warnings.clear();
        hold();
        scriptPieces(c.reply);
        const ReadBytes read = ReadBlock(rig.ctx, 73, 4);
        EXPECT_EQ(read.result, c.ok ? ReadResult::Done : ReadResult::FalseCommunication);
        EXPECT_EQ(read.bytes, c.ok ? (Bytes{1, 2, 3, 4}) : Bytes{});
        rig.clock.advanceMs(1000);
    }
}

TEST_F(SerialLinkTest, PagesAreWrittenInOrderUntilOneIsNotAcknowledged)
{
    hold();
    Bytes bytes(22);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    PagesWritten w = WritePages(rig.ctx, 72, bytes);
    EXPECT_EQ(w.outcome, WriteOutcome::Acknowledged);
    EXPECT_EQ(w.acknowledged, 3u);
    ASSERT_EQ(com1->log.writes.size(), 3u);
    EXPECT_EQ(com1->log.writes[2], (Bytes{0x55, 0xA0, 88, 6, 16, 17, 18, 19, 20, 21}));

    device.refusePageAt = 80;
    w = WritePages(rig.ctx, 72, bytes);
    EXPECT_EQ(w.outcome, WriteOutcome::Refused);
    EXPECT_EQ(w.acknowledged, 1u);
    EXPECT_EQ(com1->log.writes.size(), 5u) << "nothing after the refused page";
}

TEST_F(SerialLinkTest, WritePageOutcomes)
{
    struct Case {
        const char* name;
        Scripted reply;
        WriteOutcome outcome;
    } cases[] = {
        {"acknowledged", {ms(5), {0x01}}, WriteOutcome::Acknowledged},
        {"any non-zero byte", {ms(5), {0xFF}}, WriteOutcome::Acknowledged},
        {"at the limit", {ms(500), {0x01}}, WriteOutcome::Acknowledged},
        {"refused", {ms(5), {0x00}}, WriteOutcome::Refused},
        {"first of two bytes decides", {ms(5), {0x00, 0x01}}, WriteOutcome::Refused},
        {"first seen past the limit", {ms(501), {0x01}}, WriteOutcome::NoReply},
        {"silent", {0, {}}, WriteOutcome::NoReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hold();
        script(c.reply);
        EXPECT_EQ(WritePage(rig.ctx, 16, Bytes{1, 2, 3, 4, 5, 6, 7, 8}), c.outcome);
        EXPECT_EQ(com1->log.writes.back(), (Bytes{0x55, 0xA0, 16, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
        rig.clock.advanceMs(1000);
    }
    EXPECT_EQ(com1->log.discards, 7) << "every write discards the input first";
}

TEST_F(SerialLinkTest, ACountThatStandsFromBeforeIsNoRefusal)
{
    // A failed count leaves the one before standing (the check's eight
    // bytes): the page's wait ends at once, and its read finds nothing. The
    // device takes the page all the same; a refusal would say that nothing
    // was written.
    hold();
    device.replyDelayUs = ms(20);
    rig.state.port.commStatus.inQueue = 8;
    com1->failCounts = true;
    WriteResult r;
    const Bytes page(8, 0x5A);
    EXPECT_FALSE(r.takePages(WritePages(rig.ctx, 0, page)));
    EXPECT_EQ(r.result, ProgramResult::NotResponding);
    EXPECT_TRUE(r.mayBePartlyWritten());
    rig.clock.advanceMs(100);
    EXPECT_EQ(device.eeprom[0], 0x5A) << "the device took the page";
}

TEST_F(SerialLinkTest, WritePageStoresThePageInTheDevice)
{
    hold();
    EXPECT_EQ(WritePage(rig.ctx, 88, Bytes{1, 2, 3, 4, 5, 6}), WriteOutcome::Acknowledged);
    EXPECT_EQ(device.eeprom[88], 1);
    EXPECT_EQ(device.eeprom[93], 6);
    EXPECT_THAT(com1->log.writes, ElementsAre(Bytes{0x55, 0xA0, 88, 6, 1, 2, 3, 4, 5, 6}));
}

TEST_F(SerialLinkTest, PulseAgainstASilentDeviceTakesJustOverThreeHundredMsAFrame)
{
    hold();
    device.silent = true;
    const std::uint64_t t0 = now();
    PulseOutput(rig.ctx, 2, 20);
    EXPECT_THAT(com1->log.writes, ElementsAre(kPulseFrameHigh, kPulseFrameLow, kPulseFrameHigh, kPulseFrameLow));
    EXPECT_GT(now() - t0, ms(4 * 300));
    EXPECT_LE(now() - t0, ms(4 * 302));
    EXPECT_EQ(com1->log.discards, 0);
}

TEST_F(SerialLinkTest, PulseAgainstAPromptDeviceDwellsJustOverTwentyMsAFrame)
{
    hold();
    const std::uint64_t t0 = now();
    PulseOutput(rig.ctx, 2, 20);
    EXPECT_EQ(com1->log.writes.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        const std::uint64_t gap = com1->log.writeTimesUs[i] - com1->log.writeTimesUs[i - 1];
        EXPECT_GT(gap, ms(20));
        EXPECT_LE(gap, ms(22));
    }
    EXPECT_LE(now() - t0, ms(4 * 22));
    // The echoes were read and dropped.
    std::uint32_t waiting = 9;
    rig.ports.line("COM1")->bytesWaiting(waiting);
    EXPECT_EQ(waiting, 0u);
}

TEST_F(SerialLinkTest, TheDwellLastsMoreThanItsTimeEvenWhenAnEventWakesItAtThatTime)
{
    hold();
    // A prompt device: the echo is in at once, and an event becomes pending
    // exactly 20 ms after the first frame was written.
    bool ran = false;
    rig.host.postAt(ms(20), [&] { ran = true; });
    PulseOutput(rig.ctx, 1, 20);
    ASSERT_TRUE(ran);
    ASSERT_EQ(com1->log.writes.size(), 2u);
    EXPECT_GT(com1->log.writeTimesUs[1] - com1->log.writeTimesUs[0], ms(20)) << "20 ms is not yet more than 20 ms";
}

TEST_F(SerialLinkTest, PulseProcessesEventsInItsDwellOnly)
{
    hold();
    std::vector<std::uint64_t> ranAt;
    rig.host.postAt(ms(1), [&] { ranAt.push_back(now()); });
    PulseOutput(rig.ctx, 1, 20);
    ASSERT_EQ(ranAt.size(), 1u);
    EXPECT_GT(rig.host.eventRounds, 0);
    // The event was pending during the reply wait and ran in the dwell after it.
    EXPECT_GE(ranAt[0], com1->log.writeTimesUs[0]);
    EXPECT_LT(ranAt[0], com1->log.writeTimesUs[1]);
}

TEST_F(SerialLinkTest, PulseWithNothingToDo)
{
    hold();
    PulseOutput(rig.ctx, 0, 20);
    PulseOutput(rig.ctx, -3, 20);
    EXPECT_THAT(com1->log.writes, IsEmpty());

    // A negative or zero dwell still processes events once after each frame.
    device.silent = true;
    PulseOutput(rig.ctx, 1, -1);
    EXPECT_EQ(com1->log.writes.size(), 2u);
    EXPECT_EQ(rig.host.eventRounds, 2);
}

}  // namespace
