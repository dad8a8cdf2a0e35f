// How long the real window leaves the desktop without an answer while it
// works. The window runs under Xvfb against vk47-sim with wire timing (and
// silent pseudo-terminals where a scan is measured); a second X client sends
// it _NET_WM_PING messages one after the other and times each answer. The
// window answers a ping on its own thread, only when its event loop runs, so
// the slowest answer during an operation is the longest time the desktop
// would have seen it frozen. The operator's keys and clicks come through
// xdotool, as a person's would. Linux with X11 only.
//
//   vk47-bench-window [runs (5)] [idle: the idle polling alone]
//
// VK47_BENCH_TOOL=path/to/vk47-config measures another build of the window,
// such as an older one.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <xcb/xcb.h>

#include "XDesktop.h"

namespace {

using vk47::bench::Clock;
using vk47::bench::Desktop;
using vk47::bench::Fail;
using vk47::bench::Ms;
using vk47::bench::Pinger;
using vk47::bench::Start;
using vk47::bench::StartXvfb;
using vk47::bench::Stop;

// A pseudo-terminal whose other end never answers: a port with nothing on it.
class SilentPort {
public:
    SilentPort()
    {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0) Fail("no pseudo-terminal");
        name_ = ::ptsname(fd_);
    }
    ~SilentPort() { ::close(fd_); }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    const std::string& name() const { return name_; }

private:
    int fd_ = -1;
    std::string name_;
};


// A command to the simulator on its standard input, and its one-line answer.
std::string SimCommand(QProcess& sim, const std::string& line)
{
    sim.readAll();
    sim.write(QByteArray::fromStdString(line + "\n"));
    sim.waitForBytesWritten(2000);
    if (!sim.canReadLine() && !sim.waitForReadyRead(5000)) Fail("vk47-sim did not answer " + line);
    return sim.readLine().trimmed().toStdString();
}


class Run {
public:
    Run(const std::string& display, const QStringList& ports) : display_(display), pinger_(display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("VK47_PORTS"), ports.join(QLatin1Char(':')));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // VK47_BENCH_TOOL measures another build of the window, such as an older one.
        const QByteArray other = qgetenv("VK47_BENCH_TOOL");
        const auto started = Clock::now();
        window_ = Start(other.isEmpty() ? QStringLiteral(VK47_TOOL_PATH) : QString::fromLocal8Bit(other), {}, env);
        const auto limit = Clock::now() + std::chrono::seconds(20);
        while (!pinger_.find(window_->processId())) {
            if (Clock::now() > limit) Fail("the window did not appear");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        appearedMs_ = Ms(Clock::now() - started);
        focus();
    }
    // The keyboard to the main window, as a click into it would.
    void focus()
    {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(pinger_.window())});
    }
    ~Run() { Stop(*window_); }

    Pinger& pinger() { return pinger_; }
    // From the program's start until its window was mapped, in 5 ms steps.
    double appearedMs() const { return appearedMs_; }
    // xdotool with this desktop; waits for it.
    void xdotool(const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display_));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        if (!p.waitForFinished(10000) || p.exitCode() != 0) {
            Fail("xdotool " + args.join(QLatin1Char(' ')).toStdString() + ": " +
                 p.readAllStandardError().toStdString());
        }
    }
    // Starts xdotool without waiting: the window may be busy for a while.
    std::unique_ptr<QProcess> xdotoolAsync(const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display_));
        return Start(QStringLiteral("xdotool"), args, env);
    }
    // The first mapped window of the program with this title; empty when none.
    QString findWindow(const char* title)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display_));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QString::fromLatin1(title)});
        p.waitForFinished(5000);
        if (p.exitCode() != 0) return {};
        return QString::fromLatin1(p.readAllStandardOutput().trimmed()).split(QLatin1Char('\n')).value(0);
    }
    // The program's window with this title, with the keyboard.
    QString focus(const char* title)
    {
        const QString id = findWindow(title);
        if (id.isEmpty()) Fail(std::string("no window ") + title);
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        return id;
    }
    // A window of the program with this title, if one is mapped.
    bool hasWindow(const char* title) { return !findWindow(title).isEmpty(); }
    // Keys one after the other, as xdotool names them ("ctrl+t Tab space").
    void key(const char* keys)
    {
        xdotool(QStringList{QStringLiteral("key")} + QString::fromLatin1(keys).split(QLatin1Char(' ')));
    }

private:
    std::string display_;
    Pinger pinger_;
    std::unique_ptr<QProcess> window_;
    double appearedMs_ = 0;
};

struct Row {
    std::string name;
    std::vector<double> ms;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int Measure(int runs, bool idleOnly);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        return Measure(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5,
                       argc > 2 && std::string(argv[2]) == "idle");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vk47-bench-window: %s\n", e.what());
        return 1;
    }
}

