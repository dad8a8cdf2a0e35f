// vk47ctl's commands run in-process on the virtual line and clock: what each
// failure prints, what it leaves in the encoder, and how signals are honoured.

#include <csignal>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QVariant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Ctl.h"
#include "CtlReport.h"
#include "CtlFixture.h"
#include "CtlSignals.h"
#include "Virtual.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"

using namespace vk47;
using namespace vk47::ctl;
using namespace vk47::test;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using Memory = std::array<std::uint8_t, 128>;

class CtlRunTest : public CtlLineFixture {
public:
    // A 128-byte image of this encoder with one byte changed.
    std::string imageFile(std::size_t changedAddress)
    {
        Memory image = device.eeprom;
        image[changedAddress] ^= 0xFF;
        const std::string name = path("image.bin");
        QFile f(QString::fromStdString(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
        return name;
    }
    // The device stores the page of the nth write frame but its
    // acknowledgement is lost.
    void loseAcknowledgementOfWrite(int nth)
    {
        auto writes = std::make_shared<int>(0);
        device.frameHook = [this, writes, nth](const Bytes& frame, std::vector<sim::Emission>&) {
            if (frame[1] != kWriteCommand || (*writes)++ != nth) return false;
            for (std::size_t i = 4; i < frame.size(); ++i) device.eeprom[frame[2] + i - 4] = frame[i];
            return true;  // stored, and no reply
        };
    }
};

QJsonObject Json(const std::string& line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    EXPECT_TRUE(doc.isObject()) << line;
    return doc.object();
}

TEST_F(CtlRunTest, EveryExitCodeComesWithExactlyOneJsonObject)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(CtlRunTest&)> setUp;
        int exit;
        const char* result;
        bool memoryUnchanged;
    } cases[] = {
        {"done", {"--json", "read"}, {}, 0, "done", true},
        {"a usage error", {"--json", "read", "--force"}, {}, 1, "usage error", true},
        {"no port",
         {"--json", "read"},
         [](CtlRunTest& t) { t.ports.port("COM4").device = nullptr; },
         2,
         "no programming device",
         true},
        {"a lost read reply",
         {"--json", "read"},
         [](CtlRunTest& t) {
             t.device.dropReplies = 1;
             t.device.dropKind = sim::DeviceModel::FrameKind::Read;
         },
         3,
         "read failed",
         true},
        {"a refused first page", {"--json", "prog"}, [](CtlRunTest& t) { t.device.ack = 0; }, 4, "write refused", true},
        {"a page without reply",
         {"--json", "prog"},
         [](CtlRunTest& t) {
             t.device.dropReplies = 1;
             t.device.dropKind = sim::DeviceModel::FrameKind::Write;
         },
         5,
         "no reply",
         false},
        {"a worn cell",
         {"--json", "prog"},
         [](CtlRunTest& t) { t.device.weakCells = {92}; },
         6,
         "verify failed",
         false},
        {"a folder to restore", {"--json", "restore", "."}, {}, 7, "file error", true},
        {"not a VK47 encoder",
         {"--json", "prog"},
         [](CtlRunTest& t) { t.device.eeprom[73] = 'Q'; },
         8,
         "refused",
         true},
        {"a signal before the first page",
         {"--json", "prog"},
         [](CtlRunTest&) { RequestStop(); },
         130,
         "interrupted",
         true},
    };
    addPort();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearStopRequest();
        device = sim::DeviceModel();
        device.eeprom = sim::DeviceModel::defaultImage();
        ports.port("COM4").device = &device;
        if (c.setUp) c.setUp(*this);
        const Memory before = device.eeprom;
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == ".") a = dir.path().toStdString();

        EXPECT_EQ(run(args), c.exit);
        ASSERT_EQ(out.size(), 1u) << "one JSON object, nothing else on stdout";
        const QJsonObject o = Json(out.front());
        EXPECT_EQ(o.value(QStringLiteral("exitCode")).toInt(-1), c.exit);
        EXPECT_EQ(o.value(QStringLiteral("result")).toString().toStdString(), c.result);
        ASSERT_TRUE(o.value(QStringLiteral("message")).isString());
        const std::string message = o.value(QStringLiteral("message")).toString().toStdString();
        if (c.exit == 0) {
            EXPECT_THAT(message, IsEmpty());
            EXPECT_THAT(err, IsEmpty());
        } else {
            EXPECT_FALSE(message.empty());
            ASSERT_EQ(err.size(), 1u) << "one line on stderr";
            EXPECT_THAT(err.front(), EndsWith(message));
        }
        if (c.memoryUnchanged) {
            EXPECT_EQ(device.eeprom, before) << "nothing written";
        }
    }
}

