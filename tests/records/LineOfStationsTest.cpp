// A line of stations: two production loops, each on its own simulated
// programming device, record into one PostgreSQL database at once; every
// encoder's record is there, whole. Two loops given one list of serial
// numbers, their encoders attached at the same moment, never give one number
// to two encoders (PostgreSQL and SQLite). A server that goes away mid-run:
// no encoder is programmed whose record it does not take. A loop killed in
// the middle of a write leaves the write begun, its outcome unknown.

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordsSupport.h"
#include "SimProcess.h"
#include "records/Store.h"

using namespace vk47;
using namespace vk47::records;
using namespace vk47::test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// One station: a simulator and the loop that programs its encoders.
struct Station {
    Sim sim;
    QProcess loop;

    // prepare: what the simulator is told before the loop starts.
    void start(const std::string& name, const std::string& store, const QStringList& more = {},
               const std::function<void(Sim&)>& prepare = {})
    {
        ASSERT_TRUE(sim.start({QStringLiteral("--wire-timing")})) << sim.process.readAllStandardError().toStdString();
        if (prepare) prepare(sim);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VK47_PORTS"), QString::fromStdString(sim.port));
        loop.setProcessEnvironment(env);
        loop.start(QStringLiteral(VK47CTL_PATH),
                   QStringList{QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("512"),
                               QStringLiteral("--repeat"), QStringLiteral("--log"), QString::fromStdString(store),
                               QStringLiteral("--station"), QString::fromStdString(name)} +
                       more);
        ASSERT_TRUE(loop.waitForStarted(kDeadlineMs));
    }
    // The next line that ends an encoder's write ("...: done"), and the
    // lines before it.
    std::string nextDone()
    {
        for (std::string line = nextLine(); !line.empty(); line = nextLine()) {
            if (line.size() >= 6 && line.compare(line.size() - 6, 6, ": done") == 0) return line;
        }
        return {};
    }
    // The loop's next line, empty when none came in time.
    std::string nextLine()
    {
        QDeadlineTimer deadline(3 * kDeadlineMs);
        while (!loop.canReadLine() && !deadline.hasExpired()) loop.waitForReadyRead(100);
        return loop.canReadLine() ? loop.readLine().trimmed().toStdString() : std::string();
    }
    // Another encoder: detached, its serial's last digit changed, attached.
    void nextEncoder(char lastDigit)
    {
        EXPECT_THAT(sim.command("detach"), StartsWith("ok"));
        QThread::msleep(400);  // the loop sees it gone
        EXPECT_THAT(sim.command("set 84 " + std::to_string(static_cast<int>(lastDigit))), StartsWith("ok"));
        EXPECT_THAT(sim.command("set 0 0xA6"), StartsWith("ok"));  // its own setting again
        EXPECT_THAT(sim.command("attach"), StartsWith("ok"));
    }
    int stop()
    {
        SignalProcess(loop, SIGINT);
        EXPECT_TRUE(loop.waitForFinished(kDeadlineMs));
        return loop.exitCode();
    }
};

class LineOfStationsTest : public PgFixture {
protected:
    std::vector<Record> all(const std::string& store)
    {
        std::string error;
        auto s = OpenStore(store, Access::Read, error);
        EXPECT_NE(s, nullptr) << error;
        std::vector<Record> found;
        if (s) {
            EXPECT_TRUE(s->find(BySince("2000-01-01", error).value(), found, error)) << error;
        }
        return found;
    }
};

TEST_F(LineOfStationsTest, TwoLoopsRecordIntoOneDatabaseAtOnce)
{
    std::string error;
    const std::string store = PgUrl(*server, NewDatabase(*server, error));
    ASSERT_TRUE(error.empty()) << error;
    Station a;
    Station b;
    a.start("line3-a", store);
    b.start("line3-b", store);
    const char digits[] = {'2', '3', '4', '5'};
    for (std::size_t i = 0; i < std::size(digits); ++i) {
        if (i > 0) {
            a.nextEncoder(digits[i]);
            b.nextEncoder(digits[i]);
        }
        const std::string serial = std::string("A0004") + digits[i];
        EXPECT_THAT(a.nextLine(), StartsWith(serial + " VK47: ")) << "station a";
        EXPECT_THAT(b.nextLine(), StartsWith(serial + " VK47: ")) << "station b";
    }
    // Ctrl+C ends each loop between encoders: the status of a stopped loop.
    EXPECT_EQ(a.stop(), 130);
    EXPECT_EQ(b.stop(), 130);

    const std::vector<Record> records = all(store);
    ASSERT_EQ(records.size(), 8u);
    for (const char* station : {"line3-a", "line3-b"}) {
        SCOPED_TRACE(station);
        std::vector<std::string> serials;
        for (const Record& r : records) {
            if (r.station != station) continue;
            serials.push_back(r.serial);
            EXPECT_EQ(r.operation, Operation::Prog);
            EXPECT_EQ(r.outcome, Outcome::Done);
            EXPECT_EQ(r.result, "done");
            EXPECT_EQ(r.tool, "vk47ctl");
            EXPECT_EQ(r.signature, "4858363243395750");
            EXPECT_EQ(r.newSettings.resolution, "09B (512)");
            EXPECT_EQ(r.oldSettings.resolution, "10B (1024)");
        }
        EXPECT_THAT(serials, ::testing::UnorderedElementsAre("A00042", "A00043", "A00044", "A00045"));
    }
}

