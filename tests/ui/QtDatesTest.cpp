// Day numbers shown and read in the user's short date format.

#include <QDate>
#include <QLocale>

#include <gtest/gtest.h>

#include "device/TagRecord.h"
#include "platform/QtDates.h"

using namespace vk47;

namespace {

std::int32_t Day(int year, int month, int day)
{
    return DayNumberFromDate({year, month, day});
}

struct LocaleCase {
    const char* name;
    const char* shortFormat;  // with the year widened to four digits
    const char* dayZero;      // 30 December 1899
    const char* day45306;     // 15 January 2024
};

const LocaleCase kLocales[] = {
    {"en_US", "M/d/yyyy", "12/30/1899", "1/15/2024"},
    {"de_DE", "dd.MM.yyyy", "30.12.1899", "15.01.2024"},
    {"en_GB", "dd/MM/yyyy", "30/12/1899", "15/01/2024"},
    {"C", "d MMM yyyy", "30 Dec 1899", "15 Jan 2024"},
};

TEST(QtDatesTest, ShortFormatShowsAFourDigitYear)
{
    for (const auto& c : kLocales) {
        SCOPED_TRACE(c.name);
        const QLocale locale(QString::fromLatin1(c.name));
        EXPECT_EQ(ShortDateFormat(locale), QString::fromLatin1(c.shortFormat));
        EXPECT_EQ(FormatDayNumber(0, locale), QString::fromLatin1(c.dayZero));
        EXPECT_EQ(FormatDayNumber(45306, locale), QString::fromLatin1(c.day45306));
        EXPECT_EQ(ParseShortDate(QString::fromLatin1(c.day45306), 2026, locale), 45306);
        EXPECT_EQ(ParseShortDate(QString::fromLatin1(c.dayZero), 2026, locale), 0);
    }
}

TEST(QtDatesTest, EveryShownDateReadsBackAsTheSameDay)
{
    const QDate now = QDate::currentDate();
    const std::int32_t days[] = {
        Day(now.year(), now.month(), now.day()),
        Day(2024, 2, 29),
        Day(1999, 12, 31),
        Day(2000, 1, 1),
        Day(1, 1, 1),
        Day(9999, 12, 31),
    };
    for (const auto& c : kLocales) {
        const QLocale locale(QString::fromLatin1(c.name));
        for (const std::int32_t day : days) {
            const QString shown = FormatDayNumber(day, locale);
            SCOPED_TRACE(std::string(c.name) + " " + shown.toStdString());
            EXPECT_EQ(ParseShortDate(shown, now.year(), locale), day);
            EXPECT_EQ(ParseShortDate(QStringLiteral("  ") + shown + QStringLiteral(" "), now.year(), locale), day)
                << "surrounding blanks are ignored";
        }
    }
}

TEST(QtDatesTest, TwoDigitYearsFallWithinFiftyYearsBeforeTheCurrentOne)
{
    const QLocale us(QStringLiteral("en_US"));
    const QLocale de(QStringLiteral("de_DE"));
    struct Case {
        const QLocale* locale;
        const char* text;
        int currentYear;
        std::int32_t day;
    } cases[] = {
        {&us, "1/15/24", 2026, Day(2024, 1, 15)},
        {&us, "1/15/76", 2026, Day(1976, 1, 15)},  // the oldest year of the window
        {&us, "1/15/75", 2026, Day(2075, 1, 15)},  // the newest
        {&us, "1/15/99", 2026, Day(1999, 1, 15)},
        {&us, "1/15/00", 2026, Day(2000, 1, 15)},
        {&us, "1/15/50", 2099, Day(2050, 1, 15)},
        {&us, "1/15/48", 2099, Day(2148, 1, 15)},
        {&de, "15.01.24", 2026, Day(2024, 1, 15)},
        {&de, "29.02.76", 2026, Day(1976, 2, 29)},
        {&us, "2/29/00", 2026, Day(2000, 2, 29)},  // 1900 was no leap year, 2000 was
        {&de, "29.02.00", 2026, Day(2000, 2, 29)},
        {&us, "02/29/48", 2099, Day(2148, 2, 29)},
        {&us, "1/15/1924", 2026, Day(1924, 1, 15)},  // four digits are taken as they are
        {&de, "15.01.2124", 2026, Day(2124, 1, 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale->name().toStdString()) + " " + c.text);
        EXPECT_EQ(ParseShortDate(QString::fromLatin1(c.text), c.currentYear, *c.locale), c.day);
    }
}

TEST(QtDatesTest, TextThatIsNoDateIsRefused)
{
    struct Case {
        const char* locale;
        const char* text;
    } cases[] = {
        {"en_US", ""},           {"en_US", "   "},
        {"en_US", "today"},      {"en_US", "2/30/2024"},   // no such day
        {"en_US", "2/29/01"},                              // 2001 was no leap year
        {"en_US", "2/29/1900"},  {"en_US", "13/1/2024"},   // no such month
        {"en_US", "1/15/2024x"}, {"en_US", "15.01.2024"},  // another locale's format
        {"de_DE", "29.02.2023"}, {"de_DE", "1/15/2024"},
        {"en_GB", "32/01/2024"}, {"C", "15 Foo 2024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " '" + c.text + "'");
        EXPECT_EQ(ParseShortDate(QString::fromLatin1(c.text), 2026, QLocale(QString::fromLatin1(c.locale))),
                  std::nullopt);
    }
}

TEST(QtDatesTest, DaysOutsideTheYearsOneToNineThousandNineHundredNinetyNineAreShownAsInvalid)
{
    const QLocale us(QStringLiteral("en_US"));
    EXPECT_EQ(FormatDayNumber(Day(1, 1, 1), us), QStringLiteral("1/1/0001"));
    EXPECT_EQ(FormatDayNumber(Day(1, 1, 1) - 1, us), QStringLiteral("Invalid date"));
    EXPECT_EQ(FormatDayNumber(Day(9999, 12, 31), us), QStringLiteral("12/31/9999"));
    EXPECT_EQ(FormatDayNumber(Day(9999, 12, 31) + 1, us), QStringLiteral("Invalid date"));
    EXPECT_EQ(FormatDayNumber(INT32_MIN, us), QStringLiteral("Invalid date"));
    EXPECT_EQ(FormatDayNumber(INT32_MAX, us), QStringLiteral("Invalid date"));
    EXPECT_EQ(ParseShortDate(QStringLiteral("Invalid date"), 2026, us), std::nullopt);
}

}  // namespace
