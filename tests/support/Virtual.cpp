/*
 * Simulates serial traffic and a host's waits on one shared virtual clock, which moves when a wait
 * or pause advances it. A written frame goes straight to the port's device model, whose replies
 * queue in inFlight_ by arrival time; settle moves those that are due into waiting_, where reads
 * and counts find them. The log and open flag live in the port, so they outlast the line that
 * changes them.
 */
#include "Virtual.h"

#include <algorithm>
#include <cctype>

namespace vk47::test {

VirtualLine::VirtualLine(VirtualClock& clock, VirtualPort& port) : clock_(clock), port_(port)
{
    port_.open = true;
    ++port_.log.opens;
}

VirtualLine::~VirtualLine()
{
    port_.open = false;
    ++port_.log.closes;
}

void VirtualLine::settle()
{
    // Relies on inFlight_ being sorted by time: the first emission still in the future ends the
    // loop. One due exactly now counts as arrived.
    while (!inFlight_.empty() && inFlight_.front().atUs <= clock_.nowUs()) {
        const Bytes& b = inFlight_.front().bytes;
        waiting_.insert(waiting_.end(), b.begin(), b.end());
        inFlight_.pop_front();
    }
}

void VirtualLine::discardInput()
{
    // Settling first drops what has arrived by now, while replies due later stay in flight and
    // still come in.
    settle();
    waiting_.clear();
    ++port_.log.discards;
}

bool VirtualLine::bytesWaiting(std::uint32_t& count)
{
    ++port_.log.checks;
    if (port_.failCounts) {
        return false;
    }
    settle();
    count = static_cast<std::uint32_t>(waiting_.size());
    return true;
}

bool VirtualLine::write(const Bytes& frame)
{
    // Logged before the failure check, so a failed write shows in the log too, though the device
    // never receives its frame.
    port_.log.writes.push_back(frame);
    port_.log.writeTimesUs.push_back(clock_.nowUs());
    if (port_.failWrites) {
        return false;
    }
    if (port_.device != nullptr) {
        for (auto& e : port_.device->receive(frame, clock_.nowUs())) {
            inject(e.atUs, e.bytes);
        }
    }
    return true;
}

void VirtualLine::inject(std::uint64_t atUs, const Bytes& bytes)
{
    // upper_bound places an emission after those of the same time, so bytes due together keep the
    // order in which they were injected.
    auto pos = std::upper_bound(inFlight_.begin(), inFlight_.end(), atUs,
                                [](std::uint64_t t, const sim::Emission& e) { return t < e.atUs; });
    inFlight_.insert(pos, sim::Emission{atUs, bytes});
}

Bytes VirtualLine::read(std::size_t count)
{
    settle();
    // Never waits: asking for 8 bytes when 5 have arrived returns those 5.
    count = std::min(count, waiting_.size());
    Bytes out(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

void VirtualLine::waitForInput(std::uint32_t wanted, std::uint32_t maxMs)
{
    ++port_.log.waits;
    settle();
    // With the clock at 1000 us, maxMs 2 sets the limit to 3000. If 3 bytes are wanted and 2
    // arrive at 1500 and 2 more at 2500, the clock stops at 2500; were the second pair due at
    // 3500, it would stop at 3000. Bytes passed over stay in flight until the next settle.
    const std::uint64_t limit = clock_.nowUs() + std::uint64_t{maxMs} * 1000;
    // The moment the wanted count is reached, if it is reached in time.
    std::size_t count = waiting_.size();
    for (const auto& e : inFlight_) {
        if (count >= wanted || e.atUs > limit) {
            break;
        }
        count += e.bytes.size();
        if (count >= wanted) {
            clock_.advanceTo(e.atUs);
            return;
        }
    }
    // When enough bytes were waiting from the start, the clock does not move.
    if (count < wanted) {
        clock_.advanceTo(limit);
    }
}

VirtualPort& VirtualPortSystem::add(const std::string& name, sim::DeviceModel* device)
{
    auto p = std::make_unique<VirtualPort>();
    p->name = name;
    p->device = device;
    // The port lives on the heap, so this reference stays good after the pointer moves into the
    // map and as more ports are added.
    auto& ref = *p;
    ports_[name] = std::move(p);
    order_.push_back(name);
    return ref;
}

VirtualLine* VirtualPortSystem::line(const std::string& name)
{
    auto it = lines_.find(name);
    return it == lines_.end() ? nullptr : it->second;
}

namespace {

// Keeps the port system's map of open lines up to date when a line closes.
class TrackedLine : public VirtualLine {
public:
    // The base constructor has marked the port open by the time the line is entered in the map.
    // The destructor removes the entry through a reference, so the port system must outlive its
    // lines.
    TrackedLine(VirtualClock& clock, VirtualPort& port, std::map<std::string, VirtualLine*>& lines)
        : VirtualLine(clock, port), lines_(lines), name_(port.name)
    {
        lines_[name_] = this;
    }
    ~TrackedLine() override { lines_.erase(name_); }

private:
    std::map<std::string, VirtualLine*>& lines_;
    std::string name_;
};

}  // namespace

OpenedPort VirtualPortSystem::open(const std::string& name)
{
    openAttempts.push_back(name);
    auto it = ports_.find(name);
    // The order of the checks decides the reported failure: an absent port is NotFound whatever
    // its other flags, and one both denied and busy is PermissionDenied.
    if (name.empty() || it == ports_.end() || !it->second->present) {
        return {nullptr, {OpenFailure::NotFound, "No such file or directory"}};
    }
    VirtualPort& p = *it->second;
    if (p.permissionDenied) {
        return {nullptr, {OpenFailure::PermissionDenied, "Permission denied", p.openDetail}};
    }
    // p.open stays set while a line exists, so a second open is refused until the first line is
    // destroyed.
    if (p.inUseByOther || p.open) {
        return {nullptr, {OpenFailure::InUse, "Device or resource busy", p.openDetail}};
    }
    return {std::make_unique<TrackedLine>(clock_, p, lines_), {}};
}

PortNames VirtualPortSystem::list()
{
    PortNames listed;
    for (const auto& name : order_) {
        if (!ports_.at(name)->listed) {
            continue;
        }
        // Checked before a name is added: with a limit of 2, a third listed port makes the listing
        // incomplete, while exactly two leave it complete.
        if (listFailsAfter >= 0 && static_cast<int>(listed.names.size()) == listFailsAfter) {
            listed.complete = false;
            break;
        }
        listed.names.push_back(name);
        if (ports_.at(name)->bluetooth) listed.bluetooth.push_back(name);
    }
    return listed;
}

PortDescription VirtualPortSystem::describe(const std::string& name)
{
    const auto it = ports_.find(name);
    return it == ports_.end() ? PortDescription{} : it->second->description;
}

int VirtualPortSystem::compareNames(const std::string& a, const std::string& b)
{
    auto lower = [](std::string s) {
        // Taking unsigned char matters because tolower is undefined for negative char values.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    // "COM3" and "com3" compare equal, and digits compare as characters, so "COM10" sorts before
    // "COM3".
    return lower(a).compare(lower(b));
}

void VirtualHost::pause(std::uint32_t ms)
{
    pauses.push_back(ms);
    clock_.advanceMs(ms);
}

void VirtualHost::runDue()
{
    ++eventRounds;
    if (alsoProcess) {
        alsoProcess();
    }
    while (!events_.empty() && events_.begin()->first <= clock_.nowUs()) {
        // The handler is taken out of the map before it runs, so it may post events or process
        // them itself without being run twice. Whatever it posts for the current time runs in this
        // same loop.
        auto handler = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        handler();
    }
}

void VirtualHost::processEvents()
{
    runDue();
}

void VirtualHost::waitForEvents(std::uint32_t maxMs)
{
    const std::uint64_t limit = clock_.nowUs() + std::uint64_t{maxMs} * 1000;
    // An event already due runs without moving the clock. Otherwise, from time 0 with maxMs 50, an
    // event at 20000 us stops the clock there and runs, while one at 60000 stays pending and the
    // clock stops at 50000.
    if (events_.empty() || events_.begin()->first > clock_.nowUs()) {
        if (!events_.empty() && events_.begin()->first <= limit) {
            clock_.advanceTo(events_.begin()->first);
        } else {
            clock_.advanceTo(limit);
        }
    }
    runDue();
}

void VirtualHost::warning(const std::string& text, const std::string& title)
{
    warnings.push_back({text, title});
    if (onWarning) {
        onWarning(warnings.back());
    }
}

void VirtualHost::error(const std::string& text, const std::string& title)
{
    warnings.push_back({text, title, Warning::Icon::Error});
    if (onWarning) {
        onWarning(warnings.back());
    }
}

bool VirtualHost::ask(const std::string& text, const std::string& title)
{
    warnings.push_back({text, title, Warning::Icon::Question});
    if (onWarning) {
        onWarning(warnings.back());
    }
    // Read after onWarning has run, so the callback can still choose the answer to this question.
    return answer;
}

void VirtualHost::postAt(std::uint64_t atUs, std::function<void()> handler)
{
    events_.emplace(atUs, std::move(handler));
}

}  // namespace vk47::test
