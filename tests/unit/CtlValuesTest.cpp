// The values vk47ctl takes: read as the window's items and the tag editor's
// checks would take them.

#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "station/Values.h"
#include "device/ConfigBlock.h"
#include "device/TagRecord.h"

using namespace vk47;
using namespace vk47::station;

namespace {

// Case and outer blanks don't matter, but the number must match exactly: " 03B " gives 20 just as
// "8" does, while "1023" gives nothing rather than the nearby 1024's index 3. An item's whole
// text, "10B (1024)", is accepted, yet not without its parentheses.
TEST(CtlValuesTest, AResolutionIsNamedByItsCodeOrItsCount)
{
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"11B", 0},
        {"2048", 0},
        {"10b", 3},
        {"1024", 3},
        {" 03B ", 20},
        {"8", 20},
        {"d80", 5},
        {"800", 5},
        {"10B (1024)", 3},
        {"10c", std::nullopt},
        {"1023", std::nullopt},
        {"", std::nullopt},
        {"10B 1024", std::nullopt},
    };
    for (const auto& [text, index] : cases) {
        EXPECT_EQ(ParseResolution(text), index) << "'" << text << "'";
    }
    EXPECT_THAT(ResolutionChoices(), ::testing::HasSubstr("10B or 1024"));
}

// The unit may be missing, or written with a plain u, the micro sign U+00B5 or the Greek mu
// U+03BC, which look alike. "1.0" is item 2 as "1" is, but "0.1" is not rounded to 0.12.
TEST(CtlValuesTest, AnEdgeSeparationIsNamedInMicroseconds)
{
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"0.12", 0},
        {"0.12us", 0},
        {"0.12 \u00B5s", 0},
        {"0.12\u03BCs", 0},
        {"0.5", 1},
        {".5", 1},
        {"1", 2},
        {"1US", 2},
        {"1.0", 2},
        {"2", 3},
        {"4 us", 4},
        {"3", std::nullopt},
        {"0.1", std::nullopt},
        {"1..0", std::nullopt},
        {"us", std::nullopt},
        {"-1", std::nullopt},
        {"1 MHz", std::nullopt},
    };
    for (const auto& [text, index] : cases) {
        EXPECT_EQ(ParseEdgeSeparation(text), index) << "'" << text << "'";
    }
}

TEST(CtlValuesTest, ADirectionIsPositiveOrNegative)
{
    EXPECT_EQ(ParseDirection("positive"), 0);
    EXPECT_EQ(ParseDirection("Negative"), 1);
    // Neither an abbreviation nor an index will do: "1" is refused although 1 is the index that
    // "Negative" yields.
    EXPECT_EQ(ParseDirection("neg"), std::nullopt);
    EXPECT_EQ(ParseDirection("1"), std::nullopt);
}

TEST(CtlValuesTest, TagFieldsFollowTheEditorsChecks)
{
    EXPECT_EQ(ParseProductName("VK47"), (std::array<std::uint8_t, 4>{'V', 'K', '4', '7'}));
    // Each character becomes one Latin-1 byte, so these four fill the field although UTF-8 spends
    // two bytes on each.
    EXPECT_EQ(ParseProductName("\u00C4\u00D6\u00DC\u00FF"), (std::array<std::uint8_t, 4>{0xC4, 0xD6, 0xDC, 0xFF}));
    // Besides wrong lengths, control characters (tab, 0x7F, U+0085) and a character beyond Latin-1
    // (U+20AC) are refused.
    for (const char* bad : {"VK4", "VK470", "VK4\t", "VK4\x7F", "VK4\u20AC", "VK4\u0085"}) {
        EXPECT_EQ(ParseProductName(bad), std::nullopt) << bad;
    }
    // The digits are stored as the numbers 1 and 0, not as their ASCII codes as in the serial
    // number.
    EXPECT_EQ(ParseVersion("1.0"), (std::array<std::uint8_t, 2>{1, 0}));
    EXPECT_EQ(ParseVersion("9-7"), (std::array<std::uint8_t, 2>{9, 7}));
    for (const char* bad : {"10", "1.12", "A.0", "1.x", ""}) {
        EXPECT_EQ(ParseVersion(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(ParseSerialNumber("A00042"), (std::array<std::uint8_t, 6>{'A', '0', '0', '0', '4', '2'}));
    // This is six characters long, so the tab and the line feed are what get it refused.
    EXPECT_EQ(ParseSerialNumber("A\tB\nCD"), std::nullopt);
    EXPECT_EQ(ParseSerialNumber("A0004"), std::nullopt);
}

TEST(CtlValuesTest, ADateIsIsoYearMonthDay)
{
    // 1970-01-01 is day 25569 in this count, and 2024-01-15 comes 19737 days later: 45306 in all.
    EXPECT_EQ(ParseIsoDate("2024-01-15"), 45306);
    EXPECT_EQ(ParseIsoDate("2000-02-29"), DayNumberFromDate({2000, 2, 29}));
    for (const char* bad : {"2025-02-29", "2025-3-10", "10/03/2025", "2025-03-10x", "", "0000-01-01"}) {
        EXPECT_EQ(ParseIsoDate(bad), std::nullopt) << bad;
    }
}

// Every item's numbers name that item again on the command line, so that a
// script can feed what --json gave back to prog.
TEST(CtlValuesTest, EachItemsNumbersNameItAgain)
{
    for (std::size_t i = 0; i < kResolutionItems.size(); ++i) {
        const std::optional<int> count = ResolutionCountOf(kResolutionItems[i]);
        ASSERT_TRUE(count) << kResolutionItems[i];
        // Two items with the same count would fail here, since the parser could return just one of
        // their indices.
        EXPECT_EQ(ParseResolution(std::to_string(*count)), static_cast<int>(i)) << kResolutionItems[i];
    }
    for (std::size_t i = 0; i < kEdgeSeparationItems.size(); ++i) {
        const std::optional<double> us = EdgeSeparationUsOf(kEdgeSeparationItems[i]);
        ASSERT_TRUE(us) << kEdgeSeparationItems[i];
        // QString::number drops trailing zeros, so the parser sees "0.12" or "1", much as a person
        // would type it.
        EXPECT_EQ(ParseEdgeSeparation(QString::number(*us).toStdString()), static_cast<int>(i));
    }
    for (std::size_t i = 0; i < kDirectionItems.size(); ++i) {
        const std::optional<std::string> word = DirectionWordOf(kDirectionItems[i]);
        ASSERT_TRUE(word) << kDirectionItems[i];
        EXPECT_EQ(ParseDirection(*word), static_cast<int>(i));
    }
    // "1024" is good input for ParseResolution but not an item's text, so the reverse lookups give
    // nothing for it.
    for (const char* noItem : {"code 0x00 (no item)", "field 0x1234 (no item)", "", "1024"}) {
        EXPECT_FALSE(ResolutionCountOf(noItem)) << noItem;
        EXPECT_FALSE(EdgeSeparationUsOf(noItem)) << noItem;
        EXPECT_FALSE(DirectionWordOf(noItem)) << noItem;
    }
}

}  // namespace