// The server stops between two encoders: the next encoder is programmed (its
// store was open), its record cannot be stored and is printed whole, and the
// loop ends before a third.
TEST_F(LineOfStationsTest, AServerThatGoesAwayEndsTheLoopBeforeTheNextEncoder)
{
    PgCluster own(QDir::tempPath().toStdString() + "/vk47-line-test-" + std::to_string(::getpid()));
    std::string error;
    ASSERT_TRUE(own.start(error)) << error;
    const std::string store = PgUrl(own.server(), NewDatabase(own.server(), error));
    ASSERT_TRUE(error.empty()) << error;
    Station a;
    a.start("line3-a", store);
    EXPECT_THAT(a.nextLine(), StartsWith("A00042 VK47: "));
    own.halt();
    // The next encoder: the record of its write begun is not taken, and so
    // nothing is written into it.
    a.nextEncoder('3');
    EXPECT_THAT(a.nextLine(), ::testing::AllOf(StartsWith("A00043 VK47: "), ::testing::EndsWith(": store failed")));
    ASSERT_TRUE(a.loop.waitForFinished(3 * kDeadlineMs)) << "the loop ends by itself";
    EXPECT_EQ(a.loop.exitCode(), 7);
    const std::string errors = a.loop.readAllStandardError().toStdString();
    EXPECT_THAT(errors, HasSubstr("the record of this write cannot be stored: "));
    EXPECT_THAT(errors, HasSubstr("nothing written"));
    EXPECT_THAT(errors, HasSubstr("the record not stored: time="));
    EXPECT_THAT(errors, HasSubstr("serial=A00043"));
    EXPECT_EQ(a.sim.memory()[0] & 0x1F, 0x06) << "the encoder whose record was not taken was not programmed";
    ASSERT_TRUE(own.start(error)) << error;
    const std::vector<Record> records = all(store);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().serial, "A00042");
    own.stop();
}

