// The station window on the offscreen platform, its loops on virtual lines
// (each device with its own virtual clock, on a thread of its own): the
// tiles' states, colours and words for each outcome, the counters and the
// last units from the record store, the scanner that keeps the focus, the
// keys. With VK47_SCREENSHOT_DIR set it takes the user guide's pictures of
// the station.

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QtSupport.h"
#include "RecordsSupport.h"
#include "VirtualStation.h"
#include "device/ConfigBlock.h"
#include "device/TagRecord.h"
#include "ui/HelpWindow.h"
#include "ui/StationWindow.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

station::Profile LineProfile(station::Profile::Serials serials = station::Profile::Serials::None)
{
    std::string text = R"({"name": "VK47 1024 line 3", "settings": {"resolution": 1024, "edgeSeparation": 1,
        "direction": "negative"}, "tag": {"name": "VK47", "version": "2.1"}, "lot": "WO-17")";
    if (serials == station::Profile::Serials::Scanner) text += R"(, "serials": {"from": "scanner"})";
    text += "}";
    const station::LoadedProfile p =
        station::ProfileFromText(QByteArray::fromStdString(text), "line3.vk47profile", QString());
    EXPECT_TRUE(p.profile) << ::testing::PrintToString(p.errors);
    return *p.profile;
}

class StationWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::vector<std::unique_ptr<LineDevice>> devices;
    std::string store;
    std::unique_ptr<StationWindow> window;
    std::function<std::unique_ptr<records::Store>(std::size_t, std::string&)> openStore;  // empty: the store's own

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = dir.filePath(QStringLiteral("line.sqlite")).toStdString();
    }
    void TearDown() override
    {
        if (window) window->stop();
        window.reset();
    }
    void addDevice(int encoders)
    {
        const std::size_t i = devices.size();
        devices.push_back(std::make_unique<LineDevice>("COM" + std::to_string(i + 1), i, encoders));
    }
    StationWindow& open(const station::Profile& profile)
    {
        StationWindow::Setup s;
        s.profile = profile;
        for (const auto& d : devices) s.ports.push_back(d->name);
        s.portsFor = [this](std::size_t loop) -> PortSystem& { return devices[loop]->ports; };
        s.hostFor = [this](std::size_t loop) { return std::make_unique<Forwarding>(devices[loop]->host); };
        s.store = store;
        s.openStore = openStore;
        s.stationName = "line3";
        s.operatorName = "anna";
        window = std::make_unique<StationWindow>(s);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }
    // Processes the window's events until the condition holds.
    static bool Until(const std::function<bool()>& done, int ms = 30000)
    {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        return done();
    }
};

