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
        const QString original = locale.dateFormat(QLocale::ShortFormat);
        if (original.contains(LoneTwoDigitYear())) {
            date = locale.toDate(trimmed, original);
            if (date.isValid()) {
                // Qt reads yy as 19yy; move it into the window around now.
                const int lowest = currentYear - kTwoDigitYearWindow;
                int year = lowest - ((lowest % 100) + 100) % 100 + date.year() % 100;
                if (year < lowest) {
                    year += 100;
                }
                date = QDate(year, date.month(), date.day());
            }
        }
    }
    if (!date.isValid() || date.year() < kFirstYear || date.year() > kLastYear) {
        return std::nullopt;
    }
    return DayNumberFromDate({date.year(), date.month(), date.day()});
}

}  // namespace vk47
