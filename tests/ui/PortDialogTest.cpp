// The port button and the port selection dialog.

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QtSupport.h"
#include "QtUi.h"
#include "device/SerialLink.h"
#include "ui/PortSelectionDialog.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::IsEmpty;

namespace {

// Drives the port button from the scan for answering ports, through the modal dialog, to the port
// held afterwards. A test lists its ports with ports(), makes the window and calls clickPortButton
// with a function that acts inside the dialog and closes it. What the dialog showed comes back as
// a Seen, while the port held and the pulse frames in the port logs tell whether a connection was
// made. The order matters: ports have to be listed before rig.make(), which picks the port held at
// the start.
class PortDialogTest : public ::testing::Test {
protected:
    UiRig rig;
    // Owns the device models, while the ports receive plain pointers to them. Ports listed as not
    // answering have no entry here, so look up answering names alone.
    std::map<std::string, std::unique_ptr<sim::DeviceModel>> devices;

    // Ports in the listing; an answering device on those marked so.
    void ports(std::initializer_list<std::pair<const char*, bool>> list)
    {
        for (const auto& [name, answers] : list) {
            sim::DeviceModel* d = nullptr;
            if (answers) {
                devices[name] = std::make_unique<sim::DeviceModel>();
                d = devices[name].get();
            }
            rig.ports.add(name, d);
        }
    }
    // Counts pulse frames over the whole test. Connecting to a port by OK writes 4, whereas taking
    // the held port back after the scan writes none.
    int pulses(const std::string& name)
    {
        int n = 0;
        for (const auto& f : rig.ports.port(name).log.writes) n += (f == kPulseFrameHigh || f == kPulseFrameLow);
        return n;
    }
    struct Seen {
        bool shown = false;
        QStringList items;
        // Starts at -2 because -1 is a real result, meaning that no item is selected.
        int selected = -2;
        int clientHeight = 0;
        int groupHeight = 0;
        int cancelTop = 0;
    };
    // Clicks the port button; inside the dialog records what it shows, then
    // lets act close it.
    Seen clickPortButton(const std::function<void(PortSelectionDialog&)>& act)
    {
        Seen seen;
        // Has to be set up before choosePort, which does not return until the dialog is closed.
        auto pending = WhenModal([&](QWidget* w) {
            if (w != &rig.portDialog()) return;
            PortSelectionDialog& d = rig.portDialog();
            // Recorded before act runs, because act may change the selection and closes the
            // dialog.
            seen = {true, d.items(), d.itemIndex(), d.height(), PortListBox(d)->height(), CancelButton(d)->y()};
            Screenshot(d, ("port-dialog-" + std::to_string(d.items().size()) + ".png").c_str());
            act(d);
        });
        rig.form->choosePort();
        return seen;
    }
};

TEST_F(PortDialogTest, NoAnsweringPortShowsNoDialogAndRestoresTheHeldPort)
{
    ports({{"COM1", true}, {"COM2", false}});
    MainWindow& f = rig.make();
    ASSERT_EQ(rig.state.port.portName, "COM1");
    // COM1 was answering when it was picked at the start and falls silent now, so the scan finds
    // no port to offer.
    devices["COM1"]->silent = true;
    // Stopped so that the check below can tell restoring the timer's state from simply starting
    // it.
    PollTimer(f)->stop();
    const Seen seen = clickPortButton([](PortSelectionDialog& d) { CancelButton(d)->click(); });
    EXPECT_FALSE(seen.shown);
    EXPECT_EQ(rig.state.port.portName, "COM1");
    EXPECT_TRUE(rig.state.port.held());
    EXPECT_FALSE(PollTimer(f)->isActive());
    EXPECT_THAT(rig.host.warnings, IsEmpty());
}

TEST_F(PortDialogTest, TwoAnsweringPortsWithTheHeldOnePreselected)
{
    // Listed out of order on purpose: the dialog sorts the names, and COM4 is missing from it
    // because nothing answers there.
    ports({{"COM5", true}, {"COM3", true}, {"COM4", false}});
    MainWindow& f = rig.make();
    ASSERT_EQ(rig.state.port.portName, "COM3");
    // The pulses from the start are already in the log, so the test compares with this count
    // instead of 0.
    const int before = pulses("COM3");
    const Seen seen = clickPortButton([](PortSelectionDialog& d) { CancelButton(d)->click(); });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.items, (QStringList{"COM3", "COM5"}));
    EXPECT_EQ(seen.selected, 0);
    EXPECT_EQ(seen.clientHeight, 22 * 2 + 30);
    EXPECT_EQ(seen.groupHeight, 22 * 2 + 22);
    EXPECT_EQ(rig.state.port.portName, "COM3");
    EXPECT_EQ(pulses("COM3"), before) << "held again without a pulse";
    (void)f;

