// The demo device inside the program, on the virtual clock: its line
// delivers the device's replies at their times on a 19200-baud wire, its port
// stands beside the system's, its memory is kept by a store that one program
// holds at a time, and the panel's knobs do to the device procedures what the
// simulator's commands do.

#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DemoLine.h"
#include "DemoSupport.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"

using namespace vk47;
using namespace vk47::test;
using sim::DemoDevice;
using sim::DemoPortSystem;
using sim::DeviceModel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr std::uint64_t kByteUs = DeviceModel::kByteTimeUs;

// CRC-8 with the polynomial 0x27, bit by bit: a reference of its own.
std::uint8_t Crc8Reference(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t r = 0;
    for (std::size_t i = 0; i < size; ++i) {
        r ^= data[i];
        for (int bit = 0; bit < 8; ++bit) r = static_cast<std::uint8_t>((r & 0x80) ? (r << 1) ^ 0x27 : r << 1);
    }
    return r;
}

std::string Serial(const sim::Eeprom& m)
{
    return std::string(m.begin() + 79, m.begin() + 85);
}

// The demo device on the virtual clock behind the port DEMO, beside the
// rig's own ports, and a context whose procedures reach it.
struct DemoRig {
    Rig rig;
    VirtualDemoClock clock{rig.clock};
    MemoryDemoStore store;
    DemoDevice device{clock, &store};
    DemoPortSystem ports{rig.ports, device, true};
    DeviceContext ctx{rig.state, rig.host, ports};

    DemoRig() { rig.host.sliced = false; }
    // The held line lets the device go: before the device goes.
    ~DemoRig() { ClosePort(ctx); }
    std::unique_ptr<SerialLine> open()
    {
        OpenedPort opened = ports.open(DemoPortSystem::kPortName);
        EXPECT_NE(opened.line, nullptr) << opened.error.text;
        return std::move(opened.line);
    }
    bool hold()
    {
        ScanForDevice(ctx);
        return rig.state.port.portName == DemoPortSystem::kPortName;
    }
};

