#include "device/SerialLink.h"

#include <algorithm>

namespace vk47 {

namespace {

struct WaitEnd {
    std::uint32_t waiting = 0;
    std::uint32_t elapsedMs = 0;  // at the check that ended the wait
};

// Checks the input until at least `wanted` bytes wait or the limit is
// exceeded. The check that ends the wait decides; between checks the thread
// sleeps in the line (and, for block reads, in a fixed pause taken after the
// count and the tick were read).
WaitEnd AwaitReply(DeviceContext& d, const Deadline& limit, std::uint32_t wanted, std::uint32_t pauseMs)
{
    for (;;) {
        const bool counted = CountWaiting(d.state.port);
        const std::uint32_t waiting = d.state.port.commStatus.inQueue;
        const std::uint32_t elapsed = limit.elapsed();
        if (pauseMs > 0) {
            d.host.pause(pauseMs);
        }
        if (waiting >= wanted || limit.exceeded(elapsed)) {
            return {waiting, elapsed};
        }
        SleepForInput(d, limit, counted, wanted);
    }
}

}  // namespace

Bytes ReadFrame(std::uint8_t address, std::uint8_t count)
{
    return {kFrameU, kReadCommand, address, count};
}

Bytes WriteFrame(std::uint8_t address, const Bytes& data)
{
    Bytes frame(4 + data.size());
    frame[0] = kFrameU;
    frame[1] = kWriteCommand;
    frame[2] = address;
    frame[3] = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.begin() + 4);
    return frame;
}

bool CountWaiting(PortConnection& port)
{
    std::uint32_t count = 0;
    if (port.handle && port.handle->bytesWaiting(count)) {
        port.commStatus.inQueue = count;
        return true;
    }
    return false;
}

void SleepForInput(DeviceContext& d, const Deadline& limit, bool counted, std::uint32_t wanted)
{
    // In slices, so that a window's host can look after its window; the wait
    // still ends when the bytes come or at the limit, as one long sleep would.
    for (;;) {
        // Only with a slice to spare: whatever the host does here must not
        // push the check that ends the wait past the limit.
        if (d.host.slicesWaits() && limit.remaining() > kSliceMs) {
            d.host.betweenSlices();
        }
        const std::uint32_t remaining = limit.remaining();
        if (remaining == 0) {
            return;
        }
        if (!counted || !d.state.port.held()) {
            d.host.pause(1);
            return;
        }
        SerialLine& line = *d.state.port.handle;
        const std::uint32_t slice = d.host.slicesWaits() ? std::min(remaining, kSliceMs) : remaining;
        line.waitForInput(wanted, slice);
        std::uint32_t waiting = 0;
        if (slice == remaining || !line.bytesWaiting(waiting) || waiting >= wanted) {
            return;  // the caller's own check decides
        }
    }
}

void OpenPort(DeviceContext& d, const std::string& name)
{
    PortConnection& port = d.state.port;
    port.portName = name;
    if (port.held()) {
        port.handle.reset();
    }
    if (name.empty()) {
        port.portName.clear();
        return;
    }
    OpenedPort opened = d.ports.open(name);
    port.handle = std::move(opened.line);
    if (!port.held()) {
        port.portName.clear();
        d.state.openFailures.push_back({name, opened.error});
    }
}

void ClosePort(DeviceContext& d)
{
    d.state.port.handle.reset();
}

std::uint8_t QueryStatus(DeviceContext& d)
{
    PortConnection& port = d.state.port;
    if (!port.held()) {
        return kStatusNoPort;
    }
    port.handle->discardInput();
    port.handle->write(kStatusFrame);
    const WaitEnd end = AwaitReply(d, Deadline(d.host, kStatusLimitMs), 1, 0);
    if (end.waiting != 1) {
        return kStatusNoReply;
    }
    // One byte so far; it is the whole reply only if the line stays quiet.
    port.handle->waitForInput(2, kStatusQuietMs);
    CountWaiting(port);
    if (port.commStatus.inQueue != 1) {
        return kStatusNoReply;
    }
    const Bytes b = port.handle->read(1);
    return b.size() == 1 ? b[0] : kStatusNoReply;
}

