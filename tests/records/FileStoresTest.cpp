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

// A file that cannot be opened gives the same empty array as an empty file, so a comparison with
// expected bytes fails on it rather than stopping the test.
QByteArray Contents(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file, with no translation of line ends, so tests can place a byte-order mark
// and bare "\n" exactly. The ASSERT needs a void function and leaves only this one: the calling
// test goes on after a failure. The bytes reach the disk when f closes at the end, before a store
// opens the file.
void Write(const std::string& path, const QByteArray& bytes)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Base of the rigs below. Every test gets a directory of its own, removed with the fixture, so
// stores from different tests never meet.
class FileRig : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string path(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }
    // Looks at the whole directory, hidden entries included, and not just at the named store, so a
    // stray journal or temporary file counts too.
    bool madeSomething(const std::string&) const
    {
        return !QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

// Serves twice: as the type parameter of the store contract and as the base of CsvLogTest.
// newStore() only names a path; nothing exists there until a store is opened for writing or a test
// writes the file itself.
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
        // The header is parsed as a row like the others, so the width check covers it too. Two
        // appends that ran into each other would show here as a row with the wrong number of
        // fields.
        ASSERT_TRUE(ParseCsv(bytes, rows, error)) << error;
        for (const auto& row : rows) EXPECT_EQ(row.size(), CsvHeaderFields().size());
    }
};

class SqliteRig : public FileRig {
protected:
    std::string newStore() const { return path("line3.sqlite"); }
    // Nothing to look at in the raw bytes: the byte-order mark and header that CsvRig checks
    // belong to the CSV log alone.
    void afterWriters(const std::string&) const {}
};

}  // namespace

namespace vk47::test {
// Each line compiles the shared tests once more for the rig named last, under the prefix given
// first. The reservation tests are instantiated here for SQLite alone.
INSTANTIATE_TYPED_TEST_SUITE_P(Csv, StoreContract, CsvRig);
INSTANTIATE_TYPED_TEST_SUITE_P(Sqlite, StoreContract, SqliteRig);
INSTANTIATE_TYPED_TEST_SUITE_P(Sqlite, ReservationContract, SqliteRig);
}  // namespace vk47::test

