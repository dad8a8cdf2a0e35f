#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vk47 {

// Frames, replies and memory blocks: 8-bit values, zero bytes included.
using Bytes = std::vector<std::uint8_t>;

// Bytes as upper-case hex pairs joined by separator: "FF 00", or "FF00".
inline std::string HexBytes(std::span<const std::uint8_t> bytes, std::string_view separator = " ")
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += separator;
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

// One value as "0x2A".
inline std::string HexValue(unsigned value)
{
    const std::uint8_t byte = static_cast<std::uint8_t>(value);
    return "0x" + HexBytes(std::span<const std::uint8_t>(&byte, 1));
}

}  // namespace vk47
