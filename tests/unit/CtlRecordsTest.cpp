// vk47ctl's records on the virtual line: every write leaves one, a store that
// cannot be opened stops a command before any port is touched, a record that
// cannot be stored is printed whole and ends the production loop, and
// history finds what was done to an encoder.

#include <csignal>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Ctl.h"
#include "CtlFixture.h"
#include "CtlSignals.h"
#include "Virtual.h"
#include "device/SerialLink.h"
#include "RecordsSupport.h"
#include "records/Store.h"
#include "version.h"

using namespace vk47;
using namespace vk47::ctl;
using namespace vk47::test;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

using Memory = std::array<std::uint8_t, 128>;

class CtlRecordsTest : public CtlLineFixture {
public:
    void SetUp() override
    {
        CtlLineFixture::SetUp();
        addPort();
        qunsetenv(records::kStoreVariable);
    }
    void TearDown() override
    {
        CtlLineFixture::TearDown();
        qunsetenv(records::kStoreVariable);
    }
    std::vector<records::Record> stored(const std::string& where) { return AllRecords(where); }
    int pageWrites() const
    {
        int n = 0;
        for (const Bytes& f : device.frames) n += f.size() > 1 && f[1] == kWriteCommand;
        return n;
    }
};

// A tag run whose reads fail or disagree reached the encoder: its one record
// says that nothing was written.
TEST_F(CtlRecordsTest, ATagRunWhoseReadsFailStillLeavesItsRecord)
{
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> fault;
    } cases[] = {
        {"the reads disagree", [](sim::DeviceModel& m) { m.corruptNextRead = {{80, 0x04}}; }},
        {"a read gets no answer",
         [](sim::DeviceModel& m) {
             m.dropReplies = 1;
             m.dropKind = sim::DeviceModel::FrameKind::Read;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device = sim::DeviceModel{};
        device.eeprom = sim::DeviceModel::defaultImage();
        c.fault(device);
        const std::string where = path((std::string(c.name) + ".sqlite").c_str());
        EXPECT_EQ(run({"tag", "--name", "VK47", "--product-version", "2.1", "--serial", "B00007", "--log", where}), 3);
        EXPECT_EQ(pageWrites(), 0);
        const auto records = stored(where);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].operation, records::Operation::Tag);
        EXPECT_EQ(records[0].outcome, records::Outcome::NothingWritten);
        EXPECT_EQ(records[0].exitCode, 3);
    }
}