TEST_F(CtlRunTest, ASignalStopsAWriteOnlyBeforeItsFirstPage)
{
    addPort();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        sim::DeviceModel::FrameKind lastFrameBeforePages;
    } cases[] = {
        {"prog", {"prog", "--resolution", "03B"}, sim::DeviceModel::FrameKind::Read},
        {"tag",
         {"tag", "--name", "QW12", "--product-version", "4.5", "--serial", "C00001"},
         sim::DeviceModel::FrameKind::Status},
        {"restore", {"restore", "IMAGE"}, sim::DeviceModel::FrameKind::Read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "IMAGE") a = imageFile(100);

        // Before the first page: the command stops with nothing written.
        ClearStopRequest();
        device.eeprom = sim::DeviceModel::defaultImage();
        const Memory original = device.eeprom;
        device.pageWrites = 0;
        device.frameHook = [&c](const Bytes& frame, std::vector<sim::Emission>&) {
            const bool read = frame[0] == 0x55 && frame[1] == kReadCommand;
            const bool status = frame[0] == 0x5A && frame[1] == 0x01;
            if ((c.lastFrameBeforePages == sim::DeviceModel::FrameKind::Read && read) ||
                (c.lastFrameBeforePages == sim::DeviceModel::FrameKind::Status && status)) {
                RequestStop();
            }
            return false;
        };
        EXPECT_EQ(run(args), 130);
        EXPECT_EQ(device.pageWrites, 0u);
        EXPECT_EQ(device.eeprom, original);
        ASSERT_EQ(err.size(), 1u);
        EXPECT_THAT(err.front(), HasSubstr("stopped by a signal: nothing written"));

        // After it: the write goes on to its end and is verified.
        ClearStopRequest();
        device.frameHook = {};
        device.onEepromWritten = [] { RequestStop(); };
        EXPECT_EQ(run(args), 0) << (err.empty() ? "" : err.front());
        EXPECT_TRUE(StopRequested());
        EXPECT_NE(device.eeprom, original) << "written whole";
        device.onEepromWritten = {};
        if (std::string(c.name) == "prog") {
            EXPECT_EQ(device.eeprom[0] & 0x1F, 13);
        }
        if (std::string(c.name) == "tag") {
            EXPECT_EQ(device.eeprom[73], 'Q');
        }
        if (std::string(c.name) == "restore") {
            EXPECT_EQ(device.eeprom[100], original[100] ^ 0xFF);
        }
    }
}

TEST_F(CtlRunTest, ReadSavesOnlyWhatTwoAgreeingReadsGave)
{
    addPort();
    const std::string saved = path("a.bin");
    device.corruptNextRead[100] = 0x04;  // one bit wrong in the first read
    EXPECT_EQ(run({"read", "--save", saved}), 3);
    EXPECT_THAT(out, IsEmpty());
    ASSERT_EQ(err.size(), 1u);
    char expected[96];
    std::snprintf(expected, sizeof expected, "the two reads differ: address 100 first read 0x%02X, second read 0x%02X",
                  device.eeprom[100] ^ 0x04, device.eeprom[100]);
    EXPECT_THAT(err.front(), HasSubstr(expected));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(saved)));

    EXPECT_EQ(run({"read", "--save", saved}), 0);
    QFile f(QString::fromStdString(saved));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), Bytes(device.eeprom.begin(), device.eeprom.end()));
}

