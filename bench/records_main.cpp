// What the record store costs a line: one write's recording per encoder,
// and one encoder's history in a full store.
//
// Recording: a write's record stored in its two steps (begin() before the
// first page, finish() after), alone and with the serial number reserved
// first (reserveSerial() for a number of a list, takeNextSerial() for the
// next of the store's range), through the real store classes, as the
// production loop does for each encoder: into a CSV log, into an SQLite
// database (WAL) and into a PostgreSQL database, the latter also through a
// proxy that delays every chunk by 5 ms each way (a 10 ms round trip) and
// counts the round trips. This process's syncs to the disk are counted too.
//
// History: fills the SQLite database and the PostgreSQL database (a
// throw-away cluster, started and stopped by tests/support/pg-cluster) with
// records of a production line, and times the history of random encoders by
// serial number and by signature through the store's own find() (the goal:
// 50 ms at most), then the whole `vk47ctl history --serial S --log STORE`
// process beside `vk47ctl --help`, the cost of starting the program.
//
//   vk47-bench-records [records (1000000)] [encoders (200000)] [queries (200)]
//                      [writes (200)] [process runs (21)]
//
// VK47_BENCH_DIR names the folder for the stores and the cluster (default:
// a temporary folder, removed afterwards); the disk under it is the one
// measured. Linux only (the cluster, the proxy).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <unistd.h>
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

#include "DelayProxy.h"
#include "DeviceModel.h"
#include "device/ConfigBlock.h"
#include "records/Store.h"

// This process's syncs to the disk: the benchmark's own fsync and fdatasync
// come before the C library's for every library it loads (the executable
// exports them), count, and pass each call on.
namespace {
std::atomic<long> g_syncs{0};
}  // namespace

extern "C" int fsync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    ++g_syncs;
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    ++g_syncs;
    return real(fd);
}

using namespace vk47;
using namespace vk47::records;