// A device whose units pass shows PASS in green with the serial number, the
// settings and the time; one whose unit fails shows FAIL in red with what
// to do, in the command line's words, until its next unit starts. The
// counters and the list follow.
TEST_F(StationWindowTest, EachOutcomeHasItsStateColourAndWords)
{
    addDevice(2);
    addDevice(1);
    // COM2's only encoder: a page refused after eight were written.
    devices[1]->device.refusePageAt = 0x40;
    StationWindow& w = open(LineProfile());
    ASSERT_TRUE(w.start());
    ASSERT_EQ(w.tiles(), 2u);
    ASSERT_TRUE(Until([&] { return w.lastUnits()->rowCount() == 3; })) << w.counters().toStdString();

    StationTile& pass = *w.tile(0);
    EXPECT_EQ(pass.state(), StationTile::State::Pass);
    EXPECT_EQ(pass.headline(), QStringLiteral("PASS"));
    EXPECT_EQ(pass.colour(), QColor(0, 140, 50));
    EXPECT_THAT(pass.detail().toStdString(), AllOf(HasSubstr("A00042"), HasSubstr("10B (1024)"),
                                                   HasSubstr("1 \u00B5s (1 MHz)"), HasSubstr("Negative")));
    StationTile& fail = *w.tile(1);
    EXPECT_EQ(fail.state(), StationTile::State::Fail);
    EXPECT_EQ(fail.headline(), QStringLiteral("FAIL"));
    EXPECT_EQ(fail.colour(), QColor(200, 0, 0));
    EXPECT_THAT(fail.detail().toStdString(), StartsWith("may be partly written: attach it again to program it again"));
    EXPECT_THAT(fail.toolTip().toStdString(), HasSubstr("Writing to EEPROM was unsuccesfull"));
    // Its encoder taken off, FAIL stays until the next unit starts there.
    EXPECT_TRUE(Until([&] { return fail.hint() == QStringLiteral("Attach the next encoder"); }));
    EXPECT_EQ(fail.state(), StationTile::State::Fail);
    EXPECT_THAT(fail.accessibleName().toStdString(),
                AllOf(StartsWith("COM2: FAIL, may be partly written"), HasSubstr("Attach the next encoder"),
                      Not(HasSubstr("\n"))));

    EXPECT_EQ(w.counters(), QStringLiteral("Passed 2   Failed 1   Total 3   First-pass yield 66.7 %"));
    // One sound a unit, in the order the devices finished.
    EXPECT_EQ(std::count(w.sounds().begin(), w.sounds().end(), QStringLiteral("pass")), 2);
    EXPECT_EQ(std::count(w.sounds().begin(), w.sounds().end(), QStringLiteral("fail")), 1);
    QTableWidget& list = *w.lastUnits();
    std::vector<std::string> outcomes;
    for (int row = 0; row < list.rowCount(); ++row) outcomes.push_back(list.item(row, 3)->text().toStdString());
    EXPECT_THAT(outcomes, Contains(StartsWith("FAIL: write refused")));
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "PASS"), 2);

    // The records are the station's, naming the profile; a new window on
    // the store shows the lot again.
    w.stop();
    for (const records::Record& r : AllRecords(store)) {
        EXPECT_EQ(r.profileName, "VK47 1024 line 3");
        EXPECT_EQ(r.lot, "WO-17");
        EXPECT_EQ(r.operatorName, "anna");
        EXPECT_EQ(r.station, "line3");
    }
    devices.clear();
    addDevice(0);
    StationWindow& again = open(LineProfile());
    EXPECT_EQ(again.lastUnits()->rowCount(), 3);
    EXPECT_EQ(again.counters(), QStringLiteral("Passed 2   Failed 1   Total 3   First-pass yield 66.7 %"));
}

// A store that no longer takes records: the unit fails before its first
// page, the tile says to call the line engineer, and that device stops.
TEST_F(StationWindowTest, ARecordNotStoredStopsTheDeviceAndSaysWhomToCall)
{
    addDevice(2);
    auto gone = std::make_shared<std::atomic<bool>>(false);
    devices[0]->fault = [gone, &d = *devices[0]](const Bytes&) {
        if (d.doneCount == 1) *gone = true;
    };
    openStore = [this, gone](std::size_t, std::string& error) -> std::unique_ptr<records::Store> {
        auto opened = records::OpenStore(store, records::Access::Write, error);
        return opened ? std::make_unique<StoreThatGoes>(std::move(opened), gone) : nullptr;
    };
    StationWindow& w = open(LineProfile());
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(Until([&] { return w.tile(0)->hint() == QStringLiteral("This device has stopped"); }));
    EXPECT_EQ(w.tile(0)->state(), StationTile::State::Fail);
    EXPECT_EQ(w.tile(0)->detail(), QStringLiteral("record not stored: call the line engineer"));
    EXPECT_EQ(devices[0]->doneCount.load(), 1) << "nothing written into the second encoder";
}