TEST(DemoLineTest, RepliesBecomeReadableWhenTheWireHasCarriedThem)
{
    DemoRig d;
    auto line = d.open();
    std::uint32_t count = 99;

    // Four bytes out, one back: five byte times after the write.
    const std::uint64_t t0 = d.rig.clock.nowUs();
    ASSERT_TRUE(line->write(kStatusFrame));
    ASSERT_TRUE(line->bytesWaiting(count));
    EXPECT_EQ(count, 0u);
    line->waitForInput(1, 50);
    EXPECT_EQ(d.rig.clock.nowUs(), t0 + 5 * kByteUs) << "woken by the byte, not by the limit";
    ASSERT_TRUE(line->bytesWaiting(count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(line->read(4), Bytes{DeviceModel::kDefaultStatus});

    // A block read comes byte by byte: halfway through, half of it waits.
    const std::uint64_t t1 = d.rig.clock.nowUs();
    line->write(ReadFrame(0, 32));
    d.rig.clock.advanceTo(t1 + (4 + 16) * kByteUs);
    ASSERT_TRUE(line->bytesWaiting(count));
    EXPECT_EQ(count, 16u);
    // What has arrived is dropped, what is still on the wire comes after.
    line->discardInput();
    line->waitForInput(16, 500);
    EXPECT_EQ(d.rig.clock.nowUs(), t1 + (4 + 32) * kByteUs);
    const Bytes rest = line->read(32);
    EXPECT_EQ(rest, Bytes(d.device.eeprom().begin() + 16, d.device.eeprom().begin() + 32));

    // Nothing comes from a silent device: the wait sleeps out its limit.
    d.device.setSilent(true);
    const std::uint64_t t2 = d.rig.clock.nowUs();
    line->write(kStatusFrame);
    line->waitForInput(1, 50);
    EXPECT_EQ(d.rig.clock.nowUs(), t2 + 50'000u);
    ASSERT_TRUE(line->bytesWaiting(count));
    EXPECT_EQ(count, 0u);
}

TEST(DemoLineTest, TheProceduresReadAndProgramTheDemoEncoderAtWireSpeed)
{
    DemoRig d;
    ASSERT_TRUE(d.hold());
    const std::uint64_t start = d.rig.clock.nowUs();
    const ReadBytes read = ReadMemory(d.ctx);
    ASSERT_TRUE(read.done());
    EXPECT_EQ(read.bytes, Bytes(d.device.eeprom().begin(), d.device.eeprom().end()));
    // Sixteen request bytes and 128 reply bytes cross the wire, one after another.
    EXPECT_GE(d.rig.clock.nowUs() - start, 144 * kByteUs);
    EXPECT_LT(d.rig.clock.nowUs() - start, 500'000u);

    ProgramOptions options;
    options.settings = ChosenSettings{0, std::nullopt, 1};  // 11B (2048), negative
    const WriteResult written = ProgramConfiguration(d.ctx, {}, options);
    ASSERT_EQ(written.result, ProgramResult::Done);
    EXPECT_EQ(d.device.eeprom()[0] & 0x1F, 5) << "11B (2048)";
    EXPECT_EQ(d.device.eeprom()[2] & 0x20, 0x20) << "negative";
    // Every acknowledged page is in the store before its acknowledgement is read.
    ASSERT_TRUE(d.store.image.has_value());
    EXPECT_EQ(*d.store.image, d.device.eeprom());
    EXPECT_GE(d.store.saves, 16);
}

TEST(DemoPortTest, StandsBesideTheSystemsPortsListedFirstOrByItsNameOnly)
{
    Rig rig;
    VirtualDemoClock clock{rig.clock};
    DemoDevice device{clock};
    rig.ports.add("COM1");
    rig.ports.add("demo");  // VK47_PORTS naming it as well

    DemoPortSystem window{rig.ports, device, true};
    DeviceContext ctx{rig.state, rig.host, window};
    EXPECT_THAT(ListSerialPorts(ctx).names, ElementsAre("DEMO", "COM1")) << "once, and before every other port";

    DemoPortSystem ctl{rig.ports, device, false};
    DeviceContext ctlCtx{rig.state, rig.host, ctl};
    EXPECT_THAT(ListSerialPorts(ctlCtx).names, ElementsAre("COM1", "demo")) << "what the system lists, as it lists it";
    for (const char* name : {"demo", "Demo", "DEMO"}) {
        SCOPED_TRACE(name);
        OpenedPort opened = ctl.open(name);
        ASSERT_NE(opened.line, nullptr);
        EXPECT_THAT(rig.ports.openAttempts, ::testing::IsEmpty()) << "the system is not asked";
        // Opened exclusively, as a real port.
        OpenedPort second = window.open("DEMO");
        EXPECT_EQ(second.line, nullptr);
        EXPECT_EQ(second.error.kind, OpenFailure::InUse);
    }
    OpenedPort other = ctl.open("COM1");
    EXPECT_NE(other.line, nullptr);
    EXPECT_THAT(rig.ports.openAttempts, ElementsAre("COM1"));
    EXPECT_EQ(ctl.open("DEMO2").error.kind, OpenFailure::NotFound);
}

TEST(DemoPortTest, OneProgramAtATimeHoldsTheDeviceAndOpeningTakesWhatAnotherOneWrote)
{
    DemoRig d;
    // The first run keeps the default encoder.
    { auto line = d.open(); }
    ASSERT_TRUE(d.store.image.has_value());
    EXPECT_EQ(*d.store.image, DeviceModel::defaultImage());
    EXPECT_FALSE(d.store.held) << "let go with the line";

    // Another program holds it: the port is in use, and says by whom.
    d.store.heldElsewhere = true;
    OpenedPort refused = d.ports.open("DEMO");
    EXPECT_EQ(refused.line, nullptr);
    EXPECT_EQ(refused.error.kind, OpenFailure::InUse);
    EXPECT_THAT(refused.error.text, HasSubstr("vk47ctl"));
    EXPECT_FALSE(d.hold());
    EXPECT_EQ(d.rig.state.openFailures.back().error.kind, OpenFailure::InUse);

    // It wrote another encoder meanwhile: the next opening reads that one.
    d.store.heldElsewhere = false;
    d.store.image = DemoDevice::NextEncoder(DeviceModel::defaultImage());
    ASSERT_TRUE(d.hold());
    const ReadBytes read = ReadMemory(d.ctx);
    ASSERT_TRUE(read.done());
    EXPECT_EQ(read.bytes, Bytes(d.store.image->begin(), d.store.image->end()));

    // A store that cannot save says so, and the device goes on with its memory.
    d.store.saveError = "cannot save eeprom.bin: No space left on device";
    ProgramOptions options;
    options.settings = ChosenSettings{10, std::nullopt, std::nullopt};
    EXPECT_EQ(ProgramConfiguration(d.ctx, {}, options).result, ProgramResult::Done);
    EXPECT_EQ(d.device.storeError(), d.store.saveError);
    EXPECT_NE(*d.store.image, d.device.eeprom());
}

// Each knob of the panel, through the procedures the window runs.
TEST(DemoKnobTest, EachActionOfThePanelHasTheSimulatorsEffect)
{
    struct Case {
        const char* name;
        std::function<void(DemoDevice&)> act;
        std::function<void(DemoRig&)> check;
    } cases[] = {
        {"detach: no VK47, the device reads FF bytes", [](DemoDevice& dev) { dev.setAttached(false); },
         [](DemoRig& d) {
             const ProductCheck product = CheckProduct(d.ctx);
             EXPECT_FALSE(product.vk47);
             EXPECT_EQ(product.code, Bytes(4, 0xFF));
         }},
        {"silent: the status query gets no answer", [](DemoDevice& dev) { dev.setSilent(true); },
         [](DemoRig& d) { EXPECT_FALSE(DeviceAnswers(d.ctx)); }},
        {"refused page writes", [](DemoDevice& dev) { dev.setRefusingPages(true); },
         [](DemoRig& d) {
             EXPECT_EQ(ProgramConfiguration(d.ctx).result, ProgramResult::WriteRejected);
             EXPECT_EQ(d.device.eeprom(), DeviceModel::defaultImage());
         }},
        {"a lost acknowledgement: the page is stored, the write fails",
         [](DemoDevice& dev) { dev.loseAcknowledgement(); },
         [](DemoRig& d) {
             ProgramOptions options;
             options.settings = ChosenSettings{0, std::nullopt, std::nullopt};
             const WriteResult w = ProgramConfiguration(d.ctx, {}, options);
             EXPECT_EQ(w.result, ProgramResult::NotResponding);
             EXPECT_EQ(d.device.eeprom()[0] & 0x1F, 5) << "the first page is in the encoder";
             EXPECT_FALSE(d.device.acknowledgementToLose()) << "once";
         }},
        {"a glitched read: one bit of byte 0, once", [](DemoDevice& dev) { dev.glitchRead(); },
         [](DemoRig& d) {
             const ReadBytes first = ReadMemoryBytes(d.ctx);
             const ReadBytes second = ReadMemoryBytes(d.ctx);
             ASSERT_TRUE(first.done() && second.done());
             EXPECT_EQ(first.bytes[0], DeviceModel::defaultImage()[0] ^ DemoDevice::kGlitchMask);
             EXPECT_EQ(second.bytes[0], DeviceModel::defaultImage()[0]);
             EXPECT_FALSE(d.device.readToGlitch());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DemoRig d;
        ASSERT_TRUE(d.hold());
        c.act(d.device);
        c.check(d);
    }
}

TEST(DemoKnobTest, ASwapLeavesTheDeviceEmptyForASecondThenAnotherEncoderIsThere)
{
    DemoRig d;
    ASSERT_TRUE(d.hold());
    int changes = 0;
    d.device.onChange = [&changes] { ++changes; };
    d.device.swapEncoder();
    EXPECT_FALSE(d.device.attached());
    EXPECT_TRUE(d.device.encoderComing());
    EXPECT_FALSE(CheckProduct(d.ctx).vk47);

    d.rig.clock.advanceUs(DemoDevice::kSwapGapUs);
    EXPECT_TRUE(CheckProduct(d.ctx).vk47) << "attached as the next frame arrives";
    EXPECT_TRUE(d.device.attached());
    EXPECT_EQ(changes, 2) << "gone, then there";
    EXPECT_EQ(d.device.serialNumber(), "A00043");
    const ReadBytes read = ReadMemory(d.ctx);
    ASSERT_TRUE(read.done());
    const sim::Eeprom first = DeviceModel::defaultImage();
    EXPECT_NE(Bytes(read.bytes.begin() + 120, read.bytes.end()), Bytes(first.begin() + 120, first.end()))
        << "a signature of its own";
    EXPECT_EQ(*d.store.image, d.device.eeprom()) << "the attached encoder is the one kept";
}

TEST(DemoKnobTest, EveryNextEncoderIsAConfiguredVk47WithTheNextSerialNumber)
{
    const struct {
        const char* name;
        std::function<void(sim::Eeprom&)> from;
        const char* serial;
    } cases[] = {
        {"counting on", [](sim::Eeprom&) {}, "A00043"},
        {"with a carry", [](sim::Eeprom& m) { std::copy_n("B00099", 6, m.begin() + 79); }, "B00100"},
        {"after the last number", [](sim::Eeprom& m) { std::copy_n("B99999", 6, m.begin() + 79); }, "B00000"},
        {"from an erased memory", [](sim::Eeprom& m) { m.fill(0xFF); }, "A00043"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Eeprom current = DeviceModel::defaultImage();
        c.from(current);
        const sim::Eeprom next = DemoDevice::NextEncoder(current);
        EXPECT_EQ(Serial(next), c.serial);
        EXPECT_EQ(next[15], Crc8Reference(next.data(), 15)) << "a sealed block";
        std::uint8_t sum = 0;
        for (std::size_t a = 72; a <= 93; ++a) sum = static_cast<std::uint8_t>(sum + next[a]);
        EXPECT_EQ(sum, 0) << "a tag whose checksum holds";
        EXPECT_EQ(std::string(next.begin() + 73, next.begin() + 77), "VK47");
    }
    // One after another they differ in their settings, not only their numbers.
    sim::Eeprom m = DeviceModel::defaultImage();
    std::set<std::uint8_t> blocks;
    for (int i = 0; i < 4; ++i) {
        m = DemoDevice::NextEncoder(m);
        blocks.insert(m[15]);
    }
    EXPECT_EQ(blocks.size(), 4u);
}

// The production loop's supply: each encoder leaves once written, the next
// comes, and after the last the device reports that it has run out.
TEST(DemoKnobTest, TheSupplyDetachesEachWrittenEncoderAndAttachesTheNext)
{
    DemoRig d;
    ASSERT_TRUE(d.hold());
    int done = 0;
    d.device.supplyEncoders(2, [&done] { ++done; });
    std::vector<std::string> programmed;
    for (int round = 0; round < 2; ++round) {
        // Polled as the loop polls, until an encoder is there to program.
        for (int i = 0; i < 50 && !Vk47Attached(d.ctx); ++i) d.rig.host.pause(100);
        ProgramOptions options;
        options.settings = ChosenSettings{3, std::nullopt, std::nullopt};
        ASSERT_EQ(ProgramConfiguration(d.ctx, {}, options).result, ProgramResult::Done);
        programmed.push_back(d.device.serialNumber());
        EXPECT_TRUE(CheckProduct(d.ctx).vk47) << "still there just after its write";
        d.rig.host.pause(static_cast<std::uint32_t>(DemoDevice::kFeedDetachUs / 1000));
        EXPECT_FALSE(CheckProduct(d.ctx).vk47) << "taken away";
    }
    EXPECT_THAT(programmed, ElementsAre("A00042", "A00043"));
    EXPECT_EQ(done, 1);
    d.rig.host.pause(5000);
    EXPECT_FALSE(CheckProduct(d.ctx).vk47) << "no third one";
}

}  // namespace
