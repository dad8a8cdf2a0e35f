// The one setting that names a store: which kind each text is, what a
// PostgreSQL URL holds, and every text that is refused with one clear line
// and without a file or a connection made.

#include <string>

#include <QDir>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/Store.h"
#include "records/StoreSetting.h"

using namespace vk47::records;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

TEST(StoreSettingTest, TheTextNamesTheKind)
{
    const struct {
        const char* text;
        StoreKind kind;
    } cases[] = {
        {"line3.csv", StoreKind::Csv},
        {"/var/log/vk47/line3", StoreKind::Csv},
        {"records.txt", StoreKind::Csv},
        {"C:\\logs\\line3.csv", StoreKind::Csv},
        {"C:/logs/records.sqlite", StoreKind::Sqlite},
        {"records.sqlite", StoreKind::Sqlite},
        {"/srv/line3.db", StoreKind::Sqlite},
        {"LINE3.DB", StoreKind::Sqlite},
        {"records.sqlite3", StoreKind::Csv},
        {"postgresql://vk47@db.line3:5433/records", StoreKind::Postgresql},
        {"postgres://db/records", StoreKind::Postgresql},
        {"PostgreSQL://db/records", StoreKind::Postgresql},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto s = ParseStoreSetting(c.text, error);
        ASSERT_TRUE(s.has_value()) << c.text << ": " << error;
        EXPECT_EQ(s->kind, c.kind) << c.text;
        EXPECT_EQ(s->text, c.text);
        if (c.kind != StoreKind::Postgresql) {
            EXPECT_EQ(s->path, c.text);
        }
    }
}

TEST(StoreSettingTest, APostgresqlUrlNamesUserHostPortDatabaseAndOptions)
{
    const struct {
        const char* text;
        PostgresTarget target;
    } cases[] = {
        {"postgresql://vk47@db.line3:5433/records", {"vk47", "db.line3", 5433, "records", ""}},
        {"postgresql://db.line3/records", {"", "db.line3", -1, "records", ""}},
        {"postgresql:///records", {"", "", -1, "records", ""}},
        {"postgresql://station%40line3@[::1]:6000/rec%20ords", {"station@line3", "::1", 6000, "rec ords", ""}},
        {"postgresql://vk47@localhost:5432/records?host=/tmp/pg%20sock&port=6001",
         {"vk47", "/tmp/pg sock", 6001, "records", ""}},
        {"postgresql://vk47@/records?host=%2Frun%2Fpostgresql", {"vk47", "/run/postgresql", -1, "records", ""}},
        {"postgresql://h/records?sslmode=require&connect_timeout=3&application_name=line3",
         {"", "h", -1, "records", "sslmode='require';connect_timeout='3';application_name='line3'"}},
        {"postgresql://h/records?passfile=/etc/vk47/pgpass", {"", "h", -1, "records", "passfile='/etc/vk47/pgpass'"}},
        // What a line's stations pass on to libpq: certificates, server
        // options (with spaces), which server of several, keepalives.
        {"postgresql://h/records?sslmode=verify-full&sslrootcert=/etc/vk47/root.crt&sslcert=/etc/vk47/st.crt&"
         "sslkey=/etc/vk47/st.key",
         {"", "h", -1, "records",
          "sslmode='verify-full';sslrootcert='/etc/vk47/root.crt';sslcert='/etc/vk47/st.crt';sslkey='/etc/vk47/st.key'"}},
        {"postgresql://h/records?options=-c%20statement_timeout%3D5000&target_session_attrs=read-write&"
         "keepalives=1&keepalives_idle=30&keepalives_interval=5&keepalives_count=3&application_name=O'Brien%5C",
         {"", "h", -1, "records",
          "options='-c statement_timeout=5000';target_session_attrs='read-write';keepalives='1';keepalives_idle='30';"
          "keepalives_interval='5';keepalives_count='3';application_name='O\\'Brien\\\\'"}},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto s = ParseStoreSetting(c.text, error);
        ASSERT_TRUE(s.has_value()) << c.text << ": " << error;
        const PostgresTarget& t = s->postgres;
        EXPECT_EQ(t.user, c.target.user) << c.text;
        EXPECT_EQ(t.host, c.target.host) << c.text;
        EXPECT_EQ(t.port, c.target.port) << c.text;
        EXPECT_EQ(t.database, c.target.database) << c.text;
        EXPECT_EQ(t.options, c.target.options) << c.text;
    }
}

