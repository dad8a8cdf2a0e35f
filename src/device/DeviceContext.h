#pragma once

#include "seams/Host.h"
#include "state/Spremenljivke_VK47_Config.h"

namespace vk47 {

// What every device procedure works with: the shared state and the seams.
struct DeviceContext {
    SharedState& state;
    Host& host;
    PortSystem& ports;
};

}  // namespace vk47