TEST_F(CtlRunTest, AFieldReadFromAnEncoderCannotBreakALineOrSendAnEscape)
{
    // A tag as another tool may have left it: a line break, an escape and a
    // C1 control (CSI) in the name and the serial number.
    addPort();
    const std::uint8_t name[4] = {'V', '\n', 0x1B, 'K'};
    const std::uint8_t serial[6] = {'A', '0', 0x9B, '\r', '4', '2'};
    std::copy(std::begin(name), std::end(name), device.eeprom.begin() + 73);
    std::copy(std::begin(serial), std::end(serial), device.eeprom.begin() + 79);
    const auto hasControl = [](const std::string& line) {
        for (const QChar c : QString::fromStdString(line))
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F)) return true;
        return false;
    };

    EXPECT_EQ(run({"read"}), 0);
    EXPECT_THAT(out, ::testing::Contains("product name:     V..K"));
    EXPECT_THAT(out, ::testing::Contains("serial number:    A0..42"));
    for (const std::string& line : out) EXPECT_FALSE(hasControl(line)) << line;

    EXPECT_EQ(run({"prog", "--force"}), 0);
    ASSERT_EQ(out.size(), 1u);
    // Its name is its product code too: not a VK47's, named as read.
    EXPECT_THAT(out.front(), ::testing::StartsWith("not a VK47 (product code 'V..K' "));
    EXPECT_FALSE(hasControl(out.front()));

    // JSON quotes what it holds: there the fields are as read.
    EXPECT_EQ(run({"--json", "read"}), 0);
    ASSERT_EQ(out.size(), 1u);
    const QJsonObject o = Json(out.front());
    EXPECT_EQ(o.value(QStringLiteral("product")).toString(), QString::fromLatin1("V\n\x1BK"));
    EXPECT_EQ(o.value(QStringLiteral("serial")).toString(), QString::fromLatin1("A0\x9B\r42"));
}

TEST_F(CtlRunTest, APageFailureSaysWhatItLeftAndWhatToRunAgain)
{
    addPort();
    const std::vector<std::string> tag{"tag", "--name", "QW12", "--product-version", "4.5", "--serial", "C00001"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(CtlRunTest&)> fault;
        int exit;
        const char* message;
    } cases[] = {
        {"prog: first page refused",
         {"prog"},
         [](CtlRunTest& t) { t.device.ack = 0; },
         4,
         "Writing to EEPROM was unsuccesfull; nothing written"},
        {"prog: fourth page refused",
         {"prog"},
         [](CtlRunTest& t) { t.device.refusePageAt = 24; },
         4,
         "Writing to EEPROM was unsuccesfull; the encoder's memory may now be partly written: run vk47ctl prog "
         "again"},
        {"prog: first page stored, its acknowledgement lost",
         {"prog"},
         [](CtlRunTest& t) { t.loseAcknowledgementOfWrite(0); },
         5,
         "COM port is not responding!; the encoder's memory may now be partly written: run vk47ctl prog again"},
        {"tag: first page stored, its acknowledgement lost", tag,
         [](CtlRunTest& t) { t.loseAcknowledgementOfWrite(0); }, 5,
         "COM port is not responding; the encoder's memory may now be partly written: run vk47ctl tag again"},
        {"tag: first page refused", tag, [](CtlRunTest& t) { t.device.ack = 0; }, 4,
         "Writing to EEPROM was unsuccesfull; nothing written"},
        // Every page acknowledged, only the check missing: neither corrupt nor whole.
        {"tag: its read-back cannot be read", tag,
         [](CtlRunTest& t) {
             t.device.frameHook = [](const Bytes& f, std::vector<sim::Emission>&) {
                 return f[1] == kReadCommand && f[2] == 72;
             };
         },
         6,
         "the tag was written, but the check could not read it back (False communication with EEPROM 1): run "
         "vk47ctl read to see what the encoder holds, or run vk47ctl tag again to write the tag whole"},
        {"restore: first page stored, its acknowledgement lost",
         {"restore", "IMAGE"},
         [](CtlRunTest& t) { t.loseAcknowledgementOfWrite(0); },
         5,
         "COM port is not responding!; the encoder's memory may now be partly written: run vk47ctl restore again"},
        {"restore: first page refused",
         {"restore", "IMAGE"},
         [](CtlRunTest& t) { t.device.ack = 0; },
         4,
         "Writing to EEPROM was unsuccesfull; nothing written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = sim::DeviceModel();
        device.eeprom = sim::DeviceModel::defaultImage();
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "IMAGE") a = imageFile(3);
        c.fault(*this);
        EXPECT_EQ(run(args), c.exit);
        ASSERT_EQ(err.size(), 1u);
        EXPECT_THAT(err.front(), HasSubstr(c.message));
    }
}

