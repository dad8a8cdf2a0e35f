// The two stores in a file: the CSV log and SQLite. The contract that every
// store keeps, and what is their own: the log's header and byte-order mark,
// logs of another header, quoting, a database of a newer schema or none at
// all, Qt SQL connections of their own, and a store made read-only under a
// running writer.

#include <string>
#include <vector>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordsSupport.h"
#include "StoreContract.h"
#include "records/Columns.h"
#include "records/CsvStore.h"
#include "records/SqlStore.h"

using namespace vk47;
using namespace vk47::records;
using namespace vk47::test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

QByteArray Contents(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const std::string& path, const QByteArray& bytes)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class FileRig : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string path(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }
    bool madeSomething(const std::string&) const
    {
        return !QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

class CsvRig : public FileRig {
protected:
    std::string newStore() const { return path("line3.csv"); }
    // The mark once, at the start; the header once, as the first line.
    void afterWriters(const std::string& setting) const
    {
        const QByteArray bytes = Contents(setting);
        EXPECT_TRUE(bytes.startsWith(kUtf8Bom));
        EXPECT_EQ(bytes.count(kUtf8Bom), 1);
        EXPECT_EQ(bytes.count(QByteArray::fromStdString(CsvHeader())), 1);
        std::vector<std::vector<std::string>> rows;
        std::string error;
        ASSERT_TRUE(ParseCsv(bytes, rows, error)) << error;
        for (const auto& row : rows) EXPECT_EQ(row.size(), CsvHeaderFields().size());
    }
};

class SqliteRig : public FileRig {
protected:
    std::string newStore() const { return path("line3.sqlite"); }
    void afterWriters(const std::string&) const {}
};

}  // namespace

namespace vk47::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Csv, StoreContract, CsvRig);
INSTANTIATE_TYPED_TEST_SUITE_P(Sqlite, StoreContract, SqliteRig);
}  // namespace vk47::test