namespace {

class CsvLogTest : public CsvRig {};

// Compares the file with exact bytes at two moments, after opening and after one append, and then
// the row with text spelled out by hand. That literal is what notices a change in CsvRow, since
// the file comparison uses CsvRow on both sides.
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
    // as 1.1.0's loop wrote them; the time now to the millisecond.
    const std::string row110 =
        "2026-12-17T09:06:37.000+01:00,\"/tmp/export,2\",A00042,VK47,10B (1024),1 \u00B5s (1 MHz),Negative,"
        "10B (1024),1 \u00B5s (1 MHz),Positive (default),done";
    // 08:06:37 UTC moved to an offset of 3600 seconds is the same moment written as
    // 09:06:37+01:00, which row110 expects with its milliseconds. The comma in the port
    // "/tmp/export,2" is what makes that field quoted.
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

// The header alone decides whether a log fits; the byte-order mark may be missing. The old lines
// keep their bare "\n" and only the appended row ends in kCsvLineEnd, so an append neither adds a
// mark nor rewrites what is there.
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
    // The 11 characters replaced are the name with both its commas, so only the capital S differs:
    // column names are compared by case.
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
         "its header ends after column 11 'result' where this tool's goes on with 'station' (37 columns)"},
        {"a renamed column", std::string(kUtf8Bom) + renamed + "\n",
         "its column 15 is 'Signature' where this tool writes 'signature'"},
        {"a column more", CsvHeader() + ",remarks\n",
         "its header goes on after this tool's last column 'profile hash' with 'remarks'"},
        {"another file", "first line of notes\nsecond line\n",
         "its column 1 is 'first line of notes' where this tool writes 'time'"},
        {"a first line that is no CSV", "\"time,port\n", "its first line is no CSV header: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = newStore();
        Write(log, QByteArray::fromStdString(c.contents));
        // Reading is refused as well as writing, unlike the 1.2.0 log further down, which can
        // still be read. The message has to stay on one line although some of these files hold
        // line breaks and an open quote, and it names the first column that differs.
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
    // Three things in one input: CRLF line ends, an empty line between two rows, and a last row
    // without a line end. The empty line gives no row, so the count is the header plus two.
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

// A spreadsheet shows a field that starts as a formula would as text, and
// the log gives it back as it was.
TEST_F(CsvLogTest, FieldsASpreadsheetWouldTakeForFormulasAreWrittenAsText)
{
    Record r = ExampleRecord("=1+2", 2);
    r.serial = "+A0001";
    r.operatorName = "-ben";
    r.lot = "@SUM(A1:A9)";
    r.message = "\tcmd|' /C calc'!A0";
    // This value already looks like a marked one. Writing adds a second ', and reading takes one
    // away again; left as it was, it would come back as "=already marked" and lose a character. A
    // ' before an ordinary character, as in "'quoted" below, cannot be mistaken for a mark and
    // needs none.
    r.backup = "'=already marked";
    const std::string row = CsvRow(r);
    for (const char* field : {",'=1+2,", ",'+A0001,", ",'-ben,", ",'@SUM(A1:A9),", ",'\tcmd|' /C calc'!A0,",
                              ",''=already marked,"}) {
        EXPECT_THAT(row, HasSubstr(field));
    }
    EXPECT_THAT(CsvField("a-b"), "a-b") << "only the first character makes a formula";
    EXPECT_THAT(CsvField("'quoted"), "'quoted") << "a ' before anything else stays as it is";

    const std::string log = newStore();
    std::string error;
    auto store = OpenStore(log, Access::Write, error);
    ASSERT_NE(store, nullptr) << error;
    ASSERT_TRUE(store->append(r, error)) << error;
    EXPECT_TRUE(SameRecords({r}, AllRecords(*store)));
}

// A person edits the log: a last line without its line break, rows that
// are no records, a quote that never ends. Appends start rows of their own,
// and history reads every record it can, naming the lines it cannot.
TEST_F(CsvLogTest, AHandEditedLogLosesNoRecordAndNamesTheLinesItCannotRead)
{
    const std::string log = newStore();
    const std::vector<Record> records = ExampleRecords("line3-a", 0, 6);
    const auto row = [&](std::size_t i) { return CsvRow(records[i]); };
    std::string badOutcome = row(1);
    badOutcome.replace(badOutcome.rfind(",verification failed,"), 21, ",half done,");
    // Line 1 the header, 2 and 3 record 0 (its message has a line break), 4
    // a note, 5 an outcome no record has, 6 record 2, 7 and 8 record 3, 9 a
    // quote that is never closed, 10 record 4, without its line break.
    Write(log, QByteArray::fromStdString(CsvHeader() + "\n" + row(0) + "\nchecked by anna\n" + badOutcome + "\n" +
                                         row(2) + "\n" + row(3) + "\n2026-12-17T09:00:00+01:00,\"/dev/tty\n" +
                                         row(4)));
    std::string error;
    auto store = OpenStore(log, Access::Write, error);
    ASSERT_NE(store, nullptr) << error;
    ASSERT_TRUE(store->append(records[5], error)) << error;
    // Row 4 had no line break, so the append first writes one. Without it row 5 would continue row
    // 4's last field and both records would be lost to history.
    EXPECT_TRUE(Contents(log).endsWith(QByteArray::fromStdString(row(4) + kCsvLineEnd + row(5) + kCsvLineEnd)))
        << "the append starts a row of its own";

    std::vector<Record> found;
    std::vector<std::string> skipped;
    ASSERT_TRUE(store->find(BySince("2000-01-01", error).value(), found, skipped, error)) << error;
    EXPECT_TRUE(SameRecords({records[0], records[2], records[3], records[4], records[5]}, found));
    EXPECT_THAT(skipped, ::testing::ElementsAre(
                             "line 4 of the record log " + log + " cannot be read: 1 fields where a record has 37",
                             "line 5 of the record log " + log + " cannot be read: 'half done' is no outcome",
                             "line 9 of the record log " + log + " cannot be read: a quoted field from line 9 never ends"));
    // Asked plainly, such a log is an error that names the first of them.
    EXPECT_FALSE(store->find(BySerial("line3-a-00000"), found, error));
    EXPECT_THAT(error, HasSubstr("line 4 of the record log"));
}

// A write's record in two steps is two rows, which history reads as one:
// the outcome when it came, "outcome unknown" when it never did.
TEST_F(CsvLogTest, AWriteBegunAndItsOutcomeAreOneRecord)
{
    const std::string log = newStore();
    std::string error;
    auto store = OpenStore(log, Access::Write, error);
    ASSERT_NE(store, nullptr) << error;
    Record finished = ExampleRecord("line3-a", 0);
    Record lost = ExampleRecord("line3-a", 1);
    // Both writes begin with the same details they would end with, but no outcome, result or exit
    // code yet. Only the first is finished, so the log holds three rows for two records.
    for (Record* r : {&finished, &lost}) {
        Record begun = *r;
        begun.outcome = Outcome::Unknown;
        begun.result.clear();
        begun.exitCode = kNoExitCode;
        ASSERT_TRUE(store->begin(begun, error)) << error;
    }
    ASSERT_TRUE(store->finish(finished, error)) << error;
    const std::vector<Record> found = AllRecords(*store);
    ASSERT_EQ(found.size(), 2u);
    // The finished record comes first although its outcome's row was written after the row of the
    // lost one.
    EXPECT_TRUE(SameRecords({finished}, {found[0]}));
    EXPECT_EQ(found[1].outcome, Outcome::Unknown);
    EXPECT_EQ(found[1].serial, lost.serial);
}

// A log of release 1.2.0 is not written into (its header is not this
// tool's), and history still reads it.
TEST_F(CsvLogTest, ALogOf120IsReadButNotWritten)
{
    const std::vector<std::string> header = CsvHeaderFields();
    std::string header120;
    for (std::size_t i = 0; i < kColumnsOf120; ++i) header120 += (i == 0 ? "" : ",") + header[i];
    std::string row = CsvRow(ExampleRecords("line3-a", 0, 1).front());
    // Each pass cuts the row at its last comma and so drops one trailing field, until as many
    // remain as in header120. This holds only while the dropped fields contain no comma of their
    // own, since the search does not know about quotes.
    for (std::size_t i = kColumnsOf120; i < header.size(); ++i) row.erase(row.rfind(','));
    const std::string log = newStore();
    Write(log, QByteArray::fromStdString(std::string(kUtf8Bom) + header120 + "\n" + row + "\n"));
    std::string error;
    // The header is a true beginning of today's, so the refusal adds the hint that history can
    // read the file. Columns it lacks come back empty, as operatorName does below.
    EXPECT_EQ(OpenStore(log, Access::Write, error), nullptr);
    EXPECT_THAT(error, HasSubstr("name a new file (vk47ctl history still reads it)"));
    const std::vector<Record> found = AllRecords(log);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].serial, "line3-a-00000");
    EXPECT_EQ(found[0].backup, "C:\\backups\\line3-a-00000 before.bin");
    EXPECT_EQ(found[0].operatorName, "") << "a field 1.2.0 did not know";
}

