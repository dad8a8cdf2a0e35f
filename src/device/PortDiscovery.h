#pragma once

// Finding the port on which the programming device answers.

#include <cstdint>
#include <string>
#include <vector>

#include "device/DeviceContext.h"

namespace vk47 {

inline constexpr const char* kMsgPortListError = "Error";
inline constexpr const char* kTitlePortList = "COM PORT";

// A probed port is accepted when its status is above this; a held port is
// given up by the poll cycle when its status is below kStatusKeepPort.
inline constexpr std::uint8_t kStatusRejectedUpTo = 3;
inline constexpr std::uint8_t kStatusKeepPort = 3;

enum ProbeResult : int { kProbeAccepted = 0, kProbeNoDevice = -1, kProbeNotOpened = -2 };

// Replaces list with the system's port names, sorted by the user's
// collation without regard to case. A failed listing shows "Error" titled
// "COM PORT"; the names read before the failure still count.
void ListSerialPorts(DeviceContext& d, std::vector<std::string>& list);
// Opens the port and asks for its status: 0 accepted (the port stays held),
// -1 opened but not accepted (closed again), -2 not opened.
int ProbePort(DeviceContext& d, const std::string& name);
// Holds the first accepting port of the sorted list and pulses it. An empty
// list leaves the connection exactly as it was.
void ScanForDevice(DeviceContext& d);

struct AnsweringPorts {
    std::vector<std::string> names;  // in port-list order
    std::string heldBefore;          // the port name when the listing began
};
// Probes every listed port without stopping early, then opens the port held
// before again (no status query, no pulse).
AnsweringPorts ListAnsweringPorts(DeviceContext& d);
// Makes name the held port whenever it opens, whether or not a device
// answers, and pulses it; clears AttachReadDone so that the poll cycle reads
// the attached encoder again.
void SelectPort(DeviceContext& d, const std::string& name);

}  // namespace vk47
