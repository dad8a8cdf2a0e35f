// The PostgreSQL store against a real server: a throw-away cluster that
// CTest's fixture starts (tests/support/pg-cluster), or that this program
// starts when run by hand. The contract that every store keeps, then what is
// its own: the password from where libpq looks for it, a role that may not
// insert, a database of a newer schema, and the server going away.

#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordsSupport.h"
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
    ASSERT_TRUE(PgExec(*server, "GRANT SELECT ON vk47_records, vk47_schema TO " + role, error, database)) << error;
    const std::string url = PgUrl(*server, database, role);
    EXPECT_EQ(OpenStore(url, Access::Write, error), nullptr);
    EXPECT_EQ(error, "the record database " + url + " does not let the role " + role + " insert into vk47_records");
    auto reader = OpenStore(url, Access::Read, error);
    EXPECT_NE(reader, nullptr) << "reading needs no more than SELECT: " << error;
}

TEST_F(PostgresTest, ADatabaseOfANewerSchemaIsRefusedAndLeftAsItWas)
{
    std::string error;
    const std::string database = newDatabase();
    const std::string url = PgUrl(*server, database);
    {
        auto store = OpenStore(url, Access::Write, error);
        ASSERT_NE(store, nullptr) << error;
        ASSERT_TRUE(store->append(ExampleRecords("line3-a", 0, 3), error)) << error;
    }
    ASSERT_TRUE(PgExec(*server, "UPDATE vk47_schema SET version = 5", error, database)) << error;
    for (const Access access : {Access::Write, Access::Read}) {
        EXPECT_EQ(OpenStore(url, access, error), nullptr);
        EXPECT_EQ(error, "the record database " + url +
                             " has schema version 5, newer than this tool's 1: a newer tool made it; nothing is "
                             "written into it by this one");
    }
    EXPECT_EQ(count(database), "3");
    EXPECT_EQ(PgValue(*server, "SELECT string_agg(version::text, ',') FROM vk47_schema", database), "5");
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
