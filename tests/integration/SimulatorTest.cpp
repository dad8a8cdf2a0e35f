// The vk47-sim program as a user runs it: a child process whose port the
// project's serial line opens, driven through its options and its commands.

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DeviceModel.h"
#include "QtSupport.h"
#include "QtUi.h"
#include "SimProcess.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/SerialLink.h"
#include "device/TagProgramming.h"
#include "device/TagRecord.h"
#include "platform/QtPortSystem.h"
#include "ui/MainWindow.h"
#include "ui/ResultBoxes.h"
#include "version.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// Runs the simulator as a child process and talks to it on two sides: the project's device
// procedures go through the serial port it offers, and text commands go to its standard input. A
// test usually calls connect(), changes the simulated device with a command, and then checks what
// the procedures report against the memory, read back over the line, from a dump or from the image
// file. The port is held through ctx, so it is closed before a simulator is replaced and again in
// TearDown. Tests of refused options, help and version start their own process and leave the
// fixture's port alone.
class SimulatorTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the simulator, declared at the end, is gone before the
    // folder with its image and link is removed.
    QTemporaryDir dir;
    RecordingQtHost host;
    QtPortSystem ports;
    SharedState state;
    // Holds on to the three members above, which must therefore be declared, and so constructed,
    // before it.
    DeviceContext ctx{state, host, ports};
    std::unique_ptr<Sim> sim;

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    // Starts the simulator and holds its port as the tool does.
    void connect(const QStringList& args = {})
    {
        // A test may call this more than once. The port of the previous simulator is released
        // first, because the assignment below destroys that simulator.
        ClosePort(ctx);
        sim = std::make_unique<Sim>();
        ASSERT_TRUE(sim->start(args)) << sim->process.readAllStandardError().toStdString();
        OpenPort(ctx, sim->port);
        ASSERT_TRUE(state.port.held()) << sim->port;
    }

    // Drops the read result and keeps the bytes. A test that must tell a failed read from a good
    // one calls ReadBlock itself, as the silence test does.
    Bytes read(std::uint8_t address, std::uint8_t count) { return ReadBlock(ctx, address, count).bytes; }

    void TearDown() override { ClosePort(ctx); }
};

TEST_F(SimulatorTest, AWriteIsOnDiskWhenAcknowledgedAndSurvivesAKill)
{
    ASSERT_TRUE(dir.isValid());
    const std::string image = path("eeprom.bin");
    connect({"--eeprom", QString::fromStdString(image)});
    EXPECT_EQ(ReadFile(image), DefaultImage()) << "a missing image is created with the default";

    EXPECT_EQ(QueryStatus(ctx), sim::DeviceModel::kDefaultStatus);
    EXPECT_EQ(read(0, 128), DefaultImage());
    // Eight bytes, one page. Address 96 is 12 * 8, so the page covers 96 to 103 and touches no
    // other page.
    const Bytes page{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03};
    ASSERT_EQ(WritePage(ctx, 96, page), WriteOutcome::Acknowledged);
    Bytes expected = DefaultImage();
    std::copy(page.begin(), page.end(), expected.begin() + 96);
    EXPECT_EQ(ReadFile(image), expected) << "saved before the acknowledgement went out";

    // On Unix kill() sends SIGKILL, which a process cannot handle, so nothing can be saved on the
    // way out. What the next simulator loads must have been in the file already.
    sim->process.kill();
    ASSERT_TRUE(sim->finished());
    connect({"--eeprom", QString::fromStdString(image)});
    EXPECT_EQ(read(0, 128), expected);
    EXPECT_THAT(host.warnings, IsEmpty());
}

