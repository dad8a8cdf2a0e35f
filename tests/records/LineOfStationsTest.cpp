// A line of stations: two production loops, each on its own simulated
// programming device, record into one PostgreSQL database at once; every
// encoder's record is there, whole. And a server that goes away mid-run: no
// encoder is programmed after the one whose record it did not take.

#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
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

    void start(const std::string& name, const std::string& store)
    {
        ASSERT_TRUE(sim.start({QStringLiteral("--wire-timing")})) << sim.process.readAllStandardError().toStdString();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VK47_PORTS"), QString::fromStdString(sim.port));
        loop.setProcessEnvironment(env);
        loop.start(QStringLiteral(VK47CTL_PATH),
                   {QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("512"),
                    QStringLiteral("--repeat"), QStringLiteral("--log"), QString::fromStdString(store),
                    QStringLiteral("--station"), QString::fromStdString(name)});
        ASSERT_TRUE(loop.waitForStarted(kDeadlineMs));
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
    a.nextEncoder('3');
    EXPECT_THAT(a.nextLine(), StartsWith("A00043 VK47: "));
    ASSERT_TRUE(a.loop.waitForFinished(3 * kDeadlineMs)) << "the loop ends by itself";
    EXPECT_EQ(a.loop.exitCode(), 7);
    const std::string errors = a.loop.readAllStandardError().toStdString();
    EXPECT_THAT(errors, HasSubstr("the record not stored: time="));
    EXPECT_THAT(errors, HasSubstr("serial=A00043"));
    a.nextEncoder('4');
    QThread::msleep(1500);
    EXPECT_EQ(a.sim.memory()[0] & 0x1F, 0x06) << "the third encoder was not programmed";
    ASSERT_TRUE(own.start(error)) << error;
    const std::vector<Record> records = all(store);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().serial, "A00042");
    own.stop();
}

}  // namespace