int Measure(int runs, bool idleOnly)
{
    QTemporaryDir dir;
    const Desktop desktop = StartXvfb();

    auto device = Start(QStringLiteral(VK47_SIM_PATH), {QStringLiteral("--wire-timing"), QStringLiteral("--eeprom"),
                                                        dir.filePath(QStringLiteral("e"))});
    if (!device->waitForReadyRead(5000)) Fail("vk47-sim did not start");
    const QString devicePort = QString::fromLatin1(device->readLine().trimmed());

    std::vector<std::unique_ptr<SilentPort>> silent;
    for (int i = 0; i < 30; ++i) silent.push_back(std::make_unique<SilentPort>());
    const auto silentPorts = [&](int n) {
        QStringList names;
        for (int i = 0; i < n; ++i) names << QString::fromStdString(silent[static_cast<std::size_t>(i)]->name());
        return names;
    };

    std::vector<Row> rows;
    if (idleOnly) {
        // The device alone, settled past the start-up scan and the first
        // read: the poll cycle's reads and nothing else.
        Run run(desktop.display, {devicePort});
        std::this_thread::sleep_for(std::chrono::seconds(2));
        Row idle{"idle polling with an encoder attached", {}};
        for (int i = 0; i < runs; ++i) idle.ms.push_back(run.pinger().longestFreeze(2000));
        rows.push_back(idle);
    }
    if (!idleOnly) {
        // The first scan runs once the window shows: silent ports before the
        // device must not keep the desktop without a window.
        Row alone{"start, the device alone, until the window shows", {}};
        Row behind{"start, 30 silent ports before the device, until the window shows", {}};
        for (int i = 0; i < runs; ++i) {
            alone.ms.push_back(Run(desktop.display, {devicePort}).appearedMs());
            QStringList ports = silentPorts(30);
            ports.append(devicePort);
            behind.ms.push_back(Run(desktop.display, ports).appearedMs());
        }
        rows.push_back(alone);
        rows.push_back(behind);
    }
    if (!idleOnly) {
        // The device alone: settle past the start-up scan and the encoder's
        // first read, then each command on its own.
        Run run(desktop.display, {devicePort});
        std::this_thread::sleep_for(std::chrono::seconds(2));
        Row idle{"idle polling with an encoder attached", {}};
        Row read{"READ (R)", {}};
        Row prog{"PROG (P), with its read-back", {}};
        Row tag{"tag write (OK in the tag editor)", {}};
        const std::string unstamped = "00 00 00 00";
        for (int i = 0; i < runs; ++i) {
            idle.ms.push_back(run.pinger().longestFreeze(2000));
            run.focus();
            run.key("r");
            read.ms.push_back(run.pinger().longestFreeze(1000));
            // PROG stamps the date of the last change (addresses 89 to 92):
            // cleared before, it shows that P did run PROG.
            SimCommand(*device, "set 89 0 0 0 0");
            run.focus();
            run.key("p");
            prog.ms.push_back(run.pinger().longestFreeze(2000));
            if (SimCommand(*device, "dump").substr(3 + 89 * 3, unstamped.size()) == unstamped) {
                Fail("P did not program the encoder");
            }
            run.focus();
            run.key("ctrl+t");
            const auto limit = Clock::now() + std::chrono::seconds(10);
            while (!run.hasWindow("VK40 TAG")) {
                if (Clock::now() > limit) Fail("the tag editor did not open");
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // The fields hold the tag as read: a click on OK.
            const QString editor = run.focus("VK40 TAG");
            auto click =
                run.xdotoolAsync({QStringLiteral("mousemove"), QStringLiteral("--window"), editor, QStringLiteral("69"),
                                  QStringLiteral("157"), QStringLiteral("click"), QStringLiteral("1")});
            tag.ms.push_back(run.pinger().longestFreeze(1000));
            click->waitForFinished(5000);
            if (run.hasWindow("VK40 TAG")) Fail("the tag editor stayed open: the tag was refused");
        }
        rows.push_back(idle);
        rows.push_back(read);
        rows.push_back(prog);
        rows.push_back(tag);
    }
    if (!idleOnly) {
        // The port button probes every port; the dialog then waits for the
        // operator, who cancels it.
        QStringList ports = silentPorts(10);
        ports.prepend(devicePort);
        Run run(desktop.display, ports);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        Row button{"port button, 10 silent ports + the device, until the dialog shows", {}};
        for (int i = 0; i < runs; ++i) {
            // The button is not a tab stop: a click, at its place in the window.
            auto click = run.xdotoolAsync({QStringLiteral("mousemove"), QStringLiteral("--window"),
                                           QString::number(run.pinger().window()), QStringLiteral("342"),
                                           QStringLiteral("120"), QStringLiteral("click"), QStringLiteral("1")});
            button.ms.push_back(run.pinger().longestFreeze(5000, [&] { return run.hasWindow("Port selection"); }));
            click->waitForFinished(5000);
            if (!run.hasWindow("Port selection")) Fail("the port dialog did not show");
            run.key("Escape");
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        }
        rows.push_back(button);
    }
    for (const int n : {10, 30}) {
        if (idleOnly) break;
        // No device: the window scans every 3 s; two scans each run.
        Run run(desktop.display, silentPorts(n));
        Row scan{"no device, background scan every 3 s, " + std::to_string(n) + " silent ports", {}};
        for (int i = 0; i < runs; ++i) scan.ms.push_back(run.pinger().longestFreeze(6500));
        rows.push_back(scan);
    }

    std::printf("\n| operation | median | min | max |\n|---|---:|---:|---:|\n");
    for (const Row& r : rows) {
        std::printf("| %s | %.0f ms | %.0f ms | %.0f ms |\n", r.name.c_str(), Median(r.ms),
                    *std::min_element(r.ms.begin(), r.ms.end()), *std::max_element(r.ms.begin(), r.ms.end()));
    }
    const QByteArray other = qgetenv("VK47_BENCH_TOOL");
    std::printf("\nThe window: %s\n", other.isEmpty() ? VK47_TOOL_PATH : other.constData());
    std::printf("%d runs each. Start rows: from the program's start until its window is mapped. The others: the "
                "longest time one _NET_WM_PING waited for its answer (target: under 100 ms)\n",
                runs);
    Stop(*device);
    Stop(*desktop.xvfb);
    return 0;
}
