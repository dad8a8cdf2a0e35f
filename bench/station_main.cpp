// A production station with several programming devices, as a line runs it:
// N vk47-sim --wire-timing, each with an operator who detaches the encoder
// as soon as its unit is done, handles it for a fixed time, and attaches the
// next one (another signature). Measured:
//
// - units per hour of ONE `vk47ctl prog --repeat` with N --port (records to
//   SQLite), for each N, against N times the units of one device; with the
//   CPU of vk47ctl, of the simulators and of the machine, and how long each
//   waited for a core (the run-queue delay of schedstat), since on a small
//   machine the simulators compete with the tool;
// - the station window (vk47-config --profile) on 8 devices under Xvfb,
//   pinged with _NET_WM_PING by a second X client the whole time: its
//   slowest and median answers. The operator learns of a unit's end from the
//   record store the window writes, as its PASS or FAIL would tell. Linux.
//
//   vk47-bench-station [seconds a run (60)] [handling ms (300)]
//                      [window seconds (30; 0: none)] [devices (1,2,4,8)]
//
// VK47_BENCH_TOOL=path/to/vk47-config measures another build of the window.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <unistd.h>

#include "records/Store.h"
#ifdef VK47_BENCH_X11
#include "XDesktop.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

[[noreturn]] void Die(const std::string& why)
{
    throw std::runtime_error(why);
}

// Runs the event loop (the simulators' and the tool's output) for a while.
void Spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A process's time on a core and waiting for one (schedstat's first two
// fields, summed over its threads), in milliseconds.
struct Sched {
    double runMs = 0;
    double waitMs = 0;
    Sched& operator+=(const Sched& o)
    {
        runMs += o.runMs;
        waitMs += o.waitMs;
        return *this;
    }
    Sched operator-(const Sched& o) const { return {runMs - o.runMs, waitMs - o.waitMs}; }
};

Sched SchedOf(qint64 pid, bool mainThreadOnly = false)
{
    Sched s;
    const std::string proc = "/proc/" + std::to_string(pid) + "/task";
    std::error_code failed;
    for (const auto& task : std::filesystem::directory_iterator(proc, failed)) {
        if (mainThreadOnly && task.path().filename() != std::to_string(pid)) continue;
        std::ifstream f(task.path() / "schedstat");
        unsigned long long run = 0, wait = 0;
        if (f >> run >> wait) s += {static_cast<double>(run) / 1e6, static_cast<double>(wait) / 1e6};
    }
    return s;
}

// One thread's.
Sched ThreadSched(qint64 pid, qint64 tid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long run = 0, wait = 0;
    f >> run >> wait;
    return {static_cast<double>(run) / 1e6, static_cast<double>(wait) / 1e6};
}

// A process's main thread: the task of its own id.
Sched MainThreadSched(qint64 pid)
{
    return ThreadSched(pid, pid);
}

// The whole machine from /proc/stat (clock ticks) and the share of time some
// task waited for a core (/proc/pressure/cpu, microseconds).
struct Machine {
    double busyTicks = 0, stealTicks = 0, totalTicks = 0;
    double pressureUs = -1;
    std::string load;
    static Machine Now()
    {
        Machine m;
        std::ifstream stat("/proc/stat");
        std::string cpu;
        double v[8] = {};
        stat >> cpu;
        for (double& x : v) stat >> x;
        for (const double x : v) m.totalTicks += x;
        m.busyTicks = m.totalTicks - v[3] - v[4];  // all but idle and iowait
        m.stealTicks = v[7];
        std::ifstream pressure("/proc/pressure/cpu");
        std::string word;
        while (pressure >> word) {
            if (word.rfind("total=", 0) == 0) {
                m.pressureUs = std::stod(word.substr(6));
                break;  // the "some" line comes first
            }
        }
        std::ifstream loadavg("/proc/loadavg");
        std::string a, b, c;
        loadavg >> a >> b >> c;
        m.load = a + " " + b + " " + c;
        return m;
    }
};

struct MachineShare {
    double busyPercentOfAll;  // of every core
    double stealPercentOfAll;
    double pressurePercent;   // of the wall time: some task waited for a core
};

