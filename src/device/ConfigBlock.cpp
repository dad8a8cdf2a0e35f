/*
 * Translates between list positions in the user interface and bit fields in the encoder's
 * configuration block, and computes the CRC-8 that seals the block. Encoding and merging change
 * only the bits under a setting's mask and leave the CRC as it was, so a changed block has to go
 * through SealConfigBlock() afterwards. The table-driven CRC needs a table filled by
 * BuildCrc8Table() first.
 */
#include "device/ConfigBlock.h"

namespace vk47 {

void BuildCrc8Table(Crc8Table& table)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(i);
        // Each entry is the CRC of its index as a single byte, starting from 0. Entry 0 is
        // therefore 0, and entry 1 is the polynomial itself: seven shifts turn 0x01 into 0x80, and
        // the eighth shifts that out and applies the polynomial.
        table[i] = Crc8Bitwise(std::span<const std::uint8_t>(&byte, 1), kCrc8Polynomial, 0);
    }
}

std::uint8_t Crc8Bitwise(std::span<const std::uint8_t> data, std::uint8_t polynomial, std::uint8_t initial)
{
    std::uint8_t reg = initial;
    for (const std::uint8_t byte : data) {
        reg ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // Works from the highest bit down; the cast drops the bit that is shifted out.
            if (reg & 0x80)
                reg = static_cast<std::uint8_t>((reg << 1) ^ polynomial);
            else
                reg = static_cast<std::uint8_t>(reg << 1);
        }
    }
    return reg;
}

std::uint8_t Crc8(const Crc8Table& table, std::span<const std::uint8_t> data, std::uint8_t initial)
{
    std::uint8_t reg = initial;
    // The register after a byte depends only on the old register XORed with that byte, so one
    // lookup replaces eight bit steps. Empty data returns the initial value.
    for (const std::uint8_t byte : data) reg = static_cast<std::uint8_t>(table[static_cast<std::uint8_t>(reg ^ byte)]);
    return reg;
}

// The micro sign is spelled as its UTF-8 bytes so that the text does not
// depend on the compiler's idea of the source encoding.
#define VK47_MICRO "\xC2\xB5"

const std::array<const char*, 21> kResolutionItems = {
    "11B (2048)", "2D0 (2000)", "1D6 (1600)", "10B (1024)", "1D0 (1000)", "D80 (800)", "09B (512)",
    "D50 (500)",  "D40 (400)",  "D32 (320)",  "08B (256)",  "D20 (200)",  "D16 (160)", "07B (128)",
    "D10 (100)",  "D08 (80)",   "06B (64)",   "D04 (40)",   "05B (32)",   "04B (16)",  "03B (8)",
};

// Runs parallel to kResolutionItems, so both must keep the same order: position 3 is "10B (1024)"
// with code 6. The codes must stay distinct, as decoding takes the first match.
const std::array<std::uint8_t, 21> kResolutionCodes = {
    5, 16, 17, 6, 18, 19, 7, 20, 21, 24, 8, 28, 25, 9, 29, 26, 10, 27, 11, 12, 13,
};

const std::array<const char*, 5> kEdgeSeparationItems = {
    "0.12 " VK47_MICRO "s (8.3 MHz)", "0.5 " VK47_MICRO "s (2 MHz)",  "1 " VK47_MICRO "s (1 MHz)",
    "2 " VK47_MICRO "s (0.5 MHz)",    "4 " VK47_MICRO "s (0.25 MHz)",
};

#undef VK47_MICRO

// The high and low halves go into two separate bytes of the block. Positions 0 and 1 share the low
// half 0x04 and differ only in the high half, so both halves are needed to tell them apart.
const std::array<std::uint16_t, 5> kEdgeSeparationFields = {0x4304, 0x0004, 0x000A, 0x0014, 0x0028};

const std::array<const char*, 2> kDirectionItems = {"Positive (default)", "Negative"};

namespace {

template <typename Array>
bool InTable(const Array& table, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < table.size();
}

template <typename Array, typename Value>
int IndexOf(const Array& table, Value value)
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] == value) return static_cast<int>(i);
    return -1;
}

