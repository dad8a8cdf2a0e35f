// The production loop that gives each encoder its tag, and the backups kept
// per encoder, on the virtual line: a line of encoders that are attached
// one after another, each detached once its write is done.

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Ctl.h"
#include "CtlFixture.h"
#include "CtlSignals.h"
#include "Virtual.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"
#include "RecordsSupport.h"
#include "records/Store.h"

using namespace vk47;
using namespace vk47::ctl;
using namespace vk47::test;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

using Memory = std::array<std::uint8_t, 128>;

// An encoder of the line: the default one with its own signature.
Memory Encoder(char last)
{
    Memory m = sim::DeviceModel::defaultImage();
    m[127] = static_cast<std::uint8_t>(last);
    return m;
}

MemoryImage Decoded(const Memory& m)
{
    MemoryImage image;
    TakeMemory(image, Bytes(m.begin(), m.end()));
    return image;
}

// Serial numbers as a scanner types them: each one once the virtual clock
// has reached its time.
class TimedSerials : public SerialSource {
public:
    struct Timed {
        std::uint64_t atMs;
        std::string line;
    };
    TimedSerials(const VirtualClock& clock, std::deque<Timed> lines) : clock_(clock), lines_(std::move(lines)) {}
    Next next() override
    {
        if (lines_.empty()) return {State::Ended, {}};
        if (clock_.nowUs() / 1000 < lines_.front().atMs) return {State::NotYet, {}};
        Next n{State::Line, lines_.front().line};
        lines_.pop_front();
        return n;
    }

private:
    const VirtualClock& clock_;
    std::deque<Timed> lines_;
};

class CtlSerialsTest : public CtlFixture {
public:
    VirtualClock clock;
    VirtualHost host{clock};
    VirtualPortSystem ports{clock};
    sim::DeviceModel device;
    QTemporaryDir dir;
    std::vector<std::string> waits;  // what the loop said it waits for
    std::function<std::unique_ptr<SerialSource>()> standardInput;

    // The line: encoders waiting to be attached, and those done with.
    std::deque<Memory> waiting;
    std::vector<Memory> done;
    std::uint64_t attachAtMs = 0;  // the next encoder not before then
    std::uint32_t pagesAtAttach = 0;
    std::uint64_t holdMs = 0;  // how long a written encoder stays attached
    std::optional<std::uint64_t> writtenSeenAtMs;

