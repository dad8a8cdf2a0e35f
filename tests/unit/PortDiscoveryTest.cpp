/*
 * Runs the port listing, the probe, the device scans, the choice of a port by name and the
 * production loop's attachment checks against virtual ports, device models and a virtual clock. A
 * test adds ports, often opens one first, sets a fault on the port or its model, and then calls
 * one procedure. The result is judged by what the procedure returns, by the port held in the rig's
 * state, and by the port's log of opens, closes and frames. The order matters: a fault meant for a
 * held device is set after the port was opened.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RigFixture.h"
#include "Virtual.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Gives a test its own rig and keeps alive the device models that its ports point to. The names
// passed with a status must differ within a test, since a second model under the same name
// replaces and destroys the first.
class PortDiscoveryTest : public ::testing::Test {
protected:
    Rig rig;
    std::map<std::string, std::unique_ptr<sim::DeviceModel>> devices;

    // A listed port; with a status, a programming device answers on it.
    VirtualPort& port(const std::string& name, int status = -1)
    {
        sim::DeviceModel* device = nullptr;
        // Any negative status leaves the device null: the port opens but nothing answers. Status 0
        // still makes a device, one that answers with 0.
        if (status >= 0) {
            auto m = std::make_unique<sim::DeviceModel>();
            m->status = static_cast<std::uint8_t>(status);
            device = m.get();
            devices[name] = std::move(m);
        }
        // The reference lets a test set a flag on the new port in the same statement, as in
        // port("COM4", 0x80).inUseByOther = true.
        return rig.ports.add(name, device);
    }
    const std::vector<Bytes>& frames(const std::string& name) { return rig.ports.port(name).log.writes; }
    // Counts high and low frames alike, so one complete pulse (high, low, high, low) gives 4, not
    // 2.
    int pulseFrames(const std::string& name)
    {
        int n = 0;
        for (const auto& f : frames(name)) n += (f == kPulseFrameHigh || f == kPulseFrameLow);
        return n;
    }
    const std::string& held() { return rig.state.port.portName; }
};

// The digits are compared as characters, not as numbers: COM10 comes before COM2 because '1' sorts
// before '2'.
TEST_F(PortDiscoveryTest, ListingSortsByCollationWithoutCaseAndKeepsDuplicates)
{
    for (auto n : {"COM2", "com3", "COM10", "COM1", "COM2"}) port(n);
    rig.state.portList = {"stale"};
    const PortNames listed = ListSerialPorts(rig.ctx);
    EXPECT_TRUE(listed.complete);
    rig.state.portList = listed.names;
    EXPECT_THAT(rig.state.portList, ElementsAre("COM1", "COM10", "COM2", "COM2", "com3"));
    EXPECT_THAT(rig.host.warnings, IsEmpty());
}

TEST_F(PortDiscoveryTest, AFailedListingSaysSoAndKeepsTheNamesReadBefore)
{
    for (auto n : {"COM7", "COM3", "COM5"}) port(n);
    // The names are read in the order added, so COM7 and COM3 are in when the listing fails and
    // COM5 is lost. The two that were read still come back sorted.
    rig.ports.listFailsAfter = 2;
    const PortNames listed = ListSerialPorts(rig.ctx);
    EXPECT_FALSE(listed.complete);
    rig.state.portList = listed.names;
    EXPECT_THAT(rig.state.portList, ElementsAre("COM3", "COM7"));
    EXPECT_THAT(rig.host.warnings, IsEmpty()) << "the caller words it";
}

TEST_F(PortDiscoveryTest, ProbeAcceptsStatusAboveThree)
{
    constexpr auto kNo = ProbeResult::NoDevice;
    constexpr auto kYes = ProbeResult::Accepted;
    struct Case {
        int status;
        ProbeResult result;
    } cases[] = {{0, kNo}, {1, kNo}, {2, kNo}, {3, kNo}, {4, kYes}, {0x80, kYes}, {255, kYes}};
    // The refused statuses run first, while nothing is held yet, so the empty name after COM0 to
    // COM3 shows that a refused probe closes its port and leaves no name behind. From status 4 on,
    // the held name moves to the port just probed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string name = "COM" + std::to_string(c.status);
        port(name, c.status);
        const PortProbe probe = ProbePort(rig.ctx, name);
        EXPECT_EQ(probe.result, c.result);
        EXPECT_EQ(probe.status, c.status) << "the status is returned too";
        EXPECT_EQ(rig.state.port.held(), c.result == kYes);
        EXPECT_EQ(held(), c.result == kYes ? name : "");
        EXPECT_EQ(rig.ports.port(name).open, c.result == kYes);
    }
}

TEST_F(PortDiscoveryTest, ProbeOfAPortThatDoesNotOpen)
{
    // The devices behind these ports would be accepted with 0x80, so only the failed open can
    // explain the result. COM6 is never added at all and must look the same as COM5, which is
    // known but not present.
    port("COM4", 0x80).inUseByOther = true;
    port("COM5", 0x80).present = false;
    port("COM7", 0x80).permissionDenied = true;
    const struct {
        const char* name;
        OpenFailure why;
    } cases[] = {{"COM4", OpenFailure::InUse},
                 {"COM5", OpenFailure::NotFound},
                 {"COM6", OpenFailure::NotFound},
                 {"COM7", OpenFailure::PermissionDenied}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PortProbe probe = ProbePort(rig.ctx, c.name);
        EXPECT_EQ(probe.result, ProbeResult::NotOpened);
        EXPECT_EQ(probe.error.kind, c.why) << "the open error is returned too";
    }
    EXPECT_FALSE(rig.state.port.held());
    EXPECT_EQ(held(), "");
}

// Sorted, the ports are COM1, COM10, COM2, COM3, so COM10 wins although COM2 was added first. COM2
// and COM3 are never opened, because the scan stops at the first hit. COM10 is opened once: the
// pulse goes out on the connection that the probe made.
TEST_F(PortDiscoveryTest, ScanTakesTheFirstAcceptingPortInSortedOrderAndPulsesIt)
{
    port("COM2", 0x80);
    port("COM1");  // opens, nothing answers
    port("COM10", 0x80);
    port("COM3", 3);  // a probe never takes status 3
    EXPECT_TRUE(ScanForDevice(rig.ctx).found);
    EXPECT_EQ(held(), "COM10");
    EXPECT_TRUE(rig.ports.port("COM10").open);
    EXPECT_THAT(frames("COM10"),
                ElementsAre(kStatusFrame, kPulseFrameHigh, kPulseFrameLow, kPulseFrameHigh, kPulseFrameLow));
    EXPECT_THAT(rig.ports.openAttempts, ElementsAre("COM1", "COM10"));
    EXPECT_THAT(frames("COM1"), ElementsAre(kStatusFrame));
}

TEST_F(PortDiscoveryTest, ScanWithNoAcceptedPortDropsTheHeldOne)
{
    port("COM1", 0x80);
    port("COM2");
    port("COM3", 3);
    OpenPort(rig.ctx, "COM1");
    // Set only after the open, so that COM1 is really held when the scan starts and the scan has
    // something to drop.
    devices["COM1"]->silent = true;  // the held device stops answering
    ScanForDevice(rig.ctx);
    EXPECT_FALSE(rig.state.port.held());
    EXPECT_EQ(held(), "");
    EXPECT_FALSE(rig.ports.port("COM1").open);
}

// An empty listing and a failed one both leave nothing to probe, and then the held port is not
// touched, even with its device silent. Only scan.listed tells the two apart.
TEST_F(PortDiscoveryTest, ScanOfAnEmptyListLeavesTheConnectionAsItWas)
{
    for (bool listingFails : {false, true}) {
        SCOPED_TRACE(listingFails);
        Rig fresh;
        sim::DeviceModel device;
        device.silent = true;  // the held device has just stopped answering
        auto& com1 = fresh.ports.add("COM1", &device);
        OpenPort(fresh.ctx, "COM1");
        com1.listed = listingFails;
        // 0 fails the listing before the first name is read; -1 lets it run to its end.
        fresh.ports.listFailsAfter = listingFails ? 0 : -1;
        const ScanResult scan = ScanForDevice(fresh.ctx);
        EXPECT_EQ(scan.listed, !listingFails);
        EXPECT_FALSE(scan.found);
        EXPECT_EQ(fresh.state.port.portName, "COM1");
        EXPECT_TRUE(fresh.state.port.held());
        EXPECT_EQ(com1.log.closes, 0);
        EXPECT_THAT(fresh.state.portList, IsEmpty());
        EXPECT_THAT(fresh.host.warnings, IsEmpty());
    }
}

// The counterpart of the empty list: one other listed port, COM4, is enough to make the scan let
// go of COM1, although COM1 itself is no longer there to be probed.
TEST_F(PortDiscoveryTest, ScanAfterTheHeldPortVanishedFromTheListing)
{
    port("COM1", 0x80);
    port("COM4");
    OpenPort(rig.ctx, "COM1");
    devices["COM1"]->silent = true;  // unplugged
    rig.ports.port("COM1").listed = false;
    ScanForDevice(rig.ctx);
    EXPECT_FALSE(rig.state.port.held());
    EXPECT_EQ(held(), "");
    EXPECT_EQ(rig.ports.port("COM1").log.closes, 1);
}

TEST_F(PortDiscoveryTest, ScanReopensAndPulsesTheSamePortWhenItIsFirst)
{
    port("COM1", 0x80);
    OpenPort(rig.ctx, "COM1");
    ScanForDevice(rig.ctx);
    EXPECT_EQ(held(), "COM1");
    // One open is the test's own and one the scan's. The held port has to be closed in between, or
    // its probe would find it taken.
    EXPECT_EQ(rig.ports.port("COM1").log.opens, 2);
    EXPECT_EQ(rig.ports.port("COM1").log.closes, 1);
    EXPECT_EQ(pulseFrames("COM1"), 4);
}

// Probing means giving up the held port for a while, so it is opened again at the end. The
// attempts for COM3 are the test's open, its probe, and the reopen after COM5. No pulse is sent,
// since listing chooses no port.
TEST_F(PortDiscoveryTest, AnsweringPortsAreListedAndTheHeldPortReopenedWithoutPulse)
{
    port("COM5", 0x80);
    port("COM3", 0x80);
    port("COM4");
    OpenPort(rig.ctx, "COM3");
    const AnsweringPorts answer = ListAnsweringPorts(rig.ctx);
    EXPECT_THAT(answer.names, ElementsAre("COM3", "COM5"));
    EXPECT_EQ(answer.heldBefore, "COM3");
    EXPECT_EQ(held(), "COM3");
    EXPECT_TRUE(rig.state.port.held());
    EXPECT_FALSE(rig.ports.port("COM5").open);
    EXPECT_EQ(pulseFrames("COM3"), 0);
    EXPECT_EQ(pulseFrames("COM5"), 0);
    EXPECT_THAT(rig.ports.openAttempts, ElementsAre("COM3", "COM3", "COM4", "COM5", "COM3"));
}

TEST_F(PortDiscoveryTest, AnsweringPortsWithNothingHeldAndNothingAnswering)
{
    port("COM1");
    port("COM2", 2);
    const AnsweringPorts answer = ListAnsweringPorts(rig.ctx);
    EXPECT_THAT(answer.names, IsEmpty());
    EXPECT_EQ(answer.heldBefore, "");
    EXPECT_FALSE(rig.state.port.held());
    EXPECT_EQ(held(), "");
}

TEST_F(PortDiscoveryTest, AHeldPortThatCannotBeReopenedLeavesNothingHeld)
{
    port("COM1", 0x80);
    port("COM2", 0x80);
    OpenPort(rig.ctx, "COM2");
    // Someone else grabs COM2 between its probe and the reopen.
    devices["COM2"]->frameHook = [this](const Bytes&, std::vector<sim::Emission>&) {
        // The hook runs when the probe's frame reaches COM2, so the port is already open and only
        // the next open fails.
        rig.ports.port("COM2").inUseByOther = true;
        // False leaves the frame to the model, which answers as usual; that is why COM2 is still
        // listed as answering.
        return false;
    };
    const AnsweringPorts answer = ListAnsweringPorts(rig.ctx);
    EXPECT_THAT(answer.names, ElementsAre("COM1", "COM2"));
    EXPECT_FALSE(rig.state.port.held());
    EXPECT_EQ(held(), "");
}

// A Bluetooth port can take seconds to open and is never a programming
// device: neither the scans nor the port button probe it, even when a device
// would answer there; chosen by name it opens.
TEST_F(PortDiscoveryTest, ScansAndThePortButtonLeaveBluetoothPortsAlone)
{
    port("COM1", 0x80).bluetooth = true;
    port("COM2", 0x80);
    port("COM3").bluetooth = true;
    const auto opensOf = [this](const char* name) { return rig.ports.port(name).log.opens; };

    ScanForDevice(rig.ctx);
    EXPECT_EQ(held(), "COM2");
    EXPECT_THAT(rig.state.portList, ElementsAre("COM2"));
    const AnsweringPorts answering = ListAnsweringPorts(rig.ctx);
    EXPECT_THAT(answering.names, ElementsAre("COM2"));
    // COM1 has a device that would be accepted and sorts before COM2, so a scan that probed it
    // would have taken it. The count of opens also covers COM3, where nothing answers.
    EXPECT_EQ(opensOf("COM1") + opensOf("COM3"), 0);

    // With only Bluetooth ports listed nothing is probed: the held port stays.
    rig.ports.port("COM2").listed = false;
    ScanForDevice(rig.ctx);
    EXPECT_EQ(held(), "COM2");
    EXPECT_TRUE(rig.state.port.held());
    EXPECT_EQ(opensOf("COM1") + opensOf("COM3"), 0);

    SelectPort(rig.ctx, "COM1");
    EXPECT_EQ(held(), "COM1");
    EXPECT_EQ(pulseFrames("COM1"), 4);
}

// Unlike a scan, a choice by name keeps the port when the probe gets no answer. The connection
// made for the probe is kept for the pulse, hence the single open.
TEST_F(PortDiscoveryTest, SelectPortHoldsAPortWithoutADeviceAndPulsesIt)
{
    port("COM7");
    SelectPort(rig.ctx, "COM7");
    EXPECT_EQ(held(), "COM7");
    EXPECT_TRUE(rig.state.port.held());
    EXPECT_THAT(frames("COM7"),
                ElementsAre(kStatusFrame, kPulseFrameHigh, kPulseFrameLow, kPulseFrameHigh, kPulseFrameLow));
    EXPECT_EQ(rig.ports.port("COM7").log.opens, 1) << "opened once";
}

TEST_F(PortDiscoveryTest, SelectPortOfTheHeldPortProbesReopensAndPulses)
{
    port("COM3", 0x80);
    OpenPort(rig.ctx, "COM3");
    SelectPort(rig.ctx, "COM3");
    EXPECT_EQ(held(), "COM3");
    EXPECT_EQ(rig.ports.port("COM3").log.opens, 2) << "the open before, and one reopen";
    EXPECT_EQ(frames("COM3").front(), kStatusFrame) << "probed";
    EXPECT_EQ(pulseFrames("COM3"), 4);
}

// The port held before is not taken back when the new one fails to open: COM1 is given up and
// nothing is held.
TEST_F(PortDiscoveryTest, SelectPortThatCannotOpen)
{
    port("COM1", 0x80);
    port("COM2", 0x80).inUseByOther = true;
    OpenPort(rig.ctx, "COM1");
    SelectPort(rig.ctx, "COM2");
    EXPECT_FALSE(rig.state.port.held());
    EXPECT_EQ(held(), "");
    EXPECT_EQ(pulseFrames("COM2"), 0);
}

// The production loop's "may this encoder be programmed?" step.
TEST_F(PortDiscoveryTest, AVk47IsAttachedWhenTheDeviceAnswersAndTheProductCodeReadsVk47)
{
    // The read result is compared only where the port is kept; in the last two rows it is a
    // filler. A port is given up over its status or silence, not over a wrong or unread product
    // code.
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> setUp;
        bool attached;
        ReadResult read;
        bool portKept;
    } cases[] = {
        {"a VK47", [](sim::DeviceModel&) {}, true, ReadResult::Done, true},
        {"no encoder: 0xFF bytes", [](sim::DeviceModel& m) { m.encoderAttached = false; }, false, ReadResult::Done,
         true},
        {"the code in lower case", [](sim::DeviceModel& m) { m.eeprom[73] = 'v'; }, false, ReadResult::Done, true},
        {"the code's read unanswered",
         [](sim::DeviceModel& m) {
             // Only a read loses its reply, so the status is still answered and the port stays
             // held.
             m.dropReplies = 1;
             m.dropKind = sim::DeviceModel::FrameKind::Read;
         },
         false, ReadResult::FalseCommunication, true},
        {"a status the port is not kept for", [](sim::DeviceModel& m) { m.status = 2; }, false, ReadResult::Done,
         false},
        {"the device silent", [](sim::DeviceModel& m) { m.silent = true; }, false, ReadResult::Done, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRig<> held;
        held.hold("COM1");
        Rig& fresh = held.rig;
        sim::DeviceModel& device = held.device;
        c.setUp(device);
        EXPECT_EQ(Vk47Attached(fresh.ctx), c.attached);
        EXPECT_EQ(fresh.state.port.held(), c.portKept);
        EXPECT_EQ(fresh.state.port.portName, c.portKept ? "COM1" : "") << "a port given up is named no more";
        if (c.portKept) {
            const ProductCheck check = CheckProduct(fresh.ctx);
            if (c.read != ReadResult::Done) {
                // The single dropped reply was used up by the call to Vk47Attached, and the check
                // above got its answer, so the drop is armed again. The drop kind is still set to
                // reads.
                device.dropReplies = 1;
                const ProductCheck failed = CheckProduct(fresh.ctx);
                EXPECT_EQ(failed.read, c.read);
                EXPECT_TRUE(failed.code.empty());
            } else {
                EXPECT_EQ(check.vk47, c.attached);
                // Four bytes come back even without an encoder, as 0xFF, so the length alone does
                // not show that one is attached.
                EXPECT_EQ(check.code.size(), 4u);
            }
        }
        EXPECT_THAT(fresh.host.warnings, IsEmpty());
    }
}

// The production loop's check, ten times a second while it waits.
TEST_F(PortDiscoveryTest, TheLoopsCheckReadsTheProductCodeAndAsksTheStatusOnlyWithoutAnAnswer)
{
    // Silence on the read leads to the status question, and only silence on that too means the
    // device is gone. Three bytes of four cost the whole limit, but they prove that something is
    // there, so the status is not asked. Status 2 goes unnoticed here, while Vk47Attached gives
    // the port up for it.
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> setUp;
        Attachment found;
        bool statusAsked;
        std::uint64_t heardWithinMs;  // 0: only at the read's 500 ms limit
    } cases[] = {
        {"a VK47", [](sim::DeviceModel&) {}, Attachment::Vk47, false, 6},
        {"no encoder: 0xFF bytes", [](sim::DeviceModel& m) { m.encoderAttached = false; }, Attachment::NoVk47, false,
         6},
        {"another product", [](sim::DeviceModel& m) { m.eeprom[76] = '8'; }, Attachment::NoVk47, false, 6},
        {"a reply 40 ms late", [](sim::DeviceModel& m) { m.replyDelayUs = 40000; }, Attachment::Vk47, false, 46},
        {"local echo: eight bytes", [](sim::DeviceModel& m) { m.echo = true; }, Attachment::NoVk47, false, 6},
        {"a status the port is not kept for: not asked", [](sim::DeviceModel& m) { m.status = 2; }, Attachment::Vk47,
         false, 6},
        {"the read unanswered, the status answered",
         [](sim::DeviceModel& m) {
             m.dropReplies = 1;
             m.dropKind = sim::DeviceModel::FrameKind::Read;
         },
         Attachment::NoVk47, true, 0},
        {"three of the four bytes",
         [](sim::DeviceModel& m) {
             m.frameHook = [](const Bytes& frame, std::vector<sim::Emission>& replies) {
                 // Frames other than reads go on to the model, so a status question, had one been
                 // sent, would be answered and counted.
                 if (frame[1] != kReadCommand) return false;
                 replies.push_back({1000, Bytes{'V', 'K', '4'}});
                 return true;
             };
         },
         Attachment::NoVk47, false, 0},
        {"the device silent", [](sim::DeviceModel& m) { m.silent = true; }, Attachment::DeviceGone, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRig<> held;
        held.hold("COM1");
        Rig& fresh = held.rig;
        fresh.host.sliced = false;  // as the command line waits
        sim::DeviceModel& device = held.device;
        // Without wire time the frames would cross in no time and the limits in the table would
        // measure nothing.
        device.wireTiming = true;
        c.setUp(device);
        const std::uint64_t start = fresh.clock.nowUs();
        EXPECT_EQ(CheckAttachment(fresh.ctx), c.found);
        const auto& writes = fresh.ports.port("COM1").log.writes;
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.front(), ReadFrame(kProductCheckAddress, kProductCheckLength));
        EXPECT_EQ(std::count(writes.begin(), writes.end(), kStatusFrame), c.statusAsked ? 1 : 0);
        const bool gone = c.found == Attachment::DeviceGone;
        EXPECT_EQ(fresh.state.port.held(), !gone);
        EXPECT_EQ(fresh.state.port.portName, gone ? "" : "COM1") << "a port given up is named no more";
        // The division drops fractions: 6.9 ms counts as 6 and passes a limit of 6, while 500.9 ms
        // counts as 500 and is not yet past a limit of 500.
        const std::uint64_t tookMs = (fresh.clock.nowUs() - start) / 1000;
        if (c.heardWithinMs > 0) {
            EXPECT_LE(tookMs, c.heardWithinMs) << "decided as soon as the reply is in";
        } else {
            EXPECT_GT(tookMs, kBlockLimitMs) << "the read's whole limit";
        }
        EXPECT_THAT(fresh.host.warnings, IsEmpty());
    }
}

// The reply of a prompt device is in once the frame and the reply have
// crossed the wire: one pause, no wait and no second frame. Each wake-up
// is most of what the waiting loop costs.
TEST_F(PortDiscoveryTest, TheLoopsCheckHearsAPromptDeviceAtOneWakeUp)
{
    port("COM1", 0x80);
    // The default image carries the VK47 product code that the check looks for.
    devices["COM1"]->eeprom = sim::DeviceModel::defaultImage();
    devices["COM1"]->wireTiming = true;
    rig.host.sliced = false;
    OpenPort(rig.ctx, "COM1");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CheckAttachment(rig.ctx), Attachment::Vk47);
        // With the 5 ms pause inside the check this makes 100 ms a round, the loop's ten checks a
        // second.
        rig.clock.advanceMs(95);
    }
    // Three checks, three frames: the product code read alone decides, and no status frame is
    // added.
    EXPECT_EQ(frames("COM1").size(), 3u);
    EXPECT_EQ(rig.ports.port("COM1").log.waits, 0);
    EXPECT_THAT(rig.host.pauses, ElementsAre(5, 5, 5));
}

// With no port held the answer comes at once, and the check does not go looking for a port to
// open.
TEST_F(PortDiscoveryTest, TheLoopsCheckWithoutAPortHeldFindsTheDeviceGone)
{
    EXPECT_EQ(CheckAttachment(rig.ctx), Attachment::DeviceGone);
    EXPECT_THAT(rig.ports.openAttempts, IsEmpty());
}

}  // namespace