// Without an encoder the device reads 0xFF: that memory is no VK47 with a
// half-written block, and its bytes are no settings.
TEST_F(CtlRunTest, ReadOfAMemoryThatIsNotAVk47sNamesWhatItIs)
{
    addPort();
    device.encoderAttached = false;
    EXPECT_EQ(run({"read"}), 0);
    EXPECT_THAT(out, ::testing::Contains(
                         "product code:     FF FF FF FF (no encoder attached, or an erased one): not a VK47"));
    for (const std::string& line : out) {
        EXPECT_THAT(line, ::testing::Not(HasSubstr("CRC")));
        EXPECT_THAT(line, ::testing::Not(::testing::StartsWith("resolution")));
    }
    EXPECT_EQ(run({"--json", "read"}), 0);
    ASSERT_EQ(out.size(), 1u);
    const QJsonObject o = Json(out.front());
    EXPECT_EQ(o.value(QStringLiteral("vk47")).toBool(true), false);
    EXPECT_EQ(o.value(QStringLiteral("productCode")).toString(), QStringLiteral("FFFFFFFF"));
    EXPECT_FALSE(o.contains(QStringLiteral("crcOk")));
    EXPECT_FALSE(o.contains(QStringLiteral("resolution")));
}

// Beside the names the window shows, JSON gives each setting as a number
// (or a word), null for a code that no item names.
TEST_F(CtlRunTest, JsonGivesTheSettingsAlsoAsNumbers)
{
    addPort();
    const auto numbers = [](const QJsonObject& o) {
        return std::make_tuple(o.value(QStringLiteral("resolutionCount")).toVariant(),
                               o.value(QStringLiteral("edgeSeparationUs")).toVariant(),
                               o.value(QStringLiteral("directionWord")).toVariant());
    };
    using Numbers = std::tuple<QVariant, QVariant, QVariant>;
    ASSERT_EQ(run({"--json", "read"}), 0);
    QJsonObject o = Json(out.front());
    EXPECT_EQ(o.value(QStringLiteral("resolution")).toString(), QStringLiteral("10B (1024)"));
    EXPECT_EQ(numbers(o), Numbers(1024, 1.0, QStringLiteral("positive")));

    ASSERT_EQ(run({"--json", "prog", "--resolution", "03B", "--edge", "0.12", "--direction", "negative"}), 0);
    o = Json(out.front());
    EXPECT_EQ(numbers(o.value(QStringLiteral("old")).toObject()), Numbers(1024, 1.0, QStringLiteral("positive")));
    EXPECT_EQ(numbers(o.value(QStringLiteral("new")).toObject()), Numbers(8, 0.12, QStringLiteral("negative")));
    EXPECT_EQ(o.value(QStringLiteral("new")).toObject().value(QStringLiteral("edgeSeparation")).toString(),
              QString::fromUtf8("0.12 \u00B5s (8.3 MHz)"));

    device.eeprom[0] &= 0xE0;  // resolution code 0: no item has it
    ASSERT_EQ(run({"--json", "read"}), 0);
    o = Json(out.front());
    EXPECT_EQ(o.value(QStringLiteral("resolution")).toString(), QStringLiteral("code 0x00 (no item)"));
    EXPECT_TRUE(o.value(QStringLiteral("resolutionCount")).isNull());
    EXPECT_EQ(o.value(QStringLiteral("edgeSeparationUs")).toDouble(), 0.12);
}

TEST_F(CtlRunTest, ProgRefusesAnEncoderThatIsNotAVk47UnlessForced)
{
    addPort();
    device.eeprom = {};
    device.eeprom.fill(0xFF);  // an erased encoder
    const Memory erased = device.eeprom;
    EXPECT_EQ(run({"prog", "--resolution", "03B"}), 8);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_THAT(err.front(), HasSubstr("product code reads FF FF FF FF (no encoder attached, or an erased one)"));
    // Another product's bytes are named as what they are, not decoded as settings.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front(), "not a VK47 (product code FF FF FF FF (no encoder attached, or an erased one)): refused");
    EXPECT_EQ(device.eeprom, erased);

    EXPECT_EQ(run({"prog", "--resolution", "03B", "--force"}), 0) << (err.empty() ? "" : err.front());
    EXPECT_EQ(device.eeprom[0] & 0x1F, 13);
}

