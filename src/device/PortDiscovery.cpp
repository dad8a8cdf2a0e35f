#include "device/PortDiscovery.h"

#include <algorithm>

#include "device/SerialLink.h"

namespace vk47 {

void ListSerialPorts(DeviceContext& d, std::vector<std::string>& list)
{
    std::vector<std::string> names;
    d.state.openFailures.clear();
    if (!d.ports.list(names)) {
        d.host.warning(kMsgPortListError, kTitlePortList);
    }
    std::stable_sort(names.begin(), names.end(),
                     [&d](const std::string& a, const std::string& b) { return d.ports.compareNames(a, b) < 0; });
    list = std::move(names);
}

int ProbePort(DeviceContext& d, const std::string& name)
{
    OpenPort(d, name);
    if (!d.state.port.held()) {
        return kProbeNotOpened;
    }
    if (QueryStatus(d) > kStatusRejectedUpTo) {
        return kProbeAccepted;
    }
    ClosePort(d);
    d.state.port.portName.clear();
    return kProbeNoDevice;
}

void ScanForDevice(DeviceContext& d)
{
    ListSerialPorts(d, d.state.portList);
    for (const auto& name : d.state.portList) {
        if (ProbePort(d, name) == kProbeAccepted) {
            PulseOutput(d, kPulseCount, kPulseDwellMs);
            return;
        }
    }
}

AnsweringPorts ListAnsweringPorts(DeviceContext& d)
{
    ListSerialPorts(d, d.state.portList);
    AnsweringPorts result;
    result.heldBefore = d.state.port.portName;
    for (const auto& name : d.state.portList) {
        if (ProbePort(d, name) == kProbeAccepted) {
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