// One run, one record: what was written, into which encoder, and how it ended.
TEST_F(CtlRecordsTest, EveryWriteLeavesOneRecord)
{
    const std::vector<std::string> tag{"tag", "--name", "VK47", "--product-version", "2.1", "--serial", "B00007"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(CtlRecordsTest&)> set;
        int exit;
        records::Operation operation;
        const char* outcome;
        const char* result;
    } cases[] = {
        {"prog, done", {"prog", "--resolution", "2048"}, [](CtlRecordsTest&) {}, 0, records::Operation::Prog, "done",
         "done"},
        {"prog, first page refused", {"prog", "--resolution", "2048"}, [](CtlRecordsTest& t) { t.device.ack = 0; }, 4,
         records::Operation::Prog, "nothing written", "write refused"},
        {"prog, another product", {"prog", "--resolution", "2048"},
         [](CtlRecordsTest& t) { t.device.eeprom[76] = '8'; }, 8, records::Operation::Prog, "refused", "refused"},
        {"prog, a page stored but not acknowledged", {"prog", "--resolution", "2048"},
         [](CtlRecordsTest& t) { t.device.lostAcks = 1; }, 5, records::Operation::Prog, "may be partly written",
         "no reply"},
        {"tag, done", tag, [](CtlRecordsTest&) {}, 0, records::Operation::Tag, "done", "done"},
        {"tag, another product", tag, [](CtlRecordsTest& t) { t.device.eeprom[73] = 'X'; }, 8,
         records::Operation::Tag, "refused", "refused"},
        {"restore, done", {"restore", "IMAGE"}, [](CtlRecordsTest&) {}, 0, records::Operation::Restore, "done", "done"},
        {"restore, another encoder's image", {"restore", "IMAGE"}, [](CtlRecordsTest& t) { t.device.eeprom[127] = 'Q'; },
         8, records::Operation::Restore, "refused", "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device = sim::DeviceModel{};
        device.eeprom = sim::DeviceModel::defaultImage();
        const Memory original = device.eeprom;
        {
            QFile image(QString::fromStdString(path("image.bin")));
            ASSERT_TRUE(image.open(QIODevice::WriteOnly));
            image.write(reinterpret_cast<const char*>(original.data()), 128);
        }
        c.set(*this);
        const std::string where = path((std::string(c.name) + ".sqlite").c_str());
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "IMAGE") a = path("image.bin");
        args.insert(args.end(), {"--log", where, "--station", "line3-a"});
        EXPECT_EQ(run(args), c.exit) << (err.empty() ? "" : err.front());
        const auto records = stored(where);
        ASSERT_EQ(records.size(), 1u);
        const records::Record& r = records.front();
        EXPECT_EQ(r.operation, c.operation);
        EXPECT_STREQ(records::OutcomeWord(r.outcome), c.outcome);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.exitCode, c.exit);
        EXPECT_EQ(r.station, "line3-a");
        EXPECT_EQ(r.tool, "vk47ctl");
        EXPECT_EQ(r.port, "COM4");
        EXPECT_EQ(r.signature.size(), 16u) << "every case read the encoder";
        EXPECT_EQ(r.message.empty(), c.exit == 0) << r.message;
        if (c.exit == 0) {
            EXPECT_EQ(r.serial, "A00042");
            EXPECT_EQ(r.signature, "4858363243395750") << "HX62C9WP";
        }
    }
}

TEST_F(CtlRecordsTest, TheRecordsSayWhatChanged)
{
    const std::string where = path("line.sqlite");
    ASSERT_EQ(run({"prog", "--resolution", "2048", "--direction", "negative", "--log", where}), 0);
    ASSERT_EQ(run({"tag", "--name", "VK47", "--product-version", "2.1", "--serial", "B00007", "--log", where}), 0);
    const auto records = stored(where);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].oldSettings.resolution, "10B (1024)");
    EXPECT_EQ(records[0].newSettings.resolution, "11B (2048)");
    EXPECT_EQ(records[0].newSettings.direction, "Negative");
    EXPECT_EQ(records[0].station, records::DefaultStation()) << "the host name when none is named";
    ASSERT_TRUE(records[1].oldTag && records[1].newTag);
    EXPECT_EQ(records[1].oldTag->serial, "A00042");
    EXPECT_EQ(records[1].newTag->serial, "B00007");
    EXPECT_EQ(records[1].newTag->version, "2.1");
    EXPECT_EQ(records[1].signature, "4858363243395750");
}

