#include "device/TagRecord.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <iomanip>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace vk47 {

void PrintTo(const CivilDate& d, std::ostream* os)
{
    *os << d.year << "-" << d.month << "-" << d.day;
}

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

template <std::size_t N>
std::array<std::uint8_t, N> Chars(const char (&text)[N + 1])
{
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(text[i]);
    return out;
}

// 128 bytes of memory with a distinct filler everywhere, so that a field read
// from the wrong address shows.
std::array<std::uint8_t, 128> Memory(std::size_t at, std::initializer_list<std::uint8_t> bytes)
{
    std::array<std::uint8_t, 128> memory;
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(0xC0 + (i & 0x1F));
    std::copy(bytes.begin(), bytes.end(), memory.begin() + at);
    return memory;
}

// A MemoryImage whose every tag field is non-zero.
MemoryImage FilledImage()
{
    MemoryImage image;
    image.configBlock = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    image.tagFormat = 2;
    image.productName = Chars<4>("VK47");
    image.productVersion = {3, 4};
    image.serialNumber = Chars<6>("ZZ9876");
    image.manufactureDate = {1, 2, 3, 4};
    image.lastChanged = {5, 6, 7, 8};
    image.checksum = 0x5A;
    return image;
}

// The worked example: ABCD, 1.0, AB0123, made 15 January 2024, changed
// 1 February 2024.
MemoryImage ExampleImage()
{
    MemoryImage image;
    image.tagFormat = 2;
    image.productName = Chars<4>("ABCD");
    image.productVersion = {1, 0};
    image.serialNumber = Chars<6>("AB0123");
    image.manufactureDate = DayNumberBytes(45306);
    image.lastChanged = DayNumberBytes(45323);
    return image;
}

// ---------------------------------------------------------------- checksum

TEST(TagChecksum, WorkedExample)
{
    const MemoryImage image = ExampleImage();
    const TagImageBytes bytes = BuildTagImage(image);
    EXPECT_THAT(bytes, ElementsAre(0x02, 0x41, 0x42, 0x43, 0x44, 0x01, 0x00, 0x41, 0x42, 0x30, 0x31, 0x32, 0x33, 0x00,
                                   0x00, 0xB0, 0xFA, 0x00, 0x00, 0xB1, 0x0B));
    EXPECT_EQ(HexBytes(bytes, ""), "024142434401004142303132330000B0FA0000B10B");
    EXPECT_EQ(Checksum8(bytes), 0x44);
    EXPECT_EQ(TagChecksum(image), 0x44);
    EXPECT_EQ(FullTagImage(image)[21], 0x44);
    EXPECT_EQ(image.checksum, 0) << "computing the checksum must not store it";
}

TEST(TagChecksum, Checksum8Cases)
{
    const std::vector<std::pair<Bytes, std::uint8_t>> cases = {
        {{}, 0x00},         {{0x00}, 0x00},       {{0x01}, 0xFF}, {{0xFF}, 0x01}, {{0x01, 0x02}, 0xFD},
        {{0x80, 0x80}, 0x00},                                      // sum wraps to zero
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0x04},                          // 4 * 255 = 0x3FC
        {{0x7F}, 0x81},
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(HexBytes(bytes));
        EXPECT_EQ(Checksum8(bytes), expected);
    }
}

TEST(TagChecksum, HexBytesAreUpperCaseWithLeadingZeros)
{
    const std::vector<std::uint8_t> bytes = {0x00, 0x0A, 0xFF, 0x5C, 0xA0};
    EXPECT_EQ(HexBytes(bytes, ""), "000AFF5CA0");
    EXPECT_EQ(HexBytes(bytes), "00 0A FF 5C A0");
    EXPECT_EQ(HexBytes({}), "");
    EXPECT_EQ(HexValue(0x2A), "0x2A");
}

TEST(TagChecksum, ImageThatAlreadySumsToZeroGetsZero)
{
    MemoryImage image;
    EXPECT_EQ(TagChecksum(image), 0x00);
    image.tagFormat = 0x80;
    image.lastChanged = {0, 0, 0, 0x80};
    EXPECT_EQ(TagChecksum(image), 0x00);
}

