// The station engine on virtual lines: each programming device with its own
// virtual clock, host, ports and encoders, its loop on a thread of its own.
// Every unit is programmed once with a serial number of its own, and a
// device that fails (silent, an encoder detached mid-write, a page refused,
// a store that no longer takes records) leaves the others' units done and
// verified.

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DeviceModel.h"
#include "RecordsSupport.h"
#include "Virtual.h"
#include "VirtualStation.h"
#include "device/ConfigBlock.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"
#include "records/Store.h"
#include "station/Station.h"

using namespace vk47;
using namespace vk47::station;
using namespace vk47::test;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {


// What the loops told, kept for the test (the loops call from their threads).
class Collected : public StationEvents {
public:
    void waiting(std::size_t, LoopEvents::Wait, const std::string&) override {}
    void unit(std::size_t loop, const UnitResult& r) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        units[loop].push_back(r);
    }
    void ended(std::size_t loop, const UnitResult& end, const LoopSummary& summary) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ends[loop] = end;
        summaries[loop] = summary;
        endedCount++;
    }
    std::mutex mutex;
    std::map<std::size_t, std::vector<UnitResult>> units;
    std::map<std::size_t, UnitResult> ends;
    std::map<std::size_t, LoopSummary> summaries;
    std::atomic<int> endedCount{0};
};

// Serial numbers from a list, as a file gives them.
class Listed : public SerialSource {
public:
    explicit Listed(int count)
    {
        for (int i = 1; i <= count; ++i) lines_.push_back("S" + std::to_string(100000 + i).substr(1));
    }
    Next next() override
    {
        if (lines_.empty()) return {State::Ended, {}};
        Next n{State::Line, lines_.front()};
        lines_.pop_front();
        return n;
    }

private:
    std::deque<std::string> lines_;
};

class StationTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::vector<std::unique_ptr<LineDevice>> devices;
    std::string store;
    Collected events;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = dir.filePath(QStringLiteral("line.sqlite")).toStdString();
    }
    void addDevices(std::size_t n, int encodersEach)
    {
        for (std::size_t i = 0; i < n; ++i)
            devices.push_back(std::make_unique<LineDevice>("COM" + std::to_string(i + 1), i, encodersEach));
    }
    StationSetup setup(SerialDispatcher* serials)
    {
        StationSetup s;
        s.job.settings = ChosenSettings{3, 2, 1};  // 10B (1024), 1 µs, negative
        s.job.name = std::array<std::uint8_t, 4>{'V', 'K', '4', '7'};
        s.job.version = std::array<std::uint8_t, 2>{2, 1};
        s.job.origin = records::Origin{"vk47ctl", "line3", "anna", "WO-1"};
        for (const auto& d : devices) s.ports.push_back(d->name);
        s.portsFor = [this](std::size_t loop) -> PortSystem& { return devices[loop]->ports; };
        s.hostFor = [this](std::size_t loop) { return std::make_unique<Forwarding>(devices[loop]->host); };
        s.openStore = [this](std::size_t, std::string& error) {
            return records::OpenStore(store, records::Access::Write, error);
        };
        s.serials = serials;
        return s;
    }
    // Runs the station until every loop has ended, or until `enough` says
    // so (the loops are then stopped).
    void run(StationSetup s, const std::function<bool()>& enough = {})
    {
        Station station(std::move(s), events);
        station.start();
        const int all = static_cast<int>(devices.size());
        QDeadlineTimer deadline(120000);
        while (events.endedCount < all && !(enough && enough()) && !deadline.hasExpired()) QThread::msleep(5);
        EXPECT_FALSE(deadline.hasExpired()) << "the station did its work in time";
        station.stop();
        EXPECT_TRUE(station.wait(60000));
        for (const auto& d : devices) d->lineEnded();
    }
    // Every encoder programmed: its settings, its tag; serial number -> signature.
    std::map<std::string, std::string> checkDone(std::size_t d)
    {
        std::map<std::string, std::string> given;
        for (const Memory& m : devices[d]->done) {
            MemoryImage image;
            TakeMemory(image, Bytes(m.begin(), m.end()));
            EXPECT_EQ(DecodeConfiguration(image), (ConfigurationIndexes{3, 2, 1}));
            EXPECT_TRUE(ConfigBlockSealed(image.configBlock));
            EXPECT_EQ(image.tagFormat, kTagFormat2);
            EXPECT_EQ(VersionText(image), "2.1");
            given[SerialNumberText(image)] = HexBytes(Bytes(m.begin() + 120, m.end()), "");
        }
        return given;
    }
};

