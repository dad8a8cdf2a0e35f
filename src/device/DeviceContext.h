#pragma once

#include "seams/Host.h"
#include "state/SharedState.h"

namespace vk47 {

// What every device procedure works with: the shared state and the seams.
struct DeviceContext {
    SharedState& state;
    Host& host;
    PortSystem& ports;
};

}  // namespace vk47
