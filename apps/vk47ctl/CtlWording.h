#pragma once

// How vk47ctl words what the device procedures report: one line each.

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/MemoryProcedures.h"
#include "seams/Bytes.h"

namespace vk47::ctl {

inline constexpr std::size_t kProductCodeAddress = 73;
inline const Bytes kVk47Code{'V', 'K', '4', '7'};

// What to run again after a write that stopped midway.
enum class Remedy { Prog, Tag, Restore };

// A page that got no reply, or was refused: whether the memory may now be
// partly written, and what writes it whole. A reply that never came may
// hide a stored page; a refusal of the very first page wrote nothing.
std::string PageFailureLine(const char* message, Remedy remedy, bool noReply, std::size_t acknowledged);

// "message: address 92 written 0x9A, read 0x1A".
std::string MismatchLine(const char* message, const Mismatch& m, const char* expected, const char* actual);
// The two reads before a write or a save differ.
std::string TwoReadsDiffer(const Mismatch& m);
std::string ReadErrorLine(const Mismatch& m);

// A product code as text with its bytes: "VK47", or "'..AB' (FF FF 41 42)".
std::string ProductCodeText(const Bytes& code);
std::string SignatureText(const Bytes& signature);

}  // namespace vk47::ctl