class StationSizes : public StationTest, public ::testing::WithParamInterface<std::size_t> {};

// 1, 2 and 8 devices share one list: each unit gets a number of its own,
// every number of the list goes into exactly one encoder, the records say so.
TEST_P(StationSizes, EveryUnitIsProgrammedOnceWithASerialNumberOfItsOwn)
{
    const std::size_t n = GetParam();
    const int numbers = static_cast<int>(n) * 4;
    addDevices(n, numbers);  // more encoders than numbers: the list ends the loops
    SerialDispatcher serials(std::make_unique<Listed>(numbers), SerialDispatcher::Mode::List);
    run(setup(&serials));

    std::map<std::string, std::string> all;
    int units = 0;
    for (std::size_t d = 0; d < n; ++d) {
        SCOPED_TRACE(devices[d]->name);
        EXPECT_EQ(events.ends[d].outcome, Outcome::Done) << events.ends[d].message;
        for (const auto& [serial, signature] : checkDone(d)) {
            EXPECT_TRUE(all.emplace(serial, signature).second) << serial << " in two encoders";
        }
        units += static_cast<int>(devices[d]->done.size());
        EXPECT_EQ(events.summaries[d].done, static_cast<int>(devices[d]->done.size()));
    }
    EXPECT_EQ(units, numbers);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(numbers)) << "every number of the list used once";
    // The records: one done write a unit, by its loop's port, with its number.
    std::size_t written = 0;
    for (const records::Record& r : AllRecords(store)) {
        if (r.operation != records::Operation::Prog) continue;
        EXPECT_EQ(r.outcome, records::Outcome::Done);
        ASSERT_TRUE(r.newTag);
        EXPECT_EQ(all.at(r.newTag->serial), r.signature);
        EXPECT_EQ(r.lot, "WO-1");
        ++written;
    }
    EXPECT_EQ(written, static_cast<std::size_t>(numbers));
}

INSTANTIATE_TEST_SUITE_P(Devices, StationSizes, ::testing::Values(1u, 2u, 8u),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return std::to_string(param.param) + "Devices";
                         });

