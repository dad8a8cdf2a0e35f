/*
 * Computes example records and gives tests the means to compare them, read them back, run a
 * separate writer process and reach a PostgreSQL server. A record depends on nothing but its
 * station name and index, so the same arguments give the same record again. A Writer is driven
 * through its pipes: it starts in the constructor, lines are read, go is sent, and finish collects
 * the exit code. TestServer settles on one server for the whole process, from a fixture's
 * description or a cluster started by script, and the SQL helpers open a new connection to it for
 * each call.
 */
#include "RecordsSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>

#ifndef _WIN32
#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include "device/ConfigBlock.h"

namespace vk47::records {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Record; elsewhere a failed expectation would no longer print the record's line.
void PrintTo(const Record& r, std::ostream* os)
{
    *os << RecordLine(r);
}
}  // namespace vk47::records

namespace vk47::test {

using records::Record;

namespace {

// Numbers the connection names: Qt keeps connections in one registry for the process, and adding a
// name already in it would replace the earlier connection.
std::atomic<unsigned> g_adminConnections{0};

// 32-bit FNV-1a, relying on unsigned arithmetic wrapping round. The cast to unsigned char gives a
// non-ASCII byte the same hash whether plain char is signed or not.
unsigned StationHash(const std::string& station)
{
    unsigned h = 2166136261U;
    for (const char c : station) h = (h ^ static_cast<unsigned char>(c)) * 16777619U;
    return h;
}

}  // namespace

// The fields follow i by different divisors (2, 3, 4, 5, 7, 11), so that present and missing
// fields meet in many combinations. i must not be negative, since its remainders are cast to enum
// values. Tests compare literal text for some indexes, so a changed rule here changes what they
// expect.
Record ExampleRecord(const std::string& station, int i)
{
    const auto n = static_cast<std::size_t>(i);
    Record r;
    const int offset = i % 2 == 0 ? 3600 : -(5 * 3600 + 1800);
    // One minute per index plus a varying millisecond part, so times rise strictly with i: 20
    // gives 08:20:00.740 UTC, written 09:20:00.740+01:00. Odd indexes take -05:30, so index 1
    // reads 02:31:00.037 and the local texts do not sort as the instants do.
    r.time = QDateTime(QDate(2026, 12, 17), QTime(8, 0), QTimeZone::utc())
                 .addMSecs(60000LL * i + (37LL * i) % 1000)
                 .toOffsetFromUtc(offset);
    r.station = station;
    r.tool = i % 2 == 0 ? "vk47ctl" : "vk47-config";
    r.toolVersion = "1.1.0";
    r.port = i % 2 == 0 ? "/dev/ttyUSB0" : "COM7";
    r.product = "VK47";
    char serial[32];
    // The station is cut to 20 bytes, which leaves room for the dash, the largest int and the
    // terminator in 32. Stations alike in their first 20 bytes therefore share serials; the
    // signature below hashes the whole name.
    std::snprintf(serial, sizeof serial, "%.20s-%05d", station.c_str(), i);
    r.serial = serial;
    char signature[24];
    std::snprintf(signature, sizeof signature, "%08X%08X", StationHash(station), static_cast<unsigned>(i));
    r.signature = signature;
    r.oldSettings = {kResolutionItems[n % kResolutionItems.size()],
                     kEdgeSeparationItems[n % kEdgeSeparationItems.size()], kDirectionItems[n % 2]};
    // The direction is taken one step on from the old one in a list of two, so old and new
    // settings differ in every record, whatever the lengths of the other lists.
    r.newSettings = {kResolutionItems[(n + 3) % kResolutionItems.size()],
                     kEdgeSeparationItems[(n + 2) % kEdgeSeparationItems.size()], kDirectionItems[(n + 1) % 2]};
    r.operation = static_cast<records::Operation>(i % 3);
    // Every outcome; one in eleven a write begun whose outcome never came.
    r.outcome = i % 11 == 10 ? records::Outcome::Unknown : static_cast<records::Outcome>(i % 5);
    r.result = r.outcome == records::Outcome::Unknown ? "" : records::OutcomeWord(r.outcome);
    // Follows the outcome and not the index alone: index 10 has no exit code although i % 5 is 0,
    // and index 1 gets 3 + 1 = 4.
    r.exitCode = r.outcome == records::Outcome::Done      ? 0
                 : r.outcome == records::Outcome::Unknown ? records::kNoExitCode
                                                          : 3 + i % 5;
    // Quotes and a line break, which the line and JSON forms must escape. This does not look at
    // the outcome, so a done record such as index 0 carries the message too.
    if (i % 3 == 0) {
        r.message = "prog on " + r.port + ": page 5, \"refused\"\nthen: memory may be partly written";
    } else if (r.outcome != records::Outcome::Done && r.outcome != records::Outcome::Unknown) {
        r.message = "EEPROM verification error";
    }
    if (i % 4 == 0) {
        r.oldTag = records::Tag{"VK47", "1.0", "OLD-" + r.serial, "2026-01-05"};
        r.newTag = records::Tag{"VK47", "1.1", r.serial, "2026-12-17"};
    }
    if (i % 5 == 0) r.backup = "C:\\backups\\" + r.serial + " before.bin";
    // Schema version 2's fields, each also missing in some records: who,
    // which lot (one a spreadsheet would take for a formula), which build,
    // which adapter, the CRC and the bytes, the profile.
    if (i % 4 != 3) r.operatorName = i % 2 == 0 ? "anna" : "-ben";
    // The second lot also holds quotes and a comma, which a comma-separated form has to quote.
    // Index 1 gets it, index 4 the plain one, index 2 none.
    if (i % 3 == 1) r.lot = i % 2 == 0 ? "WO-4711" : "=HYPERLINK(\"http://x\",\"lot\")";
    r.toolCommit = "96fc4b08b66d";
    if (i % 2 == 0) r.portIdentity = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0";
    // Three states: held when i % 3 is 0, failed when it is 1, and unset when it is 2, which JSON
    // shows as null, as for index 20.
    if (i % 3 != 2) r.crcHeld = i % 3 == 0;
    // A refused record keeps both memories empty. Otherwise they differ in byte 0 alone: index 20
    // has 20 before and 21 after. Sums past 255 wrap in the cast, so byte 34 of that record is 238
    // + 20 = 258, stored as 2.
    if (r.outcome != records::Outcome::Refused) {
        for (std::size_t b = 0; b < 128; ++b) {
            r.memoryBefore.push_back(static_cast<std::uint8_t>(b * 7 + n));
            r.memoryAfter.push_back(static_cast<std::uint8_t>(b * 7 + n + (b == 0 ? 1 : 0)));
        }
    }
    if (i % 7 == 0) {
        r.profileName = "line3 1024 positive";
        r.profileHash = "sha256:5f2b1c0a";
    }
    return r;
}

std::vector<Record> ExampleRecords(const std::string& station, int from, int count)
{
    std::vector<Record> out;
    for (int i = from; i < from + count; ++i) out.push_back(ExampleRecord(station, i));
    return out;
}

::testing::AssertionResult SameRecords(const std::vector<Record>& expected, const std::vector<Record>& actual)
{
    // The common part is compared before the sizes, so a record missing in the middle is reported
    // where the lists part: 0, 1, 2 against 0, 2 says that record 1 differs. Order counts.
    const std::size_t n = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!records::SameRecord(expected[i], actual[i])) {
            return ::testing::AssertionFailure() << "record " << i << " differs:\n  expected "
                                                 << records::RecordLine(expected[i]) << "\n  actual   "
                                                 << records::RecordLine(actual[i]);
        }
    }
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure() << expected.size() << " records expected, " << actual.size() << " found";
    }
    return ::testing::AssertionSuccess();
}

