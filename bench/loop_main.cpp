// Measures vk47ctl's production loop as a line runs it: the real program,
// `prog --repeat`, against vk47-sim with wire timing, an encoder attached and
// detached again and again. For each encoder the time from attach to the
// printed line (written and verified), beside the floor of a safe PROG: two
// agreeing reads, sixteen acknowledged pages and the read-back. Then the
// loop's own CPU while it waits, for an encoder and for a detach. Linux only.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>

#include "DeviceModel.h"
#include "ProcStat.h"
#include "device/SerialLink.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr double kByteMs = vk47::sim::DeviceModel::kByteTimeUs / 1000.0;
constexpr double kPageWriteMs = vk47::sim::DeviceModel::kPageWriteUs / 1000.0;

long Wakeups(qint64 pid)
{
    return vk47::bench::StatusField(pid, "voluntary_ctxt_switches:");
}

// A command to the simulator and its one-line reply.
bool Command(QProcess& sim, const char* line)
{
    sim.write(QByteArray(line) + '\n');
    sim.waitForBytesWritten(1000);
    while (!sim.canReadLine()) {
        if (!sim.waitForReadyRead(5000)) return false;
    }
    return sim.readLine().startsWith("ok");
}

struct Idle {
    double percent;
    double wakeupsPerSecond;
};

// What the wake-ups alone cost on this machine: a thread that sleeps as a
// waiting loop's check does (the pause for the reply, then the rest of the
// 100 ms) and does nothing else. On a virtual machine a wake-up can cost
// tens of microseconds; this is the floor beside the loop's own figure.
class Sleeper {
public:
    Sleeper()
        : thread_([this] {
            tid_ = gettid();
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(95));
            }
        })
    {
    }
    ~Sleeper()
    {
        stop_ = true;
        thread_.join();
    }
    double cpuMs() const { return vk47::bench::ThreadCpuMs(tid_); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> tid_{0};
    std::thread thread_;
};

// The process's CPU and wake-ups over some seconds, and the sleeper's CPU
// (in %) over the same seconds.
Idle Measure(qint64 pid, int seconds, double& sleeperPercent)
{
    Sleeper sleeper;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpu0 = vk47::bench::CpuMs(pid);
    const double sleeper0 = sleeper.cpuMs();
    const long wake0 = Wakeups(pid);
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = vk47::bench::CpuMs(pid) - cpu0;
    const double sleeperCpu = sleeper.cpuMs() - sleeper0;
    const long wakeups = Wakeups(pid) - wake0;
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
    sleeperPercent = 100.0 * sleeperCpu / wall;
    return {100.0 * cpu / wall, 1000.0 * static_cast<double>(wakeups) / wall};
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int encoders = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
    const int idleSeconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 20;

    QTemporaryDir dir;
    QProcess sim;
    sim.start(QStringLiteral(VK47_SIM_PATH), {QStringLiteral("--wire-timing"), QStringLiteral("--eeprom"),
                                              dir.filePath(QStringLiteral("eeprom.bin"))});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "cannot start vk47-sim\n");
        return 1;
    }
    const QString port = QString::fromUtf8(sim.readLine().trimmed());
    Command(sim, "detach");

    QProcess loop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VK47_PORTS"), port);
    loop.setProcessEnvironment(env);
    loop.start(QStringLiteral(VK47CTL_PATH), {QStringLiteral("prog"), QStringLiteral("--resolution"),
                                              QStringLiteral("1024"), QStringLiteral("--repeat")});
    if (!loop.waitForStarted(5000)) {
        std::fprintf(stderr, "cannot start vk47ctl\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the port found, the loop waiting

    // Attached at a random moment of the loop's polling, as an operator does.
    std::mt19937 random(47);
    std::uniform_int_distribution<int> pauseMs(250, 450);
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < encoders; ++i) {
        QElapsedTimer t;
        t.start();
        if (!Command(sim, "attach")) return 1;
        QByteArray line;
        while (!loop.canReadLine()) {
            if (!loop.waitForReadyRead(10000)) break;
        }
        line = loop.readLine();
        const double elapsed = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (!line.trimmed().endsWith(": done")) {
            ++failed;
            std::fprintf(stderr, "encoder %d: %s\n", i + 1, line.trimmed().constData());
        } else {
            ms.push_back(elapsed);
        }
        Command(sim, "detach");
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
    }
    if (ms.empty()) {
        std::fprintf(stderr, "no encoder was programmed\n");
        return 1;
    }

    // The floor of a safe PROG: each 32-byte request goes out once the answers
    // so far are in and each wait ends with a pause; two whole reads that must
    // agree, the check of product code and signature just before the first
    // page, sixteen pages of 12 bytes each answered once the EEPROM has stored
    // it, and the read-back.
    const double read = (4 * 4 + 128) * kByteMs + 4 * vk47::kReadCheckPauseMs;
    const double check = (4 + 4 + 4 + 8) * kByteMs + 2 * vk47::kReadCheckPauseMs;
    const double floor = 3 * read + check + 16 * ((12 + 1) * kByteMs + kPageWriteMs);
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (const double v : ms) sum += v;
    const double mean = sum / static_cast<double>(ms.size());
    std::printf("\n| production loop, attach to verified | mean | median | min | max | floor | mean - floor |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    std::printf(
        "| %zu encoders (%d failed) | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.1f ms (goal <= 100: %s) |\n",
        ms.size(), failed, mean, ms[ms.size() / 2], ms.front(), ms.back(), floor, mean - floor,
        mean - floor <= 100 ? "met" : "missed");

    // The loop's cost while it waits: for the encoder to go, then for the next.
    Command(sim, "attach");
    while (!loop.canReadLine() && loop.waitForReadyRead(10000)) {}
    loop.readLine();
    double sleepsAttached = 0;
    double sleepsDetached = 0;
    const Idle attached = Measure(loop.processId(), idleSeconds, sleepsAttached);
    Command(sim, "detach");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Idle detached = Measure(loop.processId(), idleSeconds, sleepsDetached);
    std::printf("\n| waiting loop, %d s each | CPU, %% of one core | wake-ups/s |\n", idleSeconds);
    std::printf("|---|---:|---:|\n");
    std::printf("| for an encoder | %.3f %% | %.0f |\n", detached.percent, detached.wakeupsPerSecond);
    std::printf("| for a detach | %.3f %% | %.0f |\n", attached.percent, attached.wakeupsPerSecond);
    std::printf("| a thread that only sleeps as a check does (5 ms, 95 ms) | %.3f %% | 20 |\n",
                (sleepsAttached + sleepsDetached) / 2);
    std::printf("\nTarget for the waiting loop < 0.1 %% of one core: %s\n",
                std::max(attached.percent, detached.percent) < 0.1 ? "met" : "MISSED");

    loop.kill();
    loop.waitForFinished(2000);
    sim.kill();
    sim.waitForFinished(2000);
    return 0;
}
