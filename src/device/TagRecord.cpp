/*
 * Turns the tag's bytes into fields of a MemoryImage and back, and dates into stored day numbers
 * and back. Decoding brings both known layouts to the layout-2 form, so the building side needs a
 * single set of offsets. From there the fields become a 21-byte image, the checksum is computed
 * over it, and both together make the block to be written. Dates pass through a count of days from
 * 1970, which is then shifted to the tag's own day 0. The functions share no state beyond the
 * MemoryImage handed to them.
 */
#include "device/TagRecord.h"

#include <algorithm>
#include <cmath>

namespace vk47 {

namespace {

// Offsets from kTagAddress.
namespace layout2 {
constexpr std::size_t kName = 1;
constexpr std::size_t kVersion = 5;
constexpr std::size_t kSerial = 7;
constexpr std::size_t kManufactured = 13;
constexpr std::size_t kLastChanged = 17;
constexpr std::size_t kChecksum = 21;
}  // namespace layout2

namespace layout1 {
constexpr std::size_t kName = 1;
constexpr std::size_t kVersion = 5;
constexpr std::size_t kSerialPrefix = 7;  // two characters, then the 16-bit value
// From here on the offsets are two lower than in layout 2, because the serial number takes four
// bytes instead of six.
constexpr std::size_t kManufactured = 11;
constexpr std::size_t kLastChanged = 15;
constexpr std::size_t kChecksum = 19;
}  // namespace layout1

using TagArea = std::array<std::uint8_t, kTagImageSize>;

// The field's own size decides how many bytes are taken. Nothing checks the range, so offset + N
// must stay within the 22 bytes of the area.
template <std::size_t N>
void CopyFrom(std::array<std::uint8_t, N>& field, const TagArea& area, std::size_t offset)
{
    std::copy_n(area.begin() + offset, N, field.begin());
}

// The target ends before the checksum byte: the last field, four bytes at offset 17, fills it
// exactly to its end at 21.
template <std::size_t N>
void CopyTo(std::array<std::uint8_t, kTagImageSize - 1>& image, std::size_t offset,
            const std::array<std::uint8_t, N>& field)
{
    std::copy(field.begin(), field.end(), image.begin() + offset);
}

// Old records keep the serial number as two characters and a 16-bit value;
// the current form is six characters: the prefix and four decimal digits.
// Values above 9999 do not fit and keep their first four digits.
void UpgradeSerialNumber(std::array<std::uint8_t, 6>& serial)
{
    // Taken before the loop below overwrites these two bytes with digits. Bytes 04 D2 give 1234, a
    // value of 42 becomes "0042", and 12345 becomes "1234".
    const unsigned value = serial[2] * 256u + serial[3];
    std::string digits = std::to_string(value);
    while (digits.size() < 4) digits.insert(digits.begin(), '0');
    for (std::size_t i = 0; i < 4; ++i) serial[2 + i] = static_cast<std::uint8_t>(digits[i]);
}

std::string TextUntilZero(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (b == 0) break;
        text.push_back(static_cast<char>(b));
    }
    return text;
}

// Days since 1 January 1970 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil), and the inverse. 64-bit throughout so that every
// 32-bit day number and every int year fit.
constexpr std::int64_t kDay0From1970 = -25569;  // 30 December 1899

// Counts years from 1 March, so that a leap day is the last day of its year. The month must be
// 1..12, but d may be any number, since it is simply added. For 1 January 1970, y becomes 1969,
// era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d)
{
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives era -1 and yoe 399, never a negative yoe.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the last term the result would be 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the March-based year before, so they get one year
    // added back.
    const std::int64_t y = yoe + era * 400 + (m <= 2);
    return CivilDate{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

// The step through unsigned makes an oversized value wrap modulo 2^32 instead of depending on its
// range.
std::int32_t LowBits(std::int64_t value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

void DecodeTag(MemoryImage& image, std::span<const std::uint8_t> memory)
{
    TagArea area;
    area.fill(0xFF);
    // Tested before the subtraction, which is unsigned and would wrap to a huge count for a
    // shorter memory. The format byte then stays 0xFF and the default case applies.
    if (memory.size() > kTagAddress) {
        const std::size_t available = std::min(kTagImageSize, memory.size() - kTagAddress);
        std::copy_n(memory.begin() + kTagAddress, available, area.begin());
    }

    image.tagFormat = area[0];
    switch (area[0]) {
    case kTagFormat2:
        CopyFrom(image.productName, area, layout2::kName);
        CopyFrom(image.productVersion, area, layout2::kVersion);
        CopyFrom(image.serialNumber, area, layout2::kSerial);
        CopyFrom(image.manufactureDate, area, layout2::kManufactured);
        CopyFrom(image.lastChanged, area, layout2::kLastChanged);
        image.checksum = area[layout2::kChecksum];
        break;
    case kTagFormat1:
        CopyFrom(image.productName, area, layout1::kName);
        CopyFrom(image.productVersion, area, layout1::kVersion);
        image.serialNumber = {};
        // Brings in the two prefix characters and the two value bytes; UpgradeSerialNumber then
        // fills all of the last four places.
        std::copy_n(area.begin() + layout1::kSerialPrefix, 4, image.serialNumber.begin());
        UpgradeSerialNumber(image.serialNumber);
        CopyFrom(image.manufactureDate, area, layout1::kManufactured);
        CopyFrom(image.lastChanged, area, layout1::kLastChanged);
        // Kept as read: nothing checks it, and every writer computes a new one.
        image.checksum = area[layout1::kChecksum];
        // The fields now have their layout-2 form. BuildTagImage writes tagFormat as byte 0, so
        // leaving 1 here would label layout-2 data as layout 1.
        image.tagFormat = kTagFormat2;
        break;
    default:
        ClearIdentification(image);
        image.checksum = 0;
        break;
    }
}

// Uses the layout-2 offsets whatever tagFormat holds, and copies that byte unchanged.
TagImageBytes BuildTagImage(const MemoryImage& image)
{
    TagImageBytes bytes{};
    bytes[0] = image.tagFormat;
    CopyTo(bytes, layout2::kName, image.productName);
    CopyTo(bytes, layout2::kVersion, image.productVersion);
    CopyTo(bytes, layout2::kSerial, image.serialNumber);
    CopyTo(bytes, layout2::kManufactured, image.manufactureDate);
    CopyTo(bytes, layout2::kLastChanged, image.lastChanged);
    return bytes;
}

std::uint8_t Checksum8(std::span<const std::uint8_t> bytes)
{
    std::uint8_t sum = 0;
    for (const std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    // A sum of 0x30 gives 0xD0. A sum of 0 gives 0x100, which the cast cuts to 0.
    return static_cast<std::uint8_t>(0x100 - sum);
}

std::uint8_t TagChecksum(const MemoryImage& image)
{
    return Checksum8(BuildTagImage(image));
}

std::array<std::uint8_t, kTagImageSize> FullTagImage(const MemoryImage& image)
{
    const TagImageBytes bytes = BuildTagImage(image);
    std::array<std::uint8_t, kTagImageSize> full{};
    std::copy(bytes.begin(), bytes.end(), full.begin());
    full[layout2::kChecksum] = TagChecksum(image);
    return full;
}

std::int32_t DayNumberFromDate(CivilDate date)
{
    // Carry months outside 1..12 into the year; days carry by themselves.
    std::int64_t year = date.year;
    std::int64_t month0 = static_cast<std::int64_t>(date.month) - 1;
    // Rounds down for negative months too. Month 0 has month0 -1 and carry -1, which leaves 11,
    // December of the year before; month 14 has carry 1 and becomes February of the next year.
    std::int64_t carry = month0 >= 0 ? month0 / 12 : -((11 - month0) / 12);
    year += carry;
    month0 -= carry * 12;
    // Subtracting the negative constant moves day 0 back to 1899: 1 January 1900 is -25567 from
    // 1970 and so becomes day 2.
    return LowBits(DaysFromCivil(year, month0 + 1, date.day) - kDay0From1970);
}

CivilDate DateFromDayNumber(std::int32_t day)
{
    // Widened before the addition, which would overflow 32 bits for day numbers near the lower
    // limit.
    return CivilFromDays(static_cast<std::int64_t>(day) + kDay0From1970);
}

std::int32_t DayNumberFromDateTime(double daysSince18991230)
{
    if (!std::isfinite(daysSince18991230)) return 0;
    constexpr double kTwo32 = 4294967296.0;
    // fmod is exact, so this keeps the low 32 bits of any whole number.
    double low = std::fmod(std::trunc(daysSince18991230), kTwo32);
    // Converting a negative double to an unsigned type is undefined, so it is moved into range
    // first: -1.5 is truncated to -1, becomes 4294967295 and ends as day -1.
    if (low < 0) low += kTwo32;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(low));
}

std::array<std::uint8_t, 4> DayNumberBytes(std::int32_t day)
{
    const auto u = static_cast<std::uint32_t>(day);
    return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u)};
}

std::int32_t DayNumberFromBytes(const std::array<std::uint8_t, 4>& bytes)
{
    // Widening to unsigned first keeps the top byte's shift out of a signed int. Four erased bytes
    // (FF) read as day -1, which is 29 December 1899.
    const std::uint32_t u = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                            (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    return static_cast<std::int32_t>(u);
}

std::string ProductNameText(const MemoryImage& image)
{
    return TextUntilZero(image.productName);
}

std::string VersionText(const MemoryImage& image)
{
    return std::to_string(image.productVersion[0]) + "." + std::to_string(image.productVersion[1]);
}

std::string SerialNumberText(const MemoryImage& image)
{
    return TextUntilZero(image.serialNumber);
}

}  // namespace vk47