std::vector<Record> AllRecords(records::Store& store)
{
    records::Query all;
    // Asks for all records since the start of 1970, which lies well before the example times.
    all.by = records::Query::By::Since;
    all.since = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
    std::vector<Record> found;
    std::string error;
    EXPECT_TRUE(store.find(all, found, error)) << error;
    return found;
}

std::vector<Record> AllRecords(const std::string& where)
{
    std::string error;
    const auto store = records::OpenStore(where, records::Access::Read, error);
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. The test goes on
    // after a failure, hence the null check below.
    EXPECT_NE(store, nullptr) << error;
    return store ? AllRecords(*store) : std::vector<Record>{};
}

Writer::Writer(const std::string& setting, const std::string& station, int count, const QString& nobodyDir)
{
    QString program = QStringLiteral(RECORDS_WRITER_PATH);
#ifndef _WIN32
    // Root passes over file permissions, so a test about them needs the writer to run as another
    // user. The copy is made readable and executable for others, so that this user can run it from
    // nobodyDir; if copying fails, the built program's own path is used.
    if (!nobodyDir.isEmpty() && geteuid() == 0) {
        const QString copy = nobodyDir + QStringLiteral("/records_writer");
        if (QFile::copy(program, copy)) {
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
            program = copy;
        }
        // Runs in the child between fork and exec. Groups go first and the user last, because
        // after setuid the process may no longer change its groups. A failed step ends the child
        // with 120, so the writer never runs with root's rights by mistake.
        process_.setChildProcessModifier([] {
            // nobody, for whom permissions hold; dumpable again, so that the
            // sanitizers' leak check can still look at its own threads.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(120);
            prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        });
    }
#else
    (void)nobodyDir;
#endif
    process_.setProgram(program);
    process_.setArguments({QString::fromStdString(setting), QString::fromStdString(station), QString::number(count)});
    process_.start();
}