void PulseOutput(DeviceContext& d, std::int32_t count, std::int32_t dwellMs)
{
    if (!d.state.port.held() || count <= 0) {
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        for (const Bytes* frame : {&kPulseFrameHigh, &kPulseFrameLow}) {
            PortConnection& port = d.state.port;
            if (!port.held()) {
                return;  // a handler run during the dwell closed the port
            }
            port.handle->write(*frame);
            const std::uint32_t written = d.host.tick();
            const WaitEnd end = AwaitReply(d, Deadline(d.host, written, kPulseLimitMs), 1, 0);
            if (end.waiting > 0) {
                port.handle->read(end.waiting);
            }
            // Dwell: process events at least once, until more than dwellMs have
            // passed since the frame was written.
            d.host.processEvents();
            if (dwellMs >= 0) {
                const Deadline dwell(d.host, written, static_cast<std::uint32_t>(dwellMs));
                while (!dwell.exceeded()) {
                    d.host.waitForEvents(dwell.remaining());
                }
            }
        }
    }
}

ReadBytes ReadBlock(DeviceContext& d, std::uint8_t address, std::uint8_t count)
{
    PortConnection& port = d.state.port;
    if (!port.held()) {
        return {ReadResult::PortNotValid, {}};
    }
    port.handle->discardInput();
    port.handle->write(ReadFrame(address, count));
    const WaitEnd end = AwaitReply(d, Deadline(d.host, kBlockLimitMs), count, kReadCheckPauseMs);
    // Counted again after the pause: bytes still arriving make it too long.
    CountWaiting(port);
    if (end.waiting == count && port.commStatus.inQueue == count) {
        Bytes bytes = port.handle->read(count);
        if (bytes.size() == count) {
            return {ReadResult::Done, std::move(bytes)};
        }
    }
    return {ReadResult::FalseCommunication, {}};
}

WriteOutcome WritePage(DeviceContext& d, std::uint8_t address, const Bytes& data)
{
    PortConnection& port = d.state.port;
    if (!port.held()) {
        return WriteOutcome::NoReply;
    }
    port.handle->discardInput();
    port.handle->write(WriteFrame(address, data));
    const WaitEnd end = AwaitReply(d, Deadline(d.host, kBlockLimitMs), 1, 0);
    Bytes ack;
    if (end.waiting > 0) {
        ack = port.handle->read(end.waiting);
    }
    // No byte read is no reply, also when a failed count left an old number
    // standing: only a 0 from the device says that the page was not stored.
    if (end.elapsedMs > kBlockLimitMs || ack.empty()) {  // exceeded at the check that ended the wait
        return WriteOutcome::NoReply;
    }
    return ack[0] == 0 ? WriteOutcome::Refused : WriteOutcome::Acknowledged;
}

PagesWritten WritePages(DeviceContext& d, std::uint8_t address, std::span<const std::uint8_t> bytes,
                        const std::function<void(std::size_t page, std::size_t pages)>& progress)
{
    PagesWritten written;
    const std::size_t pages = (bytes.size() + kPageSize - 1) / kPageSize;
    for (std::size_t p = 0; p < pages; ++p) {
        if (progress) {
            progress(p, pages);
        }
        const auto page = bytes.subspan(p * kPageSize, std::min(kPageSize, bytes.size() - p * kPageSize));
        written.outcome =
            WritePage(d, static_cast<std::uint8_t>(address + p * kPageSize), Bytes(page.begin(), page.end()));
        if (written.outcome != WriteOutcome::Acknowledged) {
            break;
        }
        ++written.acknowledged;
    }
    return written;
}

}  // namespace vk47