// Serial numbers from the scanner: the field has the focus and takes it back;
// each scanned line goes to the device that has waited longest; the tiles
// say what they wait for.
TEST_F(StationWindowTest, TheScannerKeepsTheFocusAndFeedsTheDeviceThatWaitsLongest)
{
    addDevice(1);
    addDevice(1);
    StationWindow& w = open(LineProfile(station::Profile::Serials::Scanner));
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(Until([&] {
        return w.tile(0)->state() == StationTile::State::WaitingForSerial &&
               w.tile(1)->state() == StationTile::State::WaitingForSerial;
    }));
    EXPECT_EQ(w.tile(0)->hint(), QStringLiteral("Scan a serial number"));
    EXPECT_TRUE(w.scanner()->hasFocus());
    // Something else takes the focus: the scanner takes it back.
    w.soundSwitch()->setFocusPolicy(Qt::StrongFocus);
    w.soundSwitch()->setFocus();
    EXPECT_TRUE(Until([&] { return w.scanner()->hasFocus(); }, 2000));

    QTest::keyClicks(w.scanner(), QStringLiteral("B00001"));
    QTest::keyClick(w.scanner(), Qt::Key_Return);
    QTest::keyClicks(w.scanner(), QStringLiteral("B00002"));
    QTest::keyClick(w.scanner(), Qt::Key_Return);
    EXPECT_TRUE(w.scanner()->text().isEmpty());
    ASSERT_TRUE(Until([&] { return w.lastUnits()->rowCount() == 2; }));
    // Both passed, each with one of the two numbers; the encoders hold them.
    std::set<std::string> given;
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(Until([&] { return devices[i]->doneCount == 1; }));
        EXPECT_EQ(w.tile(i)->state(), StationTile::State::Pass);
        MemoryImage m;
        TakeMemory(m, Bytes(devices[i]->done[0].begin(), devices[i]->done[0].end()));
        given.insert(SerialNumberText(m));
        EXPECT_THAT(w.tile(i)->detail().toStdString(), StartsWith(SerialNumberText(m)));
    }
    EXPECT_EQ(given, (std::set<std::string>{"B00001", "B00002"}));
    EXPECT_EQ(w.scannedWaiting(), 0u);
}