    void SetUp() override
    {
        CtlFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        host.todayDate = {2026, 12, 17};
        ports.add("COM4", &device);
        qunsetenv(records::kStoreVariable);
        device.encoderAttached = false;
        // The loop's checks move the line on: an encoder whose write is done
        // and reported is detached; then the next one is attached.
        device.frameHook = [this](const Bytes& frame, std::vector<sim::Emission>&) {
            const bool check =
                frame[1] == kReadCommand && frame[2] == kProductCheckAddress && frame[3] == kProductCheckLength;
            if (!check) return false;
            const std::uint64_t nowMs = clock.nowUs() / 1000;
            if (device.encoderAttached && device.pageWrites >= pagesAtAttach + 16) {
                if (!writtenSeenAtMs) writtenSeenAtMs = nowMs;
                if (nowMs < *writtenSeenAtMs + holdMs) return false;
                done.push_back(device.eeprom);
                device.encoderAttached = false;
                writtenSeenAtMs.reset();
            } else if (!device.encoderAttached && !waiting.empty() && clock.nowUs() / 1000 >= attachAtMs) {
                device.eeprom = waiting.front();
                waiting.pop_front();
                device.encoderAttached = true;
                pagesAtAttach = device.pageWrites;
            }
            return false;
        };
    }
    std::string path(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }
    std::string file(const char* name, const char* text) const
    {
        QFile f(QString::fromStdString(path(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path(name);
    }
    int run(const std::vector<std::string>& args)
    {
        waits.clear();
        Console console = capture();
        console.err = [this](const std::string& line) {
            const std::string prefix = "prog: waiting for ";
            if (line.rfind(prefix, 0) == 0) waits.push_back(line.substr(prefix.size()));
            err.push_back(line);
        };
        console.progress = [](const std::string&) {};
        return ctl::Run(args, Environment{host, ports, console, standardInput});
    }
    std::vector<records::Record> stored(const std::string& where) { return AllRecords(where); }
    // The loop ended: an encoder it wrote is taken off the line too.
    void lineEnded()
    {
        if (device.encoderAttached && device.pageWrites >= pagesAtAttach + 16) {
            done.push_back(device.eeprom);
            device.encoderAttached = false;
        }
    }
    std::vector<std::string> loop(const std::string& serials, const std::string& log)
    {
        return {"prog",   "--resolution", "2048", "--repeat", "--log",        log,   "--serials",
                serials, "--name",       "VK47", "--product-version", "2.1", "--date", "2026-11-30"};
    }
};

// Each encoder gets the next serial number with its settings, in one write
// that is verified whole; the end of the list ends the loop.
TEST_F(CtlSerialsTest, EachEncoderGetsTheNextSerialNumberWithItsSettings)
{
    waiting = {Encoder('1'), Encoder('2'), Encoder('3')};
    const std::string log = path("line.sqlite");
    EXPECT_EQ(run(loop(file("serials.txt", "B00001\r\nB00002\n\n"), log)), 0) << ::testing::PrintToString(err);
    lineEnded();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(waiting.size(), 1u) << "the loop ended with the list, not waiting for the third";
    EXPECT_EQ(device.pageWrites, 32u) << "one write of 16 pages an encoder";
    const char* serials[] = {"B00001", "B00002"};
    for (std::size_t i = 0; i < done.size(); ++i) {
        SCOPED_TRACE(i);
        const MemoryImage m = Decoded(done[i]);
        EXPECT_EQ(SerialNumberText(m), serials[i]);
        EXPECT_EQ(ProductNameText(m), "VK47");
        EXPECT_EQ(VersionText(m), "2.1");
        EXPECT_EQ(m.tagFormat, kTagFormat2);
        EXPECT_EQ(DayNumberFromBytes(m.manufactureDate), DayNumberFromDate({2026, 11, 30}));
        EXPECT_EQ(DayNumberFromBytes(m.lastChanged), DayNumberFromDate({2026, 12, 17}));
        EXPECT_EQ(m.checksum, TagChecksum(m)) << "the tag's checksum as the tag write makes it";
        EXPECT_EQ(done[i][0] & 0x1F, 5) << "the settings too";
        EXPECT_TRUE(ConfigBlockSealed(m.configBlock));
        EXPECT_EQ(done[i][127], '1' + i) << "the signature is never written";
    }
    EXPECT_THAT(out, ElementsAre(StartsWith("B00001 VK47 (serial was A00042): "),
                                 StartsWith("B00002 VK47 (serial was A00042): "),
                                 "summary: 2 done, 0 failed, 0 refused, serial numbers B00001 to B00002: done"));
    EXPECT_THAT(out[0], HasSubstr("-> 11B (2048)"));
    const std::vector<records::Record> records = stored(log);
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].outcome, records::Outcome::Done);
        ASSERT_TRUE(records[i].newTag.has_value());
        EXPECT_EQ(records[i].newTag->serial, serials[i]);
        EXPECT_EQ(records[i].serial, "A00042") << "the serial number it held before";
    }
}

