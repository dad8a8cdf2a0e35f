// vk47ctl's production loop on several programming devices at once, as a
// line runs it: two simulators on pseudo-terminals, one vk47ctl process with
// a loop each, one list of serial numbers, one SQLite store. One device that
// stops answering never stops the other; every number goes into one encoder.

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <QDeadlineTimer>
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
using namespace vk47::test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class GangTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Sim a;
    Sim b;
    QProcess loop;

    // The loop's next line that ends an encoder's write, empty when none came in time.
    std::string nextResult()
    {
        QDeadlineTimer deadline(3 * kDeadlineMs);
        for (;;) {
            while (!loop.canReadLine() && !deadline.hasExpired()) loop.waitForReadyRead(100);
            if (!loop.canReadLine()) return {};
            const std::string line = loop.readLine().trimmed().toStdString();
            if (line.rfind("summary:", 0) != 0) return line;
        }
    }
    static void NextEncoder(Sim& sim, int mark)
    {
        EXPECT_THAT(sim.command("detach"), StartsWith("ok"));
        QThread::msleep(400);  // the loop sees it gone
        EXPECT_THAT(sim.command("set 127 " + std::to_string(0x40 + mark)), StartsWith("ok"));  // its own signature
        EXPECT_THAT(sim.command("attach"), StartsWith("ok"));
    }
};

TEST_F(GangTest, OneLoopPerDeviceEachLineNamesItsPortAndASilentDeviceStopsNoOther)
{
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(a.start({QStringLiteral("--wire-timing")}));
    ASSERT_TRUE(b.start({QStringLiteral("--wire-timing")}));
    EXPECT_THAT(b.command("set 126 0x42"), StartsWith("ok"));  // B's encoders' signatures differ from A's
    const QString list = dir.filePath(QStringLiteral("serials.txt"));
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("G00001\nG00002\nG00003\nG00004\nG00005\nG00006\n");
    }
    const std::string store = dir.filePath(QStringLiteral("line.sqlite")).toStdString();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VK47_PORTS"), QString::fromStdString(a.port + ":" + b.port));
    loop.setProcessEnvironment(env);
    loop.start(QStringLiteral(VK47CTL_PATH),
               {QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("512"), QStringLiteral("--repeat"),
                QStringLiteral("--port"), QString::fromStdString(a.port), QStringLiteral("--port"),
                QString::fromStdString(b.port), QStringLiteral("--serials"), list, QStringLiteral("--name"),
                QStringLiteral("VK47"), QStringLiteral("--product-version"), QStringLiteral("1.0"),
                QStringLiteral("--log"), QString::fromStdString(store)});
    ASSERT_TRUE(loop.waitForStarted(kDeadlineMs));

    // Both devices' encoders at once: a line each, prefixed by its port.
    std::map<std::string, std::string> lineOf;  // port: its first line
    for (int i = 0; i < 2; ++i) {
        const std::string line = nextResult();
        ASSERT_FALSE(line.empty()) << loop.readAllStandardError().toStdString();
        lineOf[line.substr(0, line.find(": "))] = line;
    }
    ASSERT_EQ(lineOf.size(), 2u);
    for (const Sim* sim : {&a, &b}) {
        ASSERT_TRUE(lineOf.count(sim->port)) << sim->port;
        EXPECT_THAT(lineOf[sim->port], HasSubstr(" -> 09B (512)"));
        EXPECT_THAT(lineOf[sim->port], testing::EndsWith(": done"));
    }
    // B's adapter is unplugged; A goes on with two more encoders.
    EXPECT_THAT(b.command("silent on"), StartsWith("ok"));
    for (int round = 1; round <= 2; ++round) {
        NextEncoder(a, round);
        const std::string line = nextResult();
        EXPECT_THAT(line, StartsWith(a.port + ": G0000")) << loop.readAllStandardError().toStdString();
        EXPECT_THAT(line, testing::EndsWith(": done"));
    }
    // Ctrl+C ends both loops, the silent one's too, with one summary for all.
    SignalProcess(loop, SIGINT);
    ASSERT_TRUE(loop.waitForFinished(kDeadlineMs));
    EXPECT_EQ(loop.exitCode(), 130);
    const std::string rest = loop.readAllStandardOutput().toStdString();
    EXPECT_THAT(rest, HasSubstr("summary: 4 done, 0 failed, 0 refused, serial numbers G0000"));

    // Every number written went into one encoder, as the encoders and records say.
    std::map<std::string, std::string> given;
    for (const records::Record& r : AllRecords(store)) {
        if (r.operation != records::Operation::Prog || r.outcome != records::Outcome::Done) continue;
        ASSERT_TRUE(r.newTag);
        EXPECT_TRUE(given.emplace(r.newTag->serial, r.signature).second) << r.newTag->serial << " given twice";
        EXPECT_TRUE(r.port == a.port || r.port == b.port);
    }
    EXPECT_EQ(given.size(), 4u);
    const Bytes memory = a.memory();
    EXPECT_TRUE(given.count(std::string(memory.begin() + 79, memory.begin() + 85)));
}

}  // namespace
