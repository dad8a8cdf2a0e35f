// The PostgreSQL store against a real server: a throw-away cluster that
// CTest's fixture starts (tests/support/pg-cluster), or that this program
// starts when run by hand. The contract that every store keeps, then what is
// its own: the password from where libpq looks for it, a role that may not
// insert, a database of a newer schema, and the server going away.

#include <csignal>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordsSupport.h"
#include "SimProcess.h"
#include "StoreContract.h"
#include "records/SqlStore.h"

using namespace vk47;
using namespace vk47::records;
using namespace vk47::test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

class PgRig : public PgFixture {
protected:
    std::string newDatabase()
    {
        std::string error;
        const std::string name = NewDatabase(*server, error);
        EXPECT_FALSE(name.empty()) << error;
        return name;
    }
    std::string newStore() { return PgUrl(*server, newDatabase()); }
    // A new database this tool made, holding three records.
    std::string databaseOfThreeRecords()
    {
        const std::string database = newDatabase();
        std::string error;
        auto store = OpenStore(PgUrl(*server, database), Access::Write, error);
        EXPECT_NE(store, nullptr) << error;
        if (store) {
            EXPECT_TRUE(store->append(ExampleRecords("line3-a", 0, 3), error)) << error;
        }
        return database;
    }
    bool madeSomething(const std::string& setting) const
    {
        const std::size_t start = setting.find('/', setting.find("://") + 3) + 1;
        const std::string database = setting.substr(start, setting.find('?') - start);
        return PgValue(*server,
                       "SELECT to_regclass('vk47_schema') IS NOT NULL OR to_regclass('vk47_records') IS NOT NULL",
                       database) != "false";
    }
    void afterWriters(const std::string&) const {}
    // Records in a database, counted by the superuser.
    std::string count(const std::string& database) const
    {
        return PgValue(*server, "SELECT count(*) FROM vk47_records", database).value_or("none");
    }
};

}  // namespace

namespace vk47::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Postgresql, StoreContract, PgRig);
INSTANTIATE_TYPED_TEST_SUITE_P(Postgresql, ReservationContract, PgRig);
}  // namespace vk47::test