// Two stations given one list of serial numbers, their encoders attached at
// the same moment round after round: never one number in two encoders. The
// encoders, the records and the loops' lines agree.
void TwoLoopsGivenOneList(const std::string& store, const QString& dir)
{
    constexpr int kRounds = 8;
    const QString list = dir + QStringLiteral("/serials.txt");
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int i = 1; i <= 3 * kRounds; ++i) f.write(QStringLiteral("N%1\n").arg(i, 5, 10, QLatin1Char('0')).toUtf8());
    }
    const QStringList tags{QStringLiteral("--serials"), list, QStringLiteral("--name"), QStringLiteral("VK47"),
                           QStringLiteral("--product-version"), QStringLiteral("1.0")};
    Station a;
    Station b;
    Station* stations[] = {&a, &b};
    // Each station's encoders have signatures of their own.
    const auto signature = [](Sim& sim, int station, int round) {
        EXPECT_THAT(sim.command("set 126 " + std::to_string(0x30 + station) + " " + std::to_string(0x40 + round)),
                    StartsWith("ok"));
    };
    a.start("line3-a", store, tags, [&](Sim& sim) { signature(sim, 1, 0); });
    b.start("line3-b", store, tags, [&](Sim& sim) { signature(sim, 2, 0); });
    std::map<std::string, std::string> holder;  // serial: the station and round that got it
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            for (Station* s : stations) EXPECT_THAT(s->sim.command("detach"), StartsWith("ok"));
            QThread::msleep(400);  // the loops see them gone
            signature(a.sim, 1, round);
            signature(b.sim, 2, round);
            // Attached within a few milliseconds of each other.
            for (Station* s : stations) s->sim.process.write("attach\n");
            for (Station* s : stations) EXPECT_THAT(s->sim.readLine(), StartsWith("ok"));
        }
        for (int i = 0; i < 2; ++i) {
            const std::string line = stations[i]->nextDone();
            ASSERT_FALSE(line.empty()) << "station " << i << " programmed its encoder";
            const std::string serial = line.substr(0, line.find(' '));
            EXPECT_TRUE(holder.emplace(serial, std::to_string(i) + "/" + std::to_string(round)).second)
                << serial << " given twice: " << holder[serial] << " and " << i << "/" << round;
            // The encoder holds what the line says.
            const Bytes memory = stations[i]->sim.memory();
            EXPECT_EQ(std::string(memory.begin() + 79, memory.begin() + 85), serial);
        }
    }
    int refused = 0;  // numbers one station found the other's
    for (Station* s : stations) {
        EXPECT_EQ(s->stop(), 130);
        // Qt's own warnings are no lines of their own: every line is the tool's.
        for (const QByteArray& line : s->loop.readAllStandardError().split('\n')) {
            if (!line.isEmpty()) {
                EXPECT_TRUE(line.startsWith("vk47ctl: ")) << line.toStdString();
            }
            refused += line.contains("is the encoder's with the signature") ? 1 : 0;
        }
    }
    EXPECT_GE(refused, kRounds) << "the stations met on the same numbers";
    // The records agree: each number given by a write that may have reached
    // an encoder, to one encoder.
    std::string error;
    auto reader = OpenStore(store, Access::Read, error);
    ASSERT_NE(reader, nullptr) << error;
    std::map<std::string, std::string> given;  // serial: signature
    for (const Record& r : AllRecords(*reader)) {
        if (!r.newTag || r.outcome == Outcome::Refused || r.outcome == Outcome::NothingWritten) continue;
        const auto [at, added] = given.emplace(r.newTag->serial, r.signature);
        EXPECT_TRUE(added || at->second == r.signature) << r.newTag->serial << " in " << at->second << " and " << r.signature;
    }
    EXPECT_EQ(given.size(), 2u * kRounds);
}

TEST_F(LineOfStationsTest, TwoLoopsGivenOneListNeverGiveANumberTwiceOnPostgresql)
{
    std::string error;
    const std::string store = PgUrl(*server, NewDatabase(*server, error));
    ASSERT_TRUE(error.empty()) << error;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TwoLoopsGivenOneList(store, dir.path());
}

TEST(LineOfStationsOnSqliteTest, TwoLoopsGivenOneListNeverGiveANumberTwice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TwoLoopsGivenOneList(dir.filePath(QStringLiteral("line3.sqlite")).toStdString(), dir.path());
}

// A loop killed in the middle of a write (the station lost its power): the
// write begun is in the store, and history says its outcome is unknown.
TEST(LineOfStationsOnSqliteTest, AWriteKilledBetweenPagesReadsOutcomeUnknown)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string store = dir.filePath(QStringLiteral("line3.sqlite")).toStdString();
    Station a;
    a.start("line3-a", store);
    // The record begun shows before the first page; the device then stops
    // answering, so that the write waits at a page until the loop is killed.
    QDeadlineTimer deadline(3 * kDeadlineMs);
    std::vector<Record> begun;
    while (begun.empty() && !deadline.hasExpired()) {
        std::string error;
        if (auto reader = OpenStore(store, Access::Read, error)) begun = AllRecords(*reader);
        if (begun.empty()) QThread::msleep(2);
    }
    ASSERT_EQ(begun.size(), 1u);
    a.sim.process.write("silent on\n");
    a.sim.process.waitForBytesWritten(kDeadlineMs);
    SignalProcess(a.loop, SIGKILL);
    ASSERT_TRUE(a.loop.waitForFinished(kDeadlineMs));
    EXPECT_EQ(begun.front().outcome, Outcome::Unknown);

    QProcess history;
    history.start(QStringLiteral(VK47CTL_PATH), {QStringLiteral("history"), QStringLiteral("--serial"),
                                                 QStringLiteral("A00042"), QStringLiteral("--log"),
                                                 QString::fromStdString(store)});
    ASSERT_TRUE(history.waitForFinished(kDeadlineMs));
    EXPECT_EQ(history.exitCode(), 0);
    const std::string lines = history.readAllStandardOutput().toStdString();
    EXPECT_THAT(lines, HasSubstr("operation=prog outcome=\"outcome unknown\" serial=A00042"));
    EXPECT_THAT(lines, HasSubstr("station=line3-a"));
}

}  // namespace
