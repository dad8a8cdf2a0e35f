#pragma once

// Finding the port on which the programming device answers.

#include <cstdint>
#include <string>
#include <vector>

#include "device/DeviceContext.h"
#include "device/Results.h"
#include "seams/Bytes.h"

namespace vk47 {

// A probed port is accepted when its status is above this; a held port is
// given up by the poll cycle when its status is below kStatusKeepPort.
inline constexpr std::uint8_t kStatusRejectedUpTo = 3;
inline constexpr std::uint8_t kStatusKeepPort = 3;

// How often the window's poll cycle looks at the device: while a port is
// held, and while none is.
inline constexpr std::uint32_t kPollIntervalHeldMs = 500;
inline constexpr std::uint32_t kPollIntervalSearchingMs = 3000;

// Where the product code of an attached encoder is read, and what it must be.
inline constexpr std::uint8_t kProductCheckAddress = 73;
inline constexpr std::uint8_t kProductCheckLength = 4;
inline const Bytes kProductCode{'V', 'K', '4', '7'};
// The product code's bytes in a whole memory as read; empty when the memory
// is too short to hold them.
Bytes ProductCodeIn(const Bytes& memory);

// The system's port names, sorted by the user's collation without regard to
// case; not complete when the listing failed (the names read before the
// failure still count).
PortNames ListSerialPorts(DeviceContext& d);
// The names of a listing that the automatic scans probe: all but its
// Bluetooth ports, which are opened only when named.
std::vector<std::string> ScannedNames(const PortNames& listed);
// Opens the port and asks for its status: accepted (the port stays held),
// opened but not accepted (closed again), or not opened (error says why).
PortProbe ProbePort(DeviceContext& d, const std::string& name);
// Holds the first accepting port of the sorted list (less its Bluetooth
// ports) and pulses it. An empty list leaves the connection exactly as it was.
ScanResult ScanForDevice(DeviceContext& d);

// Whether the held port's programming device still answers with a status
// that keeps the port.
bool DeviceAnswers(DeviceContext& d);
// Reads the product code of the attached encoder: VK47 or not. Without an
// encoder the device reads 0xFF bytes, which fail.
ProductCheck CheckProduct(DeviceContext& d);
// What one check for an encoder finds.
enum class Attachment {
    Vk47,        // the product code reads VK47
    NoVk47,      // the device answers, but no VK47 is attached
    DeviceGone,  // the device stopped answering; its port was given up
};
// The production loop's check for an encoder, made ten times a second and
// so made cheap: the product code read alone, since a device that answers
// it answers. Only a read without a byte of answer asks for the status. The
// reply is first looked for once the frame and the reply can have crossed
// the wire, so a prompt device is heard at one wake-up. A port whose device
// stopped answering is given up (closed, its name cleared). Nothing here
// decides a write: PROG reads the encoder again.
Attachment CheckAttachment(DeviceContext& d);
// The "may a VK47 encoder be programmed now?" step: CheckAttachment finds
// one and the device's status keeps the port, else the port is given up.
// The status is asked for only when the code reads VK47. The window's poll
// cycle takes its own steps, with its re-scan between them.
bool Vk47Attached(DeviceContext& d);

struct AnsweringPorts {
    std::vector<std::string> names;  // in port-list order
    std::string heldBefore;          // the port name when the listing began
    bool listed = true;              // false: the port listing failed
};
// Probes every listed port (but Bluetooth ports) without stopping early,
// then opens the port held before again (no status query, no pulse).
AnsweringPorts ListAnsweringPorts(DeviceContext& d);
// Makes name the held port whenever it opens, whether or not a device
// answers, and pulses it. (The window then reads the attached encoder again.)
void SelectPort(DeviceContext& d, const std::string& name);

}  // namespace vk47
