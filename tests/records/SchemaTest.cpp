// Schema version 2 in SQLite: a store of version 1, made by release 1.2.0
// (tests/records/v1), read as it is and brought to version 2 in place with
// every old record as it was; the migrated store the same tables as a new
// one; a table of the same name but other columns refused before anything
// is written into it.

#include <map>
#include <string>
#include <vector>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordsSupport.h"
#include "records/SqlStore.h"
#include "records/Store.h"

using namespace vk47;
using namespace vk47::records;
using namespace vk47::test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

QByteArray Contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs SQL on an SQLite file through a connection of the test's own; the
// rows of a query, their values joined by '|'.
std::vector<std::string> Sqlite(const QString& path, const QString& sql)
{
    std::vector<std::string> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("schema-test"));
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        while (q.next()) {
            std::string row;
            for (int i = 0; i < q.record().count(); ++i) row += (i > 0 ? "|" : "") + q.value(i).toString().toStdString();
            rows.push_back(row);
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("schema-test"));
    return rows;
}

// Every table's columns (name, type, NOT NULL, key) and every index, by name.
std::map<std::string, std::vector<std::string>> Tables(const QString& path)
{
    std::map<std::string, std::vector<std::string>> tables;
    for (const std::string& table :
         Sqlite(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))) {
        tables[table] = Sqlite(path, QStringLiteral("SELECT name, type, \"notnull\", pk FROM pragma_table_info('%1')")
                                         .arg(QString::fromStdString(table)));
    }
    tables["indexes"] = Sqlite(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name "
                                                    "LIKE 'vk47%' ORDER BY name"));
    return tables;
}

class SchemaTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString copyOfVersion1()
    {
        const QString copy = dir.filePath(QStringLiteral("line3.sqlite"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(VK47_SOURCE_DIR "/tests/records/v1/v1.sqlite"), copy));
        EXPECT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner));
        return copy;
    }
};

TEST_F(SchemaTest, AVersion1StoreIsReadAsItIsAndMigratedInPlace)
{
    ASSERT_TRUE(dir.isValid());
    const QString path = copyOfVersion1();
    const std::string store = path.toStdString();
    const QByteArray untouched = Contents(path);

    std::vector<Record> before;
    {
        std::string error;
        auto reader = OpenStore(store, Access::Read, error);
        ASSERT_NE(reader, nullptr) << error;
        EXPECT_EQ(reader->schemaVersion(), 1);
        before = AllRecords(*reader);
        std::vector<Record> found;
        ASSERT_TRUE(reader->find(BySerial("\u00C4-0005"), found, error)) << error;
        EXPECT_EQ(found.size(), 2u) << "the tag write that gave it, the restore that took it";
        Query lot = BySerial("A00042");
        lot.lot = "WO-1";
        ASSERT_TRUE(reader->find(lot, found, error)) << error;
        EXPECT_TRUE(found.empty()) << "records of version 1 have no lot";
    }
    EXPECT_EQ(Contents(path), untouched) << "reading changes nothing";
    // The writes of the 1.2.0 programs, as they recorded them.
    ASSERT_EQ(before.size(), 8u);
    EXPECT_EQ(before[0].operation, Operation::Prog);
    EXPECT_EQ(before[0].outcome, Outcome::Done);
    EXPECT_EQ(before[0].serial, "A00042");
    EXPECT_EQ(before[0].toolVersion, "1.2.0");
    EXPECT_EQ(before[0].newSettings.resolution, "09B (512)");
    EXPECT_EQ(before[2].outcome, Outcome::Refused);
    EXPECT_EQ(before[2].product, "VK48");
    EXPECT_EQ(before[3].outcome, Outcome::VerificationFailed);
    EXPECT_EQ(before[4].time.offsetFromUtc(), -5 * 3600) << "a station in another time zone";
    ASSERT_TRUE(before[5].newTag.has_value());
    EXPECT_EQ(before[5].newTag->serial, "\u00C4-0005");
    EXPECT_EQ(before[6].operation, Operation::Restore);
    EXPECT_EQ(before[7].signature, "FFFFFFFFFFFFFFFF");
    for (const Record& r : before) {
        EXPECT_EQ(r.operatorName, "");
        EXPECT_TRUE(r.memoryBefore.empty());
        EXPECT_FALSE(r.crcHeld.has_value());
    }

    // Opened for writing: version 2, in place, every old record as it was.
    std::string error;
    auto writer = OpenStore(store, Access::Write, error);
    ASSERT_NE(writer, nullptr) << error;
    EXPECT_EQ(writer->schemaVersion(), 2);
    EXPECT_EQ(Sqlite(path, QStringLiteral("SELECT version FROM vk47_schema")), std::vector<std::string>{"2"});
    EXPECT_TRUE(SameRecords(before, AllRecords(*writer)));
    // And it takes records of version 2, and reservations: the serial
    // number that 1.2.0 gave an encoder is that encoder's.
    Record begun = ExampleRecord("line3-a", 10);
    ASSERT_TRUE(writer->begin(begun, error)) << error;
    Record finished = begun;
    finished.outcome = Outcome::Done;
    finished.result = "done";
    finished.exitCode = 0;
    ASSERT_TRUE(writer->finish(finished, error)) << error;
    EXPECT_EQ(AllRecords(*writer).size(), 9u);
    std::vector<Record> found;
    ASSERT_TRUE(writer->find(BySerial(finished.serial), found, error)) << error;
    EXPECT_TRUE(SameRecords({finished}, found));
    const SerialClaim claim = writer->reserveSerial("B00001", "4858363243395751", "line3-c");
    EXPECT_EQ(claim.state, SerialClaim::State::Held);
    EXPECT_EQ(claim.holder.signature, "4858363243395750");
    writer.reset();

    // The same tables and indexes as a store made new.
    const QString fresh = dir.filePath(QStringLiteral("new.sqlite"));
    ASSERT_NE(OpenStore(fresh.toStdString(), Access::Write, error), nullptr) << error;
    EXPECT_EQ(Tables(path), Tables(fresh));
}

TEST_F(SchemaTest, ATableOfOtherColumnsIsRefusedBeforeAnythingIsWrittenIntoIt)
{
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("other.sqlite"));
    Sqlite(path, QStringLiteral("CREATE TABLE vk47_schema (version INTEGER NOT NULL)"));
    Sqlite(path, QStringLiteral("INSERT INTO vk47_schema (version) VALUES (2)"));
    Sqlite(path, QStringLiteral("CREATE TABLE vk47_records (id INTEGER PRIMARY KEY, recorded_ms BIGINT, note TEXT)"));
    const QByteArray was = Contents(path);
    for (const Access access : {Access::Write, Access::Read}) {
        std::string error;
        EXPECT_EQ(OpenStore(path.toStdString(), access, error), nullptr);
        EXPECT_THAT(error, StartsWith("the table vk47_records of the record database " + path.toStdString() +
                                      " is not this tool's: "));
        EXPECT_THAT(error, HasSubstr("no such column"));
    }
    EXPECT_EQ(Contents(path), was);
}

}  // namespace