// tag writes only into a VK47 or an erased encoder, and only into the one it
// read at its start.
TEST_F(CtlRunTest, TagWritesOnlyIntoTheEncoderItReadAndOnlyAVk47OrAnErasedOne)
{
    addPort();
    const std::vector<std::string> tag{"tag", "--name", "VK47", "--product-version", "1.0", "--serial", "A00050"};
    device.eeprom[73] = 'X';
    device.eeprom[74] = 'Y';
    device.eeprom[75] = '1';
    device.eeprom[76] = '2';
    const Memory other = device.eeprom;
    EXPECT_EQ(run(tag), 8);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_THAT(err.front(), HasSubstr("product code reads 'XY12'; nothing written (--force writes the tag all the same)"));
    EXPECT_EQ(device.eeprom, other);
    std::vector<std::string> forced = tag;
    forced.push_back("--force");
    EXPECT_EQ(run(forced), 0);
    EXPECT_EQ(device.eeprom[74], 'K') << "renamed, as asked";

    // An erased encoder gets its name from its tag.
    device.eeprom.fill(0xFF);
    EXPECT_EQ(run(tag), 0) << (err.empty() ? "" : err.front());
    EXPECT_EQ(device.eeprom[83], '5');

    // Another encoder plugged in between the read and the first page.
    device.eeprom = sim::DeviceModel::defaultImage();
    const Memory before = device.eeprom;
    int signatureReads = 0;
    device.frameHook = [&](const Bytes& frame, std::vector<sim::Emission>&) {
        // Swapped after tag's own reads of the whole memory, before the check's.
        if (frame[1] == kReadCommand && frame[2] == 120 && signatureReads++ == 0) device.eeprom[127] ^= 0x01;
        return false;
    };
    EXPECT_EQ(run(tag), 3);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_THAT(err.front(), HasSubstr("the encoder is not the one read at the start: address 127"));
    EXPECT_THAT(err.front(), EndsWith("nothing written"));
    Memory expected = before;
    expected[127] ^= 0x01;
    EXPECT_EQ(device.eeprom, expected) << "no page written";
}

TEST_F(CtlRunTest, RestoreRefusesAnythingButA128ByteRegularFile)
{
    addPort();
    const std::string small = path("small.bin");
    QFile f(QString::fromStdString(small));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(127, '\0'));
    f.close();
    struct Case {
        std::string file;
        const char* message;
    } cases[] = {
        {dir.path().toStdString(), "is a directory"},
        {small, "holds 127 bytes, not the 128"},
        {path("missing.bin"), "no such file"},
#ifndef _WIN32
        {"/dev/null", "is not a regular file"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(run({"restore", c.file}), 7);
        ASSERT_EQ(err.size(), 1u);
        EXPECT_THAT(err.front(), HasSubstr(c.message));
    }
    EXPECT_EQ(device.frames.size(), 0u) << "the port is not touched for a bad file";
}

TEST_F(CtlRunTest, TagTakesTheProductVersionUnderItsNewNameAndTheOldOne)
{
    addPort();
    EXPECT_EQ(run({"tag", "--name", "VK47", "--product-version", "4.5", "--serial", "C00001"}), 0);
    EXPECT_THAT(err, IsEmpty());
    EXPECT_EQ(device.eeprom[77], 4);

    EXPECT_EQ(run({"tag", "--name", "VK47", "--version", "6.7", "--serial", "C00001"}), 0);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_THAT(err.front(), HasSubstr("tag --version is now --product-version"));
    EXPECT_EQ(device.eeprom[77], 6);

    // The program's --version is not a command's option, nor are one command's options another's.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"read", "--force"},
                                                  {"ports", "--save", "x"},
                                                  {"restore", "a", "b"},
                                                  {"prog", "--repeat", "--force"},
                                                  {"history", "--serial", "A00042", "--since", "2026-01-01"},
                                                  {"history"}}) {
        EXPECT_EQ(run(wrong), 1) << wrong[0] << " " << wrong[1];
    }
}

TEST_F(CtlRunTest, TheLoopLeavesAnEncoderUntouchedWhenStoppedBeforeItsFirstPage)
{
    addPort();
    const std::string log = path("line.csv");
    const Memory original = device.eeprom;
    // Ctrl+C while the attached encoder is being read for programming.
    device.frameHook = [](const Bytes& frame, std::vector<sim::Emission>&) {
        if (frame[1] == kReadCommand && frame[3] == 32) RequestStop();
        return false;
    };
    EXPECT_EQ(run({"prog", "--resolution", "03B", "--repeat", "--log", log}), 130);
    EXPECT_EQ(device.pageWrites, 0u);
    EXPECT_EQ(device.eeprom, original);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_THAT(out.front(), EndsWith(": interrupted"));
    EXPECT_EQ(out.back(), "summary: 0 done, 0 failed, 0 refused: interrupted") << "the untouched encoder counts as none";
    QFile csv(QString::fromStdString(log));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csv.readAll().split('\n');
    ASSERT_GE(rows.size(), 2);
    // Its result column, the eleventh as ever; the record says nothing was written.
    const QList<QByteArray> fields = rows[1].trimmed().split(',');
    ASSERT_GT(fields.size(), 16);
    EXPECT_EQ(fields[10], "interrupted") << rows[1].toStdString();
    EXPECT_EQ(fields[16], "nothing written") << rows[1].toStdString();
}

