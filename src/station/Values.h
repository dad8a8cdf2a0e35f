#pragma once

// The values that vk47ctl takes on its command line, read as the window's
// selectors and the tag editor would take them. Unit-tested on their own.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vk47::station {

// A resolution item by its code or its count ("10B", "1024", "10B (1024)"),
// case ignored: the item's index, or nothing.
std::optional<int> ParseResolution(const std::string& text);
// An edge separation in microseconds ("0.12", "0.5", "1", "2", "4"), with or
// without "us" or "µs" after it, case ignored: the item's index, or nothing.
std::optional<int> ParseEdgeSeparation(const std::string& text);
// "positive" or "negative", case ignored: the item's index, or nothing.
std::optional<int> ParseDirection(const std::string& text);

// A setting as the window names it, as numbers for scripts: "10B (1024)"
// gives 1024, "0.12 µs (8.3 MHz)" 0.12, "Negative" "negative". Nothing for a
// text that names no item (a code the encoder holds that no item has).
std::optional<int> ResolutionCountOf(const std::string& item);
std::optional<double> EdgeSeparationUsOf(const std::string& item);
std::optional<std::string> DirectionWordOf(const std::string& item);

// The valid values, for a usage error.
std::string ResolutionChoices();
std::string EdgeSeparationChoices();
std::string DirectionChoices();

// The tag editor's checks. Text is UTF-8; a field holds one Latin-1 byte a
// character, printable only.
std::optional<std::array<std::uint8_t, 4>> ParseProductName(const std::string& text);
std::optional<std::array<std::uint8_t, 2>> ParseVersion(const std::string& text);  // digit, any, digit
std::optional<std::array<std::uint8_t, 6>> ParseSerialNumber(const std::string& text);
// The prefix of a range of serial numbers (next:PREFIX): 1 to 5 printable
// Latin-1 characters, the digits filling the rest of the six. UTF-8.
std::optional<std::string> ParseSerialPrefix(const std::string& text);
// A serial number's bytes, as the tag holds them (Latin-1), in UTF-8.
std::string SerialNumberUtf8(const std::array<std::uint8_t, 6>& serial);
// YYYY-MM-DD, years 1 to 9999: the day number.
std::optional<std::int32_t> ParseIsoDate(const std::string& text);

}  // namespace vk47::station