// A serial number the store holds for another encoder is refused for this
// one, with nothing written, and the next one is taken for it; malformed
// ones likewise. An encoder may be given again the serial number it holds.
TEST_F(CtlSerialsTest, ASerialNumberOfAnotherEncoderOrOneTheTagCannotTakeIsRefused)
{
    const std::string log = path("line.sqlite");
    waiting = {Encoder('1')};
    ASSERT_EQ(run(loop(file("first.txt", "B00001\n"), log)), 0);
    lineEnded();
    ASSERT_EQ(done.size(), 1u);

    done.clear();
    waiting = {Encoder('2')};
    EXPECT_EQ(run(loop(file("next.txt", "B00001\nB0000\nB000011\nB00002\n"), log)), 0);
    lineEnded();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(SerialNumberText(Decoded(done[0])), "B00002");
    EXPECT_EQ(device.pageWrites, 32u) << "nothing written for the refused ones";
    EXPECT_THAT(err, Contains(AllOf(HasSubstr("serial number B00001 is the encoder's with the signature "
                                              "4858363243395731"),
                                    HasSubstr("nothing written into this encoder: give it the next one"))));
    EXPECT_THAT(err, Contains(HasSubstr("'B0000' is not a serial number")));
    EXPECT_THAT(err, Contains(HasSubstr("'B000011' is not a serial number")));

    // The first encoder again, with the serial number it holds: tagged again.
    done.clear();
    Memory again = Encoder('1');
    again[0] = 0;  // some other settings, so that the write is seen
    waiting = {again};
    EXPECT_EQ(run(loop(file("again.txt", "B00001\n"), log)), 0);
    lineEnded();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(SerialNumberText(Decoded(done[0])), "B00001");

    const std::vector<records::Record> records = stored(log);
    ASSERT_EQ(records.size(), 4u) << "the refusal that reached the encoder is recorded too";
    EXPECT_EQ(records[1].outcome, records::Outcome::Refused);
    EXPECT_EQ(records[1].signature, "4858363243395732");
    EXPECT_EQ(records[2].outcome, records::Outcome::Done);
    EXPECT_EQ(records[3].outcome, records::Outcome::Done);
}

// The loop ends with one summary: encoders done, failed, serial numbers
// refused, and the first and last serial number given (a failed encoder's is
// none); in JSON one object more, after the encoders' own.
TEST_F(CtlSerialsTest, TheLoopEndsWithASummaryOfWhatItDid)
{
    waiting = {Encoder('1'), Encoder('2'), Encoder('3')};
    device.frameHook = [this, hook = device.frameHook](const Bytes& frame, std::vector<sim::Emission>& replies) {
        const bool r = hook(frame, replies);
        // The second encoder has a worn cell: its write fails verification.
        device.weakCells = device.eeprom[127] == '2' ? std::set<std::uint8_t>{92} : std::set<std::uint8_t>{};
        return r;
    };
    const std::string list = file("serials.txt", "B00001\nB0000\nB00002\nB00003\n");
    std::vector<std::string> args = loop(list, path("line.sqlite"));
    args.insert(args.begin(), "--json");
    EXPECT_EQ(run(args), 0) << "the end of the list is the loop's ordinary end";
    ASSERT_EQ(out.size(), 5u) << "one object an encoder, one for the refused serial number, one summary";
    for (std::size_t i = 0; i + 1 < out.size(); ++i) EXPECT_THAT(out[i], ::testing::Not(HasSubstr("\"summary\"")));
    const QJsonObject summary = QJsonDocument::fromJson(QByteArray::fromStdString(out.back())).object();
    EXPECT_EQ(summary.value(QStringLiteral("summary")).toObject(),
              (QJsonObject{{"done", 2}, {"failed", 1}, {"refused", 1}, {"firstSerial", "B00001"}, {"lastSerial", "B00003"}}));
    EXPECT_EQ(summary.value(QStringLiteral("result")).toString(), QStringLiteral("done"));
    EXPECT_EQ(summary.value(QStringLiteral("exitCode")).toInt(-1), 0);
    EXPECT_EQ(summary.value(QStringLiteral("message")).toString(), QString());

    // As text, one line; and a loop given no serial number says so.
    done.clear();
    waiting = {Encoder('2')};
    EXPECT_EQ(run(loop(file("one.txt", "B00004\n"), path("line.sqlite"))), 0);
    EXPECT_EQ(out.back(), "summary: 0 done, 1 failed, 0 refused, no serial number given: done");
}