TEST(TagChecksum, AnyFullImageSumsToZeroModulo256)
{
    std::mt19937 rng(45323);
    std::uniform_int_distribution<int> byte(0, 255);
    auto fill = [&](auto& field) {
        for (auto& b : field) b = static_cast<std::uint8_t>(byte(rng));
    };
    for (int round = 0; round < 2000; ++round) {
        MemoryImage image;
        image.tagFormat = static_cast<std::uint8_t>(byte(rng));
        fill(image.productName);
        fill(image.productVersion);
        fill(image.serialNumber);
        fill(image.manufactureDate);
        fill(image.lastChanged);
        image.checksum = static_cast<std::uint8_t>(byte(rng));  // stale; must not count
        const auto full = FullTagImage(image);
        SCOPED_TRACE(testing::Message() << "round " << round << ", image " << HexBytes(full));
        ASSERT_EQ(std::accumulate(full.begin(), full.end(), 0u) % 256u, 0u);
        const TagImageBytes data = BuildTagImage(image);
        ASSERT_TRUE(std::equal(data.begin(), data.end(), full.begin()));
        ASSERT_EQ(full[21], TagChecksum(image));
    }
}

// ---------------------------------------------------------------- decoding

TEST(DecodeTag, Format2CopiesEveryField)
{
    const auto memory = Memory(72, {0x02, 'V', 'K',  '4',  '7',  0x02, 0x0C, 'X',  'Y',  '1',  '2',
                                    '3',  '4', 0x00, 0x00, 0xB0, 0xFA, 0x00, 0x00, 0xB1, 0x0B, 0x9E});
    MemoryImage image = FilledImage();
    const MemoryImage before = image;
    DecodeTag(image, memory);
    EXPECT_EQ(image.tagFormat, 2);
    EXPECT_EQ(ProductNameText(image), "VK47");
    EXPECT_THAT(image.productVersion, ElementsAre(2, 12));
    EXPECT_EQ(SerialNumberText(image), "XY1234");
    EXPECT_EQ(DayNumberFromBytes(image.manufactureDate), 45306);
    EXPECT_EQ(DayNumberFromBytes(image.lastChanged), 45323);
    EXPECT_EQ(image.checksum, 0x9E);
    // The tag is all that DecodeTag touches.
    EXPECT_EQ(image.configBlock, before.configBlock);
    EXPECT_EQ(image.deviceSignature, before.deviceSignature);
}

TEST(DecodeTag, WrittenImageReadsBackUnchanged)
{
    const MemoryImage written = ExampleImage();
    const auto full = FullTagImage(written);
    auto memory = Memory(0, {});
    std::copy(full.begin(), full.end(), memory.begin() + kTagAddress);
    MemoryImage read;
    DecodeTag(read, memory);
    EXPECT_THAT(BuildTagImage(read), ElementsAreArray(BuildTagImage(written)));
    EXPECT_EQ(read.checksum, 0x44);
}

struct Format1Case {
    std::uint16_t value;
    const char* serial;
};