    // The held name is matched without regard to case; an unknown one selects nothing.
    rig.portDialog().setItems({"COM3", "COM5"}, "com5");
    EXPECT_EQ(rig.portDialog().itemIndex(), 1);
    rig.portDialog().setItems({"COM3", "COM5"}, "COM9");
    EXPECT_EQ(rig.portDialog().itemIndex(), -1);
}

TEST_F(PortDialogTest, TheDialogIsSizedForItsItems)
{
    struct Case {
        int ports;
        int clientHeight;
        int groupHeight;
    } cases[] = {{1, 70, 44}, {2, 74, 66}, {5, 140, 132}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ports);
        // A rig of its own for each case, since ports added to a shared one would pile up.
        // clickPortButton works on the fixture's rig, so its steps are repeated here.
        UiRig r;
        std::vector<std::unique_ptr<sim::DeviceModel>> devs;
        for (int i = 0; i < c.ports; ++i) {
            devs.push_back(std::make_unique<sim::DeviceModel>());
            r.ports.add("COM" + std::to_string(i + 1), devs.back().get());
        }
        MainWindow& f = r.make();
        Seen seen;
        auto pending = WhenModal([&](QWidget*) {
            PortSelectionDialog& d = r.portDialog();
            seen = {true, d.items(), d.itemIndex(), d.height(), PortListBox(d)->height(), CancelButton(d)->y()};
            CancelButton(d)->click();
        });
        f.choosePort();
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(seen.clientHeight, c.clientHeight);
        EXPECT_EQ(seen.groupHeight, c.groupHeight);
        EXPECT_EQ(seen.cancelTop, 41);
        EXPECT_EQ(seen.selected, 0) << "COM1 was held";
    }
}

TEST_F(PortDialogTest, TheFocusStartsInTheListOnTheHeldPort)
{
    ports({{"COM3", true}, {"COM5", true}});
    rig.make();
    // Moves the held port from COM3 to COM5, so that focus on the first item would not pass for
    // focus on the held one.
    OpenPort(rig.ctx, "COM5");
    QWidget* focus = nullptr;
    clickPortButton([&](PortSelectionDialog& d) {
        focus = d.focusWidget();
        CancelButton(d)->click();
    });
    ASSERT_NE(focus, nullptr);
    // If the focus is on something other than a radio button, the cast gives null and the text is
    // empty, so the comparison fails instead of crashing.
    EXPECT_EQ(qobject_cast<QRadioButton*>(focus) != nullptr ? static_cast<QRadioButton*>(focus)->text() : QString(),
              QStringLiteral("COM5"))
        << "Space must not press OK at once";
}

TEST_F(PortDialogTest, ALongPortNameIsShownWhole)
{
    const char* longName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    ports({{"COM1", true}, {longName, true}});
    rig.make();
    // Shows that the function ran to its end. A failed ASSERT inside it leaves the function but
    // not the test, and a dialog that never opened would skip the checks altogether.
    bool checked = false;
    clickPortButton([&](PortSelectionDialog& d) {
        const auto radios = PortListBox(d)->findChildren<QRadioButton*>();
        ASSERT_EQ(radios.size(), 2);
        for (QRadioButton* r : radios) {
            SCOPED_TRACE(r->text().toStdString());
            // The size hint is the room the button needs for its whole text, so a smaller width
            // would cut the name.
            EXPECT_GE(r->width(), r->sizeHint().width()) << "not cut off";
            EXPECT_LE(r->geometry().right(), PortListBox(d)->width()) << "inside the list";
        }
        EXPECT_GT(OkButton(d)->x(), PortListBox(d)->geometry().right()) << "the buttons right of the list";
        EXPECT_LE(OkButton(d)->geometry().right(), d.width());
        checked = true;
        CancelButton(d)->click();
    });
    EXPECT_TRUE(checked);

    // Short names again: the dialog as designed.
    rig.portDialog().setItems({"COM1"}, "");
    // The widening for long names must not stick: setting short names brings back the width of 236
    // and the OK button at 144.
    EXPECT_EQ(rig.portDialog().width(), 236);
    EXPECT_EQ(OkButton(rig.portDialog())->x(), 144);
}