// A serial number and an encoder, in either order; the loop says which it
// waits for, and uses a serial number scanned before the last encoder went.
TEST_F(CtlSerialsTest, TheLoopWaitsForASerialNumberAndAnEncoderInEitherOrder)
{
    // The first encoder is there before its serial number, and stays a
    // second after its write; the second serial number comes before the
    // second encoder.
    waiting = {Encoder('1'), Encoder('2')};
    holdMs = 1000;
    standardInput = [this] {
        return std::make_unique<TimedSerials>(clock, std::deque<TimedSerials::Timed>{{2000, "C00001"}, {2500, "C00002"}});
    };
    device.frameHook = [this, hook = device.frameHook](const Bytes& frame, std::vector<sim::Emission>& replies) {
        // The second encoder comes 5 s after the first one went.
        const bool wasAttached = device.encoderAttached;
        const bool r = hook(frame, replies);
        if (wasAttached && !device.encoderAttached) attachAtMs = clock.nowUs() / 1000 + 5000;
        return r;
    };
    EXPECT_EQ(run(loop("-", path("line.sqlite"))), 0);
    lineEnded();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(SerialNumberText(Decoded(done[0])), "C00001");
    EXPECT_EQ(SerialNumberText(Decoded(done[1])), "C00002");
    EXPECT_THAT(waits, ElementsAre("a serial number for the encoder attached (Ctrl+C ends)",
                                   "the encoder to be detached (Ctrl+C ends)", "an encoder for C00002 (Ctrl+C ends)"));
    EXPECT_GE(clock.nowUs() / 1000, 5000u) << "the second encoder was waited for";
}

// --serials needs a store (which knows the serial numbers given), the loop,
// and the tag's fields; a list that cannot be read stops it at once.
TEST_F(CtlSerialsTest, WrongUsesAreRefusedBeforeAnyEncoderIsTouched)
{
    waiting = {Encoder('1')};
    const std::string list = file("serials.txt", "B00001\n");
    const std::string log = path("line.sqlite");
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* says;
    } cases[] = {
        {{"prog", "--repeat", "--serials", list, "--name", "VK47", "--product-version", "1.0"}, 1, "record store"},
        // A CSV log cannot reserve a number for one encoder.
        {{"prog", "--repeat", "--serials", list, "--name", "VK47", "--product-version", "1.0", "--log",
          path("line.csv")},
         1,
         "an SQLite database (--log line3.sqlite) or PostgreSQL"},
        {{"prog", "--repeat", "--serials", "next:", "--name", "VK47", "--product-version", "1.0", "--log", log},
         1,
         "--serials next:PREFIX"},
        {{"prog", "--repeat", "--serials", "next:A00001", "--name", "VK47", "--product-version", "1.0", "--log", log},
         1,
         "not a prefix of 1 to 5"},
        {{"prog", "--serials", list, "--name", "VK47", "--product-version", "1.0", "--log", log}, 1, "--repeat"},
        {{"prog", "--repeat", "--serials", list, "--name", "VK47", "--log", log}, 1, "--product-version"},
        {{"prog", "--repeat", "--name", "VK47", "--product-version", "1.0", "--log", log}, 1, "--serials"},
        {{"prog", "--repeat", "--serials", list, "--name", "VK47", "--product-version", "1.0", "--log", log, "--date",
          "2026-13-01"},
         1,
         "--date"},
        {{"prog", "--repeat", "--serials", path("missing.txt"), "--name", "VK47", "--product-version", "1.0", "--log",
          log},
         7,
         "missing.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        device.frames.clear();
        EXPECT_EQ(run(c.args), c.exit);
        ASSERT_FALSE(err.empty());
        EXPECT_THAT(err.front(), HasSubstr(c.says));
        EXPECT_EQ(device.pageWrites, 0u);
    }
}