// Keys alone: F11 full screen and back, Ctrl+M the sound, F1 the guide at
// the station's section; every control is named for a screen reader.
TEST_F(StationWindowTest, KeysAndNamesServeAnOperatorWithoutAMouse)
{
    addDevice(0);
    StationWindow& w = open(LineProfile(station::Profile::Serials::Scanner));
    ASSERT_TRUE(w.start());
    QTest::keyClick(w.scanner(), Qt::Key_F11);
    EXPECT_TRUE(w.windowState() & Qt::WindowFullScreen);
    QTest::keyClick(w.scanner(), Qt::Key_F11);
    EXPECT_FALSE(w.windowState() & Qt::WindowFullScreen);
    ASSERT_TRUE(w.soundSwitch()->isChecked());
    QTest::keyClick(w.scanner(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_FALSE(w.soundSwitch()->isChecked());
    EXPECT_EQ(HelpWindow::SectionFor(&w), QStringLiteral("the-production-station"));
    QTest::keyClick(w.scanner(), Qt::Key_F1);
    auto* help = w.findChild<HelpWindow*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    help->close();
    for (QWidget* child : w.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QLineEdit*>(child) || qobject_cast<QCheckBox*>(child) ||
                             qobject_cast<QTableWidget*>(child) || qobject_cast<StationTile*>(child);
        if (control) {
            EXPECT_FALSE(child->accessibleName().isEmpty()) << child->metaObject()->className();
        }
    }
    EXPECT_FALSE(w.tile(0)->accessibleName().isEmpty());
}

// What needs a person: a device that does not answer shows NO DEVICE (not
// a wait for an encoder) until it answers again, then goes on by itself; a
// device that has its number waits for its encoder; one whose store cannot
// be opened has stopped and says whom to call. The user guide's picture of
// these.
TEST_F(StationWindowTest, ADeviceThatDoesNotAnswerShowsItUntilItAnswersAgain)
{
    addDevice(0);
    addDevice(0);
    addDevice(0);
    std::atomic<bool> silent{true};
    devices[0]->fault = [&silent, &d = *devices[0]](const Bytes&) { d.device.silent = silent; };
    openStore = [this](std::size_t loop, std::string& error) -> std::unique_ptr<records::Store> {
        if (loop == 2) {
            error = "the record store cannot be opened";
            return nullptr;
        }
        return records::OpenStore(store, records::Access::Write, error);
    };
    StationWindow& w = open(LineProfile(station::Profile::Serials::Scanner));
    w.resize(1100, 560);
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(Until([&] {
        return w.tile(0)->state() == StationTile::State::NoDevice &&
               w.tile(1)->state() == StationTile::State::WaitingForSerial &&
               w.tile(2)->hint() == QStringLiteral("This device has stopped");
    })) << w.tile(0)->accessibleName().toStdString();
    // The silent loop keeps looking: its tile keeps saying so.
    QTest::qWait(300);
    EXPECT_EQ(w.tile(0)->state(), StationTile::State::NoDevice);
    EXPECT_EQ(w.tile(0)->hint(), QStringLiteral("Check its cable and power"));
    EXPECT_EQ(w.tile(2)->state(), StationTile::State::Fail);
    EXPECT_EQ(w.tile(2)->detail(), QStringLiteral("record not stored: call the line engineer"));
    // The one device that waits for a number takes the scan.
    QTest::keyClicks(w.scanner(), QStringLiteral("A00201"));
    QTest::keyClick(w.scanner(), Qt::Key_Return);
    ASSERT_TRUE(Until([&] { return w.tile(1)->state() == StationTile::State::WaitingForEncoder; }));
    EXPECT_THAT(w.tile(1)->detail().toStdString(), HasSubstr("A00201"));
    EXPECT_EQ(w.scanner()->text(), QString());
    QCoreApplication::processEvents();
    Screenshot(w, "station-needs-a-person.png");
    // The device answers again: its tile goes on without anyone's help.
    silent = false;
    ASSERT_TRUE(Until([&] { return w.tile(0)->state() == StationTile::State::WaitingForSerial; }))
        << w.tile(0)->accessibleName().toStdString();
    EXPECT_EQ(w.tile(0)->hint(), QStringLiteral("Scan a serial number"));
}

// The user guide's pictures of the station: waiting for serial numbers,
// programming, PASS and FAIL side by side.
TEST_F(StationWindowTest, UserGuidePictures)
{
    addDevice(1);
    addDevice(1);
    addDevice(1);
    addDevice(1);
    devices[2]->device.refusePageAt = 0x40;
    // COM4 holds in the middle of its write until its picture is taken.
    std::atomic<bool> hold{true};
    devices[3]->fault = [&hold, &d = *devices[3]](const Bytes&) {
        while (hold && d.device.pageWrites == d.pagesAtAttach + 9) QThread::msleep(5);
    };
    StationWindow& w = open(LineProfile(station::Profile::Serials::Scanner));
    w.resize(1100, 760);
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(Until([&] {
        for (std::size_t i = 0; i < 4; ++i) {
            if (w.tile(i)->state() != StationTile::State::WaitingForSerial) return false;
        }
        return true;
    }));
    QCoreApplication::processEvents();
    Screenshot(w, "station-waiting.png");
    // One scan at a time, each taken by the device that has waited longest.
    int scanned = 0;
    for (const char* serial : {"A00101", "A00102", "A00103", "A00104"}) {
        QTest::keyClicks(w.scanner(), QString::fromLatin1(serial));
        QTest::keyClick(w.scanner(), Qt::Key_Return);
        ++scanned;
        ASSERT_TRUE(Until([&] {
            int taken = 0;
            for (std::size_t i = 0; i < 4; ++i) taken += w.tile(i)->state() != StationTile::State::WaitingForSerial;
            return taken == scanned;
        }));
    }
    ASSERT_TRUE(Until([&] {
        return w.tile(3)->state() == StationTile::State::Programming && w.tile(3)->progress() >= 8 &&
               w.lastUnits()->rowCount() == 3;
    })) << [&] {
        std::string states;
        for (std::size_t i = 0; i < 4; ++i) {
            states += w.tile(i)->accessibleName().toStdString() + " (" + std::to_string(w.tile(i)->progress()) + ")\n";
        }
        return states + std::to_string(w.lastUnits()->rowCount()) + " rows";
    }();
    QCoreApplication::processEvents();  // the layout of the last words shown
    Screenshot(w, "station-at-work.png");
    hold = false;
    ASSERT_TRUE(Until([&] { return w.lastUnits()->rowCount() == 4; }));
}

}  // namespace
