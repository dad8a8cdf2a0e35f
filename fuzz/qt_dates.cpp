// The tag editor's dates: a text typed in the user's short date format, in
// each locale the tests use, with the current year anywhere in 1..9999. A
// date taken lies in the years 1 to 9999, is shown again as a text that
// reads back as the same day, and a year typed with two digits is widened
// into the 100 years that begin 50 years before the current one. Any day
// number shown reads back as itself.

#include <cstdint>
#include <string>

#include <QDate>
#include <QLocale>
#include <QString>

#include "Script.h"
#include "device/TagRecord.h"
#include "platform/QtDates.h"

using namespace vk47;
using namespace vk47::fuzz;

namespace {

const char* const kLocales[] = {"en_US", "de_DE", "en_GB", "C"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Script script(data, size);
    const std::uint8_t which = script.u8();
    static const QLocale locales[] = {
        QLocale(QString::fromLatin1(kLocales[0])), QLocale(QString::fromLatin1(kLocales[1])),
        QLocale(QString::fromLatin1(kLocales[2])), QLocale(QString::fromLatin1(kLocales[3]))};
    const QLocale& locale = locales[which % 4];
    const int currentYear = 1 + script.u16() % 9999;
    const std::int32_t anyDay = static_cast<std::int32_t>(script.u32());
    const Bytes rest = script.rest();
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(rest.data()), static_cast<qsizetype>(rest.size()));

    const auto day = ParseShortDate(text, currentYear, locale);
    if (day) {
        const CivilDate d = DateFromDayNumber(*day);
        VK47_FUZZ_CHECK(d.year >= 1 && d.year <= 9999, "a date outside the years 1..9999 was taken");
        VK47_FUZZ_CHECK(ParseShortDate(FormatDayNumber(*day, locale), currentYear, locale) == day,
                        "a date taken is shown as another");
        // The year is in the text with four digits, or with two and widened.
        const QString four = QStringLiteral("%1").arg(d.year, 4, 10, QLatin1Char('0'));
        const bool widened = d.year >= currentYear - 50 && d.year < currentYear + 50 &&
                             text.contains(QStringLiteral("%1").arg(d.year % 100, 2, 10, QLatin1Char('0')));
        VK47_FUZZ_CHECK(text.contains(four) || widened, "a date was taken with a year the text does not hold");
    }

    const QString shown = FormatDayNumber(anyDay, locale);
    const CivilDate c = DateFromDayNumber(anyDay);
    if (c.year >= 1 && c.year <= 9999) {
        VK47_FUZZ_CHECK(ParseShortDate(shown, currentYear, locale) == anyDay, "a day shown does not read back");
    } else {
        VK47_FUZZ_CHECK(shown == QStringLiteral("Invalid date"), "a day outside 1..9999 was shown as a date");
    }
    return 0;
}
