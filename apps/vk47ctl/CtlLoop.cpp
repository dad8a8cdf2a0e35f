// The production loop: wait for an encoder, program it, report it, wait for
// it to go, and on with the next.

#include <algorithm>

#include <QDateTime>
#include <QFile>
#include <QString>

#include "CtlCommands.h"
#include "CtlSignals.h"

namespace vk47::ctl {

namespace {

// An encoder is looked for (and its detachment noticed) this often: a status
// query and a 4-byte read take about 7 ms of line time.
constexpr std::uint32_t kPollHeldMs = 100;
// Without a programming device the ports are listed and probed again this often.
constexpr std::uint32_t kPollSearchingMs = 3000;
// How soon a wait notices Ctrl+C. Each slice is a wake-up, and wake-ups are
// most of what the waiting loop costs: one slice per poll.
constexpr std::uint32_t kStopCheckMs = 100;

// Waits up to ms milliseconds; false when a signal asked to stop.
bool Rest(Host& host, std::uint32_t ms)
{
    for (std::uint32_t waited = 0; waited < ms && !StopRequested(); waited += kStopCheckMs) {
        host.pause(std::min(kStopCheckMs, ms - waited));
    }
    return !StopRequested();
}

}  // namespace

int Commands::loop()
{
    Console& console = env_.console;
    QFile log(QString::fromStdString(o_.log));
    if (!o_.log.empty()) {
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            Result r;
            r.command = "prog";
            r.outcome = Outcome::FileError;
            r.message = "cannot open the log " + o_.log + ": " + log.errorString().toStdString();
            Print(console, r, o_.json);
            return r.exitCode();
        }
        if (log.size() == 0) log.write(QByteArray(kLogHeader) + '\n');
        log.flush();
    }
    // A signal ends the loop at its next wait, never in the middle of a write.
    DeferStopSignals();
    const bool chatty = static_cast<bool>(console.progress);
    if (chatty) console.err("prog: waiting for an encoder (Ctrl+C ends)");
    int exit = kExitDone;
    while (!StopRequested()) {
        Result none;
        if (!held() && !connect(none)) {
            Rest(env_.host, kPollSearchingMs);
            continue;
        }
        if (!vk47Attached()) {
            Rest(env_.host, kPollHeldMs);
            continue;
        }
        const Result r = programOne();
        Print(console, r, o_.json);
        if (log.isOpen()) {
            log.write(QByteArray::fromStdString(CsvRow(r, QDateTime::currentDateTime())) + '\n');
            log.flush();
        }
        if (r.outcome == Outcome::Interrupted) {
            exit = r.exitCode();
            break;
        }
        if (chatty) console.err("prog: waiting for the encoder to be detached");
        while (Rest(env_.host, kPollHeldMs) && held() && vk47Attached()) {}
        if (chatty && !StopRequested()) console.err("prog: waiting for an encoder (Ctrl+C ends)");
    }
    return exit;
}

}  // namespace vk47::ctl
