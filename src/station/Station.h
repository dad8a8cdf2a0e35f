#pragma once

// A production station: one loop per programming device, each on a thread
// of its own with its own host (which sleeps its waits whole), its own
// serial line and its own connection to the record store, so that a device
// that stops answering, or whose encoder fails, never stops or slows the
// others. Serial numbers are shared out (SerialDispatcher); what each loop
// does comes back as events, on the loop's thread.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/Store.h"
#include "seams/Host.h"
#include "station/DeviceLoop.h"
#include "station/Programmer.h"
#include "station/Serials.h"

class QThread;

namespace vk47::station {

// Serial numbers for several loops. From a list each loop takes the next
// one; from a scanner each line goes to the loop that waits for one, the one
// that has waited longest first (a line scanned while none waits is kept for
// the first that asks).
class SerialDispatcher {
public:
    enum class Mode { List, Scanner };
    SerialDispatcher(std::unique_ptr<SerialSource> source, Mode mode);
    // The numbers as one loop sees them. A loop whose view is gone no
    // longer waits: a line given to it and not taken goes to the next.
    std::unique_ptr<SerialSource> forLoop(std::size_t loop);

private:
    class View;
    SerialSource::Next next(std::size_t loop);
    void withdraw(std::size_t loop);
    void giveBack(std::string line);

    std::mutex mutex_;
    std::unique_ptr<SerialSource> source_;
    Mode mode_;
    bool ended_ = false;
    std::deque<std::string> pending_;          // scanned, not yet given
    std::deque<std::size_t> waiting_;          // loops that asked, longest waiting first
    std::map<std::size_t, std::string> given_;  // given, not yet taken
};

// What a station's loops tell, on their own threads: the loop's index
// (its place in StationSetup::ports) with each event.
class StationEvents {
public:
    virtual ~StationEvents() = default;
    virtual void waiting(std::size_t loop, LoopEvents::Wait wait, const std::string& what) = 0;
    virtual void device(std::size_t loop, bool answering) { (void)loop, (void)answering; }
    virtual void serialTaken(std::size_t loop, const std::string& serial) { (void)loop, (void)serial; }
    virtual void started(std::size_t loop, const std::string& serial) { (void)loop, (void)serial; }
    virtual void page(std::size_t loop, std::size_t index, std::size_t pages) { (void)loop, (void)index, (void)pages; }
    virtual void unit(std::size_t loop, const UnitResult& r) = 0;
    // A box the device procedures would show (the loops show none).
    virtual void note(std::size_t loop, const std::string& text) { (void)loop, (void)text; }
    // The loop has ended: how, with its summary. A store that could not be
    // opened for it ends it at once (StoreFailed).
    virtual void ended(std::size_t loop, const UnitResult& end, const LoopSummary& summary) = 0;
};

struct StationSetup {
    Job job;                          // every unit's; its port is each loop's own
    std::vector<std::string> ports;   // one loop each
    // Each loop's serial line comes from here (called on the loop's thread);
    // it must stay valid while the station runs.
    std::function<PortSystem&(std::size_t loop)> portsFor;
    // Each loop's own store connection, opened on its thread; empty: no
    // records. Null with error: the loop ends at once.
    std::function<std::unique_ptr<records::Store>(std::size_t loop, std::string& error)> openStore;
    SerialDispatcher* serials = nullptr;  // null: none given
    // A stop from outside (a signal), asked between units and before each
    // write's first page, beside the station's own; and whether it was a
    // signal (else an ordinary end).
    StopAsked stop;
    std::function<bool()> signalled;
    // Each loop's host: a fresh one a loop, made on its thread. Empty: the
    // platform's host, its boxes told as notes.
    std::function<std::unique_ptr<Host>(std::size_t loop)> hostFor;
};

class Station {
public:
    Station(StationSetup setup, StationEvents& events);
    ~Station();  // stops the loops and waits for them
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Starts one thread per port.
    void start();
    // Asks every loop to end between units (a write under way ends first).
    void stop();
    // Waits until every loop has ended; false when maxMs passed first
    // (0: waits as long as it takes).
    bool wait(unsigned long maxMs = 0);
    bool running() const;
    std::size_t loops() const { return setup_.ports.size(); }

private:
    void runLoop(std::size_t loop);

    StationSetup setup_;
    StationEvents& events_;
    std::atomic<bool> stopped_{false};
    std::vector<QThread*> threads_;
};

}  // namespace vk47::station
