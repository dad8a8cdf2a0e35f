#pragma once

// The encoder's 16-byte configuration block (EEPROM addresses 0..15): the
// CRC-8 that seals it, the codes behind the three settings the operator picks,
// and the merge of those settings into the block the encoder already holds.
// Only the selection bits belong to the tool; every other bit of bytes 0..14
// is the encoder's and is written back exactly as it was read.

#include <array>
#include <cstdint>
#include <span>

#include "state/SharedState.h"

namespace vk47 {

static_assert(kCrc8Table[0] == 0 && kCrc8Table[1] == kCrc8Polynomial);

// Fills the table one bit at a time: entry i is Crc8Bitwise({i},
// kCrc8Polynomial, 0). A reference for the table the compiler makes.
void BuildCrc8Table(Crc8Table& table);
// The reference form, one bit at a time.
std::uint8_t Crc8Bitwise(std::span<const std::uint8_t> data, std::uint8_t polynomial, std::uint8_t initial);
// The table-driven form; equal to Crc8Bitwise with kCrc8Polynomial when the
// table was built by BuildCrc8Table.
std::uint8_t Crc8(const Crc8Table& table, std::span<const std::uint8_t> data, std::uint8_t initial);
// With the table the compiler makes.
inline std::uint8_t Crc8(std::span<const std::uint8_t> data, std::uint8_t initial)
{
    return Crc8(kCrc8Table, data, initial);
}

// Block layout.
inline constexpr std::size_t kConfigBlockSize = 16;
inline constexpr std::size_t kConfigCrcByte = 15;  // CRC-8 of bytes 0..14
inline constexpr std::size_t kResolutionByte = 0;
inline constexpr std::uint8_t kResolutionMask = 0x1F;
inline constexpr std::size_t kDirectionByte = 2;
inline constexpr std::uint8_t kDirectionMask = 0x20;
// The 15-bit edge separation field: low 8 bits in byte 4, high 7 in byte 5.
inline constexpr std::size_t kEdgeLowByte = 4;
inline constexpr std::uint8_t kEdgeLowMask = 0xFF;
inline constexpr std::size_t kEdgeHighByte = 5;
inline constexpr std::uint8_t kEdgeHighMask = 0x7F;

// Selector items in the order the selectors list them. Item texts are UTF-8.
extern const std::array<const char*, 21> kResolutionItems;
extern const std::array<std::uint8_t, 21> kResolutionCodes;  // 5-bit code per item
extern const std::array<const char*, 5> kEdgeSeparationItems;
extern const std::array<std::uint16_t, 5> kEdgeSeparationFields;  // 15-bit field per item
extern const std::array<const char*, 2> kDirectionItems;          // 0 positive, 1 negative

// Write the code of a selector item into image.configBlock, leaving every
// other bit alone. An index outside the table (including -1, no item
// selected) changes nothing.
void EncodeResolution(MemoryImage& image, int index);
void EncodeEdgeSeparation(MemoryImage& image, int index);
void EncodeDirection(MemoryImage& image, int index);

// Selector indexes read back from image.configBlock; -1 where the code has no
// item. The direction is a single bit and so always 0 or 1.
struct ConfigurationIndexes {
    int resolution = -1;
    int edgeSeparation = -1;
    int direction = 0;
    friend bool operator==(const ConfigurationIndexes&, const ConfigurationIndexes&) = default;
};
ConfigurationIndexes DecodeConfiguration(const MemoryImage& image);

using ConfigBlockBytes = std::array<std::uint8_t, kConfigBlockSize>;

// Which of the three settings a merge takes from the selection.
struct Selections {
    bool resolution = true;
    bool edgeSeparation = true;
    bool direction = true;
    Selections operator!() const { return {!resolution, !edgeSeparation, !direction}; }
    friend bool operator==(const Selections&, const Selections&) = default;
};

// The encoder's block with the selection bits of bytes 0, 2, 4 and 5 taken
// from selection, for the settings in `which`; the other settings keep the
// encoder's bits. Byte 15 is the encoder's; seal the result afterwards.
ConfigBlockBytes MergeSelection(const ConfigBlockBytes& encoder, const ConfigBlockBytes& selection,
                                Selections which = {});

// Which of the three settings the two blocks hold differently (their
// selection bits only).
Selections DifferingSettings(const ConfigBlockBytes& a, const ConfigBlockBytes& b);

// Whether byte 15 is the CRC-8 of bytes 0..14. A block that fails was not
// written whole, or was damaged.
bool ConfigBlockSealed(const Crc8Table& table, const ConfigBlockBytes& block);
inline bool ConfigBlockSealed(const ConfigBlockBytes& block)
{
    return ConfigBlockSealed(kCrc8Table, block);
}

// Sets byte 15 to the CRC-8 of bytes 0..14 (initial value 0) and returns it.
std::uint8_t SealConfigBlock(const Crc8Table& table, ConfigBlockBytes& block);
inline std::uint8_t SealConfigBlock(ConfigBlockBytes& block)
{
    return SealConfigBlock(kCrc8Table, block);
}

}  // namespace vk47