TEST(DecodeTag, Format1UpgradesTheSerialNumber)
{
    const std::vector<Format1Case> cases = {
        {0, "AB0000"},     {7, "AB0007"},     {123, "AB0123"},   {9999, "AB9999"},
        {10000, "AB1000"}, {12345, "AB1234"}, {65535, "AB6553"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto memory = Memory(72, {0x01,
                                        'V',
                                        'K',
                                        '4',
                                        '7',
                                        0x01,
                                        0x00,
                                        'A',
                                        'B',
                                        static_cast<std::uint8_t>(c.value >> 8),
                                        static_cast<std::uint8_t>(c.value & 0xFF),
                                        0x00,
                                        0x00,
                                        0x9A,
                                        0x18,
                                        0x00,
                                        0x00,
                                        0xB0,
                                        0xFA,
                                        0x6D,
                                        0xEE,
                                        0xEF});
        MemoryImage image = FilledImage();
        DecodeTag(image, memory);
        EXPECT_EQ(image.tagFormat, 2);
        EXPECT_EQ(ProductNameText(image), "VK47");
        EXPECT_THAT(image.productVersion, ElementsAre(1, 0));
        EXPECT_EQ(std::string(image.serialNumber.begin(), image.serialNumber.end()), c.serial);
        EXPECT_EQ(DayNumberFromBytes(image.manufactureDate), 39448);
        EXPECT_EQ(DayNumberFromBytes(image.lastChanged), 45306);
        EXPECT_EQ(image.checksum, 0x6D) << "the old checksum is kept as read";
    }
}

TEST(DecodeTag, Format1IsWrittenBackAsFormat2)
{
    const auto memory = Memory(72, {0x01, 'V',  'K',  '4',  '7',  0x01, 0x00, 'A',  'B',  0x00,
                                    0x7B, 0x00, 0x00, 0xB0, 0xFA, 0x00, 0x00, 0xB1, 0x0B, 0x6D});
    MemoryImage image;
    DecodeTag(image, memory);
    EXPECT_THAT(FullTagImage(image), ElementsAre(0x02, 'V', 'K', '4', '7', 0x01, 0x00, 'A', 'B', '0', '1', '2', '3',
                                                 0x00, 0x00, 0xB0, 0xFA, 0x00, 0x00, 0xB1, 0x0B, 0x42));
}

TEST(DecodeTag, OtherFormatsZeroTheFieldsAndKeepTheFormatByte)
{
    struct Case {
        const char* name;
        std::array<std::uint8_t, 128> memory;
        std::uint8_t format;
    };
    std::array<std::uint8_t, 128> erased;
    erased.fill(0xFF);
    const std::vector<Case> cases = {
        {"erased memory", erased, 0xFF},
        {"format 0", Memory(72, {0x00, 'V', 'K', '4', '7'}), 0x00},
        {"format 3", Memory(72, {0x03, 'V', 'K', '4', '7'}), 0x03},
        {"format 0x82", Memory(72, {0x82, 'V', 'K', '4', '7'}), 0x82},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryImage image = FilledImage();
        const MemoryImage before = image;
        DecodeTag(image, c.memory);
        EXPECT_EQ(image.tagFormat, c.format);
        EXPECT_THAT(image.productName, ElementsAre(0, 0, 0, 0));
        EXPECT_THAT(image.productVersion, ElementsAre(0, 0));
        EXPECT_THAT(image.serialNumber, ElementsAre(0, 0, 0, 0, 0, 0));
        EXPECT_THAT(image.manufactureDate, ElementsAre(0, 0, 0, 0));
        EXPECT_THAT(image.lastChanged, ElementsAre(0, 0, 0, 0));
        EXPECT_EQ(image.checksum, 0);
        EXPECT_EQ(image.configBlock, before.configBlock);
        EXPECT_EQ(image.deviceSignature, before.deviceSignature);
    }
}

TEST(DecodeTag, ErasedMemoryIsWrittenBackWithItsFormatByteAndAMatchingChecksum)
{
    std::array<std::uint8_t, 128> erased;
    erased.fill(0xFF);
    MemoryImage image;
    DecodeTag(image, erased);
    image.lastChanged = DayNumberBytes(45306);
    const auto full = FullTagImage(image);
    EXPECT_THAT(full, ElementsAre(0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xB0, 0xFA,
                                  0x57));  // 0xFF + 0xB0 + 0xFA = 0x2A9; 0x100 - 0xA9 = 0x57

    // Read again, the format byte is found once more and the fields zeroed.
    auto memory = erased;
    std::copy(full.begin(), full.end(), memory.begin() + kTagAddress);
    DecodeTag(image, memory);
    EXPECT_EQ(image.tagFormat, 0xFF);
    EXPECT_THAT(image.lastChanged, ElementsAre(0, 0, 0, 0));
}

TEST(DecodeTag, ShortMemoryReadsAsErased)
{
    // The format-2 record stops after the serial number; the rest is missing.
    const auto full = Memory(72, {0x02, 'V', 'K', '4', '7', 0x01, 0x02, 'A', 'B', '0', '1', '2', '3'});
    MemoryImage image;
    DecodeTag(image, std::span<const std::uint8_t>(full).first(85));
    EXPECT_EQ(image.tagFormat, 2);
    EXPECT_EQ(SerialNumberText(image), "AB0123");
    EXPECT_THAT(image.manufactureDate, ElementsAre(0xFF, 0xFF, 0xFF, 0xFF));
    EXPECT_EQ(image.checksum, 0xFF);

    MemoryImage none = FilledImage();
    DecodeTag(none, std::span<const std::uint8_t>(full).first(40));
    EXPECT_EQ(none.tagFormat, 0xFF);
    EXPECT_THAT(none.productName, ElementsAre(0, 0, 0, 0));
}

// ---------------------------------------------------------------- day numbers

struct DateCase {
    CivilDate date;
    std::int32_t day;
};

const std::vector<DateCase> kDateCases = {
    {{1899, 12, 30}, 0},       {{1899, 12, 31}, 1},    {{1900, 1, 1}, 2},
    {{1900, 2, 28}, 60},       {{1900, 3, 1}, 61},                              // 1900 is not a leap year
    {{1970, 1, 1}, 25569},     {{2000, 1, 1}, 36526},  {{2000, 2, 29}, 36585},  // 2000 is
    {{2008, 1, 1}, 39448},     {{2024, 1, 15}, 45306}, {{2024, 2, 1}, 45323},
    {{9999, 12, 31}, 2958465}, {{1899, 12, 29}, -1},   {{1600, 2, 29}, -109512},
    {{1582, 10, 15}, -115858}, {{1, 1, 1}, -693593},   {{0, 12, 31}, -693594},  // astronomical year 0, 1 BC
};

TEST(DayNumber, KnownDatesBothWays)
{
    for (const auto& c : kDateCases) {
        SCOPED_TRACE(testing::PrintToString(c.date));
        EXPECT_EQ(DayNumberFromDate(c.date), c.day);
        EXPECT_EQ(DateFromDayNumber(c.day), c.date);
    }
}

TEST(DayNumber, BigEndianBytes)
{
    const std::vector<std::pair<std::int32_t, std::array<std::uint8_t, 4>>> cases = {
        {45306, {0x00, 0x00, 0xB0, 0xFA}},     {39448, {0x00, 0x00, 0x9A, 0x18}},
        {0, {0x00, 0x00, 0x00, 0x00}},         {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {-693593, {0xFF, 0xF5, 0x6A, 0xA7}},   {0x01020304, {0x01, 0x02, 0x03, 0x04}},
        {INT32_MAX, {0x7F, 0xFF, 0xFF, 0xFF}}, {INT32_MIN, {0x80, 0x00, 0x00, 0x00}},
    };
    for (const auto& [day, bytes] : cases) {
        SCOPED_TRACE(day);
        EXPECT_EQ(DayNumberBytes(day), bytes);
        EXPECT_EQ(DayNumberFromBytes(bytes), day);
    }
}

CivilDate NextDay(CivilDate d)
{
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    const int lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (++d.day > lengths[d.month - 1]) {
        d.day = 1;
        if (++d.month > 12) {
            d.month = 1;
            ++d.year;
        }
    }
    return d;
}

TEST(DayNumber, EveryDayFrom1582To2500FollowsTheCalendar)
{
    // A plain calendar walk, independent of the day-number arithmetic.
    CivilDate date{1582, 10, 15};
    std::int32_t day = -115858;
    while (date.year <= 2500) {
        ASSERT_EQ(DayNumberFromDate(date), day) << testing::PrintToString(date);
        ASSERT_EQ(DateFromDayNumber(day), date) << day;
        date = NextDay(date);
        ++day;
    }
}

TEST(DayNumber, ExtremesRoundTripAndWrap)
{
    std::vector<std::int32_t> days = {INT32_MIN, INT32_MIN + 1, -693594, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    std::mt19937 rng(39448);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    for (int i = 0; i < 2000; ++i) days.push_back(any(rng));
    for (const std::int32_t day : days) {
        SCOPED_TRACE(day);
        const CivilDate date = DateFromDayNumber(day);
        ASSERT_GE(date.month, 1);
        ASSERT_LE(date.month, 12);
        ASSERT_GE(date.day, 1);
        ASSERT_LE(date.day, 31);
        ASSERT_EQ(DayNumberFromDate(date), day);
        if (day != INT32_MAX) {
            ASSERT_EQ(DateFromDayNumber(day + 1), NextDay(date));
        }
    }
    // One day past either end keeps the low 32 bits.
    CivilDate past = DateFromDayNumber(INT32_MAX);
    ++past.day;
    EXPECT_EQ(DayNumberFromDate(past), INT32_MIN);
    CivilDate before = DateFromDayNumber(INT32_MIN);
    --before.day;
    EXPECT_EQ(DayNumberFromDate(before), INT32_MAX);
}

TEST(DayNumber, MonthsAndDaysOutOfRangeCarryOver)
{
    const std::vector<std::pair<CivilDate, CivilDate>> cases = {
        {{2024, 13, 1}, {2025, 1, 1}},   {{2024, 0, 31}, {2023, 12, 31}}, {{2024, -11, 1}, {2023, 1, 1}},
        {{2024, -12, 5}, {2022, 12, 5}}, {{2024, 25, 1}, {2026, 1, 1}},   {{2024, 3, 0}, {2024, 2, 29}},
        {{2023, 3, 0}, {2023, 2, 28}},   {{2024, 1, 32}, {2024, 2, 1}},   {{2024, 1, 367}, {2025, 1, 1}},
    };
    for (const auto& [given, normal] : cases) {
        SCOPED_TRACE(testing::PrintToString(given));
        EXPECT_EQ(DayNumberFromDate(given), DayNumberFromDate(normal));
    }
}

TEST(DayNumber, DateTimesTruncateTowardZeroToTheLow32Bits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, std::int32_t>> cases = {
        {45306.0, 45306},
        {45306.999999, 45306},
        {39448.5, 39448},
        {0.75, 0},
        {-0.75, 0},  // toward zero, not down
        {-1.0, -1},
        {-1.25, -1},
        {-693593.5, -693593},
        {2147483647.9, INT32_MAX},
        {2147483648.0, INT32_MIN},
        {-2147483648.5, INT32_MIN},
        {-2147483649.0, INT32_MAX},
        {4294967296.0 + 5.5, 5},
        {1e20, 1661992960},  // 10^20 mod 2^32
        {nan, 0},
        {inf, 0},
        {-inf, 0},
    };
    for (const auto& [value, day] : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << value);
        EXPECT_EQ(DayNumberFromDateTime(value), day);
    }
}

// ---------------------------------------------------------------- text forms

TEST(TagText, VersionIsMajorDotMinorWithoutLeadingZeros)
{
    const std::vector<std::pair<std::array<std::uint8_t, 2>, std::string>> cases = {
        {{1, 0}, "1.0"}, {{2, 12}, "2.12"}, {{10, 2}, "10.2"},       {{1, 12}, "1.12"},
        {{0, 0}, "0.0"}, {{0, 5}, "0.5"},   {{255, 255}, "255.255"},
    };
    for (const auto& [version, text] : cases) {
        SCOPED_TRACE(text);
        MemoryImage image;
        image.productVersion = version;
        EXPECT_EQ(VersionText(image), text);
    }
}

TEST(TagText, NameAndSerialStopAtTheFirstZeroByte)
{
    struct Case {
        std::array<std::uint8_t, 4> name;
        std::string nameText;
        std::array<std::uint8_t, 6> serial;
        std::string serialText;
    };
    const std::vector<Case> cases = {
        {Chars<4>("VK47"), "VK47", Chars<6>("AB0123"), "AB0123"},
        {{'V', 'K', 0, '7'}, "VK", {'A', 0, 'B', 'C', 'D', 'E'}, "A"},
        {{0, 'K', '4', '7'}, "", {'A', 'B', '0', '1', '2', 0}, "AB012"},
        {{}, "", {}, ""},
        {{0xC4, 'x', 0xFF, '!'}, "\xC4x\xFF!", {0xB5, 0xE9, ' ', ' ', ' ', ' '}, "\xB5\xE9    "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameText + "/" + c.serialText);
        MemoryImage image;
        image.productName = c.name;
        image.serialNumber = c.serial;
        EXPECT_EQ(ProductNameText(image), c.nameText);
        EXPECT_EQ(SerialNumberText(image), c.serialText);
    }
}

TEST(ClearIdentification, ZeroesTheShownFieldsOnly)
{
    MemoryImage image = FilledImage();
    const MemoryImage before = image;
    ClearIdentification(image);
    EXPECT_THAT(image.productName, ElementsAre(0, 0, 0, 0));
    EXPECT_THAT(image.productVersion, ElementsAre(0, 0));
    EXPECT_THAT(image.serialNumber, ElementsAre(0, 0, 0, 0, 0, 0));
    EXPECT_THAT(image.manufactureDate, ElementsAre(0, 0, 0, 0));
    EXPECT_THAT(image.lastChanged, ElementsAre(0, 0, 0, 0));
    EXPECT_EQ(image.tagFormat, before.tagFormat);
    EXPECT_EQ(image.checksum, before.checksum);
    EXPECT_EQ(image.configBlock, before.configBlock);
    EXPECT_EQ(image.deviceSignature, before.deviceSignature);
}

}  // namespace
}  // namespace vk47
