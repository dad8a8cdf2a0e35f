/*
 * Runs one device loop per port, each on its own thread, and shares the serial numbers out among
 * them. Starting the station makes the threads; each one builds its own host, store connection,
 * programmer and serial view, then hands them to a DeviceLoop and reports how that ended. Events
 * travel back through a relay that adds the loop's index. The loops have in common the setup, the
 * stop flag and the dispatcher, whose queues are touched only under its mutex.
 */
#include "station/Station.h"

#include <algorithm>
#include <utility>

#include <QThread>

#include "platform/QtHost.h"

namespace vk47::station {

using Next = SerialSource::Next;
using State = SerialSource::State;

// --- serial numbers ------------------------------------------------------------

class SerialDispatcher::View : public SerialSource {
public:
    View(SerialDispatcher& owner, std::size_t loop) : owner_(owner), loop_(loop) {}
    ~View() override { owner_.withdraw(loop_); }
    Next next() override { return owner_.next(loop_); }
    void giveBack(std::string line) override { owner_.giveBack(std::move(line)); }

private:
    SerialDispatcher& owner_;
    std::size_t loop_;
};

SerialDispatcher::SerialDispatcher(std::unique_ptr<SerialSource> source, Mode mode)
    : source_(std::move(source)), mode_(mode)
{
}

std::unique_ptr<SerialSource> SerialDispatcher::forLoop(std::size_t loop)
{
    // The view keeps a reference to this dispatcher, so the dispatcher must outlive every view it
    // hands out.
    return std::make_unique<View>(*this, loop);
}

SerialSource::Next SerialDispatcher::next(std::size_t loop)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (mode_ == Mode::List) {
        // Each loop the next line as it asks (one given back first).
        if (pending_.empty()) return source_->next();
        Next n{State::Line, std::move(pending_.front())};
        pending_.pop_front();
        return n;
    }
    // A loop asks again and again while it waits, so it is queued once only: a repeated call
    // neither adds a second entry nor loses its place.
    if (std::find(waiting_.begin(), waiting_.end(), loop) == waiting_.end() && !given_.count(loop)) {
        waiting_.push_back(loop);
    }
    // Takes in all the source has now, even with no loop to use it. Once the source has ended it
    // is not asked again.
    while (!ended_) {
        Next n = source_->next();
        if (n.state == State::Line) {
            pending_.push_back(std::move(n.line));
            continue;
        }
        ended_ = n.state == State::Ended;
        break;
    }
    // The oldest line goes to the longest waiting loop, whichever loop is calling. With loops 2
    // and 0 queued in that order and lines A and B pending, a call from loop 0 sets A aside for
    // loop 2 and returns B; loop 2 finds A at its next call.
    while (!pending_.empty() && !waiting_.empty()) {
        given_[waiting_.front()] = std::move(pending_.front());
        pending_.pop_front();
        waiting_.pop_front();
    }
    const auto mine = given_.find(loop);
    if (mine != given_.end()) {
        Next n{State::Line, std::move(mine->second)};
        given_.erase(mine);
        return n;
    }
    return {ended_ && pending_.empty() ? State::Ended : State::NotYet, {}};
}

void SerialDispatcher::withdraw(std::size_t loop)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // Without this, later lines would be set aside for a loop that no longer asks.
    std::erase(waiting_, loop);
    const auto mine = given_.find(loop);
    if (mine == given_.end()) return;
    // Given but never taken: the next loop that asks gets it.
    pending_.push_front(std::move(mine->second));
    given_.erase(mine);
}

void SerialDispatcher::giveBack(std::string line)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // At the front, so that it goes out before the lines scanned after it.
    pending_.push_front(std::move(line));
}

// --- the loops -----------------------------------------------------------------