// Two adapters that answer can be told apart by what the system knows of
// them: it shows beside each name, and a click on it chooses that port.
TEST_F(PortDialogTest, EachPortShowsWhatTheSystemKnowsOfItsAdapter)
{
    // The third port gets no description, so the dialog has three radio buttons but two labels.
    ports({{"ttyUSB0", true}, {"ttyUSB1", true}, {"/tmp/vk47-port", true}});
    PortDescription ftdi;
    ftdi.description = "FT232R USB UART";
    ftdi.manufacturer = "FTDI";
    ftdi.vendorId = 0x0403;
    ftdi.productId = 0x6001;
    ftdi.serialNumber = "A600XYZ";
    ftdi.lastingName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0";
    rig.ports.port("ttyUSB0").description = ftdi;
    // Manufacturer and serial number stay empty here and must vanish from the text together with
    // their commas. The USB numbers show as four hex digits each, with the leading zero kept in
    // 0403.
    PortDescription ch340;
    ch340.description = "USB Serial";
    ch340.vendorId = 0x1a86;
    ch340.productId = 0x7523;
    rig.ports.port("ttyUSB1").description = ch340;
    rig.make();
    bool checked = false;
    const Seen seen = clickPortButton([&](PortSelectionDialog& d) {
        const auto labels = PortListBox(d)->findChildren<QLabel*>(QStringLiteral("portDescription"));
        ASSERT_EQ(labels.size(), 2);
        const auto radios = PortListBox(d)->findChildren<QRadioButton*>();
        ASSERT_EQ(radios.size(), 3);
        std::map<QString, QRadioButton*> radio;
        for (QRadioButton* r : radios) radio[r->text()] = r;
        std::map<QString, QLabel*> beside;  // the label in each radio button's row
        for (QLabel* l : labels) {
            for (QRadioButton* r : radios) {
                // A label and its radio button share the same top edge, and that is how the test
                // pairs them.
                if (r->y() == l->y()) beside[r->text()] = l;
            }
        }
        ASSERT_EQ(beside.size(), 2u);
        EXPECT_EQ(beside[QStringLiteral("ttyUSB0")]->text(),
                  QStringLiteral("FT232R USB UART, FTDI, USB 0403:6001, serial number A600XYZ"));
        EXPECT_EQ(beside[QStringLiteral("ttyUSB1")]->text(), QStringLiteral("USB Serial, USB 1a86:7523"));
        for (QLabel* l : labels) {
            SCOPED_TRACE(l->text().toStdString());
            EXPECT_GE(l->width(), l->sizeHint().width()) << "not cut off";
            EXPECT_GT(l->x(), radio[QStringLiteral("/tmp/vk47-port")]->geometry().right()) << "right of every name";
            EXPECT_LE(l->geometry().right(), PortListBox(d)->width()) << "inside the list";
        }
        EXPECT_GT(OkButton(d)->x(), PortListBox(d)->geometry().right()) << "the buttons right of the list";
        EXPECT_LE(OkButton(d)->geometry().right(), d.width());
        // The hint adds the name that stays with the adapter.
        EXPECT_TRUE(radio[QStringLiteral("ttyUSB0")]->toolTip().contains(QString::fromStdString(ftdi.lastingName)));
        EXPECT_EQ(radio[QStringLiteral("ttyUSB0")]->accessibleDescription(), beside[QStringLiteral("ttyUSB0")]->text());

        // The click goes to the label and not to the radio button. OK then connects to ttyUSB1,
        // which proves that the selection really moved.
        QTest::mouseClick(beside[QStringLiteral("ttyUSB1")], Qt::LeftButton);
        EXPECT_TRUE(radio[QStringLiteral("ttyUSB1")]->isChecked());
        checked = true;
        OkButton(d)->click();
    });
    ASSERT_TRUE(checked);
    EXPECT_EQ(seen.items, (QStringList{"/tmp/vk47-port", "ttyUSB0", "ttyUSB1"})) << "the items are the names alone";
    EXPECT_EQ(rig.state.port.portName, "ttyUSB1");
}

