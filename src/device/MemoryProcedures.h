#pragma once

// Reading the encoder's whole memory and programming its configuration.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/ConfigBlock.h"
#include "device/DeviceContext.h"
#include "device/SerialLink.h"
#include "seams/Bytes.h"

namespace vk47 {

inline constexpr std::size_t kMemorySize = 128;
inline constexpr std::uint8_t kReadChunk = 32;  // bytes asked for by each of the four read frames
inline constexpr std::size_t kPageCount = kMemorySize / kPageSize;
inline constexpr std::size_t kSignatureAddress = 120;

inline constexpr const char* kMsgPortNotValid = "COM port not valid";
inline constexpr const char* kMsgFalseCommunication = "False communication with EEPROM";
inline constexpr const char* kMsgReadError = "EEPROM read error";
inline constexpr const char* kMsgNotResponding = "COM port is not responding!";
inline constexpr const char* kMsgWriteUnsuccessful = "Writing to EEPROM was unsuccesfull";
inline constexpr const char* kMsgVerificationError = "EEPROM verification error";
// The second line of a page failure's message once some pages were written.
inline constexpr const char* kMsgPartlyWritten =
    "The encoder's memory is now partly written: press PROG again to write it whole.";
inline constexpr const char* kTitleConfiguration = "CONFIGURATION";
inline constexpr const char* kMsgConfigurationCrc =
    "The configuration block in the encoder fails its CRC check: its memory may be partly written. "
    "Choose the settings and press PROG to write them whole.";

enum class ProgramResult {
    ReadFailed,     // nothing written
    NotResponding,  // stopped at a page that got no acknowledgement
    WriteRejected,  // stopped at a page that was refused
    VerifyFailed,   // all written; the read-back differs or failed
    Done,
    Cancelled,  // the caller's beforeWrite said no: nothing written
};

// Reads all 128 bytes with four pipelined requests of 32 into bytes, without
// touching the MemoryImage. The count is taken again after the last pause:
// exactly 128 bytes, no more arriving. On false a message has been shown.
bool ReadMemoryBytes(DeviceContext& d, Bytes& bytes);
// Fills the MemoryImage from the 128 memory bytes: configuration block,
// signature and tag.
void TakeMemory(MemoryImage& image, const Bytes& bytes);
// ReadMemoryBytes, then TakeMemory. On false the image is unchanged. received,
// when given, gets the 128 bytes on success.
bool ReadMemory(DeviceContext& d, Bytes* received = nullptr);

// The read-back step of programming: reads the memory again the way the READ
// command does (showing the settings), puts the 128 bytes into received and
// says whether the read succeeded.
using ReadBack = std::function<bool(Bytes& received)>;

// The 128 bytes that programming writes: the sealed block, what the encoder
// held where the tool has no fields of its own, the tag in the format-2
// layout, and the signature.
Bytes ProgramImage(const MemoryImage& image, const Bytes& readBefore);

// The first address at which two memories differ, with both values.
struct Mismatch {
    std::size_t address = 0;
    std::uint8_t expected = 0;  // written, or read first
    std::uint8_t actual = 0;    // read back, or read second
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
};
std::optional<Mismatch> FirstMismatch(const Bytes& expected, const Bytes& actual);
// "what: address 30 written 0x12, read 0xED", with the two values so named.
std::string DescribeMismatch(const char* what, const Mismatch& m, const char* first, const char* second);

// How a programming run goes, beyond the window's defaults.
struct ProgramOptions {
    ProgramOptions(Selections which = {}) : chosen(which) {}  // NOLINT: a selection is the usual option
    // The settings taken from the image's block; the others keep the
    // encoder's bits.
    Selections chosen;
    // Sees the memory as read, once both reads agreed and before the first
    // page is written (a backup); false stops there, with nothing written.
    std::function<bool(const Bytes& before)> beforeWrite;
    // Told before each page is written: page 0..pages-1.
    std::function<void(std::size_t page, std::size_t pages)> progress;
};

// What a programming run did, for callers that report more than the boxes.
struct ProgramReport {
    Bytes before;  // the memory as read, when both reads agreed
    std::size_t pagesAcknowledged = 0;
    std::optional<Mismatch> mismatch;  // of the two first reads, or of the verification
};

// Reads the memory twice (the reads must agree byte for byte), merges the
// chosen settings from the image's block into the encoder's block (the others
// keep the encoder's bits), seals it, stamps today as LastChanged, writes all
// sixteen pages and verifies them through readBack. Nothing is written unless
// both reads agree. Precondition: a port is held.
ProgramResult ProgramConfiguration(DeviceContext& d, const ReadBack& readBack, const ProgramOptions& options = {},
                                   ProgramReport* report = nullptr);

}  // namespace vk47