Writer::Writer(const QStringList& arguments)
{
    process_.start(QStringLiteral(RECORDS_WRITER_PATH), arguments);
}

Writer::~Writer()
{
    // A test that stops early leaves its writer running; it is killed and waited for here, before
    // process_ is destroyed.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

// Waits up to a minute for a whole line and returns it without its line end. An empty string means
// that no line came, though a blank line looks the same.
std::string Writer::line()
{
    const QDeadlineTimer deadline(60000);
    while (!process_.canReadLine()) {
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) {
            // The last output may have arrived just before the process ended or the time ran out,
            // so the buffer is looked at once more before giving up.
            if (!process_.canReadLine()) return {};
        }
        process_.waitForReadyRead(100);
    }
    return process_.readLine().trimmed().toStdString();
}

void Writer::go()
{
    process_.write("go\n");
    // write only fills QProcess's buffer; without an event loop, this wait is what pushes the
    // bytes into the pipe.
    process_.waitForBytesWritten(10000);
}

int Writer::finish()
{
    // Closing the pipe gives the writer an end of input, so one still reading is not left waiting.
    // The result is its exit code, -1 if the wait did not succeed, or -2 after a crash.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(60000)) return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -2;
}

std::string Writer::errors()
{
    return process_.readAllStandardError().toStdString();
}

PgCluster::PgCluster(std::string dir) : dir_(std::move(dir)) {}

PgCluster::~PgCluster()
{
    stop();
    // The script's folder, and in it what it said of a cluster it could not start.
    QFile::remove(QString::fromStdString(dir_ + "/cluster.env"));
    // rmdir removes an empty folder only, so anything else left in it stays for inspection.
    QDir().rmdir(QString::fromStdString(dir_));
}

bool PgCluster::start(std::string& error)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral(PG_CLUSTER_SCRIPT), {QStringLiteral("start"), QString::fromStdString(dir_)});
    if (!script.waitForFinished(180000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        error = "pg-cluster start failed: " + script.readAll().toStdString();
        return false;
    }
    // Set as soon as the script succeeds, before its description is read, so that stop() still
    // calls the script when one of the returns below reports failure.
    running_ = true;
    QFile env(QString::fromStdString(dir_ + "/cluster.env"));
    if (!env.open(QIODevice::ReadOnly)) {
        error = "pg-cluster wrote no " + dir_ + "/cluster.env";
        return false;
    }
    while (!env.atEnd()) {
        const QString line = QString::fromUtf8(env.readLine()).trimmed();
        const QString key = line.section(QLatin1Char('='), 0, 0);
        // Everything after the first equals sign, so a value may contain further ones.
        const std::string value = line.section(QLatin1Char('='), 1).toStdString();
        if (key == QLatin1String("absent")) absent_ = value;
        if (key == QLatin1String("socket")) server_.socket = value;
        if (key == QLatin1String("port")) server_.port = std::atoi(value.c_str());
        if (key == QLatin1String("user")) server_.user = value;
    }
    // The script can succeed and still report that there is no server to be had. The reason is
    // kept in absent_ as well as in error, so that TestServer can tell a skip from a failure.
    if (!absent_.empty()) {
        error = absent_;
        return false;
    }
    return true;
}

// Leaves running_ set, so a later stop() still runs the script's own stop.
void PgCluster::halt()
{
    QProcess::execute(QStringLiteral(PG_CLUSTER_SCRIPT), {QStringLiteral("halt"), QString::fromStdString(dir_)});
}

void PgCluster::stop()
{
    if (!running_) return;
    // Cleared before the script runs, so a second call, such as the destructor's after an explicit
    // stop, does nothing.
    running_ = false;
    QProcess::execute(QStringLiteral(PG_CLUSTER_SCRIPT), {QStringLiteral("stop"), QString::fromStdString(dir_)});
}

namespace {

// Reads the description that CTest's fixture left, and checks that its server answers.
std::optional<PgServer> FixtureServer()
{
    QFile env(QStringLiteral(PG_FIXTURE_DIR "/cluster.env"));
    if (!env.open(QIODevice::ReadOnly)) return std::nullopt;
    PgServer s;
    std::string absent;
    while (!env.atEnd()) {
        const QString line = QString::fromUtf8(env.readLine()).trimmed();
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const std::string value = line.section(QLatin1Char('='), 1).toStdString();
        if (key == QLatin1String("socket")) s.socket = value;
        if (key == QLatin1String("port")) s.port = std::atoi(value.c_str());
        if (key == QLatin1String("user")) s.user = value;
    }
    // Still 0 when the description has no port or one that is not a number; the caller then falls
    // back to a cluster of its own.
    if (s.port == 0) return std::nullopt;
    std::string error;
    // The description can outlive its server, so one query has to succeed before it is used.
    if (!PgExec(s, "SELECT 1", error)) return std::nullopt;
    return s;
}

}  // namespace