// Serial numbers of Latin-1 letters: the tag holds their bytes, the loop
// and the records show the letters, and a number is the same number whether
// the list was written in UTF-8 or in Latin-1 (as an older editor saves it).
TEST_F(CtlSerialsTest, ASerialNumberOfLatin1LettersIsOneNumberInEveryEncoding)
{
    waiting = {Encoder('1'), Encoder('2')};
    const std::string log = path("line.sqlite");
    // The first in UTF-8, the same number again in Latin-1, then the next one.
    const std::string list = file("serials.txt", "\xC3\x84\xC3\x96\xC3\x9C" "123\n\xC4\xD6\xDC" "123\n\xC3\xA9" "00001\n");
    EXPECT_EQ(run(loop(list, log)), 0) << ::testing::PrintToString(err);
    lineEnded();
    ASSERT_EQ(done.size(), 2u);
    const Bytes latin1{0xC4, 0xD6, 0xDC, '1', '2', '3'};
    EXPECT_EQ(Bytes(done[0].begin() + 79, done[0].begin() + 85), latin1);
    EXPECT_EQ(Bytes(done[1].begin() + 79, done[1].begin() + 85), (Bytes{0xE9, '0', '0', '0', '0', '1'}));
    EXPECT_THAT(err, Contains(HasSubstr("serial number \u00C4\u00D6\u00DC" "123 is the encoder's with the signature "
                                        "4858363243395731")))
        << "the Latin-1 line is the number given to the first encoder";
    EXPECT_THAT(out, Contains(StartsWith("\u00C4\u00D6\u00DC" "123 VK47 (serial was A00042): ")));
    EXPECT_THAT(out, Contains(StartsWith("\u00E9" "00001 VK47 (serial was A00042): ")));
    const std::vector<records::Record> records = stored(log);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].newTag->serial, "\u00C4\u00D6\u00DC" "123");
    EXPECT_EQ(records[1].outcome, records::Outcome::Refused);
}

// next:PREFIX: the store gives each encoder the next free number of its
// range, remembers it across runs, gives an encoder run again the number it
// holds, and takes back a number whose write wrote nothing.
TEST_F(CtlSerialsTest, TheStoreGivesTheNextFreeNumberOfItsRange)
{
    // An encoder goes once its write has ended, however it ended; the loop,
    // which has no list to end with, ends with the last encoder.
    std::uint32_t writes = 0;
    device.frameHook = [this, &writes](const Bytes& frame, std::vector<sim::Emission>&) {
        if (frame[1] == kWriteCommand) ++writes;
        const bool check =
            frame[1] == kReadCommand && frame[2] == kProductCheckAddress && frame[3] == kProductCheckLength;
        if (!check) return false;
        if (device.encoderAttached && writes > 0) {
            done.push_back(device.eeprom);
            device.encoderAttached = false;
            if (waiting.empty()) EndLoop();
        } else if (!device.encoderAttached && !waiting.empty()) {
            device.eeprom = waiting.front();
            waiting.pop_front();
            device.encoderAttached = true;
            writes = 0;
            device.ack = device.eeprom[127] == '3' ? 0 : 1;  // the third encoder's pages are refused
        }
        return false;
    };
    const std::string log = path("line.sqlite");
    waiting = {Encoder('1'), Encoder('2')};
    EXPECT_EQ(run(loop("next:B", log)), 0) << ::testing::PrintToString(err);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(SerialNumberText(Decoded(done[0])), "B00001");
    EXPECT_EQ(SerialNumberText(Decoded(done[1])), "B00002");

    // The next run: the third encoder's first page is refused (nothing
    // written: its number goes back, to the next encoder); the first
    // encoder comes again and keeps its own.
    ClearStopRequest();
    done.clear();
    Memory again = Encoder('1');
    again[0] = 0;
    waiting = {Encoder('3'), Encoder('4'), again};
    EXPECT_EQ(run(loop("next:B", log)), 0) << ::testing::PrintToString(err);
    std::vector<std::string> given;
    for (const Memory& m : done) given.push_back(SerialNumberText(Decoded(m)));
    EXPECT_THAT(given, ElementsAre("A00042", "B00003", "B00001")) << "the third encoder kept its own tag";
    const std::vector<records::Record> records = stored(log);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[2].outcome, records::Outcome::NothingWritten);
    EXPECT_EQ(records[2].signature, "4858363243395733");
    EXPECT_EQ(records[3].newTag->serial, "B00003");
}

