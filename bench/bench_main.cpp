// Measures the device procedures over the real serial line against vk47-sim
// with wire timing (19200 baud, 8 data bits, 2 stop bits; page writes take
// as long as an EEPROM takes), and compares each with the lower bound that
// the bytes on the wire, the EEPROM write time and the protocol's own waits
// allow. Then measures the tool's CPU time and peak memory over a minute of
// idle polling. Linux only.
//
//   vk47-bench [runs per operation (15); 0: the idle polling alone] [seconds of idle polling (60)]
//
// VK47_BENCH_TOOL=path/to/vk47-config measures the idle polling of another
// build of the window, such as an older one.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <unistd.h>

#include "DeviceModel.h"
#include "ProcStat.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "device/TagProgramming.h"
#include "platform/QtHost.h"
#include "platform/QtPortSystem.h"
#include "ui/MainWindow.h"

using namespace vk47;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kByteMs = sim::DeviceModel::kByteTimeUs / 1000.0;
constexpr double kPageWriteMs = sim::DeviceModel::kPageWriteUs / 1000.0;

// Counts the warnings instead of showing them: a benchmark nobody watches.
class CountingHost : public QtHost {
public:
    void warning(const std::string& text, const std::string& title) override
    {
        ++warnings;
        std::fprintf(stderr, "warning: %s (%s)\n", text.c_str(), title.c_str());
    }
    void error(const std::string& text, const std::string& title) override { warning(text, title); }
    int warnings = 0;
};

struct Sim {
    std::unique_ptr<QProcess> process;
    std::string port;
};

Sim StartSim(const QStringList& args, const QString& stdinCommand = {})
{
    Sim s;
    s.process = std::make_unique<QProcess>();
    s.process->start(QStringLiteral(VK47_SIM_PATH), args);
    if (!s.process->waitForStarted(5000) || !s.process->waitForReadyRead(5000)) {
        std::fprintf(stderr, "cannot start vk47-sim\n");
        std::exit(1);
    }
    s.port = s.process->readLine().trimmed().toStdString();
    if (!stdinCommand.isEmpty()) {
        s.process->write((stdinCommand + QLatin1Char('\n')).toUtf8());
        s.process->waitForBytesWritten(1000);
        s.process->waitForReadyRead(2000);
        s.process->readAll();
    }
    return s;
}