// Returns a server that stays owned here and valid until the process ends, or null with exactly
// one of skip and error filled. When the fixture's server is found, neither string is touched.
const PgServer* TestServer(std::string& skip, std::string& error)
{
    static std::optional<PgServer> fixture = FixtureServer();
    if (fixture) return &*fixture;
    // Run without CTest: a cluster of this process's own, stopped at its end.
    static std::unique_ptr<PgCluster> own;
    static std::string ownSkip;
    static std::string ownError;
    if (!own) {
        // Created once, even if starting fails: later calls repeat the same skip or error instead
        // of trying again. The process id in the folder's name keeps test programs running side by
        // side apart.
        own = std::make_unique<PgCluster>(QDir::tempPath().toStdString() + "/vk47-records-tests-" +
                                          std::to_string(QCoreApplication::applicationPid()));
        if (!own->start(ownError)) {
            if (!own->absent().empty()) ownSkip = own->absent();
        }
    }
    skip = ownSkip;
    // An absent server has left its reason in ownError too; it is dropped here so that the caller
    // sees a skip and not an error.
    error = ownSkip.empty() ? ownError : std::string();
    return skip.empty() && error.empty() ? &own->server() : nullptr;
}

namespace {

// A short-lived superuser connection to one database of the server.
class Admin {
public:
    Admin(const PgServer& server, const std::string& database, const std::string& user = {})
        : name_(QStringLiteral("vk47-test-admin-%1").arg(++g_adminConnections))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        db.setHostName(QString::fromStdString(server.socket));
        db.setPort(server.port);
        db.setUserName(QString::fromStdString(user.empty() ? server.user : user));
        db.setDatabaseName(QString::fromStdString(database));
        // A constructor cannot return the failure, so it is kept and handed out by exec.
        if (!db.open()) error_ = db.lastError().text().toStdString();
    }
    ~Admin()
    {
        {
            // The inner block destroys this handle before removeDatabase, which must not be called
            // while a handle to the connection is still alive. The false keeps Qt from opening the
            // connection again just to close it.
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    bool exec(const std::string& sql, std::string& error, std::optional<std::string>* value = nullptr)
    {
        if (!error_.empty()) {
            error = error_;
            return false;
        }
        QSqlQuery q(QSqlDatabase::database(name_, false));
        if (!q.exec(QString::fromStdString(sql))) {
            error = q.lastError().text().toStdString();
            return false;
        }
        // Takes the first column of the first row. Without a row the value stays unset, while an
        // SQL NULL becomes an empty string.
        if (value != nullptr && q.next()) *value = q.value(0).toString().toStdString();
        return true;
    }

private:
    QString name_;
    std::string error_;
};

}  // namespace

bool PgExec(const PgServer& server, const std::string& sql, std::string& error, const std::string& database,
            const std::string& user)
{
    // The connection lasts for this one statement, so session settings and open transactions do
    // not carry over to the next call.
    return Admin(server, database, user).exec(sql, error);
}

std::optional<std::string> PgValue(const PgServer& server, const std::string& sql, const std::string& database)
{
    std::optional<std::string> value;
    std::string error;
    // A failed query and one without rows both give nullopt, and the error text is dropped; use
    // PgExec where the reason matters.
    if (!Admin(server, database).exec(sql, error, &value)) return std::nullopt;
    return value;
}

std::string NewDatabase(const PgServer& server, std::string& error, const std::string& owner)
{
    // Process id and random number keep parallel runs apart. Lower case, digits and underscores
    // need no quoting in SQL; owner is inserted as given, so it must be a role name that is valid
    // unquoted.
    const std::string name = "vk47_test_" + std::to_string(QCoreApplication::applicationPid()) + "_" +
                             std::to_string(QRandomGenerator::global()->bounded(1000000000U));
    const std::string sql = "CREATE DATABASE " + name + (owner.empty() ? "" : " OWNER " + owner);
    // An empty name tells the caller that creation failed, with the reason in error.
    if (!PgExec(server, sql, error)) return {};
    return name;
}

std::string PgUrl(const PgServer& server, const std::string& database, const std::string& user)
{
    // The parts are joined without percent-encoding, so names and socket path must not hold
    // characters special in a URL. By libpq's rules the host parameter takes the place of
    // localhost, which leads to the server's socket.
    return "postgresql://" + (user.empty() ? server.user : user) + "@localhost:" + std::to_string(server.port) + "/" +
           database + "?host=" + server.socket;
}

}  // namespace vk47::test
