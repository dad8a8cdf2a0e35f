// vk47ctl on the ports as people's machines have them: adapters the system
// describes, ports that do not open for a reason the system shows, Bluetooth
// ports, and a brltty that may have taken the adapter.

#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Ctl.h"
#include "CtlFixture.h"
#include "CtlSignals.h"
#include "Virtual.h"

using namespace vk47;
using namespace vk47::ctl;
using namespace vk47::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Runs the ports and read commands against simulated serial ports and checks the exit code, the
// printed lines and the JSON. A test adds ports to the fixture's port system, sets a description
// or a reason for failing to open, and then calls run(). The captured lines and the recorded open
// attempts belong to the last run alone, so they must be checked before the next one, and
// jsonPorts() is itself a run. The brltty test goes around these helpers: it builds a port system
// and a console of its own and calls ctl::Run directly.
class CtlPortsTest : public CtlFixture {
public:
    VirtualClock clock;
    VirtualHost host{clock};
    VirtualPortSystem ports{clock};
    sim::DeviceModel device;

    void SetUp() override
    {
        CtlFixture::SetUp();
        device.eeprom = sim::DeviceModel::defaultImage();
    }

    int run(const std::vector<std::string>& args)
    {
        // Without this, opened() would also report ports that an earlier run in the same test had
        // tried; capture() empties out and err for the same reason.
        ports.openAttempts.clear();
        return ctl::Run(args, Environment{host, ports, capture()});
    }
    // Compares whole names and counts attempts, so a port that was tried but refused is looked for
    // in the same list.
    bool opened(const std::string& name) const
    {
        return std::find(ports.openAttempts.begin(), ports.openAttempts.end(), name) != ports.openAttempts.end();
    }
    // The JSON object of each port that `--json ports` lists, by name.
    std::map<std::string, QJsonObject> jsonPorts()
    {
        EXPECT_EQ(run({"--json", "ports"}), 0);
        std::map<std::string, QJsonObject> byName;
        // A fatal ASSERT cannot be used in a function that returns a value, so after a wrong count
        // the code goes on; at(0) then throws on an empty list instead of reading past its end.
        EXPECT_EQ(out.size(), 1u);
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(out.at(0))).object();
        for (const auto& v : o.value(QStringLiteral("ports")).toArray()) {
            // Keyed by name, so tests do not depend on the listing's order; two entries of one
            // name would leave the later one.
            byName[v.toObject().value(QStringLiteral("name")).toString().toStdString()] = v.toObject();
        }
        return byName;
    }
};

PortDescription Ftdi()
{
    PortDescription d;
    d.description = "FT232R USB UART";
    d.manufacturer = "FTDI";
    d.vendorId = 0x0403;
    d.productId = 0x6001;
    d.serialNumber = "A600XYZ";
    d.lastingName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0";
    return d;
}

