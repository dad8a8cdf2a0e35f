#pragma once

// Reading the encoder's whole memory and programming its configuration.

#include <cstdint>
#include <functional>

#include "device/Bytes.h"
#include "device/DeviceContext.h"

namespace vk47 {

inline constexpr std::size_t kMemorySize = 128;
inline constexpr std::uint8_t kReadChunk = 32;       // bytes asked for by each of the four read frames
inline constexpr std::size_t kPageSize = 8;
inline constexpr std::size_t kPageCount = kMemorySize / kPageSize;
inline constexpr std::size_t kSignatureAddress = 120;

inline constexpr const char* kMsgPortNotValid = "COM port not valid";
inline constexpr const char* kMsgFalseCommunication = "False communication with EEPROM";
inline constexpr const char* kMsgReadError = "EEPROM read error";
inline constexpr const char* kMsgNotResponding = "COM port is not responding!";
inline constexpr const char* kMsgWriteUnsuccessful = "Writing to EEPROM was unsuccesfull";
inline constexpr const char* kMsgVerificationError = "EEPROM verification error";

enum class ProgramResult { ReadFailed, NotResponding, WriteRejected, VerifyFailed, Done };

// Reads all 128 bytes with four pipelined requests of 32 and fills the
// MemoryImage (configuration block, signature, tag). On false the image is
// unchanged and a message has been shown. received, when given, gets the
// 128 bytes on success.
bool ReadMemory(DeviceContext& d, Bytes* received = nullptr);

// The read-back step of programming: reads the memory again the way the READ
// command does (showing the settings), puts the 128 bytes into received and
// says whether the read succeeded.
using ReadBack = std::function<bool(Bytes& received)>;

// The 128 bytes that programming writes: the sealed block, what the encoder
// held where the tool has no fields of its own, the tag in the format-2
// layout, and the signature.
Bytes ProgramImage(const MemoryImage& image, const Bytes& readBefore);

// Reads the memory, merges the operator's selection into the encoder's
// block, seals it, stamps today as LastChanged, writes all sixteen pages and
// verifies them through readBack. Precondition: a port is held.
ProgramResult ProgramConfiguration(DeviceContext& d, const ReadBack& readBack);

}  // namespace vk47
