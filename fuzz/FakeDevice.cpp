/*
 * Simulates serial ports with a device behind them, all on one virtual clock. FakeWorld hands out
 * a FakeLine for a port; a frame written to it is logged, may change the EEPROM, and schedules
 * reply bytes for the present or a later moment. Those bytes stay in flight until settle finds
 * that the clock has reached their arrival time and moves them to the waiting bytes. Log, sent
 * bytes and the count of lies live in the port's device, so they outlast the line that produced
 * them.
 */
#include "FakeDevice.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace vk47::fuzz {

namespace {

// No run of a target needs more than a few minutes of virtual time or a few
// thousand calls of the seams: far beyond that a procedure does not end.
constexpr std::uint64_t kMaxVirtualUs = 10ull * 60 * 1000 * 1000;
constexpr std::uint64_t kMaxSteps = 1'000'000;

enum class FrameType { Status, Pulse, Read, Write, Other };

// The size check comes first because answer later reads frame[2] and frame[3] of the known types.
// A write must have exactly the length it announces: with frame[3] at 8 it is 12 bytes long,
// otherwise it counts as Other and gets no regular reply.
FrameType TypeOf(const Bytes& frame)
{
    if (frame.size() < 4) return FrameType::Other;
    if (frame[0] == 0x5A && frame[1] == 0x01) return FrameType::Status;
    if (frame[0] == 0x5A && frame[1] == 0x10) return FrameType::Pulse;
    if (frame[0] == 0x55 && frame[1] == 0xA1) return FrameType::Read;
    if (frame[0] == 0x55 && frame[1] == 0xA0 && frame.size() == 4u + frame[3]) return FrameType::Write;
    return FrameType::Other;
}

std::uint64_t Ms(std::uint64_t ms)
{
    return ms * 1000;
}

// VK47_FUZZ_TRACE=1 prints what goes over every line, to read a finding.
bool Tracing()
{
    // Looked up once per process; the variable being set is what counts, not its value.
    static const bool on = std::getenv("VK47_FUZZ_TRACE") != nullptr;
    return on;
}

void Trace(const FakePort& port, const LineEvent& e)
{
    if (!Tracing()) return;
    // Indexed by LineEvent::Kind, so the order must match that enum.
    static const char* const kinds[] = {"discard", "frame", "read"};
    std::fprintf(stderr, "%10.3f ms %s %s", static_cast<double>(e.atUs) / 1000, port.name.c_str(), kinds[e.kind]);
    for (const std::uint8_t b : e.bytes) std::fprintf(stderr, " %02X", b);
    if (e.kind == LineEvent::Read) std::fprintf(stderr, " (%zu left)", e.leftAfter);
    if (e.kind == LineEvent::Frame && !e.delivered) std::fprintf(stderr, " (lost)");
    std::fprintf(stderr, "\n");
}

}  // namespace

