#pragma once

// The shared state of one run: one instance of each record, created by the
// program entry, used only on the UI thread. Plain data; the procedures that
// change it live in device/.

#include <vector>

#include "state/Crc8Table.h"
#include "state/MemoryImage.h"
#include "state/PortConnection.h"

namespace vk47 {

struct SharedState {
    PortConnection port;
    PortList portList;
    std::vector<PortOpenFailure> openFailures;  // since the last listing
    MemoryImage memory;
};

}  // namespace vk47
