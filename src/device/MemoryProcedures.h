#pragma once

// Reading the encoder's whole memory and programming its configuration.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "device/ConfigBlock.h"
#include "device/DeviceContext.h"
#include "device/Results.h"
#include "device/SerialLink.h"
#include "seams/Bytes.h"

namespace vk47 {

inline constexpr std::size_t kMemorySize = 128;
inline constexpr std::uint8_t kReadChunk = 32;  // bytes asked for by each of the four read frames
inline constexpr std::size_t kPageCount = kMemorySize / kPageSize;
inline constexpr std::size_t kSignatureAddress = 120;
inline constexpr std::uint8_t kSignatureLength = 8;

// Which settings a caller chose, as item indexes, for callers that did not
// read the encoder themselves.
struct ChosenSettings {
    std::optional<int> resolution;
    std::optional<int> edgeSeparation;
    std::optional<int> direction;
};

// What tells one encoder from another: its product code and its signature.
struct EncoderIdentity {
    Bytes productCode;  // addresses 73..76
    Bytes signature;    // addresses 120..127
    friend bool operator==(const EncoderIdentity&, const EncoderIdentity&) = default;
};
// The identity in a whole memory as read; empty parts when it is too short.
EncoderIdentity IdentityIn(const Bytes& memory);
// Reads the identity of the attached encoder: two block reads.
struct IdentityRead {
    ReadResult read = ReadResult::Done;
    EncoderIdentity identity;  // when read is Done
};
IdentityRead ReadIdentity(DeviceContext& d);
// Whether the bytes are all 0xFF: what the device reads with no encoder
// attached, and what an erased encoder holds.
bool Erased(const Bytes& bytes);
bool Erased(const EncoderIdentity& identity);

// Reads all 128 bytes with four pipelined requests of 32, without touching
// the MemoryImage. The count is taken again after the last pause: exactly
// 128 bytes, no more arriving.
ReadBytes ReadMemoryBytes(DeviceContext& d);
// Two whole reads that must agree byte for byte: whatever is written back as
// read, or saved as a backup, must not carry a bit error of one read. Done
// with the memory, or the failure of a read, or (Done with mismatch set)
// the first difference between the two.
struct AgreedRead {
    ReadResult result = ReadResult::Done;
    Bytes memory;                      // when both read and agree
    std::optional<Mismatch> mismatch;  // first read, then second
    bool done() const { return result == ReadResult::Done && !mismatch; }
};
AgreedRead ReadMemoryTwice(DeviceContext& d);
// Fills the MemoryImage from the 128 memory bytes: configuration block,
// signature and tag.
void TakeMemory(MemoryImage& image, const Bytes& bytes);
// ReadMemoryBytes, then TakeMemory. Unless Done the image is unchanged.
ReadBytes ReadMemory(DeviceContext& d);

// The read-back step of programming: reads the memory again (the window runs
// its READ command, which shows the settings) and gives the 128 bytes and how
// the read went. Empty: ReadMemory.
using ReadBack = std::function<ReadBytes()>;

// The 128 bytes that programming writes: the sealed block, what the encoder
// held where the tool has no fields of its own, the tag in the format-2
// layout, and the signature.
Bytes ProgramImage(const MemoryImage& image, const Bytes& readBefore);

std::optional<Mismatch> FirstMismatch(const Bytes& expected, const Bytes& actual);
// "what: address 30 written 0x12, read 0xED", with the two values so named.
std::string DescribeMismatch(const char* what, const Mismatch& m, const char* first, const char* second);

// Just before the first page: reads the identity again and compares it with
// the one the write was meant for. A difference, or a read that fails, is a
// ReadFailed with checkFailed in r, and false.
bool CheckIdentityBeforeWrite(DeviceContext& d, const EncoderIdentity& meantFor, WriteResult& r);

// What every write of the whole memory lets its caller see and decide.
struct WriteHooks {
    // Sees the memory as read, once both reads agreed and before the first
    // page is written (a backup, a refusal); false stops there, with nothing
    // written and the image unchanged.
    std::function<bool(const Bytes& before)> beforeWrite;
    // The last word before the check just before the first page, after
    // beforeWrite: sees what will be written (the record of the write begun
    // goes to the store here); false stops there, with nothing written.
    std::function<bool(const Bytes& before, const Bytes& content)> beginWrite;
    // Told before each page is written: page 0..pages-1.
    std::function<void(std::size_t page, std::size_t pages)> progress;
    // Told once every page was written, before the read-back.
    std::function<void()> verifying;
};

// An identification tag to write along with the settings, in the same pages.
struct TagFields {
    std::array<std::uint8_t, 4> productName{};
    std::array<std::uint8_t, 2> productVersion{};  // major, minor
    std::array<std::uint8_t, 6> serialNumber{};
    std::int32_t manufactureDate = 0;  // day number
};

// A product name and version for the tag, without its serial number and
// manufacture date: those stay the encoder's.
struct ProductFields {
    std::array<std::uint8_t, 4> productName{};
    std::array<std::uint8_t, 2> productVersion{};  // major, minor
};

// How a programming run goes, beyond the window's defaults.
struct ProgramOptions : WriteHooks {
    ProgramOptions(Selections which = {}) : chosen(which) {}  // NOLINT: a selection is the usual option
    // The settings taken from the image's block; the others keep the
    // encoder's bits.
    Selections chosen;
    // For callers that did not read the encoder before: the settings to
    // write, applied to the block that programming's own agreed reads give.
    // The image's block is then not used and chosen is ignored.
    std::optional<ChosenSettings> settings;
    // A tag for this encoder, written in format 2 with the settings, with
    // today as its last change and a fresh checksum: one write, one
    // verification for both.
    std::optional<TagFields> tag;
    // Another encoder's settings (a clone): the selection bits of all three
    // settings taken from this block as they are, codes without an item
    // included. The image's block is then not used.
    std::optional<ConfigBlockBytes> settingsFrom;
    // A product name and version for the tag (format 2, today as its last
    // change, a fresh checksum), the encoder's serial number and manufacture
    // date kept. Not with tag.
    std::optional<ProductFields> product;
    // With a tag: its serial number, chosen once the agreed reads have
    // given the encoder (the next free number of a range, reserved for its
    // signature); nothing stops the write there (Cancelled, nothing written).
    std::function<std::optional<std::array<std::uint8_t, 6>>(const Bytes& before)> serialFor;
};

// What a programming run writes into the encoder whose memory the agreed
// reads gave (before), from the image and the options, on the day given:
// the image as it will stand, the block that must read back, and the 128
// bytes of the pages.
struct ProgramPlan {
    MemoryImage next;
    ConfigBlockBytes expectedBlock{};
    Bytes content;
};
ProgramPlan PlanProgram(const MemoryImage& image, const Bytes& before, const ProgramOptions& options, CivilDate today);

// A clone of a saved memory (a VK47's): its three settings and its product
// name and version, for an encoder that keeps its own serial number,
// manufacture date, signature and bits of the block.
ProgramOptions CloneOptions(const Bytes& saved);

// Reads the memory twice (the reads must agree byte for byte), merges the
// chosen settings from the image's block into the encoder's block (the others
// keep the encoder's bits), seals it, stamps today as LastChanged, checks
// just before the first page that the memory is still the one read, writes
// all sixteen pages and verifies them through readBack. Nothing is written
// unless both reads agree and the check passes. The MemoryImage changes only
// once every page was written: it then takes the read-back (or what was
// written, when the read-back failed).
WriteResult ProgramConfiguration(DeviceContext& d, const ReadBack& readBack = {}, const ProgramOptions& options = {});

// Writes a whole memory image (a backup) back: two agreeing reads, the
// caller's beforeWrite, the check just before the first page, sixteen pages,
// and a read-back that must give every byte as written. The MemoryImage is
// left as it is. An image that is not 128 bytes long is Cancelled at once,
// with nothing sent.
WriteResult RestoreMemory(DeviceContext& d, const Bytes& image, const WriteHooks& hooks = {});

}  // namespace vk47