namespace {

constexpr double kGoalMs = 50.0;
constexpr std::size_t kBatch = 10000;  // records in one append (one transaction)
// One write's recording per encoder, on a store on this machine.
constexpr double kRecordingGoalMs = 10.0;
// Round trips of one write's record to a database over a network.
constexpr double kRoundTripsGoal = 2.0;
// A history run above the start of the program: SQLite; PostgreSQL above
// its connection time.
constexpr double kHistorySqliteGoalMs = 30.0;
constexpr double kHistoryPostgresqlGoalMs = 10.0;
// The proxy's delay each way: a 10 ms round trip.
constexpr std::chrono::microseconds kOneWay{5000};
constexpr const char* kPassword = "vk47-bench";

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

double Mean(const std::vector<double>& v)
{
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// One synchronous write on the disk that holds the stores, the unit that a
// store's lasting commit is made of: a 4 KiB page appended to a file (as
// SQLite's log grows), or one 8 KiB page written again in place (as
// PostgreSQL's log is written, commit after commit), then fdatasync.
// A virtual disk's sync also waits for what others wrote: it varies.
double DiskSyncMs(const QString& dir, bool inPlace, int times = 30)
{
    const QByteArray path = (dir + QStringLiteral("/sync-probe")).toLocal8Bit();
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    std::vector<double> ms;
    const std::string page(inPlace ? 8192 : 4096, 'x');
    for (int i = 0; i < times; ++i) {
        QElapsedTimer t;
        t.start();
        const ssize_t n = inPlace ? ::pwrite(fd, page.data(), page.size(), 0) : ::write(fd, page.data(), page.size());
        if (n != static_cast<ssize_t>(page.size()) || ::fdatasync(fd) != 0) break;
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    ::close(fd);
    ::unlink(path.constData());
    return Median(ms);
}

// Both, now: beside each store's figures.
std::string DiskNow(const QString& dir)
{
    char b[160];
    std::snprintf(b, sizeof b, "the disk now: a page appended and synced %.2f ms, a page written again and synced %.2f ms",
                  DiskSyncMs(dir, false), DiskSyncMs(dir, true));
    return b;
}

// How a write's serial number comes to the encoder.
enum class Serials { None, Listed, Range };

const char* SerialsText(Serials s)
{
    switch (s) {
    case Serials::Listed:
        return "reserveSerial + begin + finish (a number of a list)";
    case Serials::Range:
        return "takeNextSerial + begin + finish (the next of the store's range)";
    case Serials::None:
        break;
    }
    return "begin + finish (no serial number)";
}

struct Recording {
    std::string store;
    std::string network;
    Serials serials = Serials::None;
    double firstMs = 0;        // the first write on the connection: its statements prepared
    std::vector<double> ms;    // the others
    std::vector<double> syncs; // this process's syncs to the disk, per write
    bool syncsHere = true;     // false: the store's syncs are its server's, not counted
    std::vector<double> trips; // round trips through the proxy, per write (empty: none)
    int failures = 0;
    std::string error;
};

// The encoder's memory as a write finds it: the simulator's, with a
// signature of its own; and as the write leaves it, with its serial number.
Bytes Memory(int encoder, const std::string& serial = {})
{
    const auto image = sim::DeviceModel::defaultImage();
    Bytes m(image.begin(), image.end());
    char signature[16];
    std::snprintf(signature, sizeof signature, "W%07d", encoder % 10000000);
    std::copy(signature, signature + 8, m.begin() + 120);
    for (std::size_t i = 0; i < serial.size() && i < 6; ++i) m[79 + i] = static_cast<std::uint8_t>(serial[i]);
    return m;
}

std::string Hex(const Bytes& bytes, std::size_t from, std::size_t count)
{
    std::string out;
    char b[4];
    for (std::size_t i = from; i < from + count; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        out += b;
    }
    return out;
}

// Records one write of a new encoder into `out`, as the production loop
// does: the serial number reserved when there is one, the record begun
// before the first page, its outcome after. What programming takes between
// them is not counted. The first write of a store's run goes apart: its
// statements are prepared then.
void RecordOne(Store& store, Serials serials, int encoder, bench::DelayProxy* proxy, bool first, Recording& out)
{
    const Origin origin{"vk47ctl", "line3-st1", "operator1", "WO-4711"};
    char listed[8];
    std::snprintf(listed, sizeof listed, "Q%05d", encoder % 100000);
    const Bytes before = Memory(encoder);
    const std::string signature = Hex(before, 120, 8);
    // VK47_BENCH_TRACE: what the round trips of the first write after the first sent.
    const bool traced = proxy != nullptr && !first && out.ms.empty() && qEnvironmentVariableIsSet("VK47_BENCH_TRACE");
    if (traced) proxy->trace(true);
    const long syncs = g_syncs;
    const std::uint64_t trips0 = proxy ? proxy->roundTrips() : 0;
    QElapsedTimer t;
    t.start();
    std::string serial;
    std::string error;
    bool ok = true;
    if (serials != Serials::None) {
        const SerialClaim claim = serials == Serials::Listed ? store.reserveSerial(listed, signature, "line3-st1")
                                                             : store.takeNextSerial("R", signature, "line3-st1");
        ok = claim.state == SerialClaim::State::Reserved && claim.fresh;
        error = claim.error.empty() ? "serial number " + claim.serial + " not reserved afresh" : claim.error;
        serial = claim.serial;
    }
    Record r = NewRecord(origin, "/dev/ttyUSB0");
    r.portIdentity = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K4ZB1-if00-port0";
    TakeWriteBegun(r, Operation::Prog, before, Memory(encoder, serial));
    ok = ok && store.begin(r, error);
    // Here the encoder is written: half a second, not counted.
    r.outcome = Outcome::Done;
    r.result = OutcomeWord(r.outcome);
    r.exitCode = 0;
    ok = ok && store.finish(r, error);
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    if (traced) {
        proxy->trace(false);
        std::printf("\nWhat the round trips of one write sent, %s:\n", SerialsText(serials));
        for (const std::string& turn : proxy->takeTrace()) std::printf("  %s\n", turn.c_str());
    }
    if (!ok) {
        if (out.failures++ == 0) out.error = error;
        return;
    }
    if (first) {
        out.firstMs = ms;
        return;
    }
    out.ms.push_back(ms);
    out.syncs.push_back(static_cast<double>(g_syncs - syncs));
    if (proxy) out.trips.push_back(static_cast<double>(proxy->roundTrips() - trips0));
}

// A run of writes into one store: without a serial number, and (where the
// store reserves them) with a number of a list and with the next of a
// range, in turns, so that the disk's and the machine's moods fall on each alike.
std::vector<Recording> RecordingCosts(const QString& dir, const std::string& setting, const std::string& storeName,
                                      const std::string& network, int writes, int& nextEncoder,
                                      bench::DelayProxy* proxy)
{
    std::string error;
    const std::uint64_t trips0 = proxy ? proxy->roundTrips() : 0;
    QElapsedTimer t;
    t.start();
    auto store = OpenStore(setting, Access::Write, error);
    if (!store) {
        std::fprintf(stderr, "cannot open %s: %s\n", setting.c_str(), error.c_str());
        return {};
    }
    std::printf("\n%s, %s: opened for writing in %.1f ms", storeName.c_str(), network.c_str(),
                static_cast<double>(t.nsecsElapsed()) / 1e6);
    if (proxy) std::printf(", %llu round trips", static_cast<unsigned long long>(proxy->roundTrips() - trips0));
    std::printf(" (once a run)\n");
    if (proxy == nullptr) std::printf("(before: %s)\n", DiskNow(dir).c_str());
    std::vector<Recording> out;
    for (const Serials s : {Serials::None, Serials::Listed, Serials::Range}) {
        if (s != Serials::None && !store->reservesSerials()) continue;
        Recording r;
        r.store = storeName;
        r.network = network;
        r.serials = s;
        r.syncsHere = store->kind() != StoreKind::Postgresql;
        out.push_back(r);
    }
    for (int i = 0; i <= writes; ++i) {
        for (Recording& r : out) RecordOne(*store, r.serials, nextEncoder++, proxy, i == 0, r);
    }
    for (const Recording& r : out) {
        if (r.failures > 0) {
            std::fprintf(stderr, "%s, %s: %d writes failed: %s\n", storeName.c_str(), SerialsText(r.serials),
                         r.failures, r.error.c_str());
        }
    }
    if (proxy == nullptr) std::printf("(after: %s)\n", DiskNow(dir).c_str());
    return out;
}

void ReportRecording(const std::vector<Recording>& rows)
{
    if (rows.empty()) return;
    std::printf("\n| store | network | a write's recording | first write | median | mean | max | round trips | "
                "syncs to the disk | goal |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---|\n");
    for (const Recording& r : rows) {
        const double median = Median(r.ms);
        const bool latency = !r.trips.empty() && r.network != "local";
        std::string goal;
        if (r.ms.empty()) {
            goal = "FAILED";
        } else if (latency) {
            const double trips = Median(r.trips);
            goal = trips <= kRoundTripsGoal ? "met (<= 2 round trips)" : "MISSED (> 2 round trips)";
        } else {
            goal = median <= kRecordingGoalMs ? "met (<= 10 ms)" : "MISSED (> 10 ms)";
        }
        const std::string trips =
            r.trips.empty() ? "-" : QByteArray::number(Median(r.trips), 'f', 0).toStdString() + " (max " +
                                        QByteArray::number(Max(r.trips), 'f', 0).toStdString() + ")";
        const std::string syncs =
            r.syncsHere ? QByteArray::number(Mean(r.syncs), 'f', 1).toStdString() : std::string("- (the server's)");
        std::printf("| %s | %s | %s | %.2f ms | %.2f ms | %.2f ms | %.2f ms | %s | %s | %s |\n", r.store.c_str(),
                    r.network.c_str(), SerialsText(r.serials), r.firstMs, median, Mean(r.ms), Max(r.ms), trips.c_str(),
                    syncs.c_str(), goal.c_str());
    }
}

// Whole processes of vk47ctl, timed from start to exit (their output
// thrown away), taken in turns so that the machine's load falls on each alike.
struct ProcessRuns {
    std::string what;
    QStringList args;  // without --serial (history: a random encoder's each run)
    std::vector<double> ms;
    int failures = 0;
    std::uint64_t trips = 0;  // through the proxy, in all
    bench::DelayProxy* proxy = nullptr;
    bool fails = false;  // the run is to fail (a server that is not there)
};

double RunOnce(const QStringList& args, int& exitCode)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VK47_LOG"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(VK47CTL_PATH), args);
    const bool finished = p.waitForFinished(60000);
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    exitCode = finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (!finished) p.kill(), p.waitForFinished(2000);
    return ms;
}

void TimeProcesses(std::vector<ProcessRuns>& rows, int encoders, int runs)
{
    std::mt19937 random(474747);
    for (int i = -1; i < runs; ++i) {  // -1: a warm-up of each, not counted
        for (ProcessRuns& row : rows) {
            QStringList args = row.args;
            if (args.first() == QLatin1String("history")) {
                args << QStringLiteral("--serial")
                     << QString::fromStdString(Serial(static_cast<int>(random() % static_cast<unsigned>(encoders))));
            }
            const std::uint64_t trips0 = row.proxy ? row.proxy->roundTrips() : 0;
            const bool traced = row.proxy != nullptr && i == 0 && qEnvironmentVariableIsSet("VK47_BENCH_TRACE");
            if (traced) row.proxy->trace(true);
            int exitCode = 0;
            const double ms = RunOnce(args, exitCode);
            if (traced) {
                row.proxy->trace(false);
                std::printf("\nWhat the round trips of one run sent, %s:\n", row.what.c_str());
                for (const std::string& turn : row.proxy->takeTrace()) std::printf("  %s\n", turn.c_str());
            }
            if ((exitCode != 0) != row.fails || exitCode < 0) {
                if (row.failures++ == 0) {
                    std::fprintf(stderr, "vk47ctl %s: exit code %d\n", qPrintable(args.join(QLatin1Char(' '))), exitCode);
                }
                continue;
            }
            if (i < 0) continue;
            row.ms.push_back(ms);
            if (row.proxy) row.trips += row.proxy->roundTrips() - trips0;
        }
    }
}

// The process table: each row beside the first (vk47ctl --help); goal gives
// each history row's allowance above it, or a negative number for none.
void ReportProcesses(const std::vector<ProcessRuns>& rows, const std::vector<double>& allowanceMs)
{
    std::printf("\n| whole process | runs | median | min | max | median above --help | round trips | goal |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---|\n");
    const double baseline = Median(rows.front().ms);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ProcessRuns& r = rows[i];
        if (r.ms.empty()) {
            std::printf("| %s | 0 | - | - | - | - | - | FAILED (%d) |\n", r.what.c_str(), r.failures);
            continue;
        }
        const double above = Median(r.ms) - baseline;
        std::string goal = "-";
        if (i > 0 && i < allowanceMs.size() && allowanceMs[i] >= 0) {
            goal = (above <= allowanceMs[i] ? "met (<= " : "MISSED (> ") +
                   QByteArray::number(allowanceMs[i], 'f', 1).toStdString() + " ms)";
        }
        const std::string trips =
            r.proxy ? QByteArray::number(static_cast<double>(r.trips) / static_cast<double>(r.ms.size()), 'f', 1)
                          .toStdString()
                    : "-";
        std::printf("| %s | %zu | %.1f ms | %.1f ms | %.1f ms | %s | %s | %s |\n", r.what.c_str(), r.ms.size(),
                    Median(r.ms), *std::min_element(r.ms.begin(), r.ms.end()), Max(r.ms),
                    i == 0 ? "-" : QByteArray::number(above, 'f', 1).append(" ms").constData(), trips.c_str(),
                    goal.c_str());
        if (r.failures > 0) std::printf("(%s: %d runs failed)\n", r.what.c_str(), r.failures);
    }
}

struct Arguments {
    std::size_t count = 1000000;
    int encoders = 200000;
    int queries = 200;
    int writes = 200;
    int runs = 21;
};

bool Csv(const QString& dir, const Arguments& a, int& nextEncoder)
{
    const std::string path = (dir + QStringLiteral("/records.csv")).toStdString();
    QFile::remove(QString::fromStdString(path));
    const auto rows = RecordingCosts(dir, path, "CSV log", "local", a.writes, nextEncoder, nullptr);
    ReportRecording(rows);
    return !rows.empty() && rows.front().failures == 0;
}

bool Sqlite(const QString& dir, const Arguments& a, int& nextEncoder)
{
    const std::string path = (dir + QStringLiteral("/records.sqlite")).toStdString();
    QFile::remove(QString::fromStdString(path));
    std::string error;
    double seconds = 0;
    const long syncs = g_syncs;
    {
        auto store = OpenStore(path, Access::Write, error);
        if (!store) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        std::fprintf(stderr, "SQLite: filling %s\n", path.c_str());
        if (!Fill(*store, a.count, a.encoders, seconds)) return false;
    }
    if (g_syncs == syncs) {
        std::printf("\n(SQLite's syncs to the disk are not seen: the counts below are not to be trusted)\n");
    }
    const auto timings = Measure(path, a.encoders, a.queries);
    Report("SQLite", Megabytes(QFileInfo(QString::fromStdString(path)).size()) + " file", seconds, a.count, timings);

    std::vector<ProcessRuns> processes{
        {"vk47ctl --help (starting the program)", {QStringLiteral("--help")}, {}, 0, 0, nullptr, false},
        {"vk47ctl history --serial S, SQLite",
         {QStringLiteral("history"), QStringLiteral("--log"), QString::fromStdString(path)}, {}, 0, 0, nullptr, false}};
    TimeProcesses(processes, a.encoders, a.runs);
    ReportProcesses(processes, {-1, kHistorySqliteGoalMs});

    const auto rows = RecordingCosts(dir, path, "SQLite (WAL), " + std::to_string(a.count) + " records", "local", a.writes,
                                     nextEncoder, nullptr);
    ReportRecording(rows);
    return !timings.empty() && !rows.empty();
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

// A new connection to the server, Qt's PostgreSQL driver's as the store
// makes it, opened and closed: what any client pays before its first query.
std::vector<double> ConnectionMs(const std::string& host, int port, int times, bench::DelayProxy* proxy = nullptr)
{
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        const bool traced = proxy != nullptr && i == 0 && qEnvironmentVariableIsSet("VK47_BENCH_TRACE");
        if (traced) proxy->trace(true);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-connect"));
            db.setHostName(QString::fromStdString(host));
            db.setPort(port);
            db.setUserName(QStringLiteral("vk47"));
            db.setDatabaseName(QStringLiteral("bench"));
            QElapsedTimer t;
            t.start();
            if (db.open()) {
                ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            } else {
                std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-connect"));
        if (traced) {
            proxy->trace(false);
            std::printf("\nWhat the round trips of a new connection sent:\n");
            for (const std::string& turn : proxy->takeTrace()) std::printf("  %s\n", turn.c_str());
        }
    }
    return ms;
}

struct Cluster {
    std::string socket, data, bindir;
    int port = 0;
    std::string absent;
};

Cluster ReadCluster(const QString& clusterDir)
{
    Cluster c;
    QFile env(clusterDir + QStringLiteral("/cluster.env"));
    if (!env.open(QIODevice::ReadOnly)) return c;
    while (!env.atEnd()) {
        const QString line = QString::fromUtf8(env.readLine()).trimmed();
        const QString value = line.mid(line.indexOf(QLatin1Char('=')) + 1);
        if (line.startsWith(QLatin1String("absent="))) c.absent = value.toStdString();
        if (line.startsWith(QLatin1String("socket="))) c.socket = value.toStdString();
        if (line.startsWith(QLatin1String("data="))) c.data = value.toStdString();
        if (line.startsWith(QLatin1String("bindir="))) c.bindir = value.toStdString();
        if (line.startsWith(QLatin1String("port="))) c.port = value.toInt();
    }
    return c;
}

// The throw-away cluster runs without syncs to the disk (fast to fill);
// a line's server makes every commit lasting. Started again so, on the same
// socket and port, for the recording's figures.
bool RestartDurable(const Cluster& c)
{
    QStringList args{QString::fromStdString(c.bindir + "/pg_ctl"),
                     QStringLiteral("-D"),
                     QString::fromStdString(c.data),
                     QStringLiteral("-l"),
                     QString::fromStdString(c.socket + "/server.log"),
                     QStringLiteral("-w"),
                     QStringLiteral("-t"),
                     QStringLiteral("60"),
                     QStringLiteral("-m"),
                     QStringLiteral("fast"),
                     QStringLiteral("-o"),
                     QStringLiteral("-k %1 -p %2 -c listen_addresses=127.0.0.1 -c fsync=on -c synchronous_commit=on "
                                    "-c full_page_writes=on")
                         .arg(QString::fromStdString(c.socket))
                         .arg(c.port),
                     QStringLiteral("restart")};
    // PostgreSQL refuses to run as root: the cluster's server is the postgres user's then.
    if (::getuid() == 0) args = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + args;
    const QString program = ::getuid() == 0 ? QStringLiteral("runuser") : args.takeFirst();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool Postgresql(const QString& dir, const Arguments& a, int& nextEncoder)
{
    const QString clusterDir = dir + QStringLiteral("/pg");
    const QString script = QStringLiteral(VK47_PG_CLUSTER_SCRIPT);
    if (QProcess::execute(script, {QStringLiteral("start"), clusterDir}) != 0) return false;
    const Cluster cluster = ReadCluster(clusterDir);
    if (!cluster.absent.empty()) {
        std::printf("\nPostgreSQL: not measured: %s\n", cluster.absent.c_str());
        return true;
    }
    const std::string& socket = cluster.socket;
    const int port = cluster.port;
    bool ok = false;
    Admin(socket, port, "postgres", "CREATE DATABASE bench");
    // Over TCP the cluster asks for a password: the role's, from PGPASSWORD
    // (for this process and the vk47ctl it starts).
    Admin(socket, port, "postgres", std::string("ALTER ROLE vk47 PASSWORD '") + kPassword + "'");
    qputenv("PGPASSWORD", kPassword);
    const std::string url = "postgresql://vk47@localhost:" + std::to_string(port) + "/bench?host=" + socket;
    std::string error;
    double seconds = 0;
    {
        auto store = OpenStore(url, Access::Write, error);
        if (!store) {
            std::fprintf(stderr, "%s\n", error.c_str());
        } else {
            std::fprintf(stderr, "PostgreSQL: filling %s\n", url.c_str());
            ok = Fill(*store, a.count, a.encoders, seconds);
        }
    }
    if (ok) {
        // As a server keeps it: statistics taken (autovacuum does so soon after a fill).
        Admin(socket, port, "bench", "ANALYZE vk47_records");
        const auto timings = Measure(url, a.encoders, a.queries);
        const std::string size =
            Megabytes(std::stoll(Admin(socket, port, "bench", "SELECT pg_total_relation_size('vk47_records')"))) +
            " table with indexes, " +
            Megabytes(std::stoll(Admin(socket, port, "bench", "SELECT pg_database_size('bench')"))) + " database";
        Report("PostgreSQL", size, seconds, a.count, timings);
        ok = !timings.empty();
    }
    if (ok) {
        bench::DelayProxy proxy(port, kOneWay);
        const std::string remote = "postgresql://vk47@127.0.0.1:" + std::to_string(proxy.port()) + "/bench";
        const std::vector<double> local = ConnectionMs(socket, port, a.runs);
        const std::uint64_t trips0 = proxy.roundTrips();
        const std::vector<double> far = ConnectionMs("127.0.0.1", proxy.port(), std::max(5, a.runs / 2), &proxy);
        const double farTrips =
            static_cast<double>(proxy.roundTrips() - trips0) / std::max(1.0, static_cast<double>(far.size()));
        std::printf("\nA new connection (Qt's PostgreSQL driver, opened): on the Unix socket median %.1f ms (min %.1f, "
                    "max %.1f, %zu); over a 10 ms round trip (TCP, a password) median %.1f ms, %.1f round trips\n",
                    Median(local), local.empty() ? 0 : *std::min_element(local.begin(), local.end()), Max(local),
                    local.size(), Median(far), farTrips);
        // No server at that socket: the start, Qt's driver and libpq loaded,
        // a connection refused at once.
        const std::string nowhere =
            "postgresql://vk47@localhost:" + std::to_string(port) + "/bench?host=" + socket + "/no-server";
        std::vector<ProcessRuns> processes{
            {"vk47ctl --help (starting the program)", {QStringLiteral("--help")}, {}, 0, 0, nullptr, false},
            {"vk47ctl history --serial S, PostgreSQL on its Unix socket",
             {QStringLiteral("history"), QStringLiteral("--log"), QString::fromStdString(url)}, {}, 0, 0, nullptr,
             false},
            {"vk47ctl history --serial S, no server at the socket (fails)",
             {QStringLiteral("history"), QStringLiteral("--log"), QString::fromStdString(nowhere)}, {}, 0, 0, nullptr,
             true},
            {"vk47ctl history --serial S, PostgreSQL over a 10 ms round trip",
             {QStringLiteral("history"), QStringLiteral("--log"), QString::fromStdString(remote)}, {}, 0, 0, &proxy,
             false}};
        TimeProcesses(processes, a.encoders, a.runs);
        ReportProcesses(processes, {-1, Median(local) + kHistoryPostgresqlGoalMs, -1, -1});
        std::printf("(goal of the history on the Unix socket: its connection time %.1f ms + %.0f ms above --help)\n",
                    Median(local), kHistoryPostgresqlGoalMs);
    }
    std::vector<Recording> rows;
    if (ok) {
        // What the store and the server cost without the disk: the cluster as
        // the tests run it, no commit waiting for a sync.
        rows = RecordingCosts(dir, url, "PostgreSQL 15, fsync off", "local", a.writes, nextEncoder, nullptr);
        if (!RestartDurable(cluster)) {
            std::fprintf(stderr, "PostgreSQL: the cluster would not start again with fsync on\n");
            ok = false;
        } else {
            std::printf("\nPostgreSQL started again with fsync, synchronous_commit and full_page_writes on "
                        "(%s records in the database)\n",
                        Admin(socket, port, "bench", "SELECT count(*) FROM vk47_records").c_str());
            for (Recording& r : RecordingCosts(dir, url, "PostgreSQL 15", "local", a.writes, nextEncoder, nullptr)) {
                rows.push_back(std::move(r));
            }
            {
                bench::DelayProxy proxy(port, kOneWay);
                const std::string remote = "postgresql://vk47@127.0.0.1:" + std::to_string(proxy.port()) + "/bench";
                for (Recording& r : RecordingCosts(dir, remote, "PostgreSQL 15", "10 ms round trip", a.writes,
                                                   nextEncoder, &proxy)) {
                    rows.push_back(std::move(r));
                }
            }
            ReportRecording(rows);
            ok = rows.size() == 9;
        }
    }
    QProcess::execute(script, {QStringLiteral("stop"), clusterDir});
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the tables between the progress lines
    Arguments a;
    if (argc > 1) a.count = std::strtoull(argv[1], nullptr, 10);
    if (argc > 2) a.encoders = std::atoi(argv[2]);
    if (argc > 3) a.queries = std::atoi(argv[3]);
    if (argc > 4) a.writes = std::atoi(argv[4]);
    if (argc > 5) a.runs = std::atoi(argv[5]);
    if (a.count == 0 || a.encoders <= 0 || a.queries <= 0 || a.writes <= 0 || a.runs <= 0) {
        std::fprintf(stderr, "usage: vk47-bench-records [records] [encoders] [queries] [writes] [process runs]\n");
        return 1;
    }
    QTemporaryDir temporary;
    const QString given = qEnvironmentVariable("VK47_BENCH_DIR");
    const QString dir = given.isEmpty() ? temporary.path() : given;
    QDir().mkpath(dir);
    std::printf("record store: %zu records of %d encoders (%.1f each), %d encoders asked for; %d writes recorded a "
                "store and way; %d runs of each process\n",
                a.count, a.encoders, static_cast<double>(a.count) / a.encoders, a.queries, a.writes, a.runs);
    std::printf("the stores in %s; %s (medians of 30)\n", qPrintable(dir), DiskNow(dir).c_str());
    // The recordings' encoders: new ones for each write, of every store.
    int nextEncoder = 0;
    const bool csv = Csv(dir, a, nextEncoder);
    const bool sqlite = Sqlite(dir, a, nextEncoder);
    const bool postgresql = Postgresql(dir, a, nextEncoder);
    return csv && sqlite && postgresql ? 0 : 1;
}
