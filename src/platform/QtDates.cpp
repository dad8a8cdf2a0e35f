#include "platform/QtDates.h"

#include <QDate>
#include <QRegularExpression>

#include "device/TagRecord.h"

namespace vk47 {

namespace {

constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;
constexpr int kTwoDigitYearWindow = 50;  // years before the current one that a two-digit year may mean

const QRegularExpression& LoneTwoDigitYear()
{
    static const QRegularExpression re(QStringLiteral("(?<!y)yy(?!y)"));
    return re;
}

// The year that a two-digit year yy means: the one within the window of
// years that ends the year before currentYear + 50.
int WidenYear(int yy, int currentYear)
{
    const int lowest = currentYear - kTwoDigitYearWindow;
    int year = lowest - ((lowest % 100) + 100) % 100 + yy;
    if (year < lowest) {
        year += 100;
    }
    return year;
}

// A date typed with a two-digit year in a locale whose short format has one.
// Qt would read the year as 19yy first and so refuse 29 February of year 00;
// instead the year is widened in the text itself, trying each lone pair of
// digits, and read with the four-digit format. Invalid unless exactly one
// date comes out.
QDate ParseTwoDigitYear(const QString& text, int currentYear, const QLocale& locale)
{
    if (!locale.dateFormat(QLocale::ShortFormat).contains(LoneTwoDigitYear())) {
        return {};
    }
    static const QRegularExpression pair(QStringLiteral("(?<!\\d)\\d\\d(?!\\d)"));
    const QString widened = ShortDateFormat(locale);
    QDate found;
    for (auto it = pair.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString candidate = text;
        candidate.replace(m.capturedStart(), m.capturedLength(),
                          QString::number(WidenYear(m.captured().toInt(), currentYear)));
        const QDate date = locale.toDate(candidate, widened);
        if (!date.isValid()) {
            continue;
        }
        if (found.isValid() && found != date) {
            return {};
        }
        found = date;
    }
    return found;
}

QDate FromDayNumber(std::int32_t day)
{
    const CivilDate c = DateFromDayNumber(day);
    return QDate(c.year, c.month, c.day);
}

}  // namespace

QString ShortDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    format.replace(LoneTwoDigitYear(), QStringLiteral("yyyy"));
    return format;
}

QString FormatDayNumber(std::int32_t day, const QLocale& locale)
{
    const CivilDate c = DateFromDayNumber(day);
    if (c.year < kFirstYear || c.year > kLastYear) {
        return QStringLiteral("Invalid date");
    }
    return locale.toString(FromDayNumber(day), ShortDateFormat(locale));
}

std::optional<std::int32_t> ParseShortDate(const QString& text, int currentYear, const QLocale& locale)
{
    const QString trimmed = text.trimmed();
    QDate date = locale.toDate(trimmed, ShortDateFormat(locale));
    if (!date.isValid()) {
        date = ParseTwoDigitYear(trimmed, currentYear, locale);
    }
    if (!date.isValid() || date.year() < kFirstYear || date.year() > kLastYear) {
        return std::nullopt;
    }
    return DayNumberFromDate({date.year(), date.month(), date.day()});
}

}  // namespace vk47