MachineShare Between(const Machine& a, const Machine& b, double wallMs)
{
    const double total = b.totalTicks - a.totalTicks;
    MachineShare s{};
    s.busyPercentOfAll = total > 0 ? 100.0 * (b.busyTicks - a.busyTicks) / total : 0;
    s.stealPercentOfAll = total > 0 ? 100.0 * (b.stealTicks - a.stealTicks) / total : 0;
    s.pressurePercent = a.pressureUs >= 0 ? 100.0 * (b.pressureUs - a.pressureUs) / 1000.0 / wallMs : -1;
    return s;
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Mean(const std::vector<double>& v)
{
    double sum = 0;
    for (const double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

double Quantile(std::vector<double> v, double q)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// One simulated programming device and its operator.
class Device {
public:
    Device(int index, const QString& eeprom) : index_(index)
    {
        sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim_.start(QStringLiteral(VK47_SIM_PATH), {QStringLiteral("--wire-timing"), QStringLiteral("--eeprom"), eeprom});
        if (!sim_.waitForStarted(5000) || !sim_.waitForReadyRead(5000)) Die("cannot start vk47-sim");
        port_ = QString::fromUtf8(sim_.readLine().trimmed());
        // Before the tool looks: no encoder yet.
        command("detach");
        QObject::connect(&sim_, &QProcess::readyReadStandardOutput, &sim_, [this] {
            while (sim_.canReadLine()) {
                if (!sim_.readLine().startsWith("ok")) ++simErrors_;
            }
        });
    }
    ~Device()
    {
        QObject::disconnect(&sim_, nullptr, nullptr, nullptr);
        sim_.write("quit\n");
        if (!sim_.waitForFinished(2000)) {
            sim_.kill();
            sim_.waitForFinished(2000);
        }
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const QString& port() const { return port_; }
    // Its timers go with it.
    QObject* context() { return &sim_; }
    qint64 pid() const { return sim_.processId(); }
    bool attached() const { return attached_; }
    // The signature's last three bytes of the encoder attached now: its
    // device, then a count, so that every unit is another encoder.
    std::string signatureTail() const
    {
        char hex[7];
        std::snprintf(hex, sizeof hex, "%02X%02X%02X", index_ & 0xFF, (next_ >> 8) & 0xFF, next_ & 0xFF);
        return hex;
    }
    QDateTime attachedWall() const { return attachedWall_; }

    // The next encoder goes on.
    void attach()
    {
        ++next_;
        const QByteArray set = QStringLiteral("set 125 %1 %2 %3\nattach\n")
                                   .arg(index_ & 0xFF)
                                   .arg((next_ >> 8) & 0xFF)
                                   .arg(next_ & 0xFF)
                                   .toLatin1();
        attachedWall_ = QDateTime::currentDateTime();
        attachedAt_ = Clock::now();
        if (!units_.empty()) units_.back().resultToAttachMs = MsBetween(units_.back().at, attachedAt_);
        attached_ = true;
        sim_.write(set);
    }
    // The unit's result is shown: off it comes, and after the handling the
    // next goes on (while `going` says so).
    void result(bool done, Clock::time_point at, int handlingMs, const std::function<bool()>& going)
    {
        if (!attached_) {
            ++stray_;
            return;
        }
        attached_ = false;
        sim_.write("detach\n");
        units_.push_back({at, done, MsBetween(attachedAt_, at), -1});
        QTimer::singleShot(handlingMs, Qt::PreciseTimer, &sim_, [this, going] {
            if (going()) attach();
        });
    }

    struct Unit {
        Clock::time_point at;
        bool done;
        double attachToResultMs;
        double resultToAttachMs;  // the operator's time until the next encoder was on; -1: none followed
    };
    const std::vector<Unit>& units() const { return units_; }
    int simErrors() const { return simErrors_; }
    int stray() const { return stray_; }

private:
    void command(const char* line)
    {
        sim_.write(QByteArray(line) + '\n');
        sim_.waitForBytesWritten(1000);
        while (!sim_.canReadLine()) {
            if (!sim_.waitForReadyRead(5000)) Die(std::string("vk47-sim did not answer ") + line);
        }
        if (!sim_.readLine().startsWith("ok")) Die(std::string("vk47-sim refused ") + line);
    }

    int index_;
    QProcess sim_;
    QString port_;
    int next_ = 0;
    bool attached_ = false;
    Clock::time_point attachedAt_;
    QDateTime attachedWall_;
    std::vector<Unit> units_;
    int simErrors_ = 0;
    int stray_ = 0;
};

// N devices, their operators and the figures of a measured span.
class Line {
public:
    Line(int devices, int handlingMs, const QString& dir, const QString& name) : handlingMs_(handlingMs)
    {
        for (int i = 0; i < devices; ++i) {
            devices_.push_back(std::make_unique<Device>(
                i, dir + QStringLiteral("/%1-eeprom-%2.bin").arg(name).arg(i)));
        }
    }
    std::vector<std::unique_ptr<Device>>& devices() { return devices_; }
    QStringList ports() const
    {
        QStringList p;
        for (const auto& d : devices_) p << d->port();
        return p;
    }
    Sched simulators() const
    {
        Sched s;
        for (const auto& d : devices_) s += SchedOf(d->pid());
        return s;
    }
    // The first encoders go on spread over the first handling time, as
    // operators who did not start at the same instant; the span ends at `end`.
    void begin(Clock::time_point end)
    {
        start_ = Clock::now();
        end_ = end;
        const int n = static_cast<int>(devices_.size());
        for (int i = 0; i < n; ++i) {
            Device* d = devices_[static_cast<std::size_t>(i)].get();
            QTimer::singleShot(handlingMs_ * i / n, d->context(), [d] { d->attach(); });
        }
    }
    // A unit's end; a failure with what the tool said.
    void result(std::size_t device, bool done, const std::string& why = {})
    {
        if (!done && devices_[device]->attached() && Clock::now() <= end_) ++failures_[why];
        devices_[device]->result(done, Clock::now(), handlingMs_, [this] { return Clock::now() < end_; });
    }
    Clock::time_point start() const { return start_; }
    Clock::time_point end() const { return end_; }

    struct Count {
        int done = 0;
        int failed = 0;
        int fewest = 0;  // done by one device
        int most = 0;
        std::vector<double> attachToResultMs;
        std::vector<double> resultToAttachMs;
    };
    // The units whose result came within the span, or from `from` on.
    Count count(std::optional<Clock::time_point> from = {}) const
    {
        Count c;
        c.fewest = 1 << 30;
        for (const auto& d : devices_) {
            int mine = 0;
            for (const Device::Unit& u : d->units()) {
                if (u.at > end_ || (from && u.at < *from)) continue;
                if (u.done) {
                    ++mine;
                    c.attachToResultMs.push_back(u.attachToResultMs);
                    if (u.resultToAttachMs >= 0) c.resultToAttachMs.push_back(u.resultToAttachMs);
                } else {
                    ++c.failed;
                }
            }
            c.done += mine;
            c.fewest = std::min(c.fewest, mine);
            c.most = std::max(c.most, mine);
        }
        return c;
    }
    // The failures within the span, by what the tool said, most frequent first.
    std::vector<std::pair<int, std::string>> failures() const
    {
        std::vector<std::pair<int, std::string>> f;
        for (const auto& [why, n] : failures_) f.emplace_back(n, why);
        std::sort(f.rbegin(), f.rend());
        return f;
    }
    int simErrors() const
    {
        int e = 0;
        for (const auto& d : devices_) e += d->simErrors() + d->stray();
        return e;
    }

private:
    int handlingMs_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::map<std::string, int> failures_;
    Clock::time_point start_;
    Clock::time_point end_;
};

struct LineRow {
    int devices = 0;
    Line::Count count;
    double seconds = 0;
    double unitsPerHour = 0;
    Sched tool, sims, bench;
    MachineShare machine{};
    std::string loadBefore, loadAfter;
    std::string summary;  // vk47ctl's own last line
    std::vector<std::pair<int, std::string>> failures;
    int simErrors = 0;
};

// One vk47ctl for N devices, its operators working for `seconds`.
LineRow RunLine(int devices, int seconds, int handlingMs, const QString& dir)
{
    const QString name = QStringLiteral("line%1").arg(devices);
    Line line(devices, handlingMs, dir, name);
    QStringList args{QStringLiteral("prog"), QStringLiteral("--resolution"), QStringLiteral("1024"),
                     QStringLiteral("--repeat"), QStringLiteral("--log"),
                     dir + QStringLiteral("/%1.sqlite").arg(name)};
    for (const QString& p : line.ports()) args << QStringLiteral("--port") << p;
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VK47_LOG"));
    tool.setProcessEnvironment(env);
    std::string lastLine;
    QObject::connect(&tool, &QProcess::readyReadStandardOutput, &tool, [&] {
        while (tool.canReadLine()) {
            const QString text = QString::fromUtf8(tool.readLine()).trimmed();
            lastLine = text.toStdString();
            if (text.startsWith(QStringLiteral("summary:"))) continue;
            // "PORT: ...: done"; one device alone may print no port.
            std::size_t device = line.devices().size();
            for (std::size_t i = 0; i < line.devices().size(); ++i) {
                if (text.startsWith(line.devices()[i]->port() + QStringLiteral(": "))) device = i;
            }
            if (device == line.devices().size() && line.devices().size() == 1) device = 0;
            if (device == line.devices().size()) {
                std::fprintf(stderr, "a line of no device: %s\n", lastLine.c_str());
                continue;
            }
            const QString port = line.devices()[device]->port() + QStringLiteral(": ");
            line.result(device, text.endsWith(QStringLiteral(": done")),
                        (text.startsWith(port) ? text.mid(port.size()) : text).toStdString());
        }
    });
    tool.start(QStringLiteral(VK47CTL_PATH), args);
    if (!tool.waitForStarted(5000)) Die("cannot start vk47ctl");
    Spin(2000);  // the ports opened, every loop waiting for an encoder

    LineRow row;
    row.devices = devices;
    const Machine m0 = Machine::Now();
    const Sched tool0 = SchedOf(tool.processId());
    const Sched sims0 = line.simulators();
    const Sched bench0 = SchedOf(getpid());
    const auto t0 = Clock::now();
    line.begin(t0 + std::chrono::seconds(seconds));
    Spin(seconds * 1000);
    const auto t1 = Clock::now();
    const double wallMs = MsBetween(t0, t1);
    row.tool = SchedOf(tool.processId()) - tool0;
    row.sims = line.simulators() - sims0;
    row.bench = SchedOf(getpid()) - bench0;
    const Machine m1 = Machine::Now();
    row.machine = Between(m0, m1, wallMs);
    row.loadBefore = m0.load;
    row.loadAfter = m1.load;
    row.seconds = wallMs / 1000.0;
    row.count = line.count();
    row.unitsPerHour = row.count.done * 3600.0 / row.seconds;

    // The last units finish; Ctrl+C ends the loops between units.
    Spin(handlingMs + 1500);
    ::kill(static_cast<pid_t>(tool.processId()), SIGINT);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(2000);
    }
    while (tool.canReadLine()) lastLine = QString::fromUtf8(tool.readLine()).trimmed().toStdString();
    row.summary = lastLine;
    row.simErrors = line.simErrors();
    row.failures = line.failures();
    return row;
}

double Percent(double ms, double seconds)
{
    return 100.0 * ms / (seconds * 1000.0);
}

void PrintLine(const std::vector<LineRow>& rows, int handlingMs)
{
    double one = 0;
    for (const LineRow& r : rows) {
        if (r.devices == 1) one = r.unitsPerHour;
    }
    std::printf("\n| devices | units done (failed) | units/hour | per device, fewest to most | 1 device x N | ratio "
                "(goal >= 0.9) | attach to result, mean (median, p90, max) | result to next attach, mean | vk47ctl CPU (waited for a core) | "
                "simulators' CPU (waited) | machine busy, of 2 cores (steal) | some task waiting for a core | "
                "load average before, after |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    for (const LineRow& r : rows) {
        const double expected = one * r.devices;
        char ratio[64] = "-";
        char times[32] = "-";
        if (one > 0) {
            std::snprintf(times, sizeof times, "%.0f", expected);
            std::snprintf(ratio, sizeof ratio, "%.3f (%s)", r.unitsPerHour / expected,
                          r.unitsPerHour >= 0.9 * expected ? "met" : "missed");
        }
        std::printf("| %d | %d (%d) | %.0f | %d to %d | %s | %s | %.1f ms (%.0f, %.0f, %.0f) | %.1f ms | %.1f %% (%.1f %%) | "
                    "%.1f %% (%.1f %%) | %.1f %% (%.1f %%) | %.1f %% | %s; %s |\n",
                    r.devices, r.count.done, r.count.failed, r.unitsPerHour, r.count.fewest, r.count.most, times,
                    ratio, Mean(r.count.attachToResultMs), Median(r.count.attachToResultMs), Quantile(r.count.attachToResultMs, 0.9),
                    r.count.attachToResultMs.empty()
                        ? 0.0
                        : *std::max_element(r.count.attachToResultMs.begin(), r.count.attachToResultMs.end()),
                    Mean(r.count.resultToAttachMs),
                    Percent(r.tool.runMs, r.seconds), Percent(r.tool.waitMs, r.seconds),
                    Percent(r.sims.runMs, r.seconds), Percent(r.sims.waitMs, r.seconds),
                    r.machine.busyPercentOfAll, r.machine.stealPercentOfAll, r.machine.pressurePercent,
                    r.loadBefore.c_str(), r.loadAfter.c_str());
    }
    std::printf("\nHandling time %d ms. CPU and waits as %% of one core over the span (schedstat: time on a core, "
                "and time runnable but waiting for one); the benchmark's own CPU: ",
                handlingMs);
    for (const LineRow& r : rows) std::printf("%.1f %% ", Percent(r.bench.runMs, r.seconds));
    std::printf("\nvk47ctl's summaries:");
    for (const LineRow& r : rows) {
        std::printf("\n  %d: %s%s", r.devices, r.summary.c_str(),
                    r.simErrors ? (" (" + std::to_string(r.simErrors) + " simulator errors or stray lines)").c_str()
                                : "");
        for (const auto& [n, why] : r.failures) std::printf("\n    %d failed: %s", n, why.c_str());
    }
    std::printf("\n");
}

#ifdef VK47_BENCH_X11
using vk47::bench::Desktop;
using vk47::bench::Pinger;
using vk47::bench::StartXvfb;
using vk47::bench::Stop;

// The station window on N devices, pinged while its operators work.
int RunWindow(int devices, int seconds, int handlingMs, const QString& dir)
{
    const Desktop desktop = StartXvfb();
    Line line(devices, handlingMs, dir, QStringLiteral("window"));
    const QString profile = dir + QStringLiteral("/bench.json");
    {
        QFile f(profile);
        if (!f.open(QIODevice::WriteOnly)) Die("cannot write the profile");
        f.write(R"({"name": "bench", "settings": {"resolution": 1024, "edgeSeparation": 1, "direction": "positive"}})");
    }
    const QString store = dir + QStringLiteral("/station.sqlite");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("VK47_PORTS"), line.ports().join(QLatin1Char(':')));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("VK47_LOG"));
    // The window's settings of this run only, not the user's.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir + QStringLiteral("/state"));
    const QByteArray other = qgetenv("VK47_BENCH_TOOL");
    const QString program = other.isEmpty() ? QStringLiteral(VK47_TOOL_PATH) : QString::fromLocal8Bit(other);
    auto window = std::make_unique<QProcess>();
    window->setProcessEnvironment(env);
    window->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window->start(program, {QStringLiteral("--profile"), profile, QStringLiteral("--log"), store});
    if (!window->waitForStarted(5000)) Die("cannot start " + program.toStdString());
    Pinger pinger(desktop.display);
    const auto limit = Clock::now() + std::chrono::seconds(20);
    while (!pinger.find(window->processId())) {
        if (Clock::now() > limit) Die("the station window did not appear");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Its ports probed, a tile each and the loops waiting; the store made.
    Spin(3000);
    std::string error;
    std::unique_ptr<vk47::records::Store> records;
    for (int attempt = 0; !records && attempt < 50; ++attempt) {
        records = vk47::records::OpenStore(store.toStdString(), vk47::records::Access::Read, error);
        if (!records) Spin(100);
    }
    if (!records) Die("the station's record store: " + error);

    // A unit's end as its record tells: written and verified, or not.
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QDateTime since;
        for (const auto& d : line.devices()) {
            if (d->attached() && (!since.isValid() || d->attachedWall() < since)) since = d->attachedWall();
        }
        if (!since.isValid()) return;
        vk47::records::Query q;
        q.by = vk47::records::Query::By::Since;
        q.since = since.addSecs(-1);
        std::vector<vk47::records::Record> found;
        std::string findError;
        if (!records->find(q, found, findError)) {
            std::fprintf(stderr, "reading the store: %s\n", findError.c_str());
            return;
        }
        for (const auto& r : found) {
            if (r.outcome == vk47::records::Outcome::Unknown) continue;
            for (std::size_t i = 0; i < line.devices().size(); ++i) {
                Device& d = *line.devices()[i];
                // Its signature names the unit: once it is off, no older record matches.
                if (d.attached() && r.signature.size() == 16 && r.signature.substr(10) == d.signatureTail()) {
                    line.result(i, r.outcome == vk47::records::Outcome::Done,
                                std::string(vk47::records::OutcomeWord(r.outcome)) + ": " + r.message);
                }
            }
        }
    });

    const qint64 pid = window->processId();
    // The operators work for two spans: the first without pings, for what
    // the window costs while its devices work without the hundreds of
    // answers a second that the pings ask for; the second pinged.
    const auto q0 = Clock::now();
    line.begin(q0 + std::chrono::seconds(2 * seconds));
    poll.start();
    const Sched quiet0 = SchedOf(pid);
    const Sched quietGui0 = SchedOf(pid, true);
    Spin(seconds * 1000);
    const double quietS = MsBetween(q0, Clock::now()) / 1000.0;
    const Sched quiet = SchedOf(pid) - quiet0;
    const Sched quietGui = SchedOf(pid, true) - quietGui0;

    const Machine m0 = Machine::Now();
    const Sched window0 = SchedOf(pid);
    const Sched gui0 = SchedOf(pid, true);
    const Sched sims0 = line.simulators();
    const Sched bench0 = SchedOf(getpid());
    const Sched xvfb0 = SchedOf(desktop.xvfb->processId());
    const auto t0 = Clock::now();
    const auto end = line.end();
    // The pings go one after the other on a thread of their own, while this
    // one plays the operators. Beside each, what the window's main thread
    // (which answers) and Xvfb's did meanwhile: on a core, or runnable and
    // waiting for one; the rest of the time they slept or were blocked.
    struct Ping {
        double atMs;
        double ms;
        Sched window;
        Sched xvfb;
        Sched pinger;  // the pinging thread's own
    };
    const qint64 xvfbPid = desktop.xvfb->processId();
    std::vector<Ping> pings;
    bool lost = false;
    std::thread pinging([&] {
        const qint64 self = gettid();
        const auto own = [self] { return ThreadSched(getpid(), self); };
        while (Clock::now() < end) {
            const Sched windowBefore = MainThreadSched(pid);
            const Sched xvfbBefore = MainThreadSched(xvfbPid);
            const Sched pinger0 = own();
            const auto sent = Clock::now();
            const std::optional<double> ms = pinger.ping(end + std::chrono::seconds(5));
            if (!ms) {
                lost = true;
                break;
            }
            pings.push_back(
                {MsBetween(t0, sent), *ms, MainThreadSched(pid) - windowBefore, MainThreadSched(xvfbPid) - xvfbBefore,
                 own() - pinger0});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Spin(seconds * 1000);
    pinging.join();
    const auto t1 = Clock::now();
    const double wallS = MsBetween(t0, t1) / 1000.0;
    const Sched windowCpu = SchedOf(pid) - window0;
    const Sched guiCpu = SchedOf(pid, true) - gui0;
    const Sched simsCpu = line.simulators() - sims0;
    const Sched benchCpu = SchedOf(getpid()) - bench0;
    const Sched xvfbCpu = SchedOf(desktop.xvfb->processId()) - xvfb0;
    const Machine m1 = Machine::Now();
    const MachineShare machine = Between(m0, m1, wallS * 1000);
    Spin(handlingMs + 1500);
    poll.stop();
    const Line::Count c = line.count(t0);
    const int quietUnits = line.count().done - c.done;

    std::vector<double> ms;
    for (const Ping& p : pings) ms.push_back(p.ms);
    std::vector<Ping> slowest = pings;
    std::sort(slowest.begin(), slowest.end(), [](const Ping& a, const Ping& b) { return a.ms > b.ms; });
    slowest.resize(std::min<std::size_t>(slowest.size(), 5));
    std::printf("\n| station window, %d devices, %.0f s | pings | median | p99 | max (goal < 100 ms) | units done "
                "(failed) | units/hour | window CPU (its main thread; waited for a core) | simulators' CPU (waited) "
                "| Xvfb CPU | machine busy, of 2 cores (steal) | some task waiting for a core | load average before, "
                "after |\n",
                devices, wallS);
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    const double longest = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    std::printf("| %s | %zu%s | %.1f ms | %.1f ms | %.1f ms (%s) | %d (%d) | %.0f | %.1f %% (%.1f %%; %.1f %%) | "
                "%.1f %% (%.1f %%) | %.1f %% | %.1f %% (%.1f %%) | %.1f %% | %s; %s |\n",
                other.isEmpty() ? "this build" : other.constData(), ms.size(), lost ? ", one unanswered" : "",
                Median(ms), Quantile(ms, 0.99), longest, !lost && longest < 100 ? "met" : "missed", c.done, c.failed,
                c.done * 3600.0 / wallS, Percent(windowCpu.runMs, wallS), Percent(guiCpu.runMs, wallS),
                Percent(windowCpu.waitMs, wallS), Percent(simsCpu.runMs, wallS), Percent(simsCpu.waitMs, wallS),
                Percent(xvfbCpu.runMs, wallS), machine.busyPercentOfAll, machine.stealPercentOfAll,
                machine.pressurePercent, m0.load.c_str(), m1.load.c_str());
    std::printf("\nThe slowest answers (s into the span: answer; the window's main thread on a core, waiting for "
                "one; Xvfb's; the pinging thread's):\n");
    for (const Ping& p : slowest) {
        std::printf("  %.1f s: %.1f ms; window %.1f ms, %.1f ms; Xvfb %.1f ms, %.1f ms; pinger %.1f ms, %.1f ms\n",
                    p.atMs / 1000.0, p.ms, p.window.runMs, p.window.waitMs, p.xvfb.runMs, p.xvfb.waitMs,
                    p.pinger.runMs, p.pinger.waitMs);
    }
    std::printf("The benchmark's own CPU %.1f %%; units per device %d to %d; attach to PASS in the store, median "
                "%.0f ms%s\n",
                Percent(benchCpu.runMs, wallS), c.fewest, c.most, Median(c.attachToResultMs),
                line.simErrors() ? " (simulator errors or stray results)" : "");
    std::printf("Without pings, the %.0f s before: %d units done, window CPU %.1f %% of one core (its main thread "
                "%.1f %%; waited for a core %.1f %%)\n",
                quietS, quietUnits, Percent(quiet.runMs, quietS), Percent(quietGui.runMs, quietS),
                Percent(quiet.waitMs, quietS));
    for (const auto& [n, why] : line.failures()) std::printf("  %d failed: %s\n", n, why.c_str());
    records.reset();
    Stop(*window);
    line.devices().clear();
    Stop(*desktop.xvfb);
    return 0;
}
#endif

std::vector<int> DeviceCounts(const char* text)
{
    std::vector<int> n;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ',')) {
        if (const int v = std::atoi(item.c_str()); v > 0) n.push_back(v);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    const int handlingMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 300;
    const int windowSeconds = argc > 3 ? std::max(0, std::atoi(argv[3])) : 30;
    const std::vector<int> counts = DeviceCounts(argc > 4 ? argv[4] : "1,2,4,8");
    try {
        QTemporaryDir dir;
        if (!dir.isValid()) Die("no temporary folder");
        vk47::records::LoadStoreDrivers();
        std::vector<LineRow> rows;
        for (const int n : counts) {
            rows.push_back(RunLine(n, seconds, handlingMs, dir.path()));
            std::fprintf(stderr, "%d devices: %d units\n", n, rows.back().count.done);
        }
        if (!rows.empty()) PrintLine(rows, handlingMs);
        if (windowSeconds > 0) {
#ifdef VK47_BENCH_X11
            RunWindow(8, windowSeconds, handlingMs, dir.path());
#else
            std::printf("\nThe station window's row needs X11 (libxcb): not built.\n");
#endif
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vk47-bench-station: %s\n", e.what());
        return 1;
    }
    return 0;
}
