#pragma once

// The encoder's identification tag (EEPROM addresses 72..93): decoding of the
// two stored layouts into the MemoryImage, the 22-byte image that is written
// back, its checksum, day numbers and the text forms of the fields.
//
// Layout 2 (written and read), offsets from address 72:
//   0 format, 1-4 product name, 5-6 version (major, minor), 7-12 serial number,
//   13-16 manufacture date, 17-20 last changed, 21 checksum.
// Layout 1 (read only): 0 format, 1-4 product name, 5-6 version, 7-8 serial
//   prefix, 9-10 serial value (16-bit big-endian), 11-14 manufacture date,
//   15-18 last changed, 19 checksum.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "seams/Host.h"
#include "state/SharedState.h"

namespace vk47 {

inline constexpr std::size_t kTagAddress = 72;    // the format byte
inline constexpr std::size_t kTagImageSize = 22;  // layout-2 record with its checksum
inline constexpr std::uint8_t kTagFormat1 = 1;
inline constexpr std::uint8_t kTagFormat2 = 2;

// Image bytes 0..20, the data the checksum covers.
using TagImageBytes = std::array<std::uint8_t, kTagImageSize - 1>;

// Sets the tag fields of image from the 128 memory bytes (reads 72..93).
// Layout 2 is copied; layout 1 is copied and its serial number converted to
// the six-character form, leaving TagFormat 2; any other format byte zeroes
// the fields and is kept as TagFormat. Never fails: bytes missing from a
// short span read as erased memory (0xFF).
void DecodeTag(MemoryImage& image, std::span<const std::uint8_t> memory);

TagImageBytes BuildTagImage(const MemoryImage& image);

// The two's complement of the 8-bit sum of the bytes: the bytes and it add
// up to 0 modulo 256.
std::uint8_t Checksum8(std::span<const std::uint8_t> bytes);
// The checksum of the image built from the current tag fields; not stored.
std::uint8_t TagChecksum(const MemoryImage& image);
// The 22 bytes written to addresses 72..93: the image and a fresh checksum.
std::array<std::uint8_t, kTagImageSize> FullTagImage(const MemoryImage& image);

// Day numbers: whole days since 30 December 1899 (day 0), signed 32-bit,
// big-endian in memory. Dates are proleptic Gregorian with astronomical
// years (year 0 is 1 BC).

// Out-of-range months and days carry over into the neighbouring ones (day 0
// is the last day of the previous month); a result beyond 32 bits keeps its
// low 32 bits.
std::int32_t DayNumberFromDate(CivilDate date);
// The inverse of DayNumberFromDate, for every 32-bit day number.
CivilDate DateFromDayNumber(std::int32_t day);
// A date-time as days since 30 December 1899 with a fraction: truncated
// toward zero and reduced to its low 32 bits. NaN and infinities give 0.
std::int32_t DayNumberFromDateTime(double daysSince18991230);
std::array<std::uint8_t, 4> DayNumberBytes(std::int32_t day);
std::int32_t DayNumberFromBytes(const std::array<std::uint8_t, 4>& bytes);

// Text forms: the bytes as 8-bit characters, a zero byte ending the text
// (the windows convert them from Latin-1).
std::string ProductNameText(const MemoryImage& image);
std::string VersionText(const MemoryImage& image);  // major.minor in decimal: "1.0", "2.12"
std::string SerialNumberText(const MemoryImage& image);

// Whether a character (a Unicode code point) can stand in the product name or
// the serial number: one byte of printable Latin-1. Control characters
// (below 0x20, 0x7F to 0x9F) and everything beyond 0xFF cannot.
constexpr bool IsTagCharacter(std::uint32_t c)
{
    return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF);
}

}  // namespace vk47
