// vk47ctl as a production line runs it: the real program against vk47-sim
// on pseudo-terminals, with no display, judged by its exit codes, its
// output and what the simulated encoder holds afterwards.

#include <csignal>
#include <functional>
#include <memory>

#include <QDate>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SimProcess.h"
#include "device/MemoryProcedures.h"
#include "device/TagRecord.h"
#include "platform/QtSerialLine.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// Runs the command-line program and the simulator as separate processes and compares three things:
// exit code, text on the two output streams, and the simulator's memory. The fixture starts a
// fresh simulator before a test body. A test may then put a fault or another memory into it
// through its command channel, run the tool against its port, and read the memory back. Short runs
// go through a helper that waits for the end and returns a Result; runs that are signalled or fed
// meanwhile keep their own QProcess. Several tests are tables of cases, some with a new simulator
// per case and some where one case starts from the memory the last one left.
struct Result {
    // A process that exits normally on Linux reports 0 to 255, so -1 in a Result nobody filled
    // cannot pass for success.
    int exit = -1;
    std::string out;
    std::string err;
};

class CtlTest : public ::testing::Test {
protected:
    // Declared before sim, so destroyed after it: a simulator that keeps its memory in a file here
    // goes first, and the folder is removed when nothing of the test's uses it any more.
    QTemporaryDir dir;
    std::unique_ptr<Sim> sim;

    // Builds the name only and creates nothing, which the tests for a missing port and for a file
    // that must not appear rely on.
    std::string path(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }

    // A simulator on its own pseudo-terminal.
    std::unique_ptr<Sim> startSim(const QStringList& args = {})
    {
        // The start is checked with EXPECT, not ASSERT, since ASSERT returns without a value and
        // cannot stand in a function that returns one. A simulator that fails to start is
        // therefore still handed back, with its error text in the test's output.
        auto s = std::make_unique<Sim>();
        EXPECT_TRUE(s->start(args)) << s->process.readAllStandardError().toStdString();
        return s;
    }
    void SetUp() override
    {
        // A fatal failure here keeps googletest from running the test body, so no test goes on
        // with a folder that does not exist.
        ASSERT_TRUE(dir.isValid());
        sim = startSim();
    }

    // The environment of a production line: no display, the ports named.
    QProcessEnvironment environment(const std::string& ports) const
    {
        // Starts from the caller's environment, so that PATH and the like stay, then takes out the
        // variables that would lead Qt to a display. VK47_PORTS holds the ports separated by
        // colons; an empty string is set as it is and means that no port is listed.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QLatin1String(name));
        env.insert(QStringLiteral("VK47_PORTS"), QString::fromStdString(ports));
        return env;
    }
    // Starts the program without waiting for it. The tests that send a signal, write to its input
    // or read it line by line use this directly; ctl() adds the waiting and the collecting.
    void startCtl(QProcess& p, const QStringList& args, const std::string& ports) const
    {
        p.setProcessEnvironment(environment(ports));
        p.start(QStringLiteral(VK47CTL_PATH), args);
    }
    // Without ports the tool sees the fixture's current simulator. An empty string is a value and
    // not an absence, so it reaches the tool as an empty list: the "no port listed" case depends
    // on that difference. sim must be set either way, because the argument of value_or is
    // evaluated even when it is not used.
    Result ctl(const QStringList& args, std::optional<std::string> ports = std::nullopt)
    {
        QProcess p;
        startCtl(p, args, ports.value_or(sim->port));
        // The wait is bounded, so a tool that hangs fails the test instead of stopping the whole
        // run. The exit status is checked apart from the code, since a crash has no exit code
        // worth comparing.
        EXPECT_TRUE(p.waitForFinished(3 * kDeadlineMs)) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        return {p.exitCode(), p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
    }
};

// Expects the whole text to be one JSON object; the newline at its end is white space to the
// parser, but a second object after it is an error. When parsing fails the test is marked failed
// and an empty object comes back, so the caller's lookups give defaults instead of crashing.
QJsonObject JsonLine(const std::string& line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    return doc.object();
}

// Splits at newlines. A newline at the end adds no empty line, while an empty line in the middle
// is kept: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no lines at all. Tests that
// count lines rely on this, as a stray blank line then shows up in the count.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

// The resolution is in the low five bits of byte 0; the upper three are masked off. Byte 0xA6
// gives 0x06, which the tool shows as 10B (1024). The other codes met in these tests are 5 for
// 2048 and 13 for 03B (8). The memory must not be empty.
std::uint8_t ResolutionCode(const Bytes& memory)
{
    return memory[0] & 0x1F;
}

TEST_F(CtlTest, PortsTellsWhatEachPortIs)
{
    // Five ports, each in another condition: a device that answers, one that is silent, one that
    // answers with a status the tool does not take, one held by this process, and a path where
    // nothing exists. They are passed in one list, so a bad port must not keep the tool from
    // reporting the others.
    auto silent = startSim();
    ASSERT_THAT(silent->command("silent on"), StartsWith("ok"));
    auto three = startSim({QStringLiteral("--status"), QStringLiteral("3")});
    auto held = startSim();
    // The holder has to live until both runs of the tool are over; once it is destroyed the port
    // could be opened and the "in use" lines would no longer be true.
    const OpenedPort holder = QtSerialLine::open(held->port);  // another program holds it: this one
    ASSERT_NE(holder.line, nullptr);
    const std::string missing = path("no-such-port");
    const std::string ports = sim->port + ":" + silent->port + ":" + three->port + ":" + held->port + ":" + missing;

    const Result r = ctl({QStringLiteral("ports")}, ports);
    EXPECT_EQ(r.exit, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // These lines are compared whole, with two spaces between port and finding. The held port is
    // left out here because its line can name further programs, and it is matched by its start and
    // by this process's name below.
    for (const auto& [port, what] :
         std::vector<std::pair<std::string, std::string>>{{sim->port, "programming device (status 0x80)"},
                                                          {silent->port, "no answer"},
                                                          {three->port, "status 0x03 not accepted"},
                                                          {missing, "not found"}}) {
        EXPECT_THAT(lines, ::testing::Contains(port + "  " + what));
    }
    // The holder is named, by the name ps gives it (the kernel's is cut at
    // 15 characters), among whatever else has the terminal open.
    const std::string byUs = "integration_tests (pid " + std::to_string(::getpid()) + ")";
    EXPECT_THAT(lines, ::testing::Contains(::testing::AllOf(StartsWith(held->port + "  in use by "), HasSubstr(byUs))));

    const Result json = ctl({QStringLiteral("--json"), QStringLiteral("ports")}, ports);
    const QJsonArray list = JsonLine(json.out).value(QStringLiteral("ports")).toArray();
    ASSERT_EQ(list.size(), 5);
    // Counts the entries reported as a device, since the check on the name inside the loop would
    // also pass if there were none. The total of exactly one closes that gap.
    int devices = 0;
    for (const auto& v : list) {
        const QJsonObject p = v.toObject();
        const std::string name = p.value(QStringLiteral("name")).toString().toStdString();
        if (p.value(QStringLiteral("state")).toString() == QStringLiteral("device")) {
            ++devices;
            EXPECT_EQ(p.value(QStringLiteral("status")).toInt(), 0x80);
            EXPECT_EQ(name, sim->port);
        }
        if (name == held->port) {
            EXPECT_EQ(p.value(QStringLiteral("state")).toString(), QStringLiteral("in use or locked"));
            EXPECT_THAT(p.value(QStringLiteral("detail")).toString().toStdString(), HasSubstr(byUs));
        }
        // A pseudo-terminal is no adapter: nothing is made up for it.
        EXPECT_FALSE(p.contains(QStringLiteral("description")) || p.contains(QStringLiteral("vendorId"))) << name;
    }
    EXPECT_EQ(devices, 1);
}

// The program as shipped (its port system wraps the system's for the demo
// port) passes on what the system knows: here a running brltty, which may
// have taken an adapter, is named.
TEST_F(CtlTest, PortsNamesABrlttyRunningOnTheMachine)
{
    const QString brltty = dir.filePath(QStringLiteral("brltty"));
    // A copy of sleep under the name brltty gives a harmless process with the name the tool looks
    // for. QFile::copy takes the permissions along, so the copy can be run; if sleep is not found
    // the copy fails and the test stops here.
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), brltty));
    QProcess taker;
    taker.start(brltty, {QStringLiteral("30")});
    ASSERT_TRUE(taker.waitForStarted());
    const Result r = ctl({QStringLiteral("ports")});
    // Ended as soon as the tool has run, and waited for, so that no process of that name is left
    // for the tests that follow. The sleep of 30 seconds only has to outlast the one run.
    taker.kill();
    taker.waitForFinished();
    EXPECT_EQ(r.exit, 0) << r.err;
    // The remark goes to standard error while the exit code stays 0: it is a hint beside the list
    // of ports, not a failure of the command.
    EXPECT_THAT(r.err, HasSubstr("brltty is running: it may have taken the adapter"));
}

