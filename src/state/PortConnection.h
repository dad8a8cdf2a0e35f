#pragma once

// The one serial connection to the programming device, and the port names
// the scans work through.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "seams/Host.h"

namespace vk47 {

// The last comm status of the held port: only the count of received bytes
// waiting is used. A refresh that fails keeps the previous count, and nothing
// ever resets it.
struct CommStatus {
    std::uint32_t inQueue = 0;
};

struct PortConnection {
    std::unique_ptr<SerialLine> handle;  // null: no port held
    // The held port's name as the port list gives it. Emptied when an open
    // fails and when a probe rejects the port; ClosePort keeps it.
    std::string portName;
    CommStatus commStatus;

    // Whether a port is held: the one test for it. The name alone does not
    // tell, since ClosePort (at shutdown) closes the port and keeps the name.
    bool held() const { return handle != nullptr; }
};

// Serial port names, sorted; refilled by every scan and by the port button.
using PortList = std::vector<std::string>;

// A port that would not open, and why: kept from one listing to the next so
// that the window can tell a user who lacks the right to use a port.
struct PortOpenFailure {
    std::string name;
    OpenError error;
};

}  // namespace vk47
