#pragma once

// Dates in the user's short date format, for day numbers (days since
// 30 December 1899).

#include <cstdint>
#include <optional>

#include <QLocale>
#include <QString>

namespace vk47 {

// The locale's short date format with a two-digit year widened to four, so
// that a shown date is never ambiguous (12/30/1899, not 12/30/99).
QString ShortDateFormat(const QLocale& locale);

// The day number as a date in the short format; days outside the years 1 to
// 9999 show as "Invalid date".
QString FormatDayNumber(std::int32_t day, const QLocale& locale = QLocale::system());

// Reads a date typed in the short format (with a four-digit year, or a
// two-digit one taken within 50 years of currentYear, as desktop systems do)
// and gives its day number; nothing when the text is not a valid date.
std::optional<std::int32_t> ParseShortDate(const QString& text, int currentYear,
                                           const QLocale& locale = QLocale::system());

}  // namespace vk47