// vk47ctl as another user, "nobody", who may not use the simulator's
// terminal for one reason or another: each failure says what keeps the user
// out, read from the system, in `ports` and in the error of a command.
TEST_F(CtlTest, APortTheUserCannotUseSaysWhyAndWhatToDo)
{
    // Changing to another user and changing the owner of a terminal both need root, and setpriv
    // does the switch. Without either the test is skipped rather than failed.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        GTEST_SKIP() << "needs root to run vk47ctl as another user";
    }
    // Null when the machine has no such group, which the first case checks before using it. The
    // pointer refers to storage of the C library, so a later lookup of a group in this process
    // could overwrite it.
    const group* dialout = ::getgrnam("dialout");
    // Runs the tool with user and group 65534. Clearing the supplementary groups matters: they
    // would otherwise be inherited from root's session, and a membership in dialout among them
    // would open the very port that must be refused.
    const auto asNobody = [this](const std::string& port, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(environment(port));
        p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                       QStringLiteral("--clear-groups"),
                                                       QStringLiteral(VK47CTL_PATH)} +
                                               args);
        EXPECT_TRUE(p.waitForFinished(kDeadlineMs));
        return Result{p.exitCode(), p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
    };
    // A lock file of a process that has ended.
    QProcess ended;
    // The shell prints its own process number and ends. After waitForFinished has collected it,
    // the number belongs to no running process, which is what makes a lock file with that number a
    // stale one.
    ended.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
    ASSERT_TRUE(ended.waitForFinished(kDeadlineMs));
    const std::string deadPid = ended.readAllStandardOutput().trimmed().toStdString();
    ASSERT_FALSE(deadPid.empty());

    // One reason for a refusal. The text that make returns is compared as the start of the
    // message, so a case may stop before a part that differs between machines.
    struct Case {
        const char* name;
        bool heldHere;  // this process holds the terminal, as another user's program
        // Makes the terminal so; returns what the failure must say, or
        // nothing to skip the case on this machine.
        std::function<std::optional<std::string>(const std::string& port, std::vector<std::string>& cleanUp)> make;
    } cases[] = {
        {"the user is not in the terminal's group", false,
         [&](const std::string& port, std::vector<std::string>&) -> std::optional<std::string> {
             // The terminal goes to root and dialout with mode 0660. The other user is neither, so
             // the missing group membership alone decides, and the advice to join the group is the
             // one that would help.
             if (dialout == nullptr) return std::nullopt;
             EXPECT_EQ(::chown(port.c_str(), 0, dialout->gr_gid), 0);
             EXPECT_EQ(::chmod(port.c_str(), 0660), 0);
             return "permission denied: " + port +
                    " belongs to group dialout; add yourself with `sudo usermod -aG dialout $USER` and log in again";
         }},
        {"only its owner may use it", false,
         [&](const std::string& port, std::vector<std::string>&) -> std::optional<std::string> {
             EXPECT_EQ(::chmod(port.c_str(), 0600), 0);
             // Mode 0600 shuts the group out as well, so advice to join it would be of no use. The
             // expected text breaks off before the group's name, which depends on how the system
             // hands out terminals.
             return "permission denied: only root may use " + port + " (its group ";
         }},
        {"another user's program holds it", true,
         [&](const std::string& port, std::vector<std::string>&) -> std::optional<std::string> {
             // Everybody may open the terminal by its mode here, so a refusal can come from the
             // lock alone and not from the permissions.
             EXPECT_EQ(::chmod(port.c_str(), 0666), 0);
             // Its descriptors are hidden from nobody; its lock file names it.
             return "locked by integration_tests (pid " + std::to_string(::getpid()) + "), through /var/lock/LCK.." +
                    port.substr(5).replace(3, 1, "_");
         }},
        {"a stale lock file that the user cannot remove", false,
         [&](const std::string& port, std::vector<std::string>& cleanUp) -> std::optional<std::string> {
             EXPECT_EQ(::chmod(port.c_str(), 0666), 0);
             const std::string lock = "/var/lock/LCK.." + port.substr(5).replace(3, 1, "_");
             QFile file(QString::fromStdString(lock));
             // NewOnly makes the open fail when the file exists already, so a lock that belongs to
             // someone else is not overwritten and the case is skipped. The name enters cleanUp
             // only after the file was created here; otherwise the unlink at the end could remove
             // a lock that is not the test's.
             if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return std::nullopt;
             cleanUp.push_back(lock);
             file.write(QByteArray::fromStdString(deadPid + "\nsomething\n\n"));
             // Closing writes out what QFile still buffers. The tool reads the file from another
             // process and would find it empty or cut short before that.
             file.close();
             return "locked by a stale lock file: " + lock + " was left by process " + deadPid +
                    ", which has ended; remove it with `sudo rm " + lock + "`";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A terminal of its own for each case, so that the owner and mode set by one do not reach
        // the next.
        auto own = startSim();
        ASSERT_THAT(own->port, StartsWith("/dev/pts/"));
        std::vector<std::string> cleanUp;
        OpenedPort holder;
        if (c.heldHere) {
            // Opened before make and kept to the end of the round, through both runs of the tool.
            // In the other cases holder stays empty and the terminal is free.
            holder = QtSerialLine::open(own->port);
            ASSERT_NE(holder.line, nullptr);
        }
        const std::optional<std::string> expected = c.make(own->port, cleanUp);
        if (!expected) {
            std::cout << "skipped on this machine: " << c.name << "\n";
            continue;
        }
        // Both ways to meet the port must give the same reason: listing it succeeds with 0 and
        // tells the reason beside the port, while a command that needs the device ends with 2 and
        // puts the same text after its own prefix.
        const Result ports = asNobody(own->port, {QStringLiteral("ports")});
        EXPECT_EQ(ports.exit, 0) << ports.err;
        EXPECT_THAT(ports.out, StartsWith(own->port + "  " + *expected)) << ports.err;
        const Result read = asNobody(own->port, {QStringLiteral("--port"), QString::fromStdString(own->port),
                                                 QStringLiteral("read")});
        EXPECT_EQ(read.exit, 2);
        EXPECT_THAT(read.err, StartsWith("vk47ctl: read: no programming device on " + own->port + ": " + *expected));
        // The checks since make are EXPECTs, which do not leave the function, so the lock file is
        // removed even when one of them fails.
        for (const std::string& file : cleanUp) ::unlink(file.c_str());
    }
}

TEST_F(CtlTest, ReadPrintsTheEncoderAndSavesItsMemory)
{
    const Result r = ctl({QStringLiteral("read"), QStringLiteral("--save"), QString::fromStdString(path("a.bin"))});
    EXPECT_EQ(r.exit, 0) << r.err;
    // Standard error must stay empty on a good read, so that a script can take any text there as a
    // sign of trouble.
    EXPECT_THAT(r.err, IsEmpty());
    for (const char* line :
         {"product name:     VK47", "version:          1.0", "serial number:    A00042", "manufactured:     2025-03-10",
          "last changed:     2026-06-01", "resolution:       10B (1024)", "edge separation:  1 \u00B5s (1 MHz)",
          "direction:        Positive (default)", "tag format:       2", "configuration:    CRC ok",
          "signature:        HX62C9WP (48 58 36 32 43 39 57 50)"}) {
        EXPECT_THAT(r.out, HasSubstr(line));
    }
    // The saved file is the raw memory byte for byte, with no header or text form, which is what
    // lets restore take it back.
    EXPECT_EQ(ReadFile(path("a.bin")), sim->memory());

    const Result json = ctl({QStringLiteral("--json"), QStringLiteral("read")});
    const QJsonObject o = JsonLine(json.out);
    EXPECT_EQ(o.value(QStringLiteral("serial")).toString(), QStringLiteral("A00042"));
    EXPECT_EQ(o.value(QStringLiteral("crcOk")).toBool(), true);
    // Counted after decoding: 128 bytes are 256 hex digits in the JSON text. fromHex skips
    // characters that are not hex digits, so the comparison of the contents below is needed beside
    // the count.
    EXPECT_EQ(QByteArray::fromHex(o.value(QStringLiteral("memory")).toString().toLatin1()).size(), 128);
    const QByteArray memory = QByteArray::fromHex(o.value(QStringLiteral("memory")).toString().toLatin1());
    EXPECT_EQ(Bytes(memory.begin(), memory.end()), sim->memory());

    // A block whose CRC fails is said so.
    ASSERT_THAT(sim->command("set 15 0x00"), StartsWith("ok"));
    // Byte 15 was changed without its CRC being made anew. The test looks at the text alone here,
    // and in that text the failing check is a finding about the encoder.
    EXPECT_THAT(ctl({QStringLiteral("read")}).out, HasSubstr("configuration:    CRC fails"));
}

TEST_F(CtlTest, ProgKeepsEverySettingNotGiven)
{
    const Bytes before = sim->memory();
    const Result r = ctl({QStringLiteral("prog"), QStringLiteral("--direction"), QStringLiteral("NEGATIVE")});
    EXPECT_EQ(r.exit, 0) << r.err;
    // The whole line is compared: serial number and product, the settings before, the settings
    // after. The two that were not given must appear unchanged on both sides of the arrow.
    EXPECT_EQ(r.out,
              "A00042 VK47: 10B (1024), 1 \u00B5s (1 MHz), Positive (default) -> 10B (1024), 1 \u00B5s (1 MHz), "
              "Negative: done\n");
    const Bytes after = sim->memory();
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[4], before[4]);
    EXPECT_EQ(after[5], before[5]);
    // The direction is one bit, 0x20, of byte 2. Comparing with the old byte and that bit added
    // also shows that the other seven bits were left alone.
    EXPECT_EQ(after[2], before[2] | 0x20);
    const QDate today = QDate::currentDate();
    // Bytes 89 to 92 hold the day of the last change, and prog sets it to today even though no
    // date was given. The comparison is made on day numbers, so the order of the bytes is left to
    // DayNumberFromBytes.
    EXPECT_EQ(DayNumberFromBytes({after[89], after[90], after[91], after[92]}),
              DayNumberFromDate({today.year(), today.month(), today.day()}));

    // Counts, codes and microseconds name the same items.
    EXPECT_EQ(ctl({QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("8"),
                   QStringLiteral("--edge"), QStringLiteral("0.12us")})
                  .exit,
              0);
    const Bytes third = sim->memory();
    EXPECT_EQ(ResolutionCode(third), 13);
    EXPECT_EQ(third[4], 0x04);
    EXPECT_EQ(third[5] & 0x7F, 0x43);
    // The second run did not name a direction, so the NEGATIVE of the first must still be there. A
    // tool that filled the gaps with defaults instead of the encoder's own settings would fail
    // here.
    EXPECT_EQ(third[2], after[2]) << "the direction stays as the last run left it";
}