void Broken(const std::string& what)
{
    std::fprintf(stderr, "\n*** property broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Time never runs backwards: a moment already past leaves the clock as it is.
void Clock::advanceTo(std::uint64_t us)
{
    if (us > nowUs) nowUs = us;
}

// The seams call this before they move time, so a wait that overshoots the limit is caught at the
// next call, not by the wait itself.
void Clock::step()
{
    if (++steps > kMaxSteps) Broken("a procedure does not end: a million calls of the seams");
    if (nowUs > kMaxVirtualUs) Broken("a procedure does not end: ten minutes of virtual time");
}

FakeLine::FakeLine(FakePort& port) : port_(port)
{
    port_.open = true;
}

// The bytes in flight die with the line, so their entries in the device's sent list go too. Bytes
// due by now stay listed, even if no one read them, and the port can be opened again.
FakeLine::~FakeLine()
{
    port_.open = false;
    // What was still on its way never arrives: the next line starts empty.
    auto& sent = port_.device.sent;
    const std::uint64_t now = port_.clock_->nowUs;
    sent.erase(std::remove_if(sent.begin(), sent.end(), [now](const Arrival& a) { return a.atUs > now; }), sent.end());
}

// Moves the bytes that are due, in order of arrival; a multimap keeps bytes of one moment in the
// order they were inserted. Lies are counted per byte, and a byte sent under an earlier procedure
// number counts even if its value is right.
void FakeLine::settle()
{
    const std::uint64_t now = port_.clock_->nowUs;
    while (!inFlight_.empty() && inFlight_.begin()->first <= now) {
        // A lie misleads from the moment it is there to be read.
        const InFlight& next = inFlight_.begin()->second;
        if (next.lie || next.procedure != port_.clock_->procedure) ++port_.device.lies;
        waiting_.push_back(next.byte);
        inFlight_.erase(inFlight_.begin());
    }
}

void FakeLine::schedule(std::uint64_t atUs, const Bytes& bytes, std::uint64_t limitUs, bool lie)
{
    // Judged once for the whole piece, against the moment of sending: a status reply sent at 0
    // with a limit of 50 ms misleads at 60 ms, but not at exactly 50 ms.
    const bool misleading = lie || atUs > port_.clock_->nowUs + limitUs;
    if (Tracing() && !bytes.empty()) {
        std::fprintf(stderr, "%10.3f ms %s     sends %zu bytes, arriving at %.3f ms\n",
                     static_cast<double>(port_.clock_->nowUs) / 1000, port_.name.c_str(), bytes.size(),
                     static_cast<double>(atUs) / 1000);
    }
    for (const std::uint8_t b : bytes) {
        inFlight_.emplace(atUs, InFlight{b, misleading, port_.clock_->procedure});
        auto& sent = port_.device.sent;
        // In order of arrival; bytes of one moment in the order sent.
        const auto pos = std::upper_bound(sent.begin(), sent.end(), atUs,
                                          [](std::uint64_t t, const Arrival& a) { return t < a.atUs; });
        sent.insert(pos, Arrival{atUs, port_.device.nextSeq++, b});
    }
}

// Drops only what has arrived by now. Bytes still in flight turn up later, as a stray answer
// would.
void FakeLine::discardInput()
{
    port_.clock_->step();
    settle();
    waiting_.clear();
    port_.device.log.push_back({LineEvent::Discard, port_.clock_->nowUs, {}, 0, true, 0, port_.device.lies});
    Trace(port_, port_.device.log.back());
}

bool FakeLine::bytesWaiting(std::uint32_t& count)
{
    port_.clock_->step();
    ++counts_;
    // With countFailsEvery at 3, calls 3, 6 and 9 fail. A failed call leaves count untouched and
    // moves no bytes.
    if (port_.countFailsEvery != 0 && counts_ % port_.countFailsEvery == 0) return false;
    settle();
    count = static_cast<std::uint32_t>(waiting_.size());
    return true;
}

bool FakeLine::write(const Bytes& frame)
{
    port_.clock_->step();
    answer(frame);
    // Relies on answer logging exactly one event, the frame itself, so that the last entry is this
    // one.
    return port_.device.log.back().delivered;
}

void FakeLine::answer(const Bytes& frame)
{
    FakeDevice& device = port_.device;
    Script& script = *port_.script_;
    const std::uint64_t now = port_.clock_->nowUs;
    const FrameType type = TypeOf(frame);
    const bool honest = port_.behaviour_ == Behaviour::Honest;
    // Bits 0 to 2 pick the behaviour, bit 3 loses the frame, bit 6 stores a page that goes
    // unanswered, is answered with garbage or is refused. A used-up script gives 0, the prompt
    // right reply.
    const std::uint8_t mode = honest ? 0 : script.u8();
    // Lost on the way: the device never hears it.
    const bool delivered = (mode & 0x08) == 0;
    // Logged before any reply is scheduled, so that nextSeq here is the number the first reply
    // byte will get.
    device.log.push_back({LineEvent::Frame, now, frame, 0, delivered, device.nextSeq, device.lies});
    Trace(port_, device.log.back());
    if (!delivered || port_.kind == PortKind::Silent) return;

    // The right reply, and what a page frame stores.
    Bytes reply;
    switch (type) {
    case FrameType::Status:
        reply = {device.status};
        break;
    case FrameType::Pulse:
        reply = {frame[2]};
        break;
    case FrameType::Read:
        for (unsigned i = 0; i < frame[3]; ++i) reply.push_back(device.eeprom[(frame[2] + i) % device.eeprom.size()]);
        break;
    case FrameType::Write:
        reply = {0x01};
        break;
    case FrameType::Other:
        break;
    }
    // The time limit of the frame's reply: a byte later than that strays.
    const std::uint64_t limitUs = type == FrameType::Status ? Ms(50) : type == FrameType::Pulse ? Ms(300) : kLimitUs;
    const auto send = [&](std::uint64_t atUs, const Bytes& bytes, bool lie = false) {
        schedule(atUs, bytes, limitUs, lie);
    };
    // Addresses wrap at the end of the EEPROM: four bytes written at 126 land in cells 126, 127, 0
    // and 1. A keepIndex of -1 matches no byte, so the whole page is stored.
    const auto store = [&](int keepIndex) {
        for (std::size_t i = 4; i < frame.size(); ++i) {
            if (static_cast<int>(i - 4) == keepIndex) continue;  // a worn cell keeps its value
            device.eeprom[(frame[2] + i - 4) % device.eeprom.size()] = frame[i];
        }
        ++device.pagesStored;
    };

    if (honest) {
        // In time, whatever the frame: the replies of the status query and the
        // pulses well within their shorter limits.
        const std::uint8_t b = script.u8();
        // The largest delays are 45 ms of 50 for a status, 249 ms of 300 for a pulse and 478.125
        // ms of 500 for the rest, so no honest reply strays.
        std::uint64_t delayUs = 0;
        switch (type) {
        case FrameType::Status:
            delayUs = Ms(b % 46);
            break;
        case FrameType::Pulse:
            delayUs = Ms(b % 250);
            break;
        default:
            delayUs = b * 1875ull;  // up to 478 ms
            break;
        }
        if (type == FrameType::Write) store(-1);
        send(now + delayUs, reply);
        return;
    }

    const bool storeAnyway = (mode & 0x40) != 0;
    const auto delay = [&]() -> std::uint64_t { return script.u16() * 10ull; };  // up to 655 ms
    switch (mode & 0x07) {
    case 0:  // as it should be, at once
        if (type == FrameType::Write) store(-1);
        send(now, reply);
        break;
    case 1:  // late, perhaps too late
        if (type == FrameType::Write) store(-1);
        send(now + delay(), reply);
        break;
    case 2:  // no answer
        if (type == FrameType::Write && storeAnyway) store(-1);
        break;
    case 3: {  // in two pieces
        if (type == FrameType::Write) store(-1);
        // The cut may fall at either end, leaving one piece empty. The second delay counts from
        // the first piece, so the pieces keep their order, but both are held to the limit counted
        // from the frame.
        const std::size_t cut = script.u8() % (reply.size() + 1);
        const std::uint64_t first = now + delay();
        const std::uint64_t second = first + delay();
        send(first, Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(cut)));
        send(second, Bytes(reply.begin() + static_cast<std::ptrdiff_t>(cut), reply.end()));
        break;
    }
    case 4: {  // garbage
        if (type == FrameType::Write && storeAnyway) store(-1);
        const Bytes garbage = script.bytes(script.u8() % 40);
        send(now + delay(), garbage, true);
        break;
    }
    case 5: {  // the reply, and more after it
        if (type == FrameType::Write) store(-1);
        send(now, reply);
        const Bytes extra = script.bytes(1 + script.u8() % 8);
        send(now + delay(), extra, true);
        break;
    }
    case 6: {  // a wrong byte: a bit error of a read, any acknowledgement of a page
        bool lie = false;
        if (type == FrameType::Write) {
            const std::uint8_t ack = script.u8();
            // A nonzero acknowledgement stores the page and is no lie, whatever its value. Zero is
            // a lie only when the page was stored all the same.
            if (ack != 0 || storeAnyway) store(-1);
            lie = ack == 0 && storeAnyway;  // refused, yet stored
            reply = {ack};
        } else if (!reply.empty()) {
            lie = true;
            const std::size_t at = script.u8() % reply.size();
            // The | 1 keeps the mask from being zero, so the byte really changes, even when the
            // script is used up.
            reply[at] = static_cast<std::uint8_t>(reply[at] ^ (script.u8() | 1));
        }
        send(now, reply, lie);
        break;
    } break;
    default:  // a worn cell that a page does not change, or a read cut short
        if (type == FrameType::Write) {
            // One value more than there are data bytes: with 8 of them the result is 0 to 8, and 8
            // matches no byte, so the page is stored whole.
            store(static_cast<int>(script.u8() % (frame.size() - 4 + 1)));
        } else if (!reply.empty()) {
            // At least one byte is missing: a reply of 8 shrinks to between 7 and 0 bytes. At 0
            // nothing is sent, so no lie is counted.
            reply.resize(reply.size() - 1 - script.u8() % reply.size());
            send(now, reply, true);
            break;
        }
        send(now, reply);
        break;
    }
}

// Never waits: returns what has arrived, up to count, and logs even an empty read.
Bytes FakeLine::read(std::size_t count)
{
    port_.clock_->step();
    settle();
    count = std::min(count, waiting_.size());
    Bytes out(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    port_.device.log.push_back(
        {LineEvent::Read, port_.clock_->nowUs, out, waiting_.size(), true, 0, port_.device.lies});
    Trace(port_, port_.device.log.back());
    return out;
}

// Jumps straight to the arrival that completes the wanted count, or to the limit if it comes too
// late. With 2 bytes waiting, 4 wanted and arrivals at 10 and 30 ms, the clock stops at 30 ms. The
// bytes stay in flight until the next call settles them.
void FakeLine::waitForInput(std::uint32_t wanted, std::uint32_t maxMs)
{
    Clock& clock = *port_.clock_;
    clock.step();
    settle();
    const std::uint64_t limit = clock.nowUs + Ms(maxMs);
    std::size_t count = waiting_.size();
    if (count >= wanted) return;
    for (const auto& [atUs, byte] : inFlight_) {
        (void)byte;  // only when it comes
        if (atUs > limit) break;
        if (++count >= wanted) {
            clock.advanceTo(atUs);
            return;
        }
    }
    clock.advanceTo(limit);
}

std::uint32_t FakeHost::tick()
{
    clock_.step();
    return clock_.tick();
}

void FakeHost::pause(std::uint32_t ms)
{
    clock_.step();
    clock_.advanceTo(clock_.nowUs + Ms(ms));
}

void FakeHost::processEvents()
{
    clock_.step();
}

void FakeHost::waitForEvents(std::uint32_t maxMs)
{
    clock_.step();
    clock_.advanceTo(clock_.nowUs + Ms(maxMs));
}

void FakeHost::warning(const std::string&, const std::string&)
{
    // Message boxes are only counted; they take neither a step nor time.
    ++boxes;
}

void FakeHost::error(const std::string&, const std::string&)
{
    ++boxes;
}

void FakeHost::note(const std::string&)
{
    clock_.step();
}

FakeWorld::FakeWorld(Script& script, Behaviour b) : behaviour(b), script_(script) {}

FakePort& FakeWorld::add(const std::string& name, PortKind kind)
{
    // Held by pointer so that a port keeps its address when the vector grows: lines and callers
    // hold references to it. Lines must therefore be gone before the world is.
    auto p = std::make_unique<FakePort>();
    p->name = name;
    p->kind = kind;
    p->clock_ = &clock;
    p->script_ = &script_;
    p->behaviour_ = behaviour;
    ports_.push_back(std::move(p));
    return *ports_.back();
}

FakePort* FakeWorld::port(const std::string& name)
{
    for (auto& p : ports_)
        if (p->name == name) return p.get();
    return nullptr;
}

OpenedPort FakeWorld::open(const std::string& name)
{
    clock.step();
    FakePort* p = port(name);
    if (p == nullptr || p->kind == PortKind::Absent) return {nullptr, {OpenFailure::NotFound, "No such file or directory"}};
    if (p->kind == PortKind::PermissionDenied) return {nullptr, {OpenFailure::PermissionDenied, "Permission denied"}};
    // The open flag is set by FakeLine's constructor and cleared by its destructor, so a second
    // open fails as long as the first line lives.
    if (p->kind == PortKind::InUse || p->open) return {nullptr, {OpenFailure::InUse, "Device or resource busy"}};
    return {std::make_unique<FakeLine>(*p), {}};
}

PortNames FakeWorld::list()
{
    clock.step();
    PortNames listed;
    // Lists the ports whatever their kind, so a name listed here may still fail to open.
    for (const auto& p : ports_) listed.names.push_back(p->name);
    return listed;
}

int FakeWorld::compareNames(const std::string& a, const std::string& b)
{
    const auto lower = [](std::string s) {
        // The cast to unsigned char matters: std::tolower is undefined for negative values other
        // than EOF.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(a).compare(lower(b));
}

}  // namespace vk47::fuzz