TEST_F(PortDialogTest, OkConnectsToTheChosenPortAndRereadsTheEncoder)
{
    ports({{"COM1", true}, {"COM2", true}});
    MainWindow& f = rig.make();
    // Set beforehand to show that connecting clears it, which makes the next poll cycle read the
    // encoder behind the new port.
    rig.form->pollFlags().attachReadDone = true;
    PollTimer(f)->start();
    const Seen seen = clickPortButton([](PortSelectionDialog& d) {
        d.setItemIndex(1);
        OkButton(d)->click();
    });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(rig.state.port.portName, "COM2");
    EXPECT_EQ(pulses("COM2"), 4);
    EXPECT_FALSE(rig.form->pollFlags().attachReadDone);
    EXPECT_TRUE(PollTimer(f)->isActive());
    // The port held before has to be closed when the program moves to another one.
    EXPECT_FALSE(rig.ports.port("COM1").open);
}

TEST_F(PortDialogTest, OkOnAPortWhoseDeviceStoppedAnsweringHoldsItAnyway)
{
    ports({{"COM1", true}, {"COM2", true}});
    MainWindow& f = rig.make();
    clickPortButton([this](PortSelectionDialog& d) {
        // Silenced while the dialog is open: the scan has already found COM2 answering, so it is
        // on the list and can be chosen.
        devices["COM2"]->silent = true;
        d.setItemIndex(1);
        OkButton(d)->click();
    });
    EXPECT_EQ(rig.state.port.portName, "COM2");
    EXPECT_TRUE(rig.state.port.held());
    // The pulse is sent in full although nothing answers, and the port is kept. Finding out that
    // the device is gone is left to the next poll cycle.
    EXPECT_EQ(pulses("COM2"), 4);
    // The next poll cycle gets no status and scans: COM1 answers.
    f.pollDevice();
    EXPECT_EQ(rig.state.port.portName, "COM1");
}

TEST_F(PortDialogTest, OkWithNothingSelectedOnlyCloses)
{
    ports({{"COM2", true}, {"COM3", true}});
    MainWindow& f = rig.make();
    // An empty name lets go of the port picked at the start, so the dialog has no name to
    // preselect and opens with index -1.
    OpenPort(rig.ctx, "");  // nothing held
    const Seen seen = clickPortButton([](PortSelectionDialog& d) { OkButton(d)->click(); });
    EXPECT_EQ(seen.selected, -1);
    EXPECT_FALSE(rig.state.port.held());
    EXPECT_EQ(pulses("COM3"), 0);
    (void)f;
}

TEST_F(PortDialogTest, CancelAndTheCloseBoxKeepTheHeldPortWithoutAPulse)
{
    ports({{"COM1", true}, {"COM2", true}});
    MainWindow& f = rig.make();
    const int before = pulses("COM1");
    // Both ways of closing run on the same rig, so the second round also shows that the first left
    // nothing behind.
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox);
        clickPortButton([closeBox](PortSelectionDialog& d) {
            // Selects the other port first, so that closing has a choice to discard.
            d.setItemIndex(1);
            // close() returns a bool and click() nothing. The cast gives both branches the type
            // void, which the conditional operator needs here.
            closeBox ? (void)d.close() : CancelButton(d)->click();
        });
        EXPECT_EQ(rig.state.port.portName, "COM1");
        EXPECT_TRUE(rig.state.port.held());
        EXPECT_EQ(pulses("COM1"), before);
        EXPECT_EQ(pulses("COM2"), 0);
    }
    (void)f;
}

}  // namespace
