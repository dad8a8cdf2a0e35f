// vk47ctl on the port demo: the simulated device of the window's demo mode,
// by its name or through the listing, and the production loop fed with a
// given number of encoders, on the virtual clock.

#include <string>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Ctl.h"
#include "CtlFixture.h"
#include "CtlSignals.h"
#include "DemoLine.h"
#include "DemoSupport.h"

using namespace vk47;
using namespace vk47::ctl;
using namespace vk47::test;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class CtlDemoTest : public CtlFixture {
protected:
    VirtualClock clock;
    VirtualHost host{clock};
    VirtualPortSystem system{clock};
    VirtualDemoClock demoClock{clock};
    MemoryDemoStore store;
    sim::DemoDevice device{demoClock, &store};
    sim::DemoPortSystem ports{system, device, false};

    void SetUp() override
    {
        CtlFixture::SetUp();
        host.sliced = false;
    }
    void TearDown() override
    {
        CtlFixture::TearDown();
    }
    int run(const std::vector<std::string>& args)
    {
        return ctl::Run(args, Environment{host, ports, capture(), {}, &device});
    }
};

TEST_F(CtlDemoTest, TheDemoPortIsReachedByItsNameOrWhereTheListingNamesIt)
{
    EXPECT_EQ(run({"--port", "demo", "--json", "read"}), 0);
    ASSERT_EQ(out.size(), 1u);
    const QJsonObject read = QJsonDocument::fromJson(QByteArray::fromStdString(out.front())).object();
    EXPECT_EQ(read.value(QStringLiteral("serial")).toString(), QStringLiteral("A00042"));
    EXPECT_EQ(read.value(QStringLiteral("port")).toString(), QStringLiteral("demo"));

    EXPECT_EQ(run({"read"}), 2) << "no scan finds it unasked";
    system.add("demo");  // VK47_PORTS=demo
    EXPECT_EQ(run({"prog", "--direction", "negative"}), 0) << err.front();
    EXPECT_EQ(device.eeprom()[2] & 0x20, 0x20);
    EXPECT_EQ(*store.image, device.eeprom()) << "kept for the next run";

    // Held by the window in another program: what a held port says.
    store.heldElsewhere = true;
    EXPECT_EQ(run({"--port", "DEMO", "read"}), 2);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_THAT(err.front(), HasSubstr("in use or locked"));
}

TEST_F(CtlDemoTest, TheLoopProgramsTheGivenNumberOfEncodersAndEndsAfterTheLast)
{
    EXPECT_EQ(run({"--port", "demo", "--demo-encoders", "3", "prog", "--resolution", "512", "--repeat"}), 0);
    ASSERT_EQ(out.size(), 4u);
    // The demo's last encoder is the loop's ordinary end, as the end of its
    // serial numbers is: not a signal.
    EXPECT_EQ(out[3], "summary: 3 done, 0 failed, 0 refused: done");
    out.pop_back();
    // Each with settings of its own; the resolution changes, the rest stays.
    EXPECT_THAT(out[0], StartsWith("A00042 VK47: 10B (1024), 1 µs (1 MHz), Positive (default) -> 09B (512), "));
    EXPECT_THAT(out[1], StartsWith("A00043 VK47: D50 (500), 2 µs (0.5 MHz), Negative -> 09B (512), 2 µs"));
    EXPECT_THAT(out[2], StartsWith("A00044 VK47: 10B (1024), 1 µs (1 MHz), Positive (default) -> 09B (512), "));
    for (const std::string& line : out) EXPECT_THAT(line, EndsWith(": done"));
    EXPECT_EQ(device.serialNumber(), "A00044");
    EXPECT_EQ(device.eeprom()[0] & 0x1F, 7) << "09B (512) in the last one";
    EXPECT_FALSE(device.attached());
}

TEST_F(CtlDemoTest, TheNumberOfEncodersIsANumberFrom1To1000)
{
    for (const char* n : {"0", "1001", "three", "-2"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(run({"--demo-encoders", n, "prog", "--repeat"}), 1);
        ASSERT_FALSE(err.empty());
        EXPECT_THAT(err.back(), HasSubstr("--demo-encoders"));
    }
    EXPECT_EQ(store.claims, 0) << "nothing opened for a wrong line";
}

}  // namespace
