// The production loop: one programming device on this thread, or several,
// each on a thread of its own (the station engine), their lines on one console.

#include <cstdio>
#include <mutex>
#include <utility>

#include "ConsoleHost.h"
#include "CtlCommands.h"
#include "CtlSignals.h"
#include "device/PortDiscovery.h"
#include "station/DeviceLoop.h"
#include "station/Station.h"

namespace vk47::ctl {

namespace {

// One device's loop told on the console, as it goes.
class ConsoleLoop : public LoopEvents {
public:
    ConsoleLoop(const Console& console, bool json, std::function<void()> endProgress,
                std::function<void(std::size_t, std::size_t)> progress)
        : console_(console), json_(json), endProgress_(std::move(endProgress)), progress_(std::move(progress))
    {
    }
    void waiting(Wait, const std::string& what) override
    {
        if (console_.progress) console_.err("prog: waiting for " + what + " (Ctrl+C ends)");
    }
    void page(std::size_t index, std::size_t pages) override
    {
        if (progress_) progress_(index, pages);
    }
    void unit(const UnitResult& r) override
    {
        endProgress_();
        Print(console_, Result::Of("prog", r), json_);
    }

private:
    const Console& console_;
    bool json_;
    std::function<void()> endProgress_;
    std::function<void(std::size_t, std::size_t)> progress_;
};

// Several devices' loops on one console: each line whole, prefixed by its
// device's port (JSON lines carry it as "port").
class ConsoleStation : public StationEvents {
public:
    ConsoleStation(const Console& console, bool json, std::vector<std::string> ports)
        : console_(console), json_(json), ports_(std::move(ports)), ends_(ports_.size()), summaries_(ports_.size())
    {
    }
    void waiting(std::size_t loop, LoopEvents::Wait, const std::string& what) override
    {
        if (console_.progress) err(loop, "waiting for " + what + " (Ctrl+C ends)");
    }
    void serialTaken(std::size_t loop, const std::string& serial) override
    {
        err(loop, "serial number " + serial + " for its next encoder");
    }
    void note(std::size_t loop, const std::string& text) override { err(loop, text); }
    void unit(std::size_t, const UnitResult& r) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Print(prefixed(r.port), Result::Of("prog", r), json_);
    }
    void ended(std::size_t loop, const UnitResult& end, const LoopSummary& summary) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ends_[loop] = end;
        summaries_[loop] = summary;
    }
    // The station's end: the first loop that did not end well says why (a
    // signal says it for all), the summary counts them all.
    Result end(bool serials) const
    {
        Result r;
        r.command = "prog";
        LoopSummary all;
        all.serials = serials;
        for (std::size_t i = 0; i < ends_.size(); ++i) {
            all.add(summaries_[i]);
            if (r.outcome == Outcome::Done && ends_[i].outcome != Outcome::Done) {
                r.outcome = ends_[i].outcome;
                r.message = ports_[i] + ": " + ends_[i].message;
            }
        }
        r.summary = all;
        return r;
    }

private:
    void err(std::size_t loop, const std::string& line)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        console_.err("prog on " + ports_[loop] + ": " + line);
    }
    Console prefixed(const std::string& port) const
    {
        Console c = console_;
        if (!json_) c.out = [out = console_.out, port](const std::string& line) { out(port + ": " + line); };
        c.progress = {};
        return c;
    }

    const Console& console_;
    bool json_;
    std::vector<std::string> ports_;
    std::mutex mutex_;
    std::vector<UnitResult> ends_;
    std::vector<LoopSummary> summaries_;
};

}  // namespace

