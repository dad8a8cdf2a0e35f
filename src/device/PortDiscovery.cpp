#include "device/PortDiscovery.h"

#include <algorithm>

#include "device/SerialLink.h"

namespace vk47 {

bool ListSerialPorts(DeviceContext& d, std::vector<std::string>& list)
{
    std::vector<std::string> names;
    d.state.openFailures.clear();
    const bool listed = d.ports.list(names);
    std::stable_sort(names.begin(), names.end(),
                     [&d](const std::string& a, const std::string& b) { return d.ports.compareNames(a, b) < 0; });
    list = std::move(names);
    return listed;
}

PortProbe ProbePort(DeviceContext& d, const std::string& name)
{
    PortProbe probe;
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
    if (probe.status > kStatusRejectedUpTo) {
        probe.result = kProbeAccepted;
        return probe;
    }
    ClosePort(d);
    d.state.port.portName.clear();
    probe.result = kProbeNoDevice;
    return probe;
}

ScanResult ScanForDevice(DeviceContext& d)
{
    ScanResult scan;
    scan.listed = ListSerialPorts(d, d.state.portList);
    for (const auto& name : d.state.portList) {
        if (ProbePort(d, name).result == kProbeAccepted) {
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
    Bytes code;
    check.read = ReadBlock(d, kProductCheckAddress, kProductCheckLength, code);
    if (check.read == ReadResult::Done) {
        check.code = std::move(code);
        check.vk47 = check.code == kProductCode;
    }
    return check;
}

bool Vk47Attached(DeviceContext& d)
{
    if (!DeviceAnswers(d)) {
        ClosePort(d);
        d.state.port.portName.clear();
        return false;
    }
    return CheckProduct(d).vk47;
}

AnsweringPorts ListAnsweringPorts(DeviceContext& d)
{
    AnsweringPorts result;
    result.listed = ListSerialPorts(d, d.state.portList);
    result.heldBefore = d.state.port.portName;
    for (const auto& name : d.state.portList) {
        if (ProbePort(d, name).result == kProbeAccepted) {
            result.names.push_back(name);
        }
    }
    OpenPort(d, result.heldBefore);
    return result;
}

void SelectPort(DeviceContext& d, const std::string& name)
{
    d.state.AttachReadDone = false;
    ProbePort(d, name);
    OpenPort(d, name);
    if (d.state.port.held()) {
        d.state.port.portName = name;
        PulseOutput(d, kPulseCount, kPulseDwellMs);
    }
}

}  // namespace vk47