// Four devices, three of them failing in their own way: the fourth
// programs all its units, and the numbers the failing ones never wrote go
// to the others.
TEST_F(StationTest, OneDeviceThatFailsNeverStopsTheOthers)
{
    addDevices(4, 5);
    // COM1: silent from the start (its adapter unplugged).
    devices[0]->device.silent = true;
    // COM2: its second encoder is detached after the fourth page, and
    // attached again later, half written.
    devices[1]->fault = [&d = *devices[1]](const Bytes& frame) {
        if (d.done.size() == 1 && d.spoiled.empty() && d.device.encoderAttached && frame[1] != kReadCommand &&
            d.device.pageWrites == d.pagesAtAttach + 4) {
            d.device.encoderAttached = false;
            d.spoiled.push_back(d.device.eeprom);
            d.waiting.push_front(d.device.eeprom);
            d.absentFor = 1;  // the loop sees it gone before it comes back
        }
    };
    // COM3: the page at 0x40 of its first encoder is refused; that encoder is put aside.
    devices[2]->device.refusePageAt = 0x40;
    devices[2]->fault = [&d = *devices[2]](const Bytes&) {
        if (!d.spoiled.empty()) d.device.refusePageAt = -1;
    };
    SerialDispatcher serials(std::make_unique<Listed>(20), SerialDispatcher::Mode::List);
    run(setup(&serials), [&] {
        return devices[1]->doneCount == 5 && devices[2]->doneCount == 4 && devices[3]->doneCount == 5;
    });

    // The silent device never took a number and never wrote.
    EXPECT_TRUE(devices[0]->done.empty());
    EXPECT_EQ(events.units[0].size(), 0u);
    std::map<std::string, std::string> all;
    std::size_t units = 0;
    for (std::size_t d = 1; d < 4; ++d) {
        for (const auto& [serial, signature] : checkDone(d)) {
            EXPECT_TRUE(all.emplace(serial, signature).second) << serial << " in two encoders";
        }
        units += devices[d]->done.size();
    }
    // COM2's unit detached mid-write failed, saying what it left behind; the
    // same encoder attached again was programmed whole.
    const auto& second = events.units[1];
    ASSERT_GE(second.size(), 2u);
    EXPECT_NE(second[1].outcome, Outcome::Done);
    EXPECT_THAT(second[1].message, HasSubstr("may now be partly written"));
    EXPECT_EQ(devices[1]->done.size(), 5u) << [&] {
        std::string told;
        for (const UnitResult& r : second) told += std::string(r.result()) + ": " + r.message + "\n";
        return told + "ended: " + events.ends[1].message;
    }();
    // COM3's first unit: the page refused, that encoder put aside; the others done.
    ASSERT_FALSE(events.units[2].empty());
    EXPECT_EQ(events.units[2][0].outcome, Outcome::WriteRefused);
    EXPECT_EQ(devices[2]->spoiled.size(), 1u);
    // Fourteen units done, each with a number of its own; the healthy
    // device did all of its.
    EXPECT_EQ(units, 14u);
    EXPECT_EQ(all.size(), units);
    // The station's own stop ended every loop, the silent one's too, as an
    // ordinary end.
    for (std::size_t d = 0; d < 4; ++d) EXPECT_EQ(events.ends[d].outcome, Outcome::Done) << d;
}

// A store that no longer takes records ends that device's loop before its
// next first page; the number it took goes to another, and the others go on.
// The list is longer than the encoders can take, so COM2 always gets to its
// second unit however the threads are scheduled.
TEST_F(StationTest, AStoreThatFailsForOneDeviceEndsThatLoopAlone)
{
    addDevices(3, 9);
    StationSetup s = [&] {
        SerialDispatcher* none = nullptr;
        return setup(none);
    }();
    SerialDispatcher serials(std::make_unique<Listed>(30), SerialDispatcher::Mode::List);
    s.serials = &serials;
    // COM2's connection to the store goes away after its first unit.
    auto gone = std::make_shared<std::atomic<bool>>(false);
    s.openStore = [this, gone](std::size_t loop, std::string& error) -> std::unique_ptr<records::Store> {
        auto opened = records::OpenStore(store, records::Access::Write, error);
        if (loop != 1 || !opened) return opened;
        return std::make_unique<StoreThatGoes>(std::move(opened), gone);
    };
    devices[1]->fault = [gone, &d = *devices[1]](const Bytes&) {
        if (d.done.size() == 1) *gone = true;
    };
    run(std::move(s), [&] {
        const std::lock_guard<std::mutex> lock(events.mutex);
        return events.ends.count(1) && devices[0]->doneCount == 9 && devices[2]->doneCount == 9;
    });
    ASSERT_TRUE(events.ends.count(1));
    EXPECT_EQ(events.ends[1].outcome, Outcome::StoreFailed);
    EXPECT_THAT(events.ends[1].message, HasSubstr("nothing written"));
    EXPECT_EQ(devices[1]->done.size(), 1u) << "no write after the store went";
    std::map<std::string, std::string> all;
    for (std::size_t d = 0; d < 3; ++d) {
        for (const auto& [serial, signature] : checkDone(d)) {
            EXPECT_TRUE(all.emplace(serial, signature).second) << serial << " in two encoders";
        }
    }
    // Nineteen units; the number COM2 took and could not use went back to
    // the list (to another device, or to the next that asks): the units and
    // what the list still gives hold every number once.
    EXPECT_EQ(all.size(), 19u);
    std::map<std::string, int> seen;
    for (const auto& [serial, signature] : all) seen[serial]++;
    const auto rest = serials.forLoop(7);
    for (auto n = rest->next(); n.state == SerialSource::State::Line; n = rest->next()) seen[n.line]++;
    EXPECT_EQ(seen.size(), 30u);
    for (int i = 1; i <= 30; ++i) {
        const std::string serial = "S" + std::to_string(100000 + i).substr(1);
        EXPECT_EQ(seen[serial], 1) << serial;
    }
    EXPECT_EQ(events.ends[0].outcome, Outcome::Done);
    EXPECT_EQ(events.ends[2].outcome, Outcome::Done);
}