int Commands::loop()
{
    Console& console = env_.console;
    // The record store, if one is named, was opened before the loop began.
    std::unique_ptr<SerialSource> serials;
    {
        Result r;
        r.command = "prog";
        if (!loadLabel(r)) {
            Print(console, r, o_.json);
            return r.exitCode();
        }
    }
    if (!o_.serials.empty()) {
        Result r;
        r.command = "prog";
        // Whether a serial number is already another encoder's, only the store knows.
        if (!store_) {
            r.outcome = Outcome::Usage;
            r.message = "--serials needs the record store (--log or VK47_LOG): it tells a serial number already given";
            Print(console, r, o_.json);
            return r.exitCode();
        }
        // Two stations must never give one number to two encoders: only a
        // database reserves a number for one.
        if (!store_->reservesSerials()) {
            r.outcome = Outcome::Usage;
            r.message = "--serials needs a record store that reserves each serial number for one encoder: an SQLite "
                        "database (--log line3.sqlite) or PostgreSQL (--log postgresql://...); the CSV log " +
                        store_->name() + " cannot";
            Print(console, r, o_.json);
            return r.exitCode();
        }
        if (o_.serialRange) {
            // The store gives the numbers: no list.
        } else if (o_.serials == "-") {
            serials = env_.standardInput ? env_.standardInput() : SerialsFromStandardInput();
        } else {
            std::string error;
            serials = SerialsFromFile(o_.serials, error);
            if (!serials) {
                r.outcome = Outcome::FileError;
                r.message = error;
                Print(console, r, o_.json);
                return r.exitCode();
            }
        }
    }
    if (o_.ports.size() > 1 || o_.allPorts) return gang(std::move(serials));
    // A signal (deferred since the start, as for every write) ends the loop
    // at its next wait, never in the middle of a write.
    ConsoleLoop events(console, o_.json, [this] { endProgress(); }, pageProgress());
    DeviceLoop deviceLoop(programmer_, env_.host, serials.get(), events, StopRequested, SignalArrived);
    const UnitResult ended = deviceLoop.run();
    Result end = Result::Of("prog", ended);
    end.port.clear();
    end.summary = deviceLoop.summary();
    Print(console, end, o_.json);
    return end.exitCode();
}

int Commands::gang(std::unique_ptr<SerialSource> serials)
{
    Console& console = env_.console;
    std::vector<std::string> ports = o_.ports;
    if (o_.allPorts) {
        // Every listed port where a programming device answers now.
        ports = ListAnsweringPorts(ctx_).names;
        if (ports.empty()) {
            Result r;
            r.command = "prog";
            UnitResult none;
            programmer_.connect(none);  // says why no port answers
            r.outcome = Outcome::NoDevice;
            r.message = none.message;
            Print(console, r, o_.json);
            return r.exitCode();
        }
        if (console.progress) {
            std::string names;
            for (const std::string& p : ports) names += (names.empty() ? "" : ", ") + p;
            console.err("prog: programming devices on " + names);
        }
    }
    std::optional<SerialDispatcher> dispatcher;
    if (serials) {
        dispatcher.emplace(std::move(serials),
                           o_.serials == "-" ? SerialDispatcher::Mode::Scanner : SerialDispatcher::Mode::List);
    }
    StationSetup setup;
    setup.job = programmer_.job();
    setup.ports = ports;
    PortSystem& system = env_.ports;
    setup.portsFor = [&system](std::size_t) -> PortSystem& { return system; };
    const std::string where = records::ChosenStore(o_.log);
    if (!where.empty()) {
        // A connection of its own for each loop, on the loop's thread.
        setup.openStore = [where](std::size_t, std::string& error) {
            return records::OpenStore(where, records::Access::Write, error);
        };
    }
    setup.serials = dispatcher ? &*dispatcher : nullptr;
    setup.stop = StopRequested;
    setup.signalled = SignalArrived;
    setup.hostFor = [](std::size_t) { return std::make_unique<ConsoleHost>(); };
    ConsoleStation events(console, o_.json, ports);
    {
        Station station(std::move(setup), events);
        station.start();
        station.wait();
    }
    const Result end = events.end(!o_.serials.empty());
    Print(console, end, o_.json);
    return end.exitCode();
}

}  // namespace vk47::ctl