namespace {

// A loop's host: the platform's time, sleeping each wait whole; a box the
// device procedures would show becomes a note.
class LoopHost : public QtHost {
public:
    LoopHost(StationEvents& events, std::size_t loop) : events_(events), loop_(loop) {}
    void warning(const std::string& text, const std::string&) override { events_.note(loop_, text); }
    void error(const std::string& text, const std::string&) override { events_.note(loop_, text); }

private:
    StationEvents& events_;
    std::size_t loop_;
};

// One loop's events, with its index.
class LoopRelay : public LoopEvents {
public:
    LoopRelay(StationEvents& events, std::size_t loop) : events_(events), loop_(loop) {}
    void waiting(Wait wait, const std::string& what) override { events_.waiting(loop_, wait, what); }
    void device(bool answering) override { events_.device(loop_, answering); }
    void serialTaken(const std::string& serial) override { events_.serialTaken(loop_, serial); }
    void started(const std::string& serial) override { events_.started(loop_, serial); }
    void page(std::size_t index, std::size_t pages) override { events_.page(loop_, index, pages); }
    void unit(const UnitResult& r) override { events_.unit(loop_, r); }

private:
    StationEvents& events_;
    std::size_t loop_;
};

}  // namespace

Station::Station(StationSetup setup, StationEvents& events) : setup_(std::move(setup)), events_(events) {}

Station::~Station()
{
    // The threads use this object's members, so they must have ended before it goes. The wait has
    // no limit here, so no QThread is deleted while it runs.
    stop();
    wait();
    for (QThread* t : threads_) delete t;
}

void Station::start()
{
    // The loops open their stores on their own threads.
    if (setup_.openStore) records::LoadStoreDrivers();
    for (std::size_t i = 0; i < setup_.ports.size(); ++i) {
        QThread* t = QThread::create([this, i] { runLoop(i); });
        t->setObjectName(QStringLiteral("loop %1").arg(i));
        threads_.push_back(t);
        t->start();
    }
}

void Station::stop()
{
    // Only sets the flag and returns; the loops see it the next time they ask their stop function.
    stopped_ = true;
}

bool Station::wait(unsigned long maxMs)
{
    // One deadline covers all the threads: with 5000 and three loops the call takes about 5
    // seconds at most, not 15.
    QDeadlineTimer deadline = maxMs == 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(static_cast<qint64>(maxMs));
    for (QThread* t : threads_) {
        if (!t->wait(deadline)) return false;
    }
    return true;
}

bool Station::running() const
{
    return std::any_of(threads_.begin(), threads_.end(), [](const QThread* t) { return t->isRunning(); });
}

void Station::runLoop(std::size_t loop)
{
    // Each loop asks this on its own thread, so setup_.stop may be called by several threads at
    // once.
    const StopAsked stop = [this] { return stopped_.load() || (setup_.stop && setup_.stop()); };
    std::unique_ptr<Host> host = setup_.hostFor ? setup_.hostFor(loop) : std::make_unique<LoopHost>(events_, loop);
    LoopSummary none;
    std::unique_ptr<records::Store> store;
    if (setup_.openStore) {
        std::string error;
        store = setup_.openStore(loop, error);
        // Only this loop ends: it reports the failure with an empty summary before any Programmer
        // exists, and the others go on.
        if (!store) {
            UnitResult end;
            end.port = setup_.ports[loop];
            end.outcome = Outcome::StoreFailed;
            end.message = error + "; " + kNothingWritten;
            events_.ended(loop, end, none);
            return;
        }
    }
    // A copy, since the port differs for each loop while setup_ is shared by all the threads.
    Job job = setup_.job;
    job.port = setup_.ports[loop];
    // The programmer refers to the host and the store without owning them; both are declared above
    // it and so are destroyed after it.
    Programmer programmer(job, *host, setup_.portsFor(loop), store.get(), stop);
    std::unique_ptr<SerialSource> serials = setup_.serials ? setup_.serials->forLoop(loop) : nullptr;
    LoopRelay relay(events_, loop);
    DeviceLoop deviceLoop(programmer, *host, serials.get(), relay, stop, setup_.signalled);
    UnitResult end = deviceLoop.run();
    if (end.port.empty()) end.port = setup_.ports[loop];
    // The serial numbers it did not take go to the others before it says so.
    serials.reset();
    // The loop was given the serial view as a plain pointer and the view is now gone, so only the
    // summary may still be asked of it.
    events_.ended(loop, end, deviceLoop.summary());
}

}  // namespace vk47::station