namespace {

class PostgresTest : public PgRig {};

// Restores an environment variable when the test ends.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name), value_(qgetenv(name)), was_(qEnvironmentVariableIsSet(name))
    {
    }
    ~SavedVariable()
    {
        if (was_) {
            qputenv(name_, value_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    const char* name_;
    QByteArray value_;
    bool was_;
};

TEST_F(PostgresTest, ThePasswordComesFromPgpasswordOrThePasswordFile)
{
    // A station's role that logs in over TCP with a password.
    std::string error;
    const std::string role = "station_" + newDatabase().substr(10);
    ASSERT_TRUE(PgExec(*server, "CREATE ROLE " + role + " LOGIN PASSWORD 'line3-secret'", error)) << error;
    const std::string database = NewDatabase(*server, error, role);
    ASSERT_FALSE(database.empty()) << error;
    const std::string url = "postgresql://" + role + "@127.0.0.1:" + std::to_string(server->port) + "/" + database;

    SavedVariable password("PGPASSWORD");
    SavedVariable passfile("PGPASSFILE");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qunsetenv("PGPASSWORD");
    qputenv("PGPASSFILE", (dir.path() + QStringLiteral("/none")).toLocal8Bit());
    EXPECT_EQ(OpenStore(url, Access::Write, error), nullptr);
    EXPECT_THAT(error, StartsWith("cannot open the record database " + url + ": "));
    EXPECT_THAT(error, HasSubstr("password"));
    EXPECT_THAT(error, HasSubstr("PGPASSWORD or the password file ~/.pgpass"));
    EXPECT_THAT(error, Not(HasSubstr("\n")));

    qputenv("PGPASSWORD", "line3-secret");
    {
        auto store = OpenStore(url, Access::Write, error);
        ASSERT_NE(store, nullptr) << error;
        ASSERT_TRUE(store->append(ExampleRecord("line3-a", 0), error)) << error;
    }
    qunsetenv("PGPASSWORD");
    const QString pgpass = dir.path() + QStringLiteral("/pgpass");
    {
        QFile f(pgpass);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString("127.0.0.1:" + std::to_string(server->port) + ":" + database + ":" + role +
                                          ":line3-secret\n"));
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    qputenv("PGPASSFILE", pgpass.toLocal8Bit());
    auto store = OpenStore(url, Access::Read, error);
    ASSERT_NE(store, nullptr) << error;
    EXPECT_TRUE(SameRecords(ExampleRecords("line3-a", 0, 1), AllRecords(*store)));
}

TEST_F(PostgresTest, ARoleThatMayNotInsertIsRefusedAtOpening)
{
    std::string error;
    const std::string database = newDatabase();
    {
        auto store = OpenStore(PgUrl(*server, database), Access::Write, error);
        ASSERT_NE(store, nullptr) << error;
    }
    const std::string role = "reader_" + database.substr(10);
    ASSERT_TRUE(PgExec(*server, "CREATE ROLE " + role + " LOGIN", error)) << error;
    ASSERT_TRUE(PgExec(*server, "GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role, error, database)) << error;
    const std::string url = PgUrl(*server, database, role);
    EXPECT_EQ(OpenStore(url, Access::Write, error), nullptr);
    EXPECT_EQ(error, "the record database " + url + " does not let the role " + role +
                         " insert into vk47_records (the grants a station needs are in the user guide)");
    auto reader = OpenStore(url, Access::Read, error);
    EXPECT_NE(reader, nullptr) << "reading needs no more than SELECT: " << error;
}

// The SQL of the user guide, statement by statement: the superuser's (a
// database, its owner, a station's role), then the owner's (the schema, the
// station's rights).
std::vector<std::vector<std::string>> GuideSql(const std::string& name)
{
    QFile f(QStringLiteral(VK47_SOURCE_DIR "/docs/records.md"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    std::vector<std::vector<std::string>> blocks;
    const QRegularExpression block(QStringLiteral("```sql\\n(.*?)```"), QRegularExpression::DotMatchesEverythingOption);
    for (auto it = block.globalMatch(text); it.hasNext();) {
        std::vector<std::string> statements;
        for (QString statement : it.next().captured(1).split(QStringLiteral(";\n"), Qt::SkipEmptyParts)) {
            statement.replace(QStringLiteral("line3"), QString::fromStdString(name));
            statements.push_back(statement.trimmed().toStdString());
        }
        blocks.push_back(statements);
    }
    return blocks;
}

// What a station needs is what the guide grants: a role with exactly those
// rights writes records, reserves and takes serial numbers and reads them
// back; without the sequence's USAGE nothing is written into an encoder.
TEST_F(PostgresTest, TheGrantsOfTheUserGuideAreWhatAStationNeeds)
{
    const std::string name = "line" + newDatabase().substr(10);
    const std::vector<std::vector<std::string>> sql = GuideSql(name);
    ASSERT_EQ(sql.size(), 2u) << "the superuser's statements, then the owner's";
    // The guide's schema is the tool's.
    std::vector<std::string> schema;
    for (const std::string& statement : sql[1]) {
        if (statement.rfind("GRANT ", 0) != 0) schema.push_back(statement);
    }
    std::vector<std::string> tools;
    for (const QString& statement : SchemaStatements(StoreKind::Postgresql)) tools.push_back(statement.toStdString());
    EXPECT_EQ(schema, tools) << "docs/records.md shows the schema that this tool makes";

    std::string error;
    for (const std::string& statement : sql[0]) ASSERT_TRUE(PgExec(*server, statement, error)) << statement << error;
    for (const std::string& statement : sql[1]) {
        ASSERT_TRUE(PgExec(*server, statement, error, name, name + "_owner")) << statement << error;
    }
    const std::string url = PgUrl(*server, name, name + "_station");
    {
        auto store = OpenStore(url, Access::Write, error);
        ASSERT_NE(store, nullptr) << error;
        EXPECT_EQ(store->schemaVersion(), 2);
        Record r = ExampleRecord("line3-a", 10);
        ASSERT_TRUE(store->begin(r, error)) << error;
        r.outcome = Outcome::Done;
        ASSERT_TRUE(store->finish(r, error)) << error;
        ASSERT_TRUE(store->append(ExampleRecord("line3-a", 11), error)) << error;
        EXPECT_EQ(store->reserveSerial("S00001", r.signature, "line3-a").state, SerialClaim::State::Reserved);
        ASSERT_TRUE(store->releaseSerial("S00001", r.signature, error)) << error;
        const SerialClaim next = store->takeNextSerial("S", r.signature, "line3-a");
        EXPECT_EQ(next.state, SerialClaim::State::Reserved) << next.error;
        EXPECT_EQ(next.serial, "S00001");
        EXPECT_EQ(AllRecords(*store).size(), 2u);
    }
    // Without the sequence's USAGE the store refuses at opening, and the
    // production loop writes nothing.
    ASSERT_TRUE(PgExec(*server, "REVOKE USAGE ON SEQUENCE vk47_records_id_seq FROM " + name + "_station", error, name,
                       name + "_owner"))
        << error;
    EXPECT_EQ(OpenStore(url, Access::Write, error), nullptr);
    EXPECT_THAT(error, HasSubstr("does not let the role " + name +
                                 "_station use the sequence public.vk47_records_id_seq that numbers the records"));
    Sim sim;
    ASSERT_TRUE(sim.start({}));
    const Bytes before = sim.memory();
    QProcess ctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VK47_PORTS"), QString::fromStdString(sim.port));
    ctl.setProcessEnvironment(env);
    ctl.start(QStringLiteral(VK47CTL_PATH),
              {QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("512"), QStringLiteral("--log"),
               QString::fromStdString(url)});
    ASSERT_TRUE(ctl.waitForFinished(kDeadlineMs));
    EXPECT_EQ(ctl.exitCode(), 7);
    EXPECT_THAT(ctl.readAllStandardError().toStdString(), HasSubstr("USAGE"));
    EXPECT_EQ(sim.memory(), before) << "nothing written";
}

// A database of release 1.2.0 (tests/records/v1, its pg_dump): read as it
// is; a station's role may not migrate it (and says who may); its owner
// brings it to version 2 in place, every old record as it was, the same
// tables as a database made new.
TEST_F(PostgresTest, AVersion1DatabaseOfRelease120IsMigratedInPlaceByItsOwner)
{
    std::string error;
    const std::string database = newDatabase();
    QFile dump(QStringLiteral(VK47_SOURCE_DIR "/tests/records/v1/v1-postgresql.sql"));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    ASSERT_TRUE(PgExec(*server, dump.readAll().toStdString(), error, database)) << error;
    const std::string url = PgUrl(*server, database);
    std::vector<Record> before;
    {
        auto reader = OpenStore(url, Access::Read, error);
        ASSERT_NE(reader, nullptr) << error;
        EXPECT_EQ(reader->schemaVersion(), 1);
        before = AllRecords(*reader);
    }
    ASSERT_EQ(before.size(), 8u);
    EXPECT_EQ(before[2].product, "VK48");
    EXPECT_EQ(before[5].newTag->serial, "\u00C4-0005");
    EXPECT_EQ(before[4].time.offsetFromUtc(), -5 * 3600);

    // A station's role, with the rights of version 1's stations.
    const std::string role = "station_" + database.substr(10);
    ASSERT_TRUE(PgExec(*server, "CREATE ROLE " + role + " LOGIN", error)) << error;
    ASSERT_TRUE(PgExec(*server,
                       "GRANT SELECT, INSERT ON vk47_records TO " + role + "; GRANT SELECT ON vk47_schema TO " + role +
                           "; GRANT USAGE ON SEQUENCE vk47_records_id_seq TO " + role,
                       error, database))
        << error;
    EXPECT_EQ(OpenStore(PgUrl(*server, database, role), Access::Write, error), nullptr);
    EXPECT_THAT(error, HasSubstr("has schema version 1, and this tool could not bring it to version 2 in place"));
    EXPECT_THAT(error, HasSubstr("the database's owner does it once"));
    EXPECT_EQ(PgValue(*server, "SELECT version FROM vk47_schema", database), "1") << "untouched";

    // Its owner: vk47ctl store, as the guide says.
    QProcess ctl;
    ctl.start(QStringLiteral(VK47CTL_PATH), {QStringLiteral("store"), QStringLiteral("--log"), QString::fromStdString(url)});
    ASSERT_TRUE(ctl.waitForFinished(kDeadlineMs));
    EXPECT_EQ(ctl.exitCode(), 0) << ctl.readAllStandardError().toStdString();
    EXPECT_THAT(ctl.readAllStandardOutput().toStdString(), HasSubstr("takes records (schema version 2"));
    EXPECT_EQ(PgValue(*server, "SELECT version FROM vk47_schema", database), "2");
    EXPECT_TRUE(SameRecords(before, AllRecords(url)));

    const auto tables = [&](const std::string& db) {
        return PgValue(*server,
                       "SELECT string_agg(table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable, "
                       "', ' ORDER BY table_name, ordinal_position) FROM information_schema.columns WHERE "
                       "table_schema = 'public'",
                       db)
                   .value_or("none") +
               "; " +
               PgValue(*server, "SELECT string_agg(indexname, ', ' ORDER BY indexname) FROM pg_indexes WHERE "
                                "schemaname = 'public'",
                       db)
                   .value_or("none");
    };
    const std::string fresh = newDatabase();
    ASSERT_NE(OpenStore(PgUrl(*server, fresh), Access::Write, error), nullptr) << error;
    EXPECT_EQ(tables(database), tables(fresh));
}

// libpq's parameters that a line uses are passed on as given: the
// application's name the server shows, options that make its sessions
// read-only (which the store then says), values with spaces.
TEST_F(PostgresTest, LibpqsParametersArePassedOn)
{
    std::string error;
    const std::string database = newDatabase();
    const std::string url = PgUrl(*server, database);
    ASSERT_NE(OpenStore(url, Access::Write, error), nullptr) << error;
    {
        auto store = OpenStore(url + "&application_name=line3%20station%20a&keepalives_idle=30&target_session_attrs=any",
                               Access::Read, error);
        ASSERT_NE(store, nullptr) << error;
        EXPECT_EQ(PgValue(*server, "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'line3 station a'",
                          database),
                  "1");
    }
    EXPECT_EQ(OpenStore(url + "&options=-c%20default_transaction_read_only%3Don", Access::Write, error), nullptr);
    EXPECT_THAT(error, HasSubstr("takes no writes (a read-only server)"));
}

TEST_F(PostgresTest, ADatabaseOfANewerSchemaIsRefusedAndLeftAsItWas)
{
    std::string error;
    const std::string database = databaseOfThreeRecords();
    const std::string url = PgUrl(*server, database);
    ASSERT_TRUE(PgExec(*server, "UPDATE vk47_schema SET version = 5", error, database)) << error;
    for (const Access access : {Access::Write, Access::Read}) {
        EXPECT_EQ(OpenStore(url, access, error), nullptr);
        EXPECT_EQ(error, "the record database " + url +
                             " has schema version 5, newer than this tool's 2: a newer tool made it; nothing is "
                             "written into it by this one");
    }
    EXPECT_EQ(count(database), "3");
    EXPECT_EQ(PgValue(*server, "SELECT string_agg(version::text, ',') FROM vk47_schema", database), "5");
}

// A table of the schema that is not as this tool makes it (a column renamed
// by hand) is refused at opening, for writing and for reading, naming that
// table and its column; nothing is written into the database.
TEST_F(PostgresTest, ATableOfOtherColumnsIsRefusedAndNamed)
{
    struct Case {
        const char* table;
        const char* column;
    };
    for (const Case c : {Case{"vk47_records", "serial"}, Case{"vk47_records", "lot"}, Case{"vk47_outcomes", "message"},
                         Case{"vk47_serials", "station"}, Case{"vk47_serial_releases", "released_ms"}}) {
        const std::string what = std::string(c.table) + "." + c.column;
        SCOPED_TRACE(what);
        std::string error;
        const std::string database = databaseOfThreeRecords();
        const std::string url = PgUrl(*server, database);
        ASSERT_TRUE(PgExec(*server, "ALTER TABLE " + std::string(c.table) + " RENAME COLUMN " + c.column + " TO renamed",
                           error, database))
            << error;
        for (const Access access : {Access::Write, Access::Read}) {
            EXPECT_EQ(OpenStore(url, access, error), nullptr);
            EXPECT_THAT(error, StartsWith("the table " + std::string(c.table) + " of the record database " + url +
                                          " is not this tool's: "));
            EXPECT_THAT(error, HasSubstr(std::string("\"") + c.column + "\""));
            EXPECT_THAT(error, Not(HasSubstr("\n")));
        }
        EXPECT_EQ(count(database), "3");
    }
}

TEST_F(PostgresTest, AServerThatDoesNotAnswerIsAClearError)
{
    // A port on which nothing listens: refused at once.
    const std::string url = "postgresql://vk47@127.0.0.1:1/records";
    std::string error;
    EXPECT_EQ(OpenStore(url, Access::Write, error), nullptr);
    EXPECT_THAT(error, StartsWith("cannot open the record database " + url + ": "));
    EXPECT_THAT(error, Not(HasSubstr("\n")));
    const std::string missing = PgUrl(*server, "no_such_database");
    EXPECT_EQ(OpenStore(missing, Access::Write, error), nullptr);
    EXPECT_THAT(error, HasSubstr("\"no_such_database\" does not exist"));
}

// The server stops while a store is open: the next append fails and says
// which store; nothing half is left. A cluster of its own, so that the
// other tests keep theirs.
TEST(PostgresGoingAwayTest, TheServerStoppingFailsTheNextAppend)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PgCluster cluster(dir.path().toStdString());
    std::string error;
    if (!cluster.start(error)) {
        if (!cluster.absent().empty()) GTEST_SKIP() << cluster.absent();
        FAIL() << error;
    }
    const std::string database = NewDatabase(cluster.server(), error);
    ASSERT_FALSE(database.empty()) << error;
    const std::string url = PgUrl(cluster.server(), database);
    auto store = OpenStore(url, Access::Write, error);
    ASSERT_NE(store, nullptr) << error;
    ASSERT_TRUE(store->append(ExampleRecord("line3-a", 0), error)) << error;

    cluster.halt();
    EXPECT_FALSE(store->append(ExampleRecord("line3-a", 1), error));
    EXPECT_THAT(error, StartsWith("cannot store a record in the record database " + url + ": "));
    EXPECT_THAT(error, Not(HasSubstr("\n")));
    std::vector<Record> found;
    EXPECT_FALSE(store->find(BySerial("line3-a-00000"), found, error));

    // Started again: the record before is there, the one after is not.
    ASSERT_TRUE(cluster.start(error)) << error;
    auto again = OpenStore(PgUrl(cluster.server(), database), Access::Read, error);
    ASSERT_NE(again, nullptr) << error;
    EXPECT_TRUE(SameRecords(ExampleRecords("line3-a", 0, 1), AllRecords(*again)));
}

}  // namespace