TEST_F(CtlTest, EachFailureHasItsExitCodeAndSaysWhy)
{
    WriteFile(path("short.bin"), Bytes(100, 0));
    Bytes other = DefaultImage();
    other[127] ^= 0xFF;  // another encoder's signature
    WriteFile(path("other.bin"), other);
    Bytes changed = DefaultImage();
    // Byte 100 lies outside the signature, so this image passes as the encoder's own and restore
    // goes on to write it. It must differ at that address for the worn cell to show: the encoder
    // holds 0xC6, the image has 0xC6 ^ 0xFF = 0x39, and a cell that does not take the write reads
    // 0xC6 again.
    changed[100] ^= 0xFF;
    WriteFile(path("changed.bin"), changed);
    struct Case {
        const char* name;
        // Commands given to the simulator before the tool runs, in order; each must be answered
        // with "ok", or the test stops instead of judging a fault that was not set.
        std::vector<const char*> simCommands;
        QStringList args;
        // Absent means the case's own simulator, an empty string means no port at all.
        std::optional<std::string> ports;
        int exit;
        const char* message;
    } cases[] = {
        {"no port listed", {}, {"read"}, std::string(), 2, "vk47ctl: read: no programming device answers"},
        {"--port that does not open",
         {},
         {"--port", "/dev/no-such-port", "read"},
         std::nullopt,
         2,
         "no programming device on /dev/no-such-port: not found"},
        {"--port without a device", {"silent on"}, {"--port", "PORT", "read"}, std::nullopt, 2, "no answer"},
        {"a lost read reply", {"drop 1 read"}, {"read"}, std::nullopt, 3, "False communication with EEPROM"},
        {"a refused page", {"ack 0"}, {"prog"}, std::nullopt, 4, "Writing to EEPROM was unsuccesfull"},
        {"no reply to a page", {"drop 1 write"}, {"prog"}, std::nullopt, 5, "COM port is not responding!"},
        {"a worn cell", {"weak 92"}, {"prog"}, std::nullopt, 6, "EEPROM verification error: address 92 written"},
        {"a backup that cannot be saved",
         {},
         {"prog", "--backup", "/no/such/dir/b.bin"},
         std::nullopt,
         7,
         "cannot save the backup /no/such/dir/b.bin"},
        {"a memory that cannot be saved",
         {},
         {"read", "--save", "/no/such/dir/a.bin"},
         std::nullopt,
         7,
         "cannot save /no/such/dir/a.bin"},
        {"an image of the wrong size", {}, {"restore", "SHORT"}, std::nullopt, 7, "holds 100 bytes, not the 128"},
        {"another encoder's image", {}, {"restore", "OTHER"}, std::nullopt, 8, "is another encoder's image"},
        {"a worn cell under a restore",
         {"weak 100"},
         {"restore", "CHANGED"},
         std::nullopt,
         6,
         "EEPROM verification error: address 100 written 0x39, read 0xC6"},
        {"an unknown command", {}, {"flash"}, std::nullopt, 1, "unknown command 'flash'"},
        {"an edge separation without an item",
         {},
         {"prog", "--edge", "3us"},
         std::nullopt,
         1,
         "0.12, 0.5, 1, 2, 4 (microseconds"},
        {"a tag without its serial number",
         {},
         {"tag", "--name", "VK47", "--version", "1.0"},
         std::nullopt,
         1,
         "tag needs --name, --product-version and --serial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator for each case, since a fault left over or a page written by the case
        // before would change the outcome. It must come before the placeholders are replaced, as
        // its port is a new one.
        sim = startSim();
        for (const char* command : c.simCommands) ASSERT_THAT(sim->command(command), StartsWith("ok"));
        const Bytes before = sim->memory();
        QStringList args = c.args;
        // The words in capitals stand for paths known only now. The replacement is case-sensitive
        // and works inside an argument, so PORT is replaced while the option --port keeps its
        // name.
        args.replaceInStrings(QStringLiteral("PORT"), QString::fromStdString(sim->port));
        args.replaceInStrings(QStringLiteral("SHORT"), QString::fromStdString(path("short.bin")));
        args.replaceInStrings(QStringLiteral("OTHER"), QString::fromStdString(path("other.bin")));
        args.replaceInStrings(QStringLiteral("CHANGED"), QString::fromStdString(path("changed.bin")));
        const Result r = ctl(args, c.ports);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // Each line on standard error carries the program's name, so that it can be told from the
        // output of other programs in a shared log.
        for (const std::string& line : Lines(r.err)) EXPECT_THAT(line, StartsWith("vk47ctl: "));
        // In these cases the codes 3, 7 and 8 come from a failed read, a file that cannot be used
        // or a refusal, all before the first page, so the memory must be untouched. For 4, 5 and 6
        // a write was already under way and nothing is claimed about the memory here.
        if (c.exit == 7 || c.exit == 8 || c.exit == 3) {
            EXPECT_EQ(sim->memory(), before) << "nothing written";
        }
    }
}

TEST_F(CtlTest, ABackupRestoredBringsTheMemoryBackExactly)
{
    const Bytes original = sim->memory();
    const std::string backup = path("backup.bin");
    ASSERT_EQ(ctl({QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("03B"),
                   QStringLiteral("--backup"), QString::fromStdString(backup)})
                  .exit,
              0);
    // The backup must show the state before the change, not after it. The inequality that follows
    // makes sure that prog did change something, as the restore would otherwise prove nothing.
    EXPECT_EQ(ReadFile(backup), original) << "the memory as PROG read it";
    EXPECT_NE(sim->memory(), original);

    const Result r = ctl({QStringLiteral("restore"), QString::fromStdString(backup)});
    EXPECT_EQ(r.exit, 0) << r.err;
    // Equal in all bytes, the day of the last change included: prog had set it to today, and
    // restore puts the old day back instead of stamping its own.
    EXPECT_EQ(sim->memory(), original);

    // Another encoder's image goes in only when forced.
    Bytes other = original;
    // Address 120 is the first byte of the signature, 'H' in the simulator's encoder, so this
    // image counts as another encoder's. The refusal has to leave the memory alone, and the forced
    // run has to write the foreign signature too.
    other[120] = 'Z';
    WriteFile(path("other.bin"), other);
    EXPECT_EQ(ctl({QStringLiteral("restore"), QString::fromStdString(path("other.bin"))}).exit, 8);
    EXPECT_EQ(sim->memory(), original);
    EXPECT_EQ(
        ctl({QStringLiteral("restore"), QString::fromStdString(path("other.bin")), QStringLiteral("--force")}).exit, 0);
    EXPECT_EQ(sim->memory(), other);
}

TEST_F(CtlTest, TagWritesTheIdentificationAsTheEditorDoes)
{
    const Result r =
        ctl({QStringLiteral("--json"), QStringLiteral("tag"), QStringLiteral("--name"), QStringLiteral("QW12"),
             QStringLiteral("--version"), QStringLiteral("4.5"), QStringLiteral("--serial"), QStringLiteral("C00001"),
             QStringLiteral("--date"), QStringLiteral("2024-01-15")});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(JsonLine(r.out).value(QStringLiteral("result")).toString(), QStringLiteral("done"));
    const Bytes m = sim->memory();
    // The layout from address 72: the format (2), four characters of name, two version digits, six
    // characters of serial number, then the date as a day number with its high byte first.
    // 0x0000B0FA is 45306, the days from 1899-12-30 to 2024-01-15. The extra parentheses keep the
    // preprocessor from taking the commas inside the braces for separate macro arguments.
    EXPECT_EQ(Bytes(m.begin() + 72, m.begin() + 89),
              (Bytes{2, 'Q', 'W', '1', '2', 4, 5, 'C', '0', '0', '0', '0', '1', 0x00, 0x00, 0xB0, 0xFA}));
    int sum = 0;
    // Adds the 22 bytes from 72 to 93. The last of them has to bring the sum to a multiple of 256,
    // whatever the other bytes are, so the check needs no expected value for it.
    for (std::size_t a = 72; a < 94; ++a) sum += m[a];
    EXPECT_EQ(sum % 256, 0) << "the tag's checksum";

    struct Bad {
        QStringList args;
        const char* message;
    } bad[] = {
        {{"--name", "VK4"}, "--name: 'VK4' is not a product name"},
        {{"--name", "VK4\t"}, "is not a product name"},
        {{"--version", "10"}, "--version: '10' is not a version"},
        {{"--serial", "C0001"}, "--serial: 'C0001' is not a serial number"},
        {{"--date", "2025-02-29"}, "--date: '2025-02-29' is not a date"},
    };
    for (const auto& b : bad) {
        QStringList args{"tag", "--name", "VK47", "--version", "1.0", "--serial", "A00042"};
        // Added after a complete set of good arguments, so an option such as --name then stands
        // there twice. The bad value comes last, and the run must fail on it rather than be
        // content with the good one before.
        args << b.args;
        const Result e = ctl(args);
        EXPECT_EQ(e.exit, 1) << b.message;
        EXPECT_THAT(e.err, HasSubstr(b.message));
    }
}

TEST_F(CtlTest, ProgWritesOnlyAVk47EncoderUnlessForced)
{
    // Address 73 is the first character of the product name; 0x51 is 'Q' where 'V' (0x56) stood.
    ASSERT_THAT(sim->command("set 73 0x51"), StartsWith("ok"));  // product code QK47
    const Bytes before = sim->memory();
    const Result refused = ctl({QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("03B")});
    EXPECT_EQ(refused.exit, 8);
    EXPECT_THAT(refused.err, HasSubstr("product code reads 'QK47'"));
    EXPECT_THAT(refused.err, HasSubstr("--force"));
    EXPECT_EQ(sim->memory(), before);

    const Result forced =
        ctl({QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("03B"), QStringLiteral("--force")});
    EXPECT_EQ(forced.exit, 0) << forced.err;
    EXPECT_EQ(ResolutionCode(sim->memory()), 13);
    // Force lifts the refusal but does not repair the name: prog writes its settings and leaves
    // the product code as it found it.
    EXPECT_EQ(sim->memory()[73], 0x51) << "the product code stays what it was";
}

TEST_F(CtlTest, AnEncoderAwayDuringTheReadsIsNeverWrittenFromThem)
{
    Bytes image = sim->memory();
    // Only byte 100 differs, so the image carries the encoder's own signature. The refusal of the
    // plain restore below therefore comes from what was read while the encoder was away, not from
    // the file.
    image[100] ^= 0xFF;
    WriteFile(path("image.bin"), image);
    const std::string file = path("image.bin");
    // The eight block reads of the two agreeing reads see no encoder (0xFF);
    // it is back for the check before the first page.
    struct Case {
        QStringList args;
        int exit;
        const char* message;
    } cases[] = {
        {{"prog", "--resolution", "03B"}, 8, "product code reads FF FF FF FF (no encoder attached, or an erased one)"},
        {{"prog", "--resolution", "03B", "--force"},
         3,
         "EEPROM read error: the memory changed before the first page: address 73 read 0xFF, now 0x56; nothing "
         "written"},
        {{"restore", "FILE"}, 8, "is another encoder's image"},
        {{"restore", "FILE", "--force"}, 3, "the memory changed before the first page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const Bytes before = sim->memory();
        ASSERT_THAT(sim->command("away 8"), StartsWith("ok"));
        QStringList args = c.args;
        args.replaceInStrings(QStringLiteral("FILE"), QString::fromStdString(file));
        const Result r = ctl(args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(Lines(r.err).size(), 1u);
        EXPECT_EQ(sim->memory(), before) << "nothing written";
        // Drops whatever is left of the count. The cases share one simulator, and reads still
        // marked as away would spill into the next case.
        ASSERT_THAT(sim->command("away 0"), StartsWith("ok"));
    }
}

TEST_F(CtlTest, AWriteThatStopsSaysWhatItLeftAndWhatToRunAgain)
{
    Bytes image = sim->memory();
    image[100] ^= 0xFF;
    WriteFile(path("image.bin"), image);
    const QStringList tag{"tag", "--name", "QW12", "--product-version", "4.5", "--serial", "C00001"};
    struct Case {
        QStringList args;
        const char* fault;
        int exit;
        const char* message;
        // Whether the memory differs afterwards. This is not the same as whether a page was
        // stored: a stored page that equals the old one leaves no trace.
        bool changed;
    } cases[] = {
        {{"prog", "--resolution", "03B"},
         "loseack 1",
         5,
         "COM port is not responding!; the encoder's memory may now be partly written: run vk47ctl prog again",
         true},
        {tag, "loseack 1", 5,
         "COM port is not responding; the encoder's memory may now be partly written: run vk47ctl tag again", true},
        {{"restore", "FILE"},
         "loseack 1",
         5,
         "COM port is not responding!; the encoder's memory may now be partly written: run vk47ctl restore again",
         false},  // the first page of the image is the encoder's own
        {{"prog", "--resolution", "03B"}, "ack 0", 4, "Writing to EEPROM was unsuccesfull; nothing written", false},
        {{"restore", "FILE"}, "ack 0", 4, "Writing to EEPROM was unsuccesfull; nothing written", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString() + " / " + c.fault);
        sim = startSim();
        const Bytes before = sim->memory();
        ASSERT_THAT(sim->command(c.fault), StartsWith("ok"));
        QStringList args = c.args;
        args.replaceInStrings(QStringLiteral("FILE"), QString::fromStdString(path("image.bin")));
        const Result r = ctl(args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // One failure, one line: the cause and the advice to run the command again must come
        // together, not as two messages.
        EXPECT_EQ(Lines(r.err).size(), 1u);
        EXPECT_EQ(sim->memory() != before, c.changed) << "the first page was stored, or nothing";
    }
}

TEST_F(CtlTest, ABackupHoldsOnlyWhatTwoReadsAgreedOn)
{
    const std::string saved = path("glitch.bin");
    ASSERT_THAT(sim->command("corrupt 100 0x04"), StartsWith("ok"));  // one bit wrong in the next read
    const Result r = ctl(
        {QStringLiteral("--json"), QStringLiteral("read"), QStringLiteral("--save"), QString::fromStdString(saved)});
    // The flipped bit is in the first read and gone in the second, so the two differ at address
    // 100 and the run ends as a read error. Which of them was right is not decided.
    EXPECT_EQ(r.exit, 3);
    EXPECT_THAT(r.err, HasSubstr("the two reads differ: address 100 first read"));
    EXPECT_EQ(Lines(r.err).size(), 1u);
    // With --json the failure is also reported on standard output, and its code must match the one
    // the process ends with.
    EXPECT_EQ(JsonLine(r.out).value(QStringLiteral("exitCode")).toInt(), 3);
    // The file must not exist at all, not even empty: a script that looks for it would otherwise
    // take it for a backup.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(saved)));
}

TEST_F(CtlTest, RestoreRefusesAFifoAFolderOrADeviceAtOnce)
{
    const std::string fifo = path("backup.bin");
    // Opening a FIFO for reading blocks until somebody opens it for writing, so a tool that simply
    // opened the file would hang. The folder cannot be read as a file, and /dev/zero would go on
    // for ever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // nobody ever writes it
    for (const std::string& file : {fifo, dir.path().toStdString(), std::string("/dev/zero")}) {
        SCOPED_TRACE(file);
        const Bytes before = sim->memory();
        const Result r = ctl({QStringLiteral("restore"), QString::fromStdString(file)});
        EXPECT_EQ(r.exit, 7);
        EXPECT_THAT(r.err, HasSubstr(file + " is "));
        EXPECT_EQ(sim->memory(), before);
    }
}

TEST_F(CtlTest, ASignalDuringAWriteWaitsForItsEndAndVerification)
{
    const std::string image = path("eeprom.bin");
    // The wire timing spreads the pages over real time, so a signal can land between two of them.
    // The memory file is how the test sees from outside that a page has been stored.
    sim = startSim({QStringLiteral("--wire-timing"), QStringLiteral("--eeprom"), QString::fromStdString(image)});
    Bytes backup = sim->memory();
    backup[100] ^= 0xFF;
    WriteFile(path("restore.bin"), backup);
    // Taken from the image with byte 100 changed, which leaves byte 0 as it was, so this is also
    // the code the encoder started with.
    const std::uint8_t original = ResolutionCode(backup);
    struct Case {
        QStringList args;
        int signal;
        std::function<void(const Bytes&)> check;
    } cases[] = {
        {{QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("03B")},
         SIGTERM,
         [](const Bytes& m) { EXPECT_EQ(ResolutionCode(m), 13); }},
        {{QStringLiteral("restore"), QString::fromStdString(path("restore.bin"))},
         SIGHUP,
         [&backup](const Bytes& m) { EXPECT_EQ(m, backup); }},
        {{QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("2048")},
         SIGINT,
         [original](const Bytes& m) {
             EXPECT_EQ(ResolutionCode(m), 5);
             EXPECT_NE(ResolutionCode(m), original);
         }},
        // Stopped after its first page, the serial would be half new, half old.
        {{QStringLiteral("tag"), QStringLiteral("--name"), QStringLiteral("VK47"), QStringLiteral("--product-version"),
          QStringLiteral("1.0"), QStringLiteral("--serial"), QStringLiteral("C99999")},
         SIGTERM,
         [](const Bytes& m) { EXPECT_EQ(std::string(m.begin() + 79, m.begin() + 85), "C99999"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        // Read before the tool starts, so that the first page cannot be stored before there is a
        // time to compare with.
        const QDateTime setAt = QFileInfo(QString::fromStdString(image)).lastModified();
        QProcess p;
        startCtl(p, c.args, sim->port);
        ASSERT_TRUE(p.waitForStarted(kDeadlineMs));
        QDeadlineTimer deadline(3 * kDeadlineMs);
        // Polls every 200 microseconds, short against the pages still to come, so that the signal
        // goes out while the write is running. The loop ends by the deadline too, and the
        // assertion after it tells the two ends apart.
        while (QFileInfo(QString::fromStdString(image)).lastModified() == setAt && !deadline.hasExpired()) {
            QThread::usleep(200);
        }
        ASSERT_FALSE(deadline.hasExpired()) << "no page was written";
        SignalProcess(p, c.signal);  // a page is in, more to go
        ASSERT_TRUE(p.waitForFinished(kDeadlineMs));
        // SIGTERM, SIGHUP and SIGINT end a process by default, so a normal exit shows that the
        // tool handles them. The code is 0 because this single command did all it was asked; the
        // repeating loop, which is cut short, ends with 130 instead.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "not killed in the middle of the write";
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_EQ(ReadFile(image), sim->memory());
        c.check(sim->memory());
    }
}

TEST_F(CtlTest, TheProductionLoopProgramsEachEncoderOnceAndStopsBetweenEncoders)
{
    const std::string image = path("eeprom.bin");
    sim = startSim({QStringLiteral("--wire-timing"), QStringLiteral("--eeprom"), QString::fromStdString(image)});
    const std::string log = path("line.csv");
    QProcess loop;
    startCtl(loop,
             {QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("03B"), QStringLiteral("--repeat"),
              QStringLiteral("--log"), QString::fromStdString(log)},
             sim->port);
    ASSERT_TRUE(loop.waitForStarted(kDeadlineMs));
    // Waits for a whole line, in steps of 100 ms so that the deadline is looked at in between.
    // When none comes it returns an empty string, which fails the caller's comparison instead of
    // blocking the test.
    const auto nextLine = [&loop]() -> std::string {
        QDeadlineTimer deadline(3 * kDeadlineMs);
        while (!loop.canReadLine() && !deadline.hasExpired()) loop.waitForReadyRead(100);
        return loop.canReadLine() ? loop.readLine().trimmed().toStdString() : std::string();
    };

    EXPECT_EQ(nextLine(),
              "A00042 VK47: 10B (1024), 1 \u00B5s (1 MHz), Positive (default) -> 03B (8), 1 \u00B5s (1 MHz), "
              "Positive (default): done");
    EXPECT_EQ(ResolutionCode(sim->memory()), 13);

    // The next encoder: detached, another one attached.
    ASSERT_THAT(sim->command("detach"), StartsWith("ok"));
    // The pause gives the loop time to notice that the encoder has gone. Detached and attached
    // again too quickly, it could pass for the one already programmed, and the loop programs an
    // encoder once.
    QThread::msleep(1500);  // the loop sees it gone
    // Makes the attached memory look like a new encoder: byte 0 back to 0xA6, the code for 1024,
    // and the last digit of the serial number to '7' (0x37), so A00042 becomes A00047. This is
    // done while it is detached, so the loop cannot read a half-changed one.
    ASSERT_THAT(sim->command("set 0 0xA6 0x3C"), StartsWith("ok"));
    ASSERT_THAT(sim->command("set 84 0x37"), StartsWith("ok"));
    ASSERT_THAT(sim->command("attach"), StartsWith("ok"));
    EXPECT_THAT(nextLine(), StartsWith("A00047 VK47: 10B (1024)"));

    // Ctrl+C while a third one is being written: that write is finished first.
    ASSERT_THAT(sim->command("detach"), StartsWith("ok"));
    QThread::msleep(1500);
    ASSERT_THAT(sim->command("set 0 0xA6"), StartsWith("ok"));
    ASSERT_THAT(sim->command("set 84 0x39"), StartsWith("ok"));
    // Taken after the set commands and before the attach, so the change of time that the test
    // waits for comes from a page the loop wrote and not from preparing the encoder.
    const QDateTime setAt = QFileInfo(QString::fromStdString(image)).lastModified();
    ASSERT_THAT(sim->command("attach"), StartsWith("ok"));
    QDeadlineTimer deadline(3 * kDeadlineMs);
    while (QFileInfo(QString::fromStdString(image)).lastModified() == setAt && !deadline.hasExpired()) {
        QThread::usleep(200);
    }
    ASSERT_FALSE(deadline.hasExpired()) << "no page was written";
    SignalProcess(loop, SIGINT);  // the first page is in, fifteen to go
    EXPECT_THAT(nextLine(), StartsWith("A00049 VK47:"));
    // The interrupted encoder counts as done, since its write was finished and verified before the
    // loop ended. That is why its own line comes first and the summary says 3.
    EXPECT_EQ(nextLine(), "summary: 3 done, 0 failed, 0 refused: interrupted");
    ASSERT_TRUE(loop.waitForFinished(kDeadlineMs));
    EXPECT_EQ(loop.exitStatus(), QProcess::NormalExit);
    // 130 is 128 plus 2, the number of SIGINT, the shell's way to report a program ended by that
    // signal. The process still exits by itself, as the check before this one shows.
    EXPECT_EQ(loop.exitCode(), 130) << "ended by the signal, once the write was whole";
    const Bytes last = sim->memory();
    EXPECT_EQ(ResolutionCode(last), 13) << "the interrupted encoder was programmed whole";
    EXPECT_EQ(ReadFile(image), last);

    // The log: the mark that keeps the µ for a spreadsheet, the columns the
    // loop has always written first, the record's after them; each write a
    // row when it began and a row with its outcome.
    const Bytes csv = ReadFile(log);
    const std::vector<std::string> all = Lines(std::string(csv.begin(), csv.end()));
    // One heading and two rows for each of the three encoders: 1 + 3 * 2 = 7.
    ASSERT_EQ(all.size(), 7u);
    // The first three bytes are the UTF-8 byte order mark. The escape \xBF ends there because 't'
    // is no hex digit; a column name beginning with a letter from a to f would be swallowed into
    // it and would need the string split.
    EXPECT_THAT(all[0], StartsWith("\xEF\xBB\xBFtime,port,serial,product,old resolution"));
    std::vector<std::string> rows{all[0]};
    for (std::size_t i = 1; i < all.size(); ++i) {
        // Odd rows were written when a write began, when its outcome was not known yet; the even
        // row after each gives the result. A write cut off by a power failure would leave its
        // first row standing. Only the rows with a result are kept, so rows becomes the heading
        // and three more.
        EXPECT_THAT(all[i], HasSubstr(i % 2 == 1 ? ",prog,outcome unknown," : ",prog,done,"));
        if (i % 2 == 0) rows.push_back(all[i]);
    }
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_THAT(rows[1], HasSubstr("," + sim->port + ",A00042,VK47,10B (1024),"));
    EXPECT_THAT(rows[2], HasSubstr(",A00047,VK47,"));
    EXPECT_THAT(rows[3], HasSubstr(",A00049,VK47,"));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // The new settings are the same for all three, and so are the old edge separation and
        // direction, so this matches any of the rows; the serial numbers above tell them apart.
        EXPECT_THAT(rows[i], HasSubstr(",03B (8),1 \u00B5s (1 MHz),Positive (default),done,"));
        EXPECT_THAT(rows[i], HasSubstr(",prog,done,0,"));
    }
}

// Serial numbers from a scanner (standard input): each encoder gets the
// next one with its settings, the loop ends with the input, and the store
// keeps a record of each.
TEST_F(CtlTest, TheProductionLoopGivesEachEncoderTheNextSerialNumber)
{
    sim = startSim({QStringLiteral("--wire-timing")});
    const std::string log = path("line.sqlite");
    QProcess loop;
    startCtl(loop,
             {QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("03B"), QStringLiteral("--repeat"),
              QStringLiteral("--serials"), QStringLiteral("-"), QStringLiteral("--name"), QStringLiteral("VK47"),
              QStringLiteral("--product-version"), QStringLiteral("1.0"), QStringLiteral("--log"),
              QString::fromStdString(log)},
             sim->port);
    ASSERT_TRUE(loop.waitForStarted(kDeadlineMs));
    // Both numbers are sent at once and the channel closed behind them. The loop must therefore
    // hold the second until another encoder is attached, and it learns from the end of the input
    // that no third will come.
    loop.write("A00042\nA00043\n");
    loop.closeWriteChannel();
    const auto nextLine = [&loop]() -> std::string {
        QDeadlineTimer deadline(3 * kDeadlineMs);
        while (!loop.canReadLine() && !deadline.hasExpired()) loop.waitForReadyRead(100);
        return loop.canReadLine() ? loop.readLine().trimmed().toStdString() : std::string();
    };
    // Decodes the raw memory with the program's own functions and joins name, version and serial
    // number with spaces, so that one comparison covers the three.
    const auto tagOf = [](const Bytes& memory) {
        MemoryImage m;
        TakeMemory(m, memory);
        return ProductNameText(m) + " " + VersionText(m) + " " + SerialNumberText(m);
    };

    // The old serial number is shown beside the new one even when they are equal, as for this
    // first encoder, which already was A00042.
    EXPECT_THAT(nextLine(), StartsWith("A00042 VK47 (serial was A00042): 10B (1024)"));
    const Bytes first = sim->memory();
    EXPECT_EQ(tagOf(first), "VK47 1.0 A00042");
    EXPECT_EQ(ResolutionCode(first), 13);

    // The next encoder: another signature, another serial number, other settings.
    ASSERT_THAT(sim->command("detach"), StartsWith("ok"));
    QThread::msleep(1500);
    // Address 127 is the last byte of the signature, 0x50 before, so the records can tell this
    // encoder from the first. The serial number A00047 set next is what the encoder carries on
    // arrival, to be replaced by A00043.
    ASSERT_THAT(sim->command("set 127 0x51"), StartsWith("ok"));
    ASSERT_THAT(sim->command("set 84 0x37"), StartsWith("ok"));
    ASSERT_THAT(sim->command("set 0 0xA6 0x3C"), StartsWith("ok"));
    ASSERT_THAT(sim->command("attach"), StartsWith("ok"));
    EXPECT_THAT(nextLine(), StartsWith("A00043 VK47 (serial was A00047): "));
    ASSERT_TRUE(loop.waitForFinished(3 * kDeadlineMs)) << "the end of the serial numbers ends the loop";
    EXPECT_EQ(loop.exitStatus(), QProcess::NormalExit);
    // The loop ended because its input did, which is a regular end: 0, not the 130 of a loop
    // stopped by a signal.
    EXPECT_EQ(loop.exitCode(), 0) << loop.readAllStandardError().toStdString();
    const Bytes second = sim->memory();
    EXPECT_EQ(tagOf(second), "VK47 1.0 A00043");
    EXPECT_EQ(ResolutionCode(second), 13);
    // The new tag and settings must leave the signature alone, as it identifies the encoder in the
    // records.
    EXPECT_EQ(second[127], 0x51);

    // The start date lies far enough back to take in both writes, whatever today is. Each encoder
    // gives one record here, with its final outcome, where the CSV log has two rows.
    const Result history = ctl({QStringLiteral("history"), QStringLiteral("--since"), QStringLiteral("2000-01-01"),
                                QStringLiteral("--log"), QString::fromStdString(log)});
    EXPECT_EQ(history.exit, 0) << history.err;
    const std::vector<std::string> records = Lines(history.out);
    ASSERT_EQ(records.size(), 2u) << history.out;
    // The signature is printed as the hex of its eight bytes, 48 58 36 32 43 39 57 50; the second
    // encoder's ends in 51 because of the byte set above.
    EXPECT_THAT(records[0], AllOf(HasSubstr("signature=4858363243395750"), HasSubstr("outcome=done")));
    EXPECT_THAT(records[1], AllOf(HasSubstr("signature=4858363243395751"), HasSubstr("outcome=done")));
    EXPECT_THAT(records[1], HasSubstr("A00043"));
}

TEST_F(CtlTest, TheProductionLoopProgramsAnEncoderAttachedForOneSecond)
{
    sim = startSim({QStringLiteral("--wire-timing")});
    // Detached before the loop starts, so the encoder's time on the line begins with the attach
    // below and not with the program's start.
    ASSERT_THAT(sim->command("detach"), StartsWith("ok"));
    QProcess loop;
    startCtl(
        loop,
        {QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("03B"), QStringLiteral("--repeat")},
        sim->port);
    ASSERT_TRUE(loop.waitForStarted(kDeadlineMs));
    QThread::msleep(1000);  // the loop holds the port and waits for an encoder

    // Plugged in for one second, then pulled: programmed and verified meanwhile.
    ASSERT_THAT(sim->command("attach"), StartsWith("ok"));
    // Two reads, the pages and the verification all have to fit into this second at the speed of
    // the real line. A slower search for a new encoder would use up the time and leave the write
    // unfinished at the detach.
    QThread::msleep(1000);
    ASSERT_THAT(sim->command("detach"), StartsWith("ok"));
    QDeadlineTimer deadline(kDeadlineMs);
    while (!loop.canReadLine() && !deadline.hasExpired()) loop.waitForReadyRead(100);
    EXPECT_THAT(loop.readLine().trimmed().toStdString(), ::testing::EndsWith(": done"));
    // The simulator still gives the memory of the detached encoder, so the result can be checked
    // after it was pulled.
    EXPECT_EQ(ResolutionCode(sim->memory()), 13);
    SignalProcess(loop, SIGINT);
    ASSERT_TRUE(loop.waitForFinished(kDeadlineMs));
    // The loop was waiting for the next encoder when the signal came. With no write to finish it
    // ends with the same 130.
    EXPECT_EQ(loop.exitCode(), 130);
}

TEST_F(CtlTest, AShellLoopAroundProgAndReadWorksWithoutADisplay)
{
    QProcess shell;
    shell.setProcessEnvironment(environment(sim->port));
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("for r in 1024 512 8; do \"$0\" prog --resolution \"$r\" >/dev/null || exit 9; "
                                "\"$0\" --json read; done"),
                 QStringLiteral(VK47CTL_PATH)});
    ASSERT_TRUE(shell.waitForFinished(3 * kDeadlineMs));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    const std::vector<std::string> lines = Lines(shell.readAllStandardOutput().toStdString());
    // One line for each round. The script does not stop when a read fails, so this count and the
    // three values are what would show it.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(JsonLine(lines[0]).value(QStringLiteral("resolution")).toString(), QStringLiteral("10B (1024)"));
    EXPECT_EQ(JsonLine(lines[1]).value(QStringLiteral("resolution")).toString(), QStringLiteral("09B (512)"));
    EXPECT_EQ(JsonLine(lines[2]).value(QStringLiteral("resolution")).toString(), QStringLiteral("03B (8)"));
}

TEST_F(CtlTest, HelpShowsEveryCommandWithAnExampleAndTheExitCodes)
{
    const Result help = ctl({QStringLiteral("--help")});
    EXPECT_EQ(help.exit, 0);
    for (const char* item :
         {"vk47ctl ports", "vk47ctl read --save", "vk47ctl prog --resolution", "--repeat --log", "vk47ctl tag --name",
          "vk47ctl restore", "8  refused: another encoder's image, or not a VK47 encoder"}) {
        EXPECT_THAT(help.out, HasSubstr(item));
    }
    // Alone on the command line, --version asks for the program's version; after the command tag
    // the same word takes the product's version.
    const Result version = ctl({QStringLiteral("--version")});
    EXPECT_EQ(version.exit, 0);
    EXPECT_THAT(version.out, StartsWith("vk47ctl "));
}

TEST_F(CtlTest, TheSimulatorAndTheToolExitAlikeOnAUsageError)
{
    QProcess simulator;
    simulator.start(QStringLiteral(VK47_SIM_PATH), {QStringLiteral("--no-such-option")});
    ASSERT_TRUE(simulator.waitForFinished(kDeadlineMs));
    const Result tool = ctl({QStringLiteral("--no-such-option")});
    EXPECT_EQ(tool.exit, 1);
    // Compared with the tool's code and not with a number of its own, so a script can treat a
    // mistyped option the same way for both programs.
    EXPECT_EQ(simulator.exitCode(), tool.exit);
}

}  // namespace