TEST_F(CtlPortsTest, PortsShowsWhatTheSystemKnowsOfEachAdapter)
{
    // add() gives back the port itself, so the description is set in place. Only this port gets a
    // device behind it, which is why the other two are expected to give no answer.
    ports.add("ttyUSB0", &device).description = Ftdi();
    PortDescription cp210x;
    cp210x.description = "Silicon Labs CP2102 USB to UART Bridge Controller";
    cp210x.manufacturer = "Silicon Labs";  // already in the description: said once
    cp210x.vendorId = 0x10c4;
    cp210x.productId = 0xea60;
    ports.add("ttyUSB1").description = cp210x;
    ports.add("/tmp/vk47-port");  // a pseudo-terminal: the system knows nothing of it

    EXPECT_EQ(run({"ports"}), 0);
    // The expected order is by name, not by adding: "/tmp/vk47-port" was added last but comes
    // first, since '/' sorts before 't'. A port without a description gets no indented line.
    EXPECT_THAT(out, ElementsAre("/tmp/vk47-port  no answer",  //
                                 "ttyUSB0  programming device (status 0x80)",
                                 "    FT232R USB UART, FTDI, USB 0403:6001, serial number A600XYZ",
                                 "    lasting name: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0",
                                 "ttyUSB1  no answer",  //
                                 "    Silicon Labs CP2102 USB to UART Bridge Controller, USB 10c4:ea60"));
    EXPECT_THAT(err, IsEmpty());

    auto listed = jsonPorts();
    const QJsonObject ftdi = listed["ttyUSB0"];
    EXPECT_EQ(ftdi.value(QStringLiteral("description")).toString(), QStringLiteral("FT232R USB UART"));
    EXPECT_EQ(ftdi.value(QStringLiteral("manufacturer")).toString(), QStringLiteral("FTDI"));
    // The ids are text of four hex digits with the leading zero kept: 0x0403 is "0403", not the
    // number 1027.
    EXPECT_EQ(ftdi.value(QStringLiteral("vendorId")).toString(), QStringLiteral("0403"));
    EXPECT_EQ(ftdi.value(QStringLiteral("productId")).toString(), QStringLiteral("6001"));
    EXPECT_EQ(ftdi.value(QStringLiteral("serialNumber")).toString(), QStringLiteral("A600XYZ"));
    EXPECT_EQ(ftdi.value(QStringLiteral("byId")).toString().toStdString(), Ftdi().lastingName);
    EXPECT_EQ(ftdi.value(QStringLiteral("state")).toString(), QStringLiteral("device"));
    // The text output leaves this manufacturer out as a repeat, but the JSON still carries it as a
    // field of its own.
    EXPECT_EQ(listed["ttyUSB1"].value(QStringLiteral("manufacturer")).toString(), QStringLiteral("Silicon Labs"));
    EXPECT_FALSE(listed["ttyUSB1"].contains(QStringLiteral("serialNumber"))) << "none known, none made up";
    // QJsonObject gives its keys sorted, so this compares the full set: any further field for an
    // undescribed port fails here.
    EXPECT_EQ(listed["/tmp/vk47-port"].keys(), (QStringList{"name", "state", "status"}));
}

TEST_F(CtlPortsTest, AFailedOpenSaysWhatTheSystemShowsOfItsCause)
{
    const std::string group = "permission denied: /dev/ttyUSB0 belongs to group dialout; add yourself with "
                              "`sudo usermod -aG dialout $USER` and log in again";
    VirtualPort& refused = ports.add("ttyUSB0", &device);
    // The flag makes the open fail and openDetail supplies the words shown for it; the device
    // behind the port is therefore never reached.
    refused.permissionDenied = true;
    refused.openDetail = group;
    VirtualPort& held = ports.add("ttyUSB1");
    held.inUseByOther = true;
    held.openDetail = "in use by ModemManager (pid 812)";
    ports.add("ttyUSB2").inUseByOther = true;  // the system shows nothing more

    // Listing succeeds with 0 even though none of the three ports can be opened; read on the same
    // ports ends with 2.
    EXPECT_EQ(run({"ports"}), 0);
    EXPECT_THAT(out, ElementsAre("ttyUSB0  " + group, "ttyUSB1  in use by ModemManager (pid 812)",
                                 "ttyUSB2  in use or locked"));
    auto listed = jsonPorts();
    // In JSON the short state and the full explanation are separate fields, while the text output
    // prints the explanation in place of the state.
    EXPECT_EQ(listed["ttyUSB0"].value(QStringLiteral("state")).toString(), QStringLiteral("permission denied"));
    EXPECT_EQ(listed["ttyUSB0"].value(QStringLiteral("detail")).toString().toStdString(), group);
    EXPECT_EQ(listed["ttyUSB1"].value(QStringLiteral("detail")).toString(),
              QStringLiteral("in use by ModemManager (pid 812)"));
    EXPECT_FALSE(listed["ttyUSB2"].contains(QStringLiteral("detail")));

    // The errors of the commands say the same.
    EXPECT_EQ(run({"--port", "ttyUSB0", "read"}), 2);
    EXPECT_THAT(err, ElementsAre("read: no programming device on ttyUSB0: " + group));
    // With no port named, the single error gathers the reason for each port tried, joined by
    // semicolons in listing order.
    EXPECT_EQ(run({"read"}), 2);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_THAT(err[0], HasSubstr("(ttyUSB0: " + group + "; ttyUSB1: in use by ModemManager (pid 812); ttyUSB2: in "
                                  "use or locked)"));
}