TEST_F(SimulatorTest, StatusAndSilenceDecideWhetherTheDeviceAnswers)
{
    connect();
    // Numbers are taken in decimal and, with 0x, in hexadecimal: 0x2A below reads back as 42.
    EXPECT_THAT(sim->command("status 5"), StartsWith("ok"));
    EXPECT_EQ(QueryStatus(ctx), 5);
    EXPECT_THAT(sim->command("status 0x2A"), StartsWith("ok"));
    EXPECT_EQ(QueryStatus(ctx), 0x2A);

    EXPECT_THAT(sim->command("silent on"), StartsWith("ok"));
    EXPECT_EQ(QueryStatus(ctx), kStatusNoReply);
    // ReadBlock is called directly because the result matters here: silence must be reported as a
    // false communication with no bytes, not as a block of 0xFF as from a detached encoder.
    const ReadBytes silent = ReadBlock(ctx, 73, 4);
    EXPECT_EQ(silent.result, ReadResult::FalseCommunication);
    EXPECT_THAT(silent.bytes, ::testing::IsEmpty());
    EXPECT_EQ(WritePage(ctx, 96, Bytes(8, 0)), WriteOutcome::NoReply);

    EXPECT_THAT(sim->command("silent off"), StartsWith("ok"));
    // The status set before the silence is still there, so silence holds back replies without
    // resetting the device.
    EXPECT_EQ(QueryStatus(ctx), 0x2A);
    const Bytes before = DefaultImage();
    EXPECT_EQ(read(96, 8), Bytes(before.begin() + 96, before.begin() + 104)) << "a silent device wrote nothing";
}

TEST_F(SimulatorTest, DetachAndZeroAckRefuseWrites)
{
    const std::string image = path("eeprom.bin");
    connect({"--eeprom", QString::fromStdString(image)});
    const Bytes page(8, 0x5A);

    EXPECT_THAT(sim->command("detach"), StartsWith("ok"));
    EXPECT_EQ(QueryStatus(ctx), sim::DeviceModel::kDefaultStatus) << "the programming device still answers";
    EXPECT_EQ(read(73, 4), Bytes(4, 0xFF));
    // Refused, not NoReply: the programming device is there and answers, but does not acknowledge
    // the page. The silence test gets NoReply for the same call.
    EXPECT_EQ(WritePage(ctx, 96, page), WriteOutcome::Refused);

    EXPECT_THAT(sim->command("attach"), StartsWith("ok"));
    // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas of a bare Bytes{...} would split it into several macro arguments.
    EXPECT_EQ(read(73, 4), (Bytes{'V', 'K', '4', '7'}));

    // With the encoder attached again, the refusal now comes from the acknowledgement value alone.
    // The file check below covers this write and the one made while detached.
    EXPECT_THAT(sim->command("ack 0"), StartsWith("ok"));
    EXPECT_EQ(WritePage(ctx, 96, page), WriteOutcome::Refused);
    EXPECT_EQ(ReadFile(image), DefaultImage()) << "refused writes change nothing";

    // 0x47 instead of the usual 1: the tool accepts this nonzero value as an acknowledgement too.
    EXPECT_THAT(sim->command("ack 0x47"), StartsWith("ok"));
    EXPECT_EQ(WritePage(ctx, 96, page), WriteOutcome::Acknowledged);
    EXPECT_EQ(read(96, 8), page);
    EXPECT_THAT(host.warnings, IsEmpty());
}