class SqliteTest : public SqliteRig {};

// Makes a real database with two records, raises its version through a plain connection, and then
// expects both ways of opening to fail without touching the file. The first store is closed by its
// block before the raw connection writes.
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
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE vk47_schema SET version = 3")));
        // finish() ends the statement before the connection closes, and the block ends before
        // removeDatabase: Qt warns that a connection is still in use while a QSqlDatabase or
        // QSqlQuery for it is alive.
        q.finish();
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raise-version"));
    const QByteArray before = Contents(db);
    for (const Access access : {Access::Write, Access::Read}) {
        EXPECT_EQ(OpenStore(db, access, error), nullptr);
        EXPECT_EQ(error, "the record database " + db +
                             " has schema version 3, newer than this tool's 2: a newer tool made it; nothing is "
                             "written into it by this one");
    }
    EXPECT_EQ(Contents(db), before) << "not a byte changed";
    // A journal left beside the file would mean that a write had been started even though the
    // bytes are the same.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(db + "-journal")));
}

TEST_F(SqliteTest, AFileThatIsNoDatabaseIsRefusedAndLeftAsItWas)
{
    const std::string db = path("notes.db");
    const QByteArray text = "time,port\nthese are notes, not records\n";
    Write(db, text);
    std::string error;
    EXPECT_EQ(OpenStore(db, Access::Write, error), nullptr);
    // SQLite opens a file without reading it, so text is noticed only at the first statement:
    // hence "cannot prepare". The path below fails earlier with "cannot open", because SQLite
    // creates a missing file but not a missing directory.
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
    // The cast to a reference throws if OpenStore chose another kind of store for the .sqlite
    // name, so a wrong choice cannot pass unnoticed.
    const auto name = [](const std::unique_ptr<Store>& s) { return dynamic_cast<SqlStore&>(*s).connectionName(); };
    EXPECT_NE(name(a), name(b));
    EXPECT_NE(name(a), name(alsoA));
    ASSERT_TRUE(a->append(ExampleRecord("a", 0), error)) << error;
    ASSERT_TRUE(b->append(ExampleRecord("b", 0), error)) << error;
    ASSERT_TRUE(alsoA->append(ExampleRecord("a", 1), error)) << error;
    // The name is taken before the reset, as there is no store to ask afterwards.
    const QString closed = name(a);
    a.reset();
    EXPECT_FALSE(QSqlDatabase::contains(closed));
    // Record 0 came through the connection now closed and record 1 through this one. Both must be
    // here: closing one store leaves another on the same file working, and both wrote to the same
    // database.
    EXPECT_TRUE(SameRecords(ExampleRecords("a", 0, 2), AllRecords(*alsoA)));
    EXPECT_TRUE(SameRecords(ExampleRecords("b", 0, 1), AllRecords(*b)));
    b.reset();
    alsoA.reset();
    // Only names with the stores' prefix count, so connections opened by other code do not fail
    // the test.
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
    // Works because POSIX systems let an open file be deleted, leaving the store's handle valid;
    // Windows normally refuses, and the test is left out there. The append before it shows that
    // the store worked until then.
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
        // QTemporaryDir makes a directory for its owner alone. The writer may run as another user,
        // who must be able to enter it and create the store there, and a journal beside it.
        const QFile::Permissions all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                       QFile::ExeOther;
        ASSERT_TRUE(QFile::setPermissions(dir.path(), all));
        QTemporaryDir programs;  // the writer's copy, when it runs as nobody
        ASSERT_TRUE(programs.isValid());
        ASSERT_TRUE(QFile::setPermissions(programs.path(), all));
        const std::string store = dir.filePath(QString::fromLatin1(name)).toStdString();
        Writer writer(store, "line3-a", 1, programs.path());
        // Each go() allows the writer one append and each line() waits for its answer. The
        // permissions therefore change between two appends, while the writer keeps the store open.
        ASSERT_EQ(writer.line(), "open") << writer.errors();
        writer.go();
        ASSERT_EQ(writer.line(), "stored 1") << writer.errors();

        const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(store), readOnly));
        // The directory loses its write permission too, which stops SQLite from creating a
        // journal. It keeps the execute permission, without which nobody could reach the store by
        // its path.
        ASSERT_TRUE(QFile::setPermissions(dir.path(), readOnly | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        writer.go();
        const std::string failed = writer.line();
        EXPECT_THAT(failed, StartsWith("failed: "));
        EXPECT_THAT(failed, HasSubstr(store));
        // A failed append is an answer the writer reports, not a crash: it still ends with exit
        // code 0.
        EXPECT_EQ(writer.finish(), 0) << writer.errors();
        // Write permission on the directory is needed again so that QTemporaryDir can remove its
        // contents. The store itself stays read-only, and opening it for reading must work all the
        // same.
        ASSERT_TRUE(QFile::setPermissions(dir.path(), all));

        std::string error;
        auto read = OpenStore(store, Access::Read, error);
        ASSERT_NE(read, nullptr) << error;
        EXPECT_TRUE(SameRecords(ExampleRecords("line3-a", 0, 1), AllRecords(*read)));
    }
}
#endif

}  // namespace
