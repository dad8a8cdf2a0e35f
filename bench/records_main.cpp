// How long one encoder's history takes in a full store: fills an SQLite
// database and a PostgreSQL database (a throw-away cluster, started and
// stopped by tests/support/pg-cluster) with records of a production line,
// and times the history of random encoders by serial number and by
// signature, through the record store's own find().
// Beside each: the store's size. The goal is 50 ms at most for one encoder.
//
//   vk47-bench-records [records (1000000)] [encoders (200000)] [queries (200)]
//
// VK47_BENCH_DIR names the folder for the SQLite file and the cluster
// (default: a temporary folder, removed afterwards). Linux only (the cluster).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>

#include "device/ConfigBlock.h"
#include "records/Store.h"

using namespace vk47;
using namespace vk47::records;

namespace {

constexpr double kGoalMs = 50.0;
constexpr std::size_t kBatch = 10000;  // records in one append (one transaction)

std::string Serial(int encoder)
{
    char b[16];
    std::snprintf(b, sizeof b, "L%06d", encoder);
    return b;
}

std::string Signature(int encoder)
{
    char b[24];
    std::snprintf(b, sizeof b, "4858%04X%08X", static_cast<unsigned>(encoder % 65536),
                  static_cast<unsigned>(encoder) * 2654435761U);
    return b;
}

// Record n of a line of eight stations: one write every 4 s, each of a random
// encoder (so that each has a few records spread over the whole store); one
// in twenty a tag write, one in ten not done.
Record LineRecord(std::size_t n, int encoders, std::mt19937& random)
{
    const int encoder = static_cast<int>(random() % static_cast<unsigned>(encoders));
    Record r;
    r.time = QDateTime(QDate(2026, 1, 1), QTime(6, 0), QTimeZone::utc())
                 .addSecs(static_cast<qint64>(n) * 4)
                 .toOffsetFromUtc(3600);
    r.station = "line3-st" + std::to_string(n % 8);
    r.tool = "vk47ctl";
    r.toolVersion = "1.1.0";
    r.port = "/dev/ttyUSB" + std::to_string(n % 2);
    r.product = "VK47";
    r.serial = Serial(encoder);
    r.signature = Signature(encoder);
    r.oldSettings = {kResolutionItems[n % 21], kEdgeSeparationItems[n % 5], kDirectionItems[n % 2]};
    r.newSettings = {kResolutionItems[3], kEdgeSeparationItems[2], kDirectionItems[0]};
    r.operation = n % 20 == 0 ? Operation::Tag : Operation::Prog;
    if (r.operation == Operation::Tag) {
        r.oldTag = Tag{"VK47", "1.0", Serial(encoder), "2025-03-10"};
        r.newTag = Tag{"VK47", "1.1", Serial(encoder), "2025-03-10"};
    }
    r.outcome = n % 10 == 3 ? Outcome::VerificationFailed : Outcome::Done;
    r.result = OutcomeWord(r.outcome);
    r.exitCode = r.outcome == Outcome::Done ? 0 : 6;
    if (r.outcome != Outcome::Done) r.message = "EEPROM verification error: address 0 written 0xA6, read 0xA7";
    return r;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Max(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

struct Timing {
    std::string what;
    std::vector<double> ms;
    std::size_t records = 0;  // found, in all
};

bool Fill(Store& store, std::size_t count, int encoders, double& seconds)
{
    std::mt19937 random(47);
    QElapsedTimer t;
    t.start();
    std::vector<Record> batch;
    for (std::size_t n = 0; n < count;) {
        batch.clear();
        for (std::size_t i = 0; i < kBatch && n < count; ++i, ++n) batch.push_back(LineRecord(n, encoders, random));
        std::string error;
        if (!store.append(batch, error)) {
            std::fprintf(stderr, "filling failed: %s\n", error.c_str());
            return false;
        }
        if (n % 200000 == 0) std::fprintf(stderr, "  %zu records\n", n);
    }
    seconds = static_cast<double>(t.elapsed()) / 1000.0;
    return true;
}

// Times each query through a store opened for reading, as `history` would,
// and the first query of a store opened afresh (opening included).
std::vector<Timing> Measure(const std::string& setting, int encoders, int queries)
{
    std::string error;
    auto store = OpenStore(setting, Access::Read, error);
    if (!store) {
        std::fprintf(stderr, "cannot open %s: %s\n", setting.c_str(), error.c_str());
        return {};
    }
    std::mt19937 random(4747);
    Timing serial{"one encoder by serial", {}, 0};
    Timing signature{"one encoder by signature", {}, 0};
    Timing opening{"opening the store for reading (a new connection)", {}, 0};
    Timing fresh{"one encoder by serial, first on that connection", {}, 0};
    std::vector<Record> found;
    for (int i = 0; i < queries; ++i) {
        const int encoder = static_cast<int>(random() % static_cast<unsigned>(encoders));
        QElapsedTimer t;
        t.start();
        if (!store->find(BySerial(Serial(encoder)), found, error)) std::fprintf(stderr, "%s\n", error.c_str());
        serial.ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        serial.records += found.size();

        const auto q = BySignature(Signature(encoder), error);
        t.restart();
        if (!store->find(*q, found, error)) std::fprintf(stderr, "%s\n", error.c_str());
        signature.ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        signature.records += found.size();
    }
    for (int i = 0; i < std::min(queries, 20); ++i) {
        const int encoder = static_cast<int>(random() % static_cast<unsigned>(encoders));
        QElapsedTimer t;
        t.start();
        auto again = OpenStore(setting, Access::Read, error);
        opening.ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        t.restart();
        if (!again || !again->find(BySerial(Serial(encoder)), found, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
        }
        fresh.ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        fresh.records += found.size();
    }
    return {serial, signature, fresh, opening};
}

void Report(const char* kind, const std::string& size, double fillSeconds, std::size_t count,
            const std::vector<Timing>& timings)
{
    std::printf("\n%s: %zu records, %s, filled in %.1f s (%.0f records/s, %zu a transaction)\n", kind, count,
                size.c_str(), fillSeconds, static_cast<double>(count) / fillSeconds, kBatch);
    std::printf("| history | queries | records found (mean) | median | max | goal %.0f ms |\n", kGoalMs);
    std::printf("|---|---:|---:|---:|---:|---|\n");
    for (const Timing& t : timings) {
        const double max = Max(t.ms);
        // Opening finds no records: the goal is the history's.
        const bool history = t.records > 0;
        std::printf("| %s | %zu | %s | %.2f ms | %.2f ms | %s |\n", t.what.c_str(), t.ms.size(),
                    history ? QByteArray::number(static_cast<double>(t.records) / static_cast<double>(t.ms.size()),
                                                 'f', 1)
                                  .constData()
                            : "-",
                    Median(t.ms), max, !history ? "-" : max <= kGoalMs ? "met" : "MISSED");
    }
}

std::string Megabytes(qint64 bytes)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return b;
}

bool Sqlite(const QString& dir, std::size_t count, int encoders, int queries)
{
    const std::string path = (dir + QStringLiteral("/records.sqlite")).toStdString();
    QFile::remove(QString::fromStdString(path));
    std::string error;
    double seconds = 0;
    {
        auto store = OpenStore(path, Access::Write, error);
        if (!store) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        std::fprintf(stderr, "SQLite: filling %s\n", path.c_str());
        if (!Fill(*store, count, encoders, seconds)) return false;
    }
    const auto timings = Measure(path, encoders, queries);
    Report("SQLite", Megabytes(QFileInfo(QString::fromStdString(path)).size()) + " file", seconds, count, timings);
    return !timings.empty();
}

// Runs SQL as the cluster's superuser; the first value of the first row.
std::string Admin(const std::string& socket, int port, const std::string& database, const std::string& sql)
{
    std::string value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
        db.setHostName(QString::fromStdString(socket));
        db.setPort(port);
        db.setUserName(QStringLiteral("vk47"));
        db.setDatabaseName(QString::fromStdString(database));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QString::fromStdString(sql)) && q.next()) value = q.value(0).toString().toStdString();
            if (q.lastError().isValid()) std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
        } else {
            std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
    return value;
}

bool Postgresql(const QString& dir, std::size_t count, int encoders, int queries)
{
    const QString clusterDir = dir + QStringLiteral("/pg");
    const QString script = QStringLiteral(VK47_PG_CLUSTER_SCRIPT);
    if (QProcess::execute(script, {QStringLiteral("start"), clusterDir}) != 0) return false;
    std::string socket;
    int port = 0;
    QFile env(clusterDir + QStringLiteral("/cluster.env"));
    if (env.open(QIODevice::ReadOnly)) {
        while (!env.atEnd()) {
            const QString line = QString::fromUtf8(env.readLine()).trimmed();
            if (line.startsWith(QLatin1String("absent="))) {
                std::printf("\nPostgreSQL: not measured: %s\n", qPrintable(line.mid(7)));
                return true;
            }
            if (line.startsWith(QLatin1String("socket="))) socket = line.mid(7).toStdString();
            if (line.startsWith(QLatin1String("port="))) port = line.mid(5).toInt();
        }
    }
    bool ok = false;
    Admin(socket, port, "postgres", "CREATE DATABASE bench");
    const std::string url =
        "postgresql://vk47@localhost:" + std::to_string(port) + "/bench?host=" + socket;
    std::string error;
    double seconds = 0;
    {
        auto store = OpenStore(url, Access::Write, error);
        if (!store) {
            std::fprintf(stderr, "%s\n", error.c_str());
        } else {
            std::fprintf(stderr, "PostgreSQL: filling %s\n", url.c_str());
            ok = Fill(*store, count, encoders, seconds);
        }
    }
    if (ok) {
        // As a server keeps it: statistics taken (autovacuum does so soon after a fill).
        Admin(socket, port, "bench", "ANALYZE vk47_records");
        const auto timings = Measure(url, encoders, queries);
        const std::string size =
            Megabytes(std::stoll(Admin(socket, port, "bench", "SELECT pg_total_relation_size('vk47_records')"))) +
            " table with indexes, " +
            Megabytes(std::stoll(Admin(socket, port, "bench", "SELECT pg_database_size('bench')"))) + " database";
        Report("PostgreSQL", size, seconds, count, timings);
        ok = !timings.empty();
    }
    QProcess::execute(script, {QStringLiteral("stop"), clusterDir});
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the tables between the progress lines
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const int encoders = argc > 2 ? std::atoi(argv[2]) : 200000;
    const int queries = argc > 3 ? std::atoi(argv[3]) : 200;
    if (count == 0 || encoders <= 0 || queries <= 0) {
        std::fprintf(stderr, "usage: vk47-bench-records [records] [encoders] [queries]\n");
        return 1;
    }
    QTemporaryDir temporary;
    const QString given = qEnvironmentVariable("VK47_BENCH_DIR");
    const QString dir = given.isEmpty() ? temporary.path() : given;
    QDir().mkpath(dir);
    std::printf("record store: %zu records of %d encoders (%.1f each), %d encoders asked for\n", count, encoders,
                static_cast<double>(count) / encoders, queries);
    const bool sqlite = Sqlite(dir, count, encoders, queries);
    const bool postgresql = Postgresql(dir, count, encoders, queries);
    return sqlite && postgresql ? 0 : 1;
}