// The store is opened before any port is touched: one that cannot take
// records stops the command with nothing written.
TEST_F(CtlRecordsTest, AStoreThatCannotBeOpenedStopsTheCommandBeforeAnyPort)
{
    QFile other(QString::fromStdString(path("other.csv")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("first line of notes\nsecond line\n");
    other.close();
    const struct {
        std::string where;
        const char* says;
    } cases[] = {
        {"postgresql://user:secret@localhost/line", "password"},
        {"mysql://localhost/line", "mysql"},
        {"postgresql://", "database"},
        {path("other.csv"), "other.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        device.frames.clear();
        EXPECT_EQ(run({"prog", "--resolution", "2048", "--log", c.where}), 7);
        ASSERT_EQ(err.size(), 1u);
        EXPECT_THAT(err.front(), HasSubstr(c.says));
        EXPECT_THAT(err.front(), HasSubstr("nothing written"));
        EXPECT_THAT(err.front(), ::testing::Not(HasSubstr("secret"))) << "a password is never repeated";
        EXPECT_THAT(device.frames, IsEmpty()) << "no frame sent";
    }
    // VK47_LOG names the store when --log does not.
    qputenv(records::kStoreVariable, "mysql://localhost/line");
    EXPECT_EQ(run({"tag", "--name", "VK47", "--product-version", "1.0", "--serial", "A00001"}), 7);
    EXPECT_THAT(device.frames, IsEmpty());
}

// The write happened; only its record is missing: said so, printed whole,
// and the production loop programs no further encoder.
TEST_F(CtlRecordsTest, ARecordThatCannotBeStoredIsPrintedWholeAndEndsTheLoop)
{
    // The log's folder becomes a file during the write: no system can store
    // into it then (an open database file cannot be deleted on Windows).
    const QString folder = QString::fromStdString(path("records"));
    const auto makeStoreGo = [this, folder] {
        if (device.pageWrites != 1) return;
        QDir(folder).removeRecursively();
        QFile file(folder);
        (void)file.open(QIODevice::WriteOnly);
    };
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string where = path("records/line.csv");
    device.onEepromWritten = makeStoreGo;
    EXPECT_EQ(run({"--json", "prog", "--resolution", "2048", "--log", where}), 7);
    EXPECT_EQ(device.eeprom[0] & 0x1F, 5) << "the encoder was programmed";
    ASSERT_EQ(err.size(), 2u);
    EXPECT_THAT(err[0], HasSubstr("(the write: done)"));
    EXPECT_THAT(err[1], StartsWith("the record not stored: time="));
    EXPECT_THAT(err[1], HasSubstr("signature=4858363243395750"));
    ASSERT_EQ(out.size(), 1u);
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(out.front())).object();
    EXPECT_EQ(o.value(QStringLiteral("exitCode")).toInt(), 7);
    EXPECT_EQ(o.value(QStringLiteral("unstoredRecord")).toObject().value(QStringLiteral("serial")).toString(),
              QStringLiteral("A00042"));

    // The loop: the first encoder programmed, its record lost, and then it
    // stops instead of waiting for the next encoder.
    device = sim::DeviceModel{};
    device.eeprom = sim::DeviceModel::defaultImage();
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    device.onEepromWritten = makeStoreGo;
    EXPECT_EQ(run({"prog", "--resolution", "512", "--repeat", "--log", where}), 7);
    EXPECT_EQ(pageWrites(), 16) << "one encoder, then no more";
}

// The record of the write begun goes to the store just before the first
// page: an SQLite file that another program holds past the wait stops the
// write there, with nothing written, not after it.
TEST_F(CtlRecordsTest, AStoreHeldByAnotherProgramPastItsWaitStopsTheWriteBeforeItsFirstPage)
{
    const std::string where = path("line.sqlite");
    ASSERT_EQ(run({"prog", "--resolution", "2048", "--log", where}), 0);  // made, and one record
    const Memory before = device.eeprom;
    // Another program takes the file's write lock once the store is open and
    // the encoder is being read, and keeps it.
    std::unique_ptr<Writer> holder;
    device.frameHook = [&](const Bytes&, std::vector<sim::Emission>&) {
        if (!holder) {
            holder = std::make_unique<Writer>(QStringList{QStringLiteral("--hold"), QString::fromStdString(where)});
            EXPECT_EQ(holder->line(), "held") << holder->errors();
        }
        return false;
    };
    EXPECT_EQ(run({"prog", "--resolution", "512", "--log", where}), 7);
    EXPECT_EQ(pageWrites(), 16) << "no page of the second write";
    EXPECT_EQ(device.eeprom, before);
    ASSERT_FALSE(err.empty());
    EXPECT_THAT(err.front(), HasSubstr("the record of this write cannot be stored: "));
    EXPECT_THAT(err.front(), HasSubstr("locked"));
    EXPECT_THAT(err.front(), HasSubstr("nothing written"));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->finish(), 0);
    EXPECT_EQ(stored(where).size(), 1u);
}

// The operator and the lot go into every record, and history asks for them;
// --json gives every field of a record.
TEST_F(CtlRecordsTest, HistoryAsksForALotOrAnOperatorAndGivesEveryField)
{
    const std::string where = path("line.sqlite");
    ASSERT_EQ(run({"prog", "--resolution", "2048", "--log", where, "--operator", "anna", "--lot", "WO-1"}), 0);
    ASSERT_EQ(run({"prog", "--resolution", "512", "--log", where, "--operator", "ben", "--lot", "WO-2"}), 0);
    ASSERT_EQ(run({"prog", "--resolution", "1024", "--log", where}), 0);

    EXPECT_EQ(run({"history", "--lot", "WO-1", "--log", where}), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_THAT(out[0], HasSubstr("operator=anna lot=WO-1"));
    EXPECT_EQ(run({"history", "--operator", "ben", "--log", where}), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_THAT(out[0], HasSubstr("new=\"09B (512)"));
    EXPECT_EQ(run({"history", "--serial", "A00042", "--operator", records::DefaultOperator(), "--log", where}), 0);
    EXPECT_EQ(out.size(), 1u) << "the login name, when none is given";
    EXPECT_EQ(run({"history", "--lot", "WO-1", "--operator", "ben", "--log", where}), 0);
    EXPECT_THAT(out, IsEmpty());
    EXPECT_THAT(err, ::testing::ElementsAre("history: no record of lot WO-1 by ben in " + where));
    EXPECT_EQ(run({"history", "--serial", "A00042", "--since", "2000-01-01", "--log", where}), 1);

    EXPECT_EQ(run({"--json", "history", "--lot", "WO-1", "--log", where}), 0);
    ASSERT_EQ(out.size(), 1u);
    const QJsonObject r = QJsonDocument::fromJson(QByteArray::fromStdString(out.front()))
                              .object()
                              .value(QStringLiteral("records"))
                              .toArray()
                              .at(0)
                              .toObject();
    for (const char* field : {"time", "timeMs", "storedTime", "station", "operator", "lot", "tool", "toolVersion",
                              "toolCommit", "port", "portIdentity", "product", "serial", "signature", "crcHeld",
                              "memoryBefore", "memoryAfter", "old", "new", "profile", "operation", "outcome", "result",
                              "exitCode", "message"}) {
        EXPECT_TRUE(r.contains(QLatin1String(field))) << field;
    }
    EXPECT_EQ(r.value(QStringLiteral("memoryAfter")).toString().size(), 256);
    EXPECT_EQ(r.value(QStringLiteral("crcHeld")).toBool(), true);
    EXPECT_EQ(r.value(QStringLiteral("toolVersion")).toString(), QStringLiteral(VK47_VERSION));
    EXPECT_FALSE(r.value(QStringLiteral("toolCommit")).toString().isEmpty());
}

// A CSV log that a person edited: history names the rows it cannot read,
// with their lines, shows the others, and says so in its exit status.
TEST_F(CtlRecordsTest, HistoryOfAnEditedLogNamesTheRowsItPassesOver)
{
    const std::string where = path("line.csv");
    ASSERT_EQ(run({"prog", "--resolution", "2048", "--log", where}), 0);
    {
        QFile log(QString::fromStdString(where));
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write("checked by anna, all fine");  // no line break: the next append starts its own row
    }
    ASSERT_EQ(run({"prog", "--resolution", "512", "--log", where}), 0);
    EXPECT_EQ(run({"history", "--serial", "A00042", "--log", where}), 7);
    EXPECT_EQ(out.size(), 2u) << "both writes";
    EXPECT_THAT(err, ::testing::Contains(HasSubstr("history: line 4 of the record log " + where +
                                                    " cannot be read: 2 fields where a record has 37")));
    EXPECT_THAT(err, ::testing::Contains(HasSubstr("1 row of " + where + " could not be read and was passed over")));
}

TEST_F(CtlRecordsTest, HistoryFindsWhatWasDoneToAnEncoder)
{
    for (const char* name : {"line.sqlite", "line.csv"}) {
        SCOPED_TRACE(name);
        device = sim::DeviceModel{};
        device.eeprom = sim::DeviceModel::defaultImage();
        const std::string where = path(name);
        ASSERT_EQ(run({"prog", "--resolution", "2048", "--log", where}), 0);
        ASSERT_EQ(run({"tag", "--name", "VK47", "--product-version", "1.0", "--serial", "B00007", "--log", where}), 0);
        device.eeprom[127] = 'Q';  // another encoder
        device.eeprom[84] = '9';
        ASSERT_EQ(run({"prog", "--resolution", "1024", "--log", where}), 0);

        EXPECT_EQ(run({"history", "--serial", "A00042", "--log", where}), 0);
        EXPECT_EQ(out.size(), 2u) << "its programming, and the tag write that renamed it";
        EXPECT_EQ(run({"history", "--serial", "B00007", "--log", where}), 0);
        EXPECT_EQ(out.size(), 1u);
        EXPECT_EQ(run({"history", "--signature", "48 58 36 32 43 39 57 50", "--log", where}), 0);
        EXPECT_EQ(out.size(), 2u);
        qputenv(records::kStoreVariable, QByteArray::fromStdString(where));
        EXPECT_EQ(run({"--json", "history", "--since", "2000-01-01"}), 0);
        qunsetenv(records::kStoreVariable);
        ASSERT_EQ(out.size(), 1u);
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(out.front())).object();
        const QJsonArray all = o.value(QStringLiteral("records")).toArray();
        ASSERT_EQ(all.size(), 3);
        EXPECT_EQ(all[0].toObject().value(QStringLiteral("operation")).toString(), QStringLiteral("prog"));
        EXPECT_EQ(all[1].toObject().value(QStringLiteral("operation")).toString(), QStringLiteral("tag"));

        EXPECT_EQ(run({"history", "--signature", "not hex", "--log", where}), 1);
        EXPECT_EQ(run({"history", "--since", "yesterday", "--log", where}), 1);

        // Nothing found is no fault, and is said where a person sees it.
        EXPECT_THAT(err, ::testing::Not(::testing::Contains(HasSubstr("no record"))));
        struct Empty {
            std::vector<std::string> args;
            std::string says;
        } empties[] = {
            {{"history", "--serial", "Z99999", "--log", where}, "history: no record of serial number Z99999 in " + where},
            {{"history", "--signature", "0000000000000000", "--log", where},
             "history: no record of signature 0000000000000000 in " + where},
            {{"history", "--since", "2999-01-01", "--log", where}, "history: no record since 2999-01-01 in " + where},
        };
        for (const Empty& e : empties) {
            EXPECT_EQ(run(e.args), 0) << e.says;
            EXPECT_THAT(out, IsEmpty());
            EXPECT_THAT(err, ::testing::ElementsAre(e.says));
        }
        std::vector<std::string> json = empties[0].args;
        json.insert(json.begin(), "--json");
        EXPECT_EQ(run(json), 0);
        ASSERT_EQ(out.size(), 1u);
        const QJsonObject none = QJsonDocument::fromJson(QByteArray::fromStdString(out.front())).object();
        EXPECT_EQ(none.value(QStringLiteral("records")).toArray().size(), 0);
        EXPECT_EQ(none.value(QStringLiteral("message")).toString(), QString()) << "done: no message in JSON";
        EXPECT_EQ(err.size(), 1u);
    }
    EXPECT_EQ(run({"history", "--serial", "A00042"}), 1) << "no store named";
    EXPECT_EQ(run({"history", "--serial", "A00042", "--log", path("missing.sqlite")}), 7);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("missing.sqlite")))) << "reading makes nothing";
}

}  // namespace