// A number stays with the encoder its write may have reached, and goes back
// to the store when its write wrote nothing.
TEST_F(CtlSerialsTest, ANumberStaysWithAnEncoderItMayHaveReached)
{
    const std::string log = path("line.sqlite");
    // The first encoder's write stops at a page that gets no reply.
    waiting = {Encoder('1')};
    device.dropReplies = 1;
    device.dropKind = sim::DeviceModel::FrameKind::Write;
    EXPECT_EQ(run(loop(file("one.txt", "C00001\n"), log)), 0);
    EXPECT_THAT(err, Contains(HasSubstr("partly written")));
    device.encoderAttached = false;  // taken off the line
    // Another encoder may not take its number; it may, and does.
    done.clear();
    waiting = {Encoder('2'), Encoder('1')};
    EXPECT_EQ(run(loop(file("two.txt", "C00001\nC00002\nC00001\n"), log)), 0) << ::testing::PrintToString(err);
    lineEnded();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(SerialNumberText(Decoded(done[0])), "C00002");
    EXPECT_EQ(SerialNumberText(Decoded(done[1])), "C00001");
    EXPECT_THAT(err, Contains(HasSubstr("serial number C00001 is the encoder's with the signature 4858363243395731")));
}

// --backup-dir: the memory as read before each write, one new file per
// encoder and write, named by serial number, signature and time; its path in
// the record; a folder that cannot take it stops the write before its first page.
TEST_F(CtlSerialsTest, EachWriteKeepsTheMemoryItFoundInANewFile)
{
    device.encoderAttached = true;
    device.frameHook = nullptr;
    device.eeprom = Encoder('1');
    const Memory first = device.eeprom;
    const std::string log = path("bench.csv");
    const std::string backups = path("backups");
    ASSERT_EQ(run({"prog", "--resolution", "2048", "--backup-dir", backups, "--log", log}), 0);
    const Memory programmed = device.eeprom;
    ASSERT_EQ(run({"tag", "--name", "VK47", "--product-version", "1.0", "--serial", "D00001", "--backup-dir", backups,
                   "--log", log}),
              0);
    const Memory second = device.eeprom;
    const std::string image = path("first.bin");
    {
        QFile f(QString::fromStdString(image));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(first.data()), 128);
    }
    ASSERT_EQ(run({"restore", image, "--backup-dir", backups, "--log", log}), 0);
    const Memory third = device.eeprom;
    EXPECT_EQ(third, first);

    const QStringList files = QDir(QString::fromStdString(backups)).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files.size(), 3);
    const std::vector<records::Record> records = stored(log);
    ASSERT_EQ(records.size(), 3u);
    const QRegularExpression name(QStringLiteral("^(A00042|D00001)-4858363243395731-\\d{8}T\\d{6}(-\\d+)?\\.bin$"));
    const Memory* before[] = {&first, &programmed, &second};
    const char* serials[] = {"A00042", "A00042", "D00001"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(records[i].backup.empty());
        QFile kept(QString::fromStdString(records[i].backup));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray(reinterpret_cast<const char*>(before[i]->data()), 128));
        const QString fileName = QFileInfo(kept).fileName();
        EXPECT_TRUE(name.match(fileName).hasMatch()) << fileName.toStdString();
        EXPECT_TRUE(fileName.startsWith(QString::fromLatin1(serials[i]))) << fileName.toStdString();
    }
    EXPECT_NE(records[0].backup, records[1].backup) << "never overwritten, even within the same second";
    EXPECT_NE(records[1].backup, records[2].backup);

    // A folder in the way: nothing written.
    QFile blocker(QString::fromStdString(path("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const std::uint32_t pages = device.pageWrites;
    EXPECT_EQ(run({"prog", "--resolution", "512", "--backup-dir", path("blocked"), "--log", log}), 7);
    EXPECT_EQ(device.pageWrites, pages);
    ASSERT_FALSE(err.empty());
    EXPECT_THAT(err.front(), AllOf(HasSubstr("cannot keep the backup"), HasSubstr("nothing written")));
}

// The tag the loop writes is a format-2 tag in the encoder's own bytes,
// whatever the encoder held before: an erased tag record (its format byte and
// checksum 0xFF; the product code stays, or it would be no VK47), a format-1
// tag (which reads as format 2 once decoded, so the raw bytes are what counts).
TEST_F(CtlSerialsTest, TheTagIsWrittenInFormat2OverAnErasedOrAFormat1Tag)
{
    Memory erased = Encoder('1');
    erased[72] = 0xFF;
    std::fill(erased.begin() + 77, erased.begin() + 94, std::uint8_t{0xFF});
    Memory format1 = Encoder('2');
    const std::uint8_t old[] = {1, 'V', 'K', '4', '7', 1, 0, 'Q', 'R', 0x01, 0x02, 0, 0, 0xB2, 0x9E, 0, 0, 0xB3, 0x00};
    std::copy(std::begin(old), std::end(old), format1.begin() + 72);
    format1[72 + 19] = Checksum8(std::span<const std::uint8_t>(format1.data() + 72, 19));
    waiting = {erased, format1};
    const std::string log = path("line.sqlite");
    EXPECT_EQ(run(loop(file("serials.txt", "E00001\nE00002\n"), log)), 0) << ::testing::PrintToString(err);
    lineEnded();
    ASSERT_EQ(done.size(), 2u);
    const char* serials[] = {"E00001", "E00002"};
    for (std::size_t i = 0; i < done.size(); ++i) {
        SCOPED_TRACE(serials[i]);
        const Memory& m = done[i];
        EXPECT_EQ(m[72], kTagFormat2) << "the format byte itself";
        EXPECT_EQ(std::string(m.begin() + 73, m.begin() + 77), "VK47");
        EXPECT_EQ(m[77], 2);
        EXPECT_EQ(m[78], 1);
        EXPECT_EQ(std::string(m.begin() + 79, m.begin() + 85), serials[i]);
        EXPECT_EQ(Checksum8(std::span<const std::uint8_t>(m.data() + 72, 22)), 0) << "the stored checksum seals all 22";
        EXPECT_EQ(DayNumberFromBytes({m[85], m[86], m[87], m[88]}), DayNumberFromDate({2026, 11, 30}));
    }
}

// A serial number another encoder holds as its own (recorded as the serial it
// had, not only as one given to it) is refused for this one.
TEST_F(CtlSerialsTest, ASerialNumberAnotherEncoderHoldsAsItsOwnIsRefused)
{
    const auto line = device.frameHook;
    device.frameHook = nullptr;
    device.encoderAttached = true;
    device.eeprom = Encoder('1');  // holds A00042
    const std::string log = path("line.sqlite");
    ASSERT_EQ(run({"prog", "--resolution", "512", "--log", log}), 0) << ::testing::PrintToString(err);
    ASSERT_EQ(stored(log).size(), 1u);

    // The line again, with another encoder.
    device.encoderAttached = false;
    device.frameHook = line;
    pagesAtAttach = device.pageWrites;
    waiting = {Encoder('2')};
    EXPECT_EQ(run(loop(file("serials.txt", "A00042\nB00007\n"), log)), 0);
    lineEnded();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(SerialNumberText(Decoded(done[0])), "B00007");
    EXPECT_THAT(err, Contains(AllOf(HasSubstr("serial number A00042 is the encoder's with the signature "
                                              "4858363243395731"),
                                    HasSubstr("nothing written"))));
}

}  // namespace