// A stop asked while the loops wait ends every one of them between units.
TEST_F(StationTest, AStopEndsEveryLoopBetweenUnits)
{
    addDevices(3, 0);  // no encoder comes: every loop waits
    std::atomic<bool> stop{false};
    StationSetup s = setup(nullptr);
    s.stop = [&stop] { return stop.load(); };
    s.signalled = [&stop] { return stop.load(); };
    Station station(std::move(s), events);
    station.start();
    QThread::msleep(50);
    EXPECT_TRUE(station.running());
    stop = true;
    EXPECT_TRUE(station.wait(30000));
    ASSERT_EQ(events.endedCount.load(), 3);
    for (std::size_t d = 0; d < 3; ++d) EXPECT_EQ(events.ends[d].outcome, Outcome::Interrupted);
}

// Scanned lines go to the loop that has waited longest for one; a line
// scanned while none waits is kept for the first that asks, and one given
// to a loop that ends goes to the next.
TEST(SerialDispatcherTest, AScannedLineGoesToTheLoopThatHasWaitedLongest)
{
    class Scanner : public SerialSource {
    public:
        Next next() override
        {
            if (lines.empty()) return {ended ? State::Ended : State::NotYet, {}};
            Next n{State::Line, lines.front()};
            lines.pop_front();
            return n;
        }
        std::deque<std::string> lines;
        bool ended = false;
    };
    auto owned = std::make_unique<Scanner>();
    Scanner& scanner = *owned;
    SerialDispatcher d(std::move(owned), SerialDispatcher::Mode::Scanner);
    auto a = d.forLoop(0);
    auto b = d.forLoop(1);
    auto c = d.forLoop(2);
    using State = SerialSource::State;
    // b asks first, then c, then a.
    EXPECT_EQ(b->next().state, State::NotYet);
    EXPECT_EQ(c->next().state, State::NotYet);
    EXPECT_EQ(a->next().state, State::NotYet);
    scanner.lines = {"S00001", "S00002"};
    // Whoever asks next, the lines go to b and then c.
    EXPECT_EQ(a->next().state, State::NotYet);
    EXPECT_EQ(c->next().line, "S00002");
    EXPECT_EQ(b->next().line, "S00001");
    // A line given to a loop that ends goes on to the next that waits.
    scanner.lines = {"S00003"};
    EXPECT_EQ(c->next().state, State::NotYet);  // c waits again, after a
    a.reset();
    EXPECT_EQ(c->next().line, "S00003");
    // Given back by a loop that could not use it: the next asker takes it.
    b->giveBack("S00001");
    EXPECT_EQ(c->next().line, "S00001");
    scanner.ended = true;
    EXPECT_EQ(b->next().state, State::Ended);
}

}  // namespace