TEST(StoreSettingTest, ABadSettingIsOneClearLineAndCreatesNothing)
{
    const struct {
        const char* text;
        const char* says;
        const char* never;  // what the message must not repeat
    } cases[] = {
        {"", "no record store named", nullptr},
        {"mysql://db/records", "unknown record store 'mysql://db/records'", nullptr},
        {"sqlite:///tmp/records.db", "unknown record store", nullptr},
        {"postgresql:/db/records", "malformed PostgreSQL URL", nullptr},
        {"postgresql://db.line3", "it names no database", nullptr},
        {"postgresql://db.line3/", "it names no database", nullptr},
        {"postgresql://db.line3/a/b", "holds a slash", nullptr},
        {"postgresql://db.line3:54x2/records", "the port '54x2' is not a number from 1 to 65535", nullptr},
        {"postgresql://db.line3:70000/records", "the port '70000'", nullptr},
        {"postgresql://db.line3:/records", "an empty port", nullptr},
        {"postgresql://@db.line3/records", "an empty user name", nullptr},
        {"postgresql://[::1/records", "without its ']'", nullptr},
        {"postgresql://db/records?user", "the parameter 'user' has no value", nullptr},
        {"postgresql://db/records?dbname=other", "unknown parameter 'dbname'", nullptr},
        {"postgresql://db/records?sslmode=a%3Bb", "the value of sslmode is empty or holds a ;", nullptr},
        {"postgresql://db/records?application_name=", "the value of application_name", nullptr},
        {"postgresql://db/records?sslkey=/k&sslpassword=Key%20Secret", "carries a secret (sslpassword)", "Secret"},
        {"postgresql://db/a/b?sslpassword=KeySecret", "?sslpassword=***", "KeySecret"},
        {"postgresql://vk47:s3cret@db.line3:5432/records", "carries a password: give it in PGPASSWORD or ~/.pgpass",
         "s3cret"},
        {"postgresql://vk47@db.line3/records?password=s3cret", "carries a password", "s3cret"},
        // Malformed for another reason: the password is still not repeated.
        {"postgresql://op:s3cret@db.line3:54300", "the PostgreSQL URL 'postgresql://op:***@db.line3:54300' carries",
         "s3cret"},
        {"postgresql://op:s3cret@db.line3:99999/records", "carries a password", "s3cret"},
        {"postgresql://db.line3/a/b?password=s3cret&sslmode=require", "?password=***&sslmode=require", "s3cret"},
        {"postgresql://op:s3/cret@db.line3/records", "'postgresql://op:***@db.line3/records' carries a password",
         "cret"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseStoreSetting(c.text, error).has_value()) << c.text;
        EXPECT_THAT(error, HasSubstr(c.says)) << c.text;
        std::string opening;
        EXPECT_EQ(OpenStore(c.text, Access::Write, opening), nullptr) << c.text;
        EXPECT_EQ(opening, error) << "opening says what reading the setting says";
        EXPECT_THAT(opening, Not(HasSubstr("\n")));
        if (c.never != nullptr) {
            EXPECT_THAT(opening, Not(HasSubstr(c.never))) << "the password is not repeated";
        }
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << "a refused setting leaves no file behind";
    QDir::setCurrent(before);
}

TEST(StoreSettingTest, TheOptionWinsOverTheEnvironment)
{
    const QByteArray saved = qgetenv(kStoreVariable);
    qputenv(kStoreVariable, "from-env.sqlite");
    EXPECT_EQ(ChosenStore("option.csv"), "option.csv");
    EXPECT_EQ(ChosenStore(""), "from-env.sqlite");
    qunsetenv(kStoreVariable);
    EXPECT_EQ(ChosenStore(""), "");
    if (!saved.isNull()) qputenv(kStoreVariable, saved);
}

}  // namespace