// Ctrl+C (or SIGTERM, SIGHUP) ends the loop with 130 as it ends a write
// before its first page, also a loop that never saw an encoder: a script
// tells a stopped loop from one whose serial numbers ran out (0).
TEST_F(CtlRunTest, ASignalEndsTheLoopWith130AndItsSummary)
{
    addPort();
    device.encoderAttached = false;
    int checks = 0;
    device.frameHook = [&checks](const Bytes& frame, std::vector<sim::Emission>&) {
        if (frame[1] == kReadCommand && ++checks == 5) RequestStop();
        return false;
    };
    EXPECT_EQ(run({"prog", "--resolution", "03B", "--repeat"}), 130);
    EXPECT_THAT(out, ::testing::ElementsAre("summary: 0 done, 0 failed, 0 refused: interrupted"));
    EXPECT_THAT(err, IsEmpty()) << "the summary says it";

    ClearStopRequest();
    checks = 0;
    EXPECT_EQ(run({"--json", "prog", "--resolution", "03B", "--repeat"}), 130);
    ASSERT_EQ(out.size(), 1u);
    const QJsonObject o = Json(out.front());
    EXPECT_EQ(o.value(QStringLiteral("result")).toString(), QStringLiteral("interrupted"));
    EXPECT_EQ(o.value(QStringLiteral("exitCode")).toInt(), 130);
    EXPECT_EQ(o.value(QStringLiteral("message")).toString(), QStringLiteral("stopped by a signal between encoders"));
    EXPECT_EQ(o.value(QStringLiteral("summary")).toObject().value(QStringLiteral("done")).toInt(-1), 0);
    EXPECT_FALSE(o.value(QStringLiteral("summary")).toObject().contains(QStringLiteral("firstSerial")))
        << "serial numbers only with --serials";
}

// While it waits, for an encoder and for it to go, the loop checks every
// 100 ms (start to start) with the product code's read alone; the status is
// asked only before programming.
TEST_F(CtlRunTest, TheLoopChecksEvery100MsForAnEncoderAndForItsDetach)
{
    addPort();
    device.encoderAttached = false;
    int codeReads = 0;
    device.frameHook = [&](const Bytes& frame, std::vector<sim::Emission>&) {
        if (frame[1] == kReadCommand && frame[2] == kProductCheckAddress && frame[3] == kProductCheckLength) {
            ++codeReads;
            if (codeReads == 10) device.encoderAttached = true;
            if (codeReads == 20) device.encoderAttached = false;
            if (codeReads == 30) RequestStop();
        }
        return false;
    };
    EXPECT_EQ(run({"prog", "--resolution", "03B", "--repeat"}), 130) << "ended by a signal";
    ASSERT_EQ(out.size(), 2u);
    EXPECT_THAT(out.front(), EndsWith(": done"));
    EXPECT_EQ(out.back(), "summary: 1 done, 0 failed, 0 refused: interrupted");
    EXPECT_EQ(device.pageWrites, 16u);

    // Two code reads with no other frame between them are two checks of a
    // wait (PROG reads the code too, among its other frames).
    const PortLog& log = ports.port("COM4").log;
    const Bytes check = ReadFrame(kProductCheckAddress, kProductCheckLength);
    int pairs = 0;
    int statusBetween = 0;  // status queries once the port was found
    bool found = false;
    for (std::size_t i = 1; i < log.writes.size(); ++i) {
        found = found || log.writes[i - 1] == check;
        if (found && log.writes[i] == kStatusFrame) ++statusBetween;
        if (log.writes[i - 1] != check || log.writes[i] != check) continue;
        ++pairs;
        SCOPED_TRACE(i);
        const std::uint64_t gapUs = log.writeTimesUs[i] - log.writeTimesUs[i - 1];
        EXPECT_LE(gapUs, 100000u);
        EXPECT_GE(gapUs, 95000u) << "a rest between checks, not a busy loop";
    }
    EXPECT_GE(pairs, 25);
    EXPECT_EQ(statusBetween, 1) << "once, before programming";
}

}  // namespace