TEST_F(CtlPortsTest, BluetoothPortsAreListedButOpenedOnlyWhenNamed)
{
    // An answering device behind the Bluetooth port, so that a probe of it
    // could not go unseen.
    sim::DeviceModel overBluetooth;
    overBluetooth.eeprom = sim::DeviceModel::defaultImage();
    ports.add("COM3", &overBluetooth).bluetooth = true;
    ports.add("COM4", &device);

    EXPECT_EQ(run({"ports"}), 0);
    EXPECT_THAT(out, ElementsAre("COM3  Bluetooth port: not probed (name it with --port to try it)",
                                 "COM4  programming device (status 0x80)"));
    // Has to stand before jsonPorts(), whose run clears the recorded attempts.
    EXPECT_FALSE(opened("COM3"));
    auto listed = jsonPorts();
    EXPECT_EQ(listed["COM3"].value(QStringLiteral("bluetooth")).toBool(), true);
    EXPECT_EQ(listed["COM3"].value(QStringLiteral("state")).toString(), QStringLiteral("not probed"));
    EXPECT_FALSE(listed["COM4"].contains(QStringLiteral("bluetooth")));

    // A search takes COM4 without opening COM3, which sorts first.
    EXPECT_EQ(run({"--json", "read"}), 0);
    EXPECT_FALSE(opened("COM3"));
    EXPECT_THAT(out.at(0), HasSubstr("\"port\":\"COM4\""));
    // Nothing but Bluetooth: nothing is probed, and the error says no port is listed.
    ports.port("COM4").listed = false;
    EXPECT_EQ(run({"read"}), 2);
    EXPECT_FALSE(opened("COM3"));
    EXPECT_THAT(err, ElementsAre(HasSubstr("no serial port is listed")));

    // Named, it is used.
    EXPECT_EQ(run({"--port", "COM3", "--json", "read"}), 0) << (err.empty() ? "" : err[0]);
    // Shows too that opened() does notice COM3, so the earlier checks that it stayed closed mean
    // something.
    EXPECT_TRUE(opened("COM3"));
    EXPECT_THAT(out.at(0), HasSubstr("\"port\":\"COM3\""));
}

TEST_F(CtlPortsTest, ABrlttyThatMayHaveTakenTheAdapterIsNamed)
{
    PortDescription usb = Ftdi();
    struct Case {
        const char* name;
        std::vector<std::string> takers;
        std::vector<std::pair<std::string, PortDescription>> listed;
        // Whether the brltty message is expected. It takes both a running brltty and no USB
        // adapter in the listing: ttyS0 with an empty description does not count as one, ttyUSB0
        // with the FTDI ids does.
        bool note;
    } cases[] = {
        {"brltty and no port at all", {"brltty"}, {}, true},
        {"brltty and only a built-in port", {"ModemManager", "brltty"}, {{"ttyS0", {}}}, true},
        {"brltty, but a USB adapter is listed", {"brltty"}, {{"ttyS0", {}}, {"ttyUSB0", usb}}, false},
        {"no brltty", {"ModemManager"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so that ports and takers of the case before do not carry over.
        VirtualPortSystem fresh(clock);
        for (const auto& [name, description] : c.listed) fresh.add(name).description = description;
        fresh.takers = c.takers;
        std::vector<std::string> lines;
        Console console;
        console.out = [](const std::string&) {};
        // One console serves both runs of a case, and unlike capture() it does not empty its
        // lines, so they are cleared by hand in between.
        console.err = [&lines](const std::string& line) { lines.push_back(line); };
        EXPECT_EQ(ctl::Run({"ports"}, Environment{host, fresh, console}), 0);
        const auto note = HasSubstr("brltty is running: it may have taken the adapter");
        if (c.note) {
            EXPECT_THAT(lines, ElementsAre(note));
        } else {
            EXPECT_THAT(lines, IsEmpty());
        }
        // A command that finds no device says the same.
        lines.clear();
        EXPECT_EQ(ctl::Run({"read"}, Environment{host, fresh, console}), 2);
        ASSERT_EQ(lines.size(), 1u);
        if (c.note) {
            // For read the hint is part of the one error line, not a second message.
            EXPECT_THAT(lines[0], note);
        } else {
            // An error is still printed here, as no device was found; it just must not blame
            // brltty.
            EXPECT_THAT(lines[0], Not(HasSubstr("brltty")));
        }
    }
}

}  // namespace
