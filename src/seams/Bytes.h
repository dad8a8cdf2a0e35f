#pragma once

#include <cstdint>
#include <vector>

namespace vk47 {

// Frames, replies and memory blocks: 8-bit values, zero bytes included.
using Bytes = std::vector<std::uint8_t>;

}  // namespace vk47