namespace {

class CsvLogTest : public CsvRig {};

TEST_F(CsvLogTest, ANewLogStartsWithTheMarkAndTodaysColumnsFirst)
{
    const std::string log = newStore();
    std::string error;
    auto store = OpenStore(log, Access::Write, error);
    ASSERT_NE(store, nullptr) << error;
    const QByteArray header = QByteArray(kUtf8Bom) + QByteArray::fromStdString(CsvHeader());
    EXPECT_EQ(Contents(log), header + kCsvLineEnd) << "opening for writing makes the log with its header";
    // The production log of release 1.1.0: its columns come first.
    const std::string header110 =
        "time,port,serial,product,old resolution,old edge separation,old direction,"
        "new resolution,new edge separation,new direction,result";
    EXPECT_THAT(CsvHeader(), StartsWith(header110 + ",station,"));

    // Those columns hold the same text in the same places, quoting included,
    // as 1.1.0's loop wrote them.
    const std::string row110 =
        "2026-12-17T09:06:37+01:00,\"/tmp/export,2\",A00042,VK47,10B (1024),1 \u00B5s (1 MHz),Negative,"
        "10B (1024),1 \u00B5s (1 MHz),Positive (default),done";
    const QDateTime at = QDateTime(QDate(2026, 12, 17), QTime(8, 6, 37), QTimeZone::utc()).toOffsetFromUtc(3600);
    Record r = NewRecord("vk47ctl", "line3-a", "/tmp/export,2");
    r.time = at;
    r.serial = "A00042";
    r.product = "VK47";
    r.oldSettings = {"10B (1024)", "1 \u00B5s (1 MHz)", "Negative"};
    r.newSettings = {"10B (1024)", "1 \u00B5s (1 MHz)", "Positive (default)"};
    r.outcome = Outcome::Done;
    r.result = "done";
    ASSERT_TRUE(store->append(r, error)) << error;
    EXPECT_EQ(Contents(log), header + kCsvLineEnd + QByteArray::fromStdString(CsvRow(r)) + kCsvLineEnd);
    EXPECT_THAT(CsvRow(r), StartsWith(row110 + ",line3-a,vk47ctl,"));
}

TEST_F(CsvLogTest, ALogWithoutTheMarkIsAppendedToAsItIs)
{
    const std::string log = newStore();
    const Record first = ExampleRecord("line3-a", 1);
    Write(log, QByteArray::fromStdString(CsvHeader() + "\n" + CsvRow(first) + "\n"));
    std::string error;
    auto store = OpenStore(log, Access::Write, error);
    ASSERT_NE(store, nullptr) << error;
    const Record second = ExampleRecord("line3-a", 2);
    ASSERT_TRUE(store->append(second, error)) << error;
    EXPECT_EQ(Contents(log),
              QByteArray::fromStdString(CsvHeader() + "\n" + CsvRow(first) + "\n" + CsvRow(second) + kCsvLineEnd));
    EXPECT_TRUE(SameRecords({first, second}, AllRecords(*store)));
}

TEST_F(CsvLogTest, ALogOfAnotherHeaderIsRefusedAndLeftAsItWas)
{
    std::string renamed = CsvHeader();
    renamed.replace(renamed.find(",signature,"), 11, ",Signature,");
    const struct {
        const char* name;
        std::string contents;
        const char* difference;
    } cases[] = {
        {"1.1.0's production log",
         std::string("time,port,serial,product,old resolution,old edge separation,old direction,"
                     "new resolution,new edge separation,new direction,result") +
             "\n2026-12-17T08:06:37+00:00,/tmp/export,A00042,VK47,10B (1024),1 \u00B5s (1 MHz),Negative,10B "
             "(1024),1 \u00B5s (1 MHz),Positive (default),done\n",
         "its header ends after column 11 'result' where this tool's goes on with 'station' (28 columns)"},
        {"a renamed column", std::string(kUtf8Bom) + renamed + "\n",
         "its column 15 is 'Signature' where this tool writes 'signature'"},
        {"a column more", CsvHeader() + ",operator\n",
         "its header goes on after this tool's last column 'backup' with 'operator'"},
        {"another file", "first line of notes\nsecond line\n",
         "its column 1 is 'first line of notes' where this tool writes 'time'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = newStore();
        Write(log, QByteArray::fromStdString(c.contents));
        for (const Access access : {Access::Write, Access::Read}) {
            std::string error;
            EXPECT_EQ(OpenStore(log, access, error), nullptr);
            EXPECT_THAT(error, HasSubstr("the record log " + log + " has another header than this tool writes: " +
                                         c.difference));
            EXPECT_THAT(error, Not(HasSubstr("\n")));
        }
        EXPECT_EQ(Contents(log), QByteArray::fromStdString(c.contents)) << "the log is left as it was";
    }
}

TEST_F(CsvLogTest, FieldsWithCommasQuotesAndLineBreaksAreQuoted)
{
    Record r = ExampleRecord("line \"3\", a", 3);
    r.message = "line one, with \"quotes\"\r\nline two\n";
    const std::string row = CsvRow(r);
    EXPECT_THAT(row, HasSubstr(",\"line \"\"3\"\", a\","));
    EXPECT_THAT(row, HasSubstr(",\"line one, with \"\"quotes\"\"\r\nline two\n\","));
    std::vector<std::vector<std::string>> rows;
    std::string error;
    ASSERT_TRUE(ParseCsv(QByteArray::fromStdString(CsvHeader() + "\r\n" + row + "\r\n\r\n" + row), rows, error))
        << error;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], CsvHeaderFields());
    for (std::size_t i = 1; i < 3; ++i) {
        Record back;
        ASSERT_TRUE(RecordFromTexts(rows[i], back, error)) << error;
        EXPECT_TRUE(SameRecords({r}, {back}));
    }
    EXPECT_FALSE(ParseCsv("a,b\n1,\"two\nthree", rows, error));
    EXPECT_EQ(error, "a quoted field from line 2 never ends");
}

TEST_F(CsvLogTest, ARowThatIsNoRecordIsNamedWhenReading)
{
    const std::string log = newStore();
    std::string row = CsvRow(ExampleRecord("line3-a", 1));
    row.replace(row.rfind(",verification failed,"), 21, ",half done,");  // the outcome, after the result
    Write(log, QByteArray::fromStdString(CsvHeader() + "\n" + CsvRow(ExampleRecord("line3-a", 0)) + "\n" + row + "\n"));
    std::string error;
    auto store = OpenStore(log, Access::Read, error);
    ASSERT_NE(store, nullptr) << error;
    std::vector<Record> found;
    EXPECT_FALSE(store->find(BySerial("line3-a-00000"), found, error));
    EXPECT_EQ(error, "record 2 of the record log " + log + " cannot be read: 'half done' is no outcome");
}

class SqliteTest : public SqliteRig {};

TEST_F(SqliteTest, ADatabaseOfANewerSchemaIsRefusedAndLeftAsItWas)
{
    const std::string db = newStore();
    std::string error;
    {
        auto store = OpenStore(db, Access::Write, error);
        ASSERT_NE(store, nullptr) << error;
        ASSERT_TRUE(store->append(ExampleRecords("line3-a", 0, 2), error)) << error;
    }
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raise-version"));
        raw.setDatabaseName(QString::fromStdString(db));
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE vk47_schema SET version = 2")));
        q.finish();
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raise-version"));
    const QByteArray before = Contents(db);
    for (const Access access : {Access::Write, Access::Read}) {
        EXPECT_EQ(OpenStore(db, access, error), nullptr);
        EXPECT_EQ(error, "the record database " + db +
                             " has schema version 2, newer than this tool's 1: a newer tool made it; nothing is "
                             "written into it by this one");
    }
    EXPECT_EQ(Contents(db), before) << "not a byte changed";
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(db + "-journal")));
}

