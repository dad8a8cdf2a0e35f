#pragma once

// How the window and vk47ctl name what they found, in the same words.

#include <string>

#include "seams/Bytes.h"

namespace vk47 {

// A product code as found in a memory, plainly: 'XY12'; its bytes beside
// the characters when some are not printable, "'.X..' (00 58 00 01)"; and
// "FF FF FF FF (no encoder attached, or an erased one)" for erased memory.
std::string ProductCodeText(const Bytes& code);

}  // namespace vk47
