#pragma once

// The CRC-8 that seals the encoder's configuration block, as a table the
// compiler makes: a constant, not state of the run.

#include <array>
#include <cstdint>

namespace vk47 {

// CRC-8: x^8 + x^5 + x^2 + x + 1, MSB first, no reflection, no final XOR.
inline constexpr std::uint8_t kCrc8Polynomial = 0x27;

// Entry i is the CRC-8 of the single byte i.
using Crc8Table = std::array<std::uint32_t, 256>;

constexpr Crc8Table MakeCrc8Table()
{
    Crc8Table table{};
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        std::uint32_t reg = i;
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 0x80U) != 0 ? ((reg << 1) ^ kCrc8Polynomial) & 0xFFU : (reg << 1) & 0xFFU;
        }
        table[i] = reg;
    }
    return table;
}

inline constexpr Crc8Table kCrc8Table = MakeCrc8Table();

}  // namespace vk47
