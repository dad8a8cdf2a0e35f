#pragma once

// The in-memory copy of the encoder memory's known fields.

#include <array>
#include <cstdint>

namespace vk47 {

struct MemoryImage {
    std::array<std::uint8_t, 8> deviceSignature{'H', 'X', '6', '2', 'C', '9', 'W', 'P'};
    std::array<std::uint8_t, 16> configBlock{};
    // The tag record in its format-2 layout.
    std::uint8_t tagFormat = 0;
    std::array<std::uint8_t, 4> productName{};
    std::array<std::uint8_t, 2> productVersion{};  // major, minor
    std::array<std::uint8_t, 6> serialNumber{};
    std::array<std::uint8_t, 4> manufactureDate{};  // day number, big-endian
    std::array<std::uint8_t, 4> lastChanged{};      // day number, big-endian
    std::uint8_t checksum = 0;
};

// Zeroes the product name, version, serial number and both dates: what the
// poll cycle clears when the device stops answering or the product code does
// not match. The tag format and the checksum stay.
void ClearIdentification(MemoryImage& image);

// Zeroes the tag fields and restores the default device signature, as the
// start-up sequence does. The configuration block and the checksum stay.
void ResetMemoryImage(MemoryImage& image);

}  // namespace vk47
