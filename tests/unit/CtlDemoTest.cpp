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
#include "platform/DemoImageStore.h"

#include <QFile>
#include <QTemporaryDir>

using namespace vk47;
using namespace vk47::ctl;
using namespace vk47::test;
using ::testing::AllOf;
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

// The demo port's wrapper passes every question about the system's ports on:
// what an adapter is, and which programs may have taken one.
TEST_F(CtlDemoTest, PortsSaysWhatTheSystemKnowsThroughTheDemoWrapper)
{
    PortDescription ftdi;
    ftdi.description = "FT232R USB UART";
    ftdi.manufacturer = "FTDI";
    ftdi.vendorId = 0x0403;
    ftdi.productId = 0x6001;
    ftdi.lastingName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    system.add("ttyUSB0").description = ftdi;
    EXPECT_EQ(ports.describe("ttyUSB0").lastingName, ftdi.lastingName);
    EXPECT_EQ(ports.describe("demo").description, "Simulated programming device (demo mode)");
    EXPECT_EQ(run({"ports"}), 0);
    EXPECT_THAT(out, ::testing::Contains(AllOf(HasSubstr("FT232R USB UART"), HasSubstr("USB 0403:6001"))));
    EXPECT_THAT(out, ::testing::Contains(HasSubstr(ftdi.lastingName)));

    // No USB adapter listed, brltty running: it is named.
    VirtualPortSystem bare{clock};
    bare.add("ttyS4");
    bare.takers = {"brltty"};
    sim::DemoPortSystem wrapped{bare, device, false};
    EXPECT_EQ(wrapped.portTakers(), bare.takers);
    err.clear();
    EXPECT_EQ(ctl::Run({"ports"}, Environment{host, wrapped, capture(), {}, &device}), 0);
    EXPECT_THAT(err, ElementsAre(HasSubstr("brltty is running")));
}

// A state file that is not an image of 128 bytes is the user's to mend: the
// demo runs on its own memory and never writes over it.
TEST_F(CtlDemoTest, AnOversizedDemoStateFileIsRefusedAndLeftAsItIs)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString image = folder.filePath(QStringLiteral("eeprom.bin"));
    const QByteArray oversized(129, '\x5A');
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(oversized);
    }
    DemoImageStore files(folder.path());
    sim::DemoDevice demo{demoClock, &files};
    sim::DemoPortSystem demoPorts{system, demo, false};
    EXPECT_EQ(ctl::Run({"--port", "demo", "prog", "--resolution", "512"}, Environment{host, demoPorts, capture(), {}, &demo}),
              0);
    EXPECT_THAT(demo.storeError(), HasSubstr("is not an EEPROM image of 128 bytes"));
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), oversized);
}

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
