/*
 * Finds the port on which the device answers, keeps it held, and tells whether a VK47 encoder is
 * attached. The scans refill the shared port list and probe its names in order; an accepted port
 * stays open in the shared state until the next open replaces it. The attachment checks work on
 * that held port and give it up when the device no longer answers, so a caller must not assume
 * that a port is still held after them.
 */
#include "device/PortDiscovery.h"

#include <algorithm>

#include "device/SerialLink.h"

namespace vk47 {

namespace {

// The product code's read frame and its 4-byte reply on the wire at 19200
// baud, 11 bits a byte: 4.6 ms, rounded up.
constexpr std::uint32_t kCodeReplyDueMs = ((4 + kProductCheckLength) * 11 * 1000 + 19200 - 1) / 19200;

void GiveUpPort(DeviceContext& d)
{
    ClosePort(d);
    // ClosePort leaves the name standing, and ListAnsweringPorts would take it for a held port and
    // open it again.
    d.state.port.portName.clear();
}

}  // namespace

Bytes ProductCodeIn(const Bytes& memory)
{
    // 73 + 4 = 77: a memory of 77 bytes just holds the code in bytes 73 to 76, one of 76 bytes
    // gives nothing.
    if (memory.size() < kProductCheckAddress + kProductCheckLength) {
        return {};
    }
    const auto code = memory.begin() + kProductCheckAddress;
    return Bytes(code, code + kProductCheckLength);
}

PortNames ListSerialPorts(DeviceContext& d)
{
    // The record starts afresh with each listing, so it holds only the failed opens since the
    // latest one.
    d.state.openFailures.clear();
    PortNames listed = d.ports.list();
    std::stable_sort(listed.names.begin(), listed.names.end(),
                     [&d](const std::string& a, const std::string& b) { return d.ports.compareNames(a, b) < 0; });
    return listed;
}

std::vector<std::string> ScannedNames(const PortNames& listed)
{
    std::vector<std::string> names;
    for (const std::string& name : listed.names) {
        if (std::find(listed.bluetooth.begin(), listed.bluetooth.end(), name) == listed.bluetooth.end()) {
            names.push_back(name);
        }
    }
    return names;
}

namespace {

// The scans' listing into the shared port list; false when incomplete.
bool RefillPortList(DeviceContext& d)
{
    const PortNames listed = ListSerialPorts(d);
    d.state.portList = ScannedNames(listed);
    return listed.complete;
}

}  // namespace

PortProbe ProbePort(DeviceContext& d, const std::string& name)
{
    PortProbe probe;
    // OpenPort tells of a failure only by adding to this record, so growth separates this open's
    // failure from older entries.
    const std::size_t failuresBefore = d.state.openFailures.size();
    OpenPort(d, name);
    if (!d.state.port.held()) {
        if (d.state.openFailures.size() > failuresBefore) {
            probe.error = d.state.openFailures.back().error;
        } else {
            probe.error.kind = OpenFailure::NotFound;  // an empty name
        }
        return probe;
    }
    probe.status = QueryStatus(d);
    // No reply (0) is turned down here as well. A status of 3 also fails, though DeviceAnswers
    // keeps a held port at 3.
    if (probe.status > kStatusRejectedUpTo) {
        probe.result = ProbeResult::Accepted;
        return probe;
    }
    GiveUpPort(d);
    probe.result = ProbeResult::NoDevice;
    return probe;
}

ScanResult ScanForDevice(DeviceContext& d)
{
    ScanResult scan;
    scan.listed = RefillPortList(d);
    for (const auto& name : d.state.portList) {
        if (ProbePort(d, name).result == ProbeResult::Accepted) {
            scan.found = true;
            PulseOutput(d, kPulseCount, kPulseDwellMs);
            break;
        }
    }
    return scan;
}

bool DeviceAnswers(DeviceContext& d)
{
    return QueryStatus(d) >= kStatusKeepPort;
}

ProductCheck CheckProduct(DeviceContext& d)
{
    ProductCheck check;
    ReadBytes code = ReadBlock(d, kProductCheckAddress, kProductCheckLength);
    check.read = code.result;
    if (code.done()) {
        check.code = std::move(code.bytes);
        check.vk47 = check.code == kProductCode;
    }
    return check;
}

Attachment CheckAttachment(DeviceContext& d)
{
    PortConnection& port = d.state.port;
    if (port.held()) {
        // Bytes left from an earlier reply would be counted with this one: one stale byte makes 5,
        // which is no product code.
        port.handle->discardInput();
        port.handle->write(ReadFrame(kProductCheckAddress, kProductCheckLength));
        const Deadline limit(d.host, kBlockLimitMs);
        // (8 * 11 * 1000 + 19199) / 19200 gives 5 ms. The limit is set up before this pause, so
        // the pause uses up part of it.
        d.host.pause(kCodeReplyDueMs);
        bool counted = CountWaiting(port);
        // A failed count leaves the old number in inQueue, so the number is used only when counted
        // is true.
        if (counted && port.commStatus.inQueue < kProductCheckLength && port.held()) {
            port.handle->waitForInput(kProductCheckLength, limit.remaining());
            counted = CountWaiting(port);
        }
        // Exactly the four bytes: an echo or a longer reply is no product
        // code, but the device did answer.
        if (counted && port.commStatus.inQueue == kProductCheckLength) {
            return port.handle->read(kProductCheckLength) == kProductCode ? Attachment::Vk47 : Attachment::NoVk47;
        }
        if (counted && port.commStatus.inQueue > 0) {
            return Attachment::NoVk47;
        }
    }
    // With no port held the status is kStatusNoPort (1), below kStatusKeepPort, so that case ends
    // as DeviceGone too.
    if (!DeviceAnswers(d)) {
        GiveUpPort(d);
        return Attachment::DeviceGone;
    }
    return Attachment::NoVk47;
}

bool Vk47Attached(DeviceContext& d)
{
    if (CheckAttachment(d) != Attachment::Vk47) {
        return false;
    }
    if (!DeviceAnswers(d)) {
        GiveUpPort(d);
        return false;
    }
    return true;
}

AnsweringPorts ListAnsweringPorts(DeviceContext& d)
{
    AnsweringPorts result;
    result.listed = RefillPortList(d);
    // Saved before the probes, since each of them overwrites or clears the name.
    result.heldBefore = d.state.port.portName;
    for (const auto& name : d.state.portList) {
        if (ProbePort(d, name).result == ProbeResult::Accepted) {
            result.names.push_back(name);
        }
    }
    // This also closes a port that the last probe left held; with an empty name it does only that.
    OpenPort(d, result.heldBefore);
    return result;
}

void SelectPort(DeviceContext& d, const std::string& name)
{
    // Held whenever it opens, whether or not its device answers: one open,
    // and the probe's status query, whose answer decides nothing here.
    OpenPort(d, name);
    if (!d.state.port.held()) {
        return;
    }
    QueryStatus(d);
    d.state.port.portName = name;
    PulseOutput(d, kPulseCount, kPulseDwellMs);
}

}  // namespace vk47