TEST_F(SqliteTest, AFileThatIsNoDatabaseIsRefusedAndLeftAsItWas)
{
    const std::string db = path("notes.db");
    const QByteArray text = "time,port\nthese are notes, not records\n";
    Write(db, text);
    std::string error;
    EXPECT_EQ(OpenStore(db, Access::Write, error), nullptr);
    EXPECT_THAT(error, StartsWith("cannot prepare the record database " + db + ": "));
    EXPECT_THAT(error, HasSubstr("not a database"));
    EXPECT_EQ(Contents(db), text);
    const std::string missing = path("nowhere/records.sqlite");
    EXPECT_EQ(OpenStore(missing, Access::Write, error), nullptr);
    EXPECT_THAT(error, StartsWith("cannot open the record database " + missing + ": "));
}

TEST_F(SqliteTest, EachStoreHasAConnectionOfItsOwnUntilItCloses)
{
    std::string error;
    auto a = OpenStore(path("a.sqlite"), Access::Write, error);
    ASSERT_NE(a, nullptr) << error;
    auto b = OpenStore(path("b.sqlite"), Access::Write, error);
    ASSERT_NE(b, nullptr) << error;
    auto alsoA = OpenStore(path("a.sqlite"), Access::Write, error);
    ASSERT_NE(alsoA, nullptr) << error;
    const auto name = [](const std::unique_ptr<Store>& s) { return dynamic_cast<SqlStore&>(*s).connectionName(); };
    EXPECT_NE(name(a), name(b));
    EXPECT_NE(name(a), name(alsoA));
    ASSERT_TRUE(a->append(ExampleRecord("a", 0), error)) << error;
    ASSERT_TRUE(b->append(ExampleRecord("b", 0), error)) << error;
    ASSERT_TRUE(alsoA->append(ExampleRecord("a", 1), error)) << error;
    const QString closed = name(a);
    a.reset();
    EXPECT_FALSE(QSqlDatabase::contains(closed));
    EXPECT_TRUE(SameRecords(ExampleRecords("a", 0, 2), AllRecords(*alsoA)));
    EXPECT_TRUE(SameRecords(ExampleRecords("b", 0, 1), AllRecords(*b)));
    b.reset();
    alsoA.reset();
    for (const QString& n : QSqlDatabase::connectionNames()) {
        EXPECT_FALSE(n.startsWith(QStringLiteral("vk47-records-"))) << n.toStdString();
    }
}

#ifndef _WIN32
// SQLite would write on into the deleted file, and the records would be lost.
TEST_F(SqliteTest, ADatabaseDeletedWhileOpenFailsTheAppend)
{
    const std::string db = newStore();
    std::string error;
    auto store = OpenStore(db, Access::Write, error);
    ASSERT_NE(store, nullptr) << error;
    ASSERT_TRUE(store->append(ExampleRecord("line3-a", 0), error)) << error;
    ASSERT_TRUE(QFile::remove(QString::fromStdString(db)));
    EXPECT_FALSE(store->append(ExampleRecord("line3-a", 1), error));
    EXPECT_EQ(error, "cannot store a record in the record database " + db +
                         ": the file is gone (deleted, or its drive removed)");
}

// A store that becomes read-only while a writer runs (the writer runs as the
// user nobody when the tests run as root, for whom permissions do not hold):
// the next append fails, says which store, and nothing of it is stored.
TEST(FileStoreGoingAwayTest, AStoreMadeReadOnlyFailsTheAppend)
{
    for (const char* name : {"line3.csv", "line3.sqlite"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QFile::Permissions all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                       QFile::ExeOther;
        ASSERT_TRUE(QFile::setPermissions(dir.path(), all));
        QTemporaryDir programs;  // the writer's copy, when it runs as nobody
        ASSERT_TRUE(programs.isValid());
        ASSERT_TRUE(QFile::setPermissions(programs.path(), all));
        const std::string store = dir.filePath(QString::fromLatin1(name)).toStdString();
        Writer writer(store, "line3-a", 1, programs.path());
        ASSERT_EQ(writer.line(), "open") << writer.errors();
        writer.go();
        ASSERT_EQ(writer.line(), "stored 1") << writer.errors();

        const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(store), readOnly));
        ASSERT_TRUE(QFile::setPermissions(dir.path(), readOnly | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        writer.go();
        const std::string failed = writer.line();
        EXPECT_THAT(failed, StartsWith("failed: "));
        EXPECT_THAT(failed, HasSubstr(store));
        EXPECT_EQ(writer.finish(), 0) << writer.errors();
        ASSERT_TRUE(QFile::setPermissions(dir.path(), all));

        std::string error;
        auto read = OpenStore(store, Access::Read, error);
        ASSERT_NE(read, nullptr) << error;
        EXPECT_TRUE(SameRecords(ExampleRecords("line3-a", 0, 1), AllRecords(*read)));
    }
}
#endif

}  // namespace