void SetMasked(std::uint8_t& target, std::uint8_t mask, std::uint8_t value)
{
    // For example, target 0xE5 with mask 0x1F and value 0x06 gives 0xE6: the upper three bits stay
    // and the lower five are replaced.
    target = static_cast<std::uint8_t>((target & ~mask) | (value & mask));
}

}  // namespace

void EncodeResolution(MemoryImage& image, int index)
{
    // Decoding gives -1 for a code that is not in the table. Passing that back here changes
    // nothing, so an unknown code survives in the image.
    if (!InTable(kResolutionCodes, index)) return;
    SetMasked(image.configBlock[kResolutionByte], kResolutionMask, kResolutionCodes[static_cast<std::size_t>(index)]);
}

void EncodeEdgeSeparation(MemoryImage& image, int index)
{
    if (!InTable(kEdgeSeparationFields, index)) return;
    const std::uint16_t field = kEdgeSeparationFields[static_cast<std::size_t>(index)];
    SetMasked(image.configBlock[kEdgeLowByte], kEdgeLowMask, static_cast<std::uint8_t>(field));
    SetMasked(image.configBlock[kEdgeHighByte], kEdgeHighMask, static_cast<std::uint8_t>(field >> 8));
}

void EncodeDirection(MemoryImage& image, int index)
{
    if (!InTable(kDirectionItems, index)) return;
    SetMasked(image.configBlock[kDirectionByte], kDirectionMask, index == 1 ? kDirectionMask : 0);
}

ConfigurationIndexes DecodeConfiguration(const MemoryImage& image)
{
    const auto& block = image.configBlock;
    ConfigurationIndexes result;
    result.resolution = IndexOf(kResolutionCodes, static_cast<std::uint8_t>(block[kResolutionByte] & kResolutionMask));
    // The masks are applied before the comparison, so unrelated bits in these two bytes cannot
    // prevent a match.
    const auto field = static_cast<std::uint16_t>(((block[kEdgeHighByte] & kEdgeHighMask) << 8) |
                                                  (block[kEdgeLowByte] & kEdgeLowMask));
    result.edgeSeparation = IndexOf(kEdgeSeparationFields, field);
    result.direction = (block[kDirectionByte] & kDirectionMask) ? 1 : 0;
    return result;
}

ConfigBlockBytes MergeSelection(const ConfigBlockBytes& encoder, const ConfigBlockBytes& selection, Selections which)
{
    // Starting from the encoder's own bytes keeps every setting that is not selected, along with
    // the bits outside the masks.
    ConfigBlockBytes merged = encoder;
    if (which.resolution) {
        SetMasked(merged[kResolutionByte], kResolutionMask, selection[kResolutionByte]);
    }
    if (which.direction) {
        SetMasked(merged[kDirectionByte], kDirectionMask, selection[kDirectionByte]);
    }
    if (which.edgeSeparation) {
        SetMasked(merged[kEdgeLowByte], kEdgeLowMask, selection[kEdgeLowByte]);
        SetMasked(merged[kEdgeHighByte], kEdgeHighMask, selection[kEdgeHighByte]);
    }
    return merged;
}

Selections DifferingSettings(const ConfigBlockBytes& a, const ConfigBlockBytes& b)
{
    // A setting differs if taking it alone from b would change a. Differences outside the masks of
    // the three settings do not count.
    const auto differs = [&](Selections one) { return MergeSelection(a, b, one) != a; };
    return {differs({true, false, false}), differs({false, true, false}), differs({false, false, true})};
}

bool ConfigBlockSealed(const Crc8Table& table, const ConfigBlockBytes& block)
{
    // The span ends just before the CRC byte, so the stored CRC is not part of its own
    // calculation. SealConfigBlock() must cover the same range with the same initial value, or
    // sealed blocks would fail this check.
    return block[kConfigCrcByte] == Crc8(table, std::span<const std::uint8_t>(block.data(), kConfigCrcByte), 0);
}

std::uint8_t SealConfigBlock(const Crc8Table& table, ConfigBlockBytes& block)
{
    block[kConfigCrcByte] = Crc8(table, std::span<const std::uint8_t>(block.data(), kConfigCrcByte), 0);
    return block[kConfigCrcByte];
}

}  // namespace vk47