// wireMs: the bytes on the wire and the EEPROM's write time, nothing else.
// rulesMs: what the protocol's own rules add on top: one request at a time,
// the 5 ms pause after each count of a block read, the 50 ms a silent port
// is given, the 20 ms dwell after each pulse frame.
struct Row {
    std::string name;
    std::vector<double> ms;
    double wireMs;
    double rulesMs;
    bool hasTarget;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::vector<double> Measure(int runs, const std::function<void()>& prepare, const std::function<void()>& op)
{
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto t0 = Clock::now();
        op();
        out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return out;
}

// Peak resident memory of a process in KiB.
long PeakKiB(qint64 pid)
{
    return vk47::bench::StatusField(pid, "VmHWM:");
}

// The device procedures, and the window's poll cycle, in this process.
int Procedures(int runs, Sim& device, QTemporaryDir& dir)
{
    SharedState state;
    CountingHost host;
    QtPortSystem ports;
    DeviceContext ctx{state, host, ports};
    OpenPort(ctx, device.port);
    if (!state.port.held()) {
        std::fprintf(stderr, "cannot open %s\n", device.port.c_str());
        return 1;
    }
    ReadMemory(ctx);

    std::vector<Row> rows;
    auto nothing = [] {};

    // Four 4-byte requests out, 128 bytes back. Each request goes out only
    // once the answers so far are in, and each wait ends with a 5 ms pause.
    const double readWire = (4 * 4 + 128) * kByteMs;
    const double readRules = readWire + 4 * kReadCheckPauseMs;
    // The procedures return what happened; a failure counts as a warning.
    const auto failed = [&host](bool ok) { host.warnings += ok ? 0 : 1; };
    rows.push_back({"ReadMemory", Measure(runs, nothing, [&] { failed(ReadMemory(ctx).result == ReadResult::Done); }),
                    readWire, readRules, true});

    // Two reads that must agree, the product code and the signature read
    // once more, sixteen pages of 12 bytes each answered by one byte once the
    // EEPROM has stored it, and the read-back.
    const double pagesWire = 16 * ((12 + 1) * kByteMs + kPageWriteMs);
    const double checkWire = (4 + 4 + 4 + 8) * kByteMs;
    rows.push_back({"ProgramConfiguration",
                    Measure(std::max(3, runs / 2), nothing, [&] { failed(ProgramConfiguration(ctx).done()); }),
                    3 * readWire + checkWire + pagesWire, 3 * readRules + checkWire + 2 * kReadCheckPauseMs + pagesWire,
                    true});

    // The product code and the signature read again (the encoder must be the
    // one the tag was typed for), three pages (12, 12 and 10 bytes) and a
    // 22-byte read-back.
    const IdentityRead typedFor = ReadIdentity(ctx);
    const double tagWire =
        checkWire + (12 + 1 + 12 + 1 + 10 + 1) * kByteMs + 3 * kPageWriteMs + (4 + 22) * kByteMs;
    rows.push_back(
        {"WriteTag", Measure(runs, nothing, [&] { failed(WriteTag(ctx, ctx.state.memory, typedFor.identity).done()); }),
         tagWire, tagWire + 3 * kReadCheckPauseMs, false});

    // One poll cycle with the encoder attached: a status query with the quiet
    // time after its byte, a 4-byte read of the product code and an 8-byte
    // read of the signature (which encoder it is), each with its pause.
    ClosePort(ctx);
    {
        qputenv("VK47_PORTS", QByteArray::fromStdString(device.port));
        SharedState windowState;
        MainWindow form(windowState, host, ports);
        QObject::disconnect(form.findChild<QTimer*>(QStringLiteral("pollTimer")), &QTimer::timeout, &form, nullptr);
        form.scanAtStart();
        form.pollDevice();  // the first-attach read
        const double pollWire = (4 + 1 + 4 + 4 + 4 + kSignatureLength) * kByteMs;
        rows.push_back({"Poll cycle (encoder attached)", Measure(runs, nothing, [&] { form.pollDevice(); }), pollWire,
                        pollWire + kStatusQuietMs + 2 * kReadCheckPauseMs, false});
    }

    // A start-up scan over four ports of which only the last answers: three
    // silent adapters cost just over 50 ms each, then the status exchange with
    // its quiet time and four pulse frames that each dwell just over 20 ms. Links give the
    // ports names that sort in that order.
    {
        std::vector<Sim> sims;
        QByteArray list;
        for (int i = 0; i < 3; ++i) {
            const QString link = dir.filePath(QStringLiteral("port-a%1").arg(i));
            sims.push_back(StartSim({QStringLiteral("--link"), link}, QStringLiteral("silent on")));
            list += link.toUtf8() + ':';
        }
        const QString last = dir.filePath(QStringLiteral("port-z"));
        sims.push_back(StartSim({QStringLiteral("--wire-timing"), QStringLiteral("--link"), last}));
        list += last.toUtf8();
        qputenv("VK47_PORTS", list);
        SharedState scanState;
        DeviceContext scanCtx{scanState, host, ports};
        const double scanWire = (4 + 1 + 4 * (4 + 1)) * kByteMs;
        const double scanRules =
            3 * (kStatusLimitMs + 1) + (4 + 1) * kByteMs + kStatusQuietMs + 4 * (kPulseDwellMs + 1);
        rows.push_back({"ScanForDevice (4 ports, the last answers)",
                        Measure(
                            runs, [&] { ClosePort(scanCtx); }, [&] { ScanForDevice(scanCtx); }),
                        scanWire, scanRules, false});
        if (scanState.port.portName != last.toStdString()) {
            std::fprintf(stderr, "the scan held %s, not %s\n", scanState.port.portName.c_str(), qPrintable(last));
        }
        ClosePort(scanCtx);
        for (auto& s : sims) s.process->kill(), s.process->waitForFinished(2000);
    }

    std::printf("\n| operation | median | min | max | wire bound | rules bound | median / wire | median / rules |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& r : rows) {
        const double med = Median(r.ms);
        std::printf("| %s | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.2f%s | %.2f |\n", r.name.c_str(), med,
                    *std::min_element(r.ms.begin(), r.ms.end()), *std::max_element(r.ms.begin(), r.ms.end()), r.wireMs,
                    r.rulesMs, med / r.wireMs,
                    r.hasTarget ? (med / r.wireMs <= 1.15 ? " (target met)" : " (target 1.15 missed)") : "",
                    med / r.rulesMs);
    }
    std::printf("\n%d runs each (ProgramConfiguration %d); warnings during the runs: %d\n", runs, std::max(3, runs / 2),
                host.warnings);

    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool idleOnly = argc > 1 && std::atoi(argv[1]) == 0;
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    const int idleSeconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 60;

    QTemporaryDir dir;
    Sim device = StartSim({QStringLiteral("--wire-timing"), QStringLiteral("--eeprom"), dir.filePath("eeprom.bin")});
    if (!idleOnly && Procedures(runs, device, dir) != 0) return 1;

    // The real program, idle with an encoder attached, measured from outside.
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VK47_PORTS"), QString::fromStdString(device.port));
    tool.setProcessEnvironment(env);
    // VK47_BENCH_TOOL measures another build of the window, such as an older one.
    const QByteArray other = qgetenv("VK47_BENCH_TOOL");
    const QString program = other.isEmpty() ? QStringLiteral(VK47_TOOL_PATH) : QString::fromLocal8Bit(other);
    tool.start(program, {});
    if (!tool.waitForStarted(5000)) {
        std::fprintf(stderr, "cannot start vk47-config\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // start-up and the first-attach read
    const double cpu0 = vk47::bench::CpuMs(tool.processId());
    // The main thread's (its status file's) sleeps that ended: its wake-ups.
    const long wakeups0 = vk47::bench::StatusField(tool.processId(), "voluntary_ctxt_switches:");
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double cpuMs = vk47::bench::CpuMs(tool.processId()) - cpu0;
    const long wakeups = vk47::bench::StatusField(tool.processId(), "voluntary_ctxt_switches:") - wakeups0;
    const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
    const long peak = PeakKiB(tool.processId());
    tool.kill();
    tool.waitForFinished(2000);
    const double percent = 100.0 * cpuMs / wallMs;
    std::printf(
        "\nIdle polling, %d s with an encoder attached: CPU %.0f ms = %.3f %% of one core (target < 0.5 %%: %s); "
        "peak memory %ld KiB; the main thread woke %.1f times a second (%s)\n",
        idleSeconds, cpuMs, percent, percent < 0.5 ? "met" : "MISSED", peak,
        static_cast<double>(wakeups) * 1000.0 / wallMs, qPrintable(program));

    device.process->kill();
    device.process->waitForFinished(2000);
    return 0;
}