TEST_F(SimulatorTest, CorruptFlipsOneReadBackAndDumpShowsTheMemory)
{
    connect();
    EXPECT_THAT(sim->command("corrupt 74"), StartsWith("ok"));
    // The read starts at 73, so address 74 is its second byte. Without a mask all eight bits flip:
    // 'K' is 0x4B and arrives as 0xB4. The cast is needed because ~ works on int and gives a
    // negative value, which may not be narrowed inside braces.
    EXPECT_EQ(read(73, 4), (Bytes{'V', static_cast<std::uint8_t>(~'K'), '4', '7'}));
    EXPECT_EQ(read(73, 4), (Bytes{'V', 'K', '4', '7'})) << "only the next read";

    const Bytes page{1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(WritePage(ctx, 16, page), WriteOutcome::Acknowledged);
    Bytes expected = DefaultImage();
    std::copy(page.begin(), page.end(), expected.begin() + 16);
    // The dump arrives over the command channel, not the serial line, so it confirms the write
    // independently of ReadBlock.
    const std::string dump = sim->command("dump");
    EXPECT_THAT(dump, StartsWith("ok "));
    EXPECT_EQ(ParseDump(dump), expected);
}

TEST_F(SimulatorTest, EchoDroppedRepliesAndBitErrorsCanBeMadeByHand)
{
    connect();
    EXPECT_THAT(sim->command("echo on"), StartsWith("ok"));
    EXPECT_EQ(QueryStatus(ctx), kStatusNoReply) << "the echo makes the reply five bytes";
    // With echo on and the device silent, only the tool's own bytes come back. They must not be
    // taken for a status.
    EXPECT_THAT(sim->command("silent on"), StartsWith("ok"));
    EXPECT_EQ(QueryStatus(ctx), kStatusNoReply) << "a loopback plug";
    EXPECT_THAT(sim->command("silent off"), StartsWith("ok"));
    EXPECT_THAT(sim->command("echo off"), StartsWith("ok"));
    EXPECT_EQ(QueryStatus(ctx), sim::DeviceModel::kDefaultStatus);

    // The number counts replies to swallow: two queries fail and the third succeeds. Without a
    // number, as further down, one reply is lost.
    EXPECT_THAT(sim->command("drop 2"), StartsWith("ok"));
    EXPECT_EQ(QueryStatus(ctx), kStatusNoReply);
    EXPECT_EQ(QueryStatus(ctx), kStatusNoReply);
    EXPECT_EQ(QueryStatus(ctx), sim::DeviceModel::kDefaultStatus) << "only the next two";
    EXPECT_THAT(sim->command("drop"), StartsWith("ok"));
    EXPECT_EQ(QueryStatus(ctx), kStatusNoReply);
    EXPECT_EQ(QueryStatus(ctx), sim::DeviceModel::kDefaultStatus);

    EXPECT_THAT(sim->command("corrupt 74 0x04"), StartsWith("ok"));
    // Only the bits of the mask flip: 0x4B ^ 0x04 is 0x4F. The constant fits a byte, so no cast is
    // needed here.
    EXPECT_EQ(read(73, 4), (Bytes{'V', 'K' ^ 0x04, '4', '7'})) << "one bit";
    EXPECT_EQ(read(73, 4), (Bytes{'V', 'K', '4', '7'}));
    // A drop limited to writes stays pending while other requests pass. The status query and the
    // read below do not use it up; the first page write does.
    EXPECT_THAT(sim->command("drop 1 write"), StartsWith("ok"));
    EXPECT_EQ(QueryStatus(ctx), sim::DeviceModel::kDefaultStatus) << "only a page write is dropped";
    EXPECT_EQ(read(73, 4), (Bytes{'V', 'K', '4', '7'}));
    EXPECT_EQ(WritePage(ctx, 96, Bytes(8, 0x11)), WriteOutcome::NoReply);
    // Also sets the stage for the weak cell: 96 to 103 now surely hold 0x11, the old value that
    // address 97 is expected to keep.
    EXPECT_EQ(WritePage(ctx, 96, Bytes(8, 0x11)), WriteOutcome::Acknowledged);

    EXPECT_THAT(sim->command("weak 97"), StartsWith("ok"));
    // The page is acknowledged although address 97 does not take its new byte, so a worn cell
    // shows only when the page is read back.
    EXPECT_EQ(WritePage(ctx, 96, Bytes(8, 0x22)), WriteOutcome::Acknowledged);
    EXPECT_EQ(read(96, 3), (Bytes{0x22, 0x11, 0x22})) << "the worn cell kept its byte";
    EXPECT_THAT(sim->command("weak none"), StartsWith("ok"));
    EXPECT_EQ(WritePage(ctx, 96, Bytes(8, 0x22)), WriteOutcome::Acknowledged);
    EXPECT_EQ(read(96, 3), (Bytes{0x22, 0x22, 0x22}));

    EXPECT_THAT(sim->command("loseack"), StartsWith("ok"));
    EXPECT_EQ(WritePage(ctx, 96, Bytes(8, 0x33)), WriteOutcome::NoReply);
    EXPECT_EQ(read(96, 3), (Bytes{0x33, 0x33, 0x33})) << "stored, though unacknowledged";
    // The lost acknowledgement is used up after one write. This write is answered again and
    // replaces the 0x33 bytes.
    EXPECT_EQ(WritePage(ctx, 96, Bytes(8, 0x22)), WriteOutcome::Acknowledged);
    EXPECT_THAT(sim->command("away 2"), StartsWith("ok"));
    EXPECT_EQ(read(73, 4), Bytes(4, 0xFF));
    EXPECT_EQ(read(96, 3), Bytes(3, 0xFF));
    EXPECT_EQ(read(73, 4), (Bytes{'V', 'K', '4', '7'})) << "back after two reads";
    // A count of 0 calls off the five absent reads just ordered, so the next read finds the
    // encoder.
    EXPECT_THAT(sim->command("away 5"), StartsWith("ok"));
    EXPECT_THAT(sim->command("away 0"), StartsWith("ok"));
    EXPECT_EQ(read(73, 4), (Bytes{'V', 'K', '4', '7'}));

    EXPECT_THAT(sim->command("set 84 0x37 0x38"), StartsWith("ok"));
    // Starts one address early to show that set begins exactly at 84: 83 keeps its '4', while 84
    // and 85 take 0x37 and 0x38, the characters '7' and '8'.
    EXPECT_EQ(read(83, 3), (Bytes{'4', '7', '8'}));

    // Missing, malformed, surplus and out-of-range arguments. Addresses end at 127, so "weak 128"
    // is out, and "set 127 1 2" is refused because its second byte would land on 128. A corrupt
    // mask of 0 would flip nothing and is an error as well.
    for (const char* bad : {"echo",          "echo maybe",    "drop x",     "drop 1001",    "drop 0",
                            "drop 2 pulse",  "drop 1 read 2", "weak",       "weak 128",     "loseack 0",
                            "loseack x",     "loseack 1 2",   "away",       "away 1001",    "away x",
                            "set 84",        "set 127 1 2",   "set 84 256", "corrupt 74 0", "corrupt 74 0x100",
                            "corrupt 74 1 2"}) {
        EXPECT_THAT(sim->command(bad), StartsWith("error: ")) << bad;
    }
}

// An encoder away while the memory is read (the simulator answers 0xFF, as a
// real device without an encoder) and back before the first page: nothing is
// written from the reads. A page stored whose acknowledgement is lost: the
// memory may be partly written, and the result says so. Through the
// procedures on the real line to the simulator program.
TEST_F(SimulatorTest, WritesChangeTheMemoryOnlyAsMeantWhenTheEncoderComesAndGoes)
{
    connect();
    const Bytes original = sim->memory();
    Bytes backup = original;
    // Differs from the encoder in a single byte, so a restore that wrote its page would show in
    // the comparison with the original.
    backup[40] ^= 0xFF;

    ASSERT_EQ(ReadMemory(ctx).result, ReadResult::Done);
    // Gives PROG a real change to write, bit 0x20 of address 2. Without it the "nothing written"
    // check would have less to catch.
    EncodeDirection(state.memory, 1);
    EXPECT_THAT(sim->command("away 8"), StartsWith("ok"));  // both of PROG's reads
    WriteResult r = ProgramConfiguration(ctx);
    EXPECT_EQ(r.result, ProgramResult::ReadFailed);
    EXPECT_TRUE(r.checkFailed);
    EXPECT_EQ(sim->memory(), original) << "nothing written";

    // Armed afresh, since the reads of the failed PROG used up the first eight. This restore uses
    // up the second eight in turn, which lets the PROG after it get as far as writing.
    EXPECT_THAT(sim->command("away 8"), StartsWith("ok"));
    r = RestoreMemory(ctx, backup);
    EXPECT_EQ(r.result, ProgramResult::ReadFailed);
    EXPECT_TRUE(r.checkFailed);
    EXPECT_EQ(sim->memory(), original) << "nothing restored";

    EXPECT_THAT(sim->command("loseack"), StartsWith("ok"));
    r = ProgramConfiguration(ctx);
    EXPECT_EQ(r.result, ProgramResult::NotResponding);
    // No page counts as acknowledged although the first one was stored. That is why the count
    // alone cannot say the encoder is untouched and mayBePartlyWritten() has to be asked.
    EXPECT_EQ(r.pagesAcknowledged, 0u);
    EXPECT_TRUE(r.mayBePartlyWritten());
    EXPECT_EQ(sim->memory()[2], original[2] | 0x20) << "page 0 is in the encoder";
    // Address 89 lies in page 11 (88 to 95). Its old value shows that PROG stopped at the first
    // page without an answer instead of carrying on.
    EXPECT_EQ(sim->memory()[89], original[89]) << "the later pages are not";

    EXPECT_THAT(sim->command("loseack"), StartsWith("ok"));
    r = RestoreMemory(ctx, backup);
    EXPECT_EQ(r.result, ProgramResult::NotResponding);
    EXPECT_TRUE(r.mayBePartlyWritten());

    EXPECT_THAT(sim->command("loseack"), StartsWith("ok"));
    state.memory.serialNumber = {'Z', '0', '0', '0', '0', '1'};
    // The identity is taken from the memory as it stands now, after the interrupted PROG and
    // restore, and not from the original.
    r = WriteTag(ctx, state.memory, IdentityIn(sim->memory()));
    EXPECT_EQ(r.result, ProgramResult::NotResponding);
    EXPECT_TRUE(r.mayBePartlyWritten());
    // The tag begins at 72, so its first page is 72 to 79. The serial number begins at 79, which
    // puts only its first character, the 'Z', in that page.
    EXPECT_EQ(sim->memory()[79], 'Z') << "the tag's first page is in the encoder";

    // With nothing in the way, restore puts every byte back.
    EXPECT_EQ(RestoreMemory(ctx, original).result, ProgramResult::Done);
    EXPECT_EQ(sim->memory(), original);
}

// The same through the window: its boxes say what the encoder was left with.
TEST_F(SimulatorTest, TheWindowSaysWhatProgLeftBehind)
{
    connect();
    // connect() holds the port for the procedures. It is released here so that the window can find
    // and open it by its own scan.
    ClosePort(ctx);
    // Names the simulator's port for the scan. The variable belongs to the whole test process, so
    // it is removed right after the scan and does not reach later tests.
    qputenv("VK47_PORTS", QByteArray::fromStdString(sim->port));
    MainWindow form(state, host, ports);
    form.scanAtStart();
    qunsetenv("VK47_PORTS");
    ASSERT_TRUE(state.port.held());
    const Bytes original = sim->memory();
    form.pollFlags().idle = true;  // as after a poll cycle: the commands need not wait
    form.readEncoder();
    DirectionSelector(form)->setCurrentIndex(1);
    // QComboBox emits activated only when a user picks an entry, not when setCurrentIndex is
    // called, so the test sends the signal itself.
    emit DirectionSelector(form)->activated(1);

    // Both reads see no encoder: not the encoder shown, so nothing is
    // asked and nothing written; the window shows what was read.
    EXPECT_THAT(sim->command("away 8"), StartsWith("ok"));
    host.answer = true;
    form.program();
    EXPECT_THAT(host.warnings, ::testing::ElementsAre(RecordingQtHost::Warning{kMsgEncoderNotShown, kTitleError}));
    EXPECT_EQ(sim->memory(), original);
    EXPECT_EQ(DirectionSelector(form)->currentIndex(), -1) << "the memory as read: no VK47 answered";

    // ElementsAre below demands exactly one warning, so the one from the first half must go. The
    // encoder is read again because the window now shows the memory of an absent one.
    host.warnings.clear();
    form.pollFlags().idle = true;
    form.readEncoder();
    DirectionSelector(form)->setCurrentIndex(1);
    emit DirectionSelector(form)->activated(1);
    EXPECT_THAT(sim->command("loseack"), StartsWith("ok"));
    form.program();
    EXPECT_THAT(host.warnings, ::testing::ElementsAre(RecordingQtHost::Warning{
                                   std::string(kMsgNotResponding) + "\n" + kMsgPartlyWritten, kTitleError}));
    EXPECT_NE(sim->memory(), original);
    PollTimer(form)->stop();
}

TEST_F(SimulatorTest, BadCommandsAnswerAnErrorAndChangeNothing)
{
    connect();
    // Unknown words, missing or surplus arguments, and numbers that are malformed or do not fit a
    // byte. "quit later" must not count as quit, or the rest of the test would have no simulator
    // to talk to.
    const char* const bad[] = {
        "bogus",        "status",     "status 256", "status -1",  "status 0x",    "status 12abc",
        "status 1 2",   "ack",        "ack 0x100",  "silent",     "silent maybe", "corrupt 128",
        "corrupt 0x80", "attach now", "dump all",   "quit later",
    };
    for (const char* line : bad) {
        EXPECT_THAT(sim->command(line), StartsWith("error:")) << line;
    }
    EXPECT_THAT(sim->command(std::string(5000, 'x')), StartsWith("error:")) << "an endless line";

    // Getting its own ok also shows that the overlong line was answered once and left no further
    // error waiting to be read. The prefix and the digits may be in either case.
    EXPECT_THAT(sim->command("status 0X7f"), StartsWith("ok")) << "still reading commands";
    EXPECT_EQ(QueryStatus(ctx), 0x7F);
    EXPECT_EQ(read(0, 128), DefaultImage());
    EXPECT_EQ(WritePage(ctx, 96, Bytes(8, 1)), WriteOutcome::Acknowledged) << "ack is still 1";
}

TEST_F(SimulatorTest, EndOfInputDoesNotStopIt)
{
    connect();
    // A last line without a newline still counts, and then input ends.
    sim->process.write("status 9");
    // From here on no command can be sent, so the test ends the simulator by signal instead of
    // with quit.
    sim->process.closeWriteChannel();
    EXPECT_EQ(sim->readLine(), "ok status 0x09");
    // Stopping would follow the reply at once; a short window shows it does not.
    EXPECT_FALSE(sim->process.waitForFinished(300));
    EXPECT_EQ(QueryStatus(ctx), 9);
    sim->signal(SIGTERM);
    EXPECT_TRUE(sim->endedCleanly());
}

TEST_F(SimulatorTest, TheLinkLeadsToThePortUntilTheSimulatorEnds)
{
    const std::string link = path("vk47-port");
    for (const std::string how : {"quit", "SIGINT", "SIGTERM", "SIGHUP"}) {
        SCOPED_TRACE(how);
        ClosePort(ctx);
        sim = std::make_unique<Sim>();
        ASSERT_TRUE(sim->start({"--link", QString::fromStdString(link)}));
        EXPECT_EQ(QFileInfo(QString::fromStdString(link)).symLinkTarget().toStdString(), sim->port);
        // Opened through the link and not through sim->port, so the status reply proves that the
        // link leads to a working line.
        OpenPort(ctx, link);
        // The link is what is tested, not the 50 ms limit: a loaded machine
        // may make the simulator miss one status query.
        std::uint8_t status = 0;
        for (int attempt = 0; attempt < 3 && status != sim::DeviceModel::kDefaultStatus; ++attempt) {
            status = QueryStatus(ctx);
        }
        EXPECT_EQ(status, sim::DeviceModel::kDefaultStatus);
        ClosePort(ctx);

        if (how == "quit") {
            EXPECT_EQ(sim->command("quit"), "ok bye");
        } else {
            sim->signal(how == "SIGINT" ? SIGINT : how == "SIGTERM" ? SIGTERM : SIGHUP);
        }
        EXPECT_TRUE(sim->endedCleanly());
        // isSymLink() and not exists(): for a link whose target is gone, exists() is false, so a
        // dangling link left behind would go unnoticed.
        EXPECT_FALSE(QFileInfo(QString::fromStdString(link)).isSymLink()) << "the link is removed";
    }

    // A link left behind by a killed simulator is replaced.
    sim = std::make_unique<Sim>();
    ASSERT_TRUE(sim->start({"--link", QString::fromStdString(link)}));
    // Unlike the four endings above, a kill gives the simulator no chance to remove its link. The
    // next start therefore finds one that leads to a port no longer served.
    sim->process.kill();
    ASSERT_TRUE(sim->finished());
    ASSERT_TRUE(QFileInfo(QString::fromStdString(link)).isSymLink());
    connect({"--link", QString::fromStdString(link)});
    EXPECT_EQ(QFileInfo(QString::fromStdString(link)).symLinkTarget().toStdString(), sim->port);
}

TEST_F(SimulatorTest, StatusAndNoEncoderOptionsSetTheDeviceUp)
{
    connect({"--status", "3"});
    EXPECT_EQ(QueryStatus(ctx), 3);
    EXPECT_EQ(read(73, 4), (Bytes{'V', 'K', '4', '7'}));

    // A second connect() replaces the first simulator, so nothing of the status 3 carries over. It
    // also covers the --name=value spelling, where the first call used two separate arguments.
    connect({"--no-encoder", "--status=0x10"});
    EXPECT_EQ(QueryStatus(ctx), 0x10);
    EXPECT_EQ(read(0, 128), Bytes(128, 0xFF));
    EXPECT_EQ(WritePage(ctx, 96, Bytes(8, 0)), WriteOutcome::Refused);
    EXPECT_THAT(sim->command("attach"), StartsWith("ok"));
    // The default image was there all along: the 0xFF bytes stood for the absent encoder, not for
    // the contents of its memory.
    EXPECT_EQ(read(0, 128), DefaultImage());
}

TEST_F(SimulatorTest, WireTimingSlowsRepliesButKeepsThemRight)
{
    connect({"--wire-timing"});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(read(0, 128), DefaultImage());
    // 132 * 0.57 ms is about 75 ms, so a limit of 70 leaves a little room below the expected time
    // and still fails if the replies are not slowed.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // 132 bytes on the wire at about 0.57 ms each; only the lower bound is
    // safe to check on a busy machine.
    EXPECT_GE(ms, 70);
    EXPECT_EQ(WritePage(ctx, 96, Bytes(8, 0x33)), WriteOutcome::Acknowledged);
    EXPECT_EQ(read(96, 8), Bytes(8, 0x33));
    EXPECT_THAT(host.warnings, IsEmpty());
}

TEST_F(SimulatorTest, ABadImageFileIsRefusedAndLeftAsItWas)
{
    struct Case {
        const char* name;
        Bytes content;
    };
    // Only 128 bytes make an image, so the sizes lie on both sides of it. The empty file matters
    // on its own: a missing file is created with the default, but an existing one without content
    // is refused and not filled.
    const Case cases[] = {
        {"short", Bytes(100, 0x11)},
        {"long", Bytes(129, 0x22)},
        {"empty", Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        WriteFile(file, c.content);
        Sim bad;
        EXPECT_FALSE(bad.start({"--eeprom", QString::fromStdString(file)}));
        ASSERT_TRUE(bad.finished());
        // A normal exit with a nonzero code means that the simulator refused by itself; a crash
        // would also fail to print a port.
        EXPECT_EQ(bad.process.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(bad.process.exitCode(), 0);
        EXPECT_THAT(bad.process.readAllStandardError().toStdString(), HasSubstr(file));
        EXPECT_EQ(ReadFile(file), c.content);
    }
    // A folder can be named like a file but cannot serve as an image.
    Sim folder;
    EXPECT_FALSE(folder.start({"--eeprom", dir.path()}));
    ASSERT_TRUE(folder.finished());
    EXPECT_NE(folder.process.exitCode(), 0);
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());
}

TEST_F(SimulatorTest, BadOptionsAreRefusedWithAReason)
{
    const std::string file = path("a-file");
    WriteFile(file, Bytes{1, 2, 3});
    // Unknown names, missing, empty and out-of-range values, values given to options that take
    // none, and a stray word. The last case names an existing regular file as the link; only a
    // leftover link may be replaced.
    const QStringList cases[] = {
        {"--bogus"},         {"--status"},
        {"--status", "256"}, {"--status", "x"},
        {"--status="},       {"--eeprom"},
        {"--no-encoder=1"},  {"--version=2"},
        {"extra"},           {"--link", QString::fromStdString(file)},  // never replaces a file
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        Sim bad;
        EXPECT_FALSE(bad.start(args)) << "no port printed";
        ASSERT_TRUE(bad.finished());
        EXPECT_EQ(bad.process.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(bad.process.exitCode(), 0);
        EXPECT_THAT(bad.process.readAllStandardError().toStdString(), StartsWith("vk47-sim: "));
    }
    EXPECT_EQ(ReadFile(file), (Bytes{1, 2, 3}));
}

TEST_F(SimulatorTest, HelpDocumentsOptionsCommandsAndUnusualInputs)
{
    QProcess help;
    // Run through QProcess directly, because Sim::start() expects a port to be printed and help
    // ends without one.
    help.start(VK47_SIM_PATH, {"--help"});
    ASSERT_TRUE(help.waitForFinished(kDeadlineMs));
    EXPECT_EQ(help.exitCode(), 0);
    const std::string text = help.readAllStandardOutput().toStdString();
    for (const char* item : {"--eeprom FILE",
                             "--status N",
                             "--no-encoder",
                             "--wire-timing",
                             "--link PATH",
                             "--version",
                             "attach",
                             "detach",
                             "status N",
                             "ack N",
                             "silent on|off",
                             "echo on|off",
                             "drop [N] [status|read|write]",
                             "loseack [N]",
                             "away N",
                             "weak ADDR|none",
                             "set ADDR BYTE...",
                             "corrupt ADDR [MASK]",
                             "dump",
                             "quit"}) {
        EXPECT_THAT(text, HasSubstr(item));
    }
    // The rules may be wrapped into several lines.
    const QString flowed = QString::fromStdString(text).simplified();
    // The expected text comes from the device model itself, so the help must change along with the
    // rules. simplified() turns each run of white space into one space, so the rules must be
    // written with single spaces to be found.
    EXPECT_THAT(flowed.toStdString(), HasSubstr(sim::DeviceModel::unusualInputRules()));
}

TEST_F(SimulatorTest, VersionPrintsTheVersionAndExits)
{
    QProcess version;
    version.start(VK47_SIM_PATH, {"--version"});
    ASSERT_TRUE(version.waitForFinished(kDeadlineMs));
    EXPECT_EQ(version.exitCode(), 0);
    // The release version has three numbers; the owner's copyright follows.
    EXPECT_THAT(VK47_VERSION, ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
    // Compared whole and not by substring, so an extra line or a missing final newline fails the
    // test.
    EXPECT_EQ(version.readAllStandardOutput().toStdString(),
              std::string("vk47-sim " VK47_VERSION "\n" VK47_VERSION_NOTICE "\n"));
    EXPECT_THAT(version.readAllStandardError().toStdString(), IsEmpty());
}

}  // namespace
