/*
 * Turns the text of settings, tag fields and dates into the values the device code works with, and
 * list items back into plain words and numbers. A setting is parsed to its position in the
 * device's item table, so the order of those tables matters here. Parsers give an empty optional
 * for text they do not accept and leave the message to the caller. The functions keep no state
 * between calls.
 */
#include "station/Values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include <QDate>
#include <QString>

#include "device/ConfigBlock.h"
#include "device/TagRecord.h"

namespace vk47::station {

namespace {

std::string Lower(std::string s)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 are where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    // Blank text ends here; substr would throw if it were given npos as its start.
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    // The size is compared first, as the subtraction would wrap round for a text shorter than the
    // tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "10B (1024)": the code before the space, the count in the brackets.
void SplitResolutionItem(const std::string& item, std::string& code, std::string& count)
{
    // In "10B (1024)" the space is at 3, so the code is the first 3 characters and the count
    // starts at 5, past the bracket, and is 10 - 3 - 3 = 4 long. This holds only for items of
    // exactly that layout.
    const auto space = item.find(' ');
    code = item.substr(0, space);
    count = item.substr(space + 2, item.size() - space - 3);
}

// The microseconds of an edge separation item: "0.12 µs (8.3 MHz)" gives 0.12.
double ItemMicroseconds(const std::string& item)
{
    // strtod stops at the first character that is not part of the number, so the unit and the
    // frequency need no cutting off.
    return std::strtod(item.c_str(), nullptr);
}

// The text is decoded before it is measured, so N counts characters and not UTF-8 bytes: an é is
// two bytes in the text but one in the field. Nothing is trimmed or padded; another length is
// refused.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> Latin1Field(const std::string& text)
{
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (s.size() != static_cast<qsizetype>(N)) return std::nullopt;
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        const char16_t c = s.at(static_cast<qsizetype>(i)).unicode();
        if (!IsTagCharacter(c)) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(c);
    }
    return bytes;
}

}  // namespace

std::optional<int> ParseResolution(const std::string& text)
{
    const std::string wanted = Lower(Trimmed(text));
    for (std::size_t i = 0; i < kResolutionItems.size(); ++i) {
        const std::string item = kResolutionItems[i];
        std::string code;
        std::string count;
        SplitResolutionItem(item, code, count);
        // For an item "10B (1024)", the texts "10b", "1024" and "10b (1024)" all give the same
        // position.
        if (wanted == Lower(code) || wanted == count || wanted == Lower(item)) return static_cast<int>(i);
    }
    return std::nullopt;
}

std::optional<int> ParseEdgeSeparation(const std::string& text)
{
    std::string number = Lower(Trimmed(text));
    // The micro sign and the Greek mu look alike but are different characters, so both are taken.
    // The number is trimmed again after the cut, which lets "0.12 us" through.
    for (const char* unit : {"us", "\xC2\xB5s", "\xCE\xBCs"}) {  // us, micro sign, Greek mu
        if (EndsWith(number, unit)) {
            number = Trimmed(number.substr(0, number.size() - std::string(unit).size()));
            break;
        }
    }
    // strtod alone would also take signs, exponents, "inf" and "nan", and would ignore trailing
    // letters; this check keeps them out.
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(number.begin(), number.end(), '.') > 1) {
        return std::nullopt;
    }
    const double us = std::strtod(number.c_str(), nullptr);
    for (std::size_t i = 0; i < kEdgeSeparationItems.size(); ++i) {
        // Compared as numbers, so "0.120" and ".12" both find the item 0.12. The tolerance only
        // absorbs rounding: a value between two items is refused, not moved to the nearer one.
        if (std::fabs(us - ItemMicroseconds(kEdgeSeparationItems[i])) < 1e-9) return static_cast<int>(i);
    }
    return std::nullopt;
}

std::optional<int> ParseDirection(const std::string& text)
{
    const std::string wanted = Lower(Trimmed(text));
    // 0 and 1 are positions in kDirectionItems; DirectionWordOf maps them back the same way and
    // must change with them.
    if (wanted == "positive") return 0;
    if (wanted == "negative") return 1;
    return std::nullopt;
}

std::optional<int> ResolutionCountOf(const std::string& item)
{
    for (const char* known : kResolutionItems) {
        // Only an exact table item gets past this, so the split below never meets text of another
        // layout.
        if (item != known) continue;
        std::string code;
        std::string count;
        SplitResolutionItem(item, code, count);
        return std::atoi(count.c_str());
    }
    return std::nullopt;
}

std::optional<double> EdgeSeparationUsOf(const std::string& item)
{
    for (const char* known : kEdgeSeparationItems) {
        if (item == known) return ItemMicroseconds(item);
    }
    return std::nullopt;
}

std::optional<std::string> DirectionWordOf(const std::string& item)
{
    for (std::size_t i = 0; i < kDirectionItems.size(); ++i) {
        // The word comes from the item's position, not from its wording.
        if (item == kDirectionItems[i]) return i == 0 ? "positive" : "negative";
    }
    return std::nullopt;
}

std::string ResolutionChoices()
{
    std::string out;
    for (const char* item : kResolutionItems) {
        std::string code;
        std::string count;
        SplitResolutionItem(item, code, count);
        // Built from the table that ParseResolution searches, so the choices shown stay those
        // accepted, as in "10B or 1024".
        out += (out.empty() ? "" : ", ") + code + " or " + count;
    }
    return out;
}

std::string EdgeSeparationChoices()
{
    std::string out;
    for (const char* item : kEdgeSeparationItems) {
        const std::string s = item;
        out += (out.empty() ? "" : ", ") + s.substr(0, s.find(' '));
    }
    return out + " (microseconds, with or without us)";
}

std::string DirectionChoices()
{
    // Written out by hand, so it must be kept in step with the words ParseDirection takes.
    return "positive, negative";
}

std::optional<std::array<std::uint8_t, 4>> ParseProductName(const std::string& text)
{
    return Latin1Field<4>(text);
}

std::optional<std::array<std::uint8_t, 2>> ParseVersion(const std::string& text)
{
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    if (s.size() != 3 || !digit(s.at(0)) || !digit(s.at(2))) return std::nullopt;
    // The digits are stored as numbers, not as characters: "1.2" gives the bytes 1 and 2.
    return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(s.at(0).unicode() - u'0'),
                                       static_cast<std::uint8_t>(s.at(2).unicode() - u'0')};
}

std::optional<std::array<std::uint8_t, 6>> ParseSerialNumber(const std::string& text)
{
    return Latin1Field<6>(text);
}

std::optional<std::string> ParseSerialPrefix(const std::string& text)
{
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // One to five characters, which leaves at least one of the serial number's six places for what
    // follows the prefix.
    if (s.isEmpty() || s.size() >= 6) return std::nullopt;
    for (const QChar c : s) {
        if (!IsTagCharacter(c.unicode())) return std::nullopt;
    }
    return s.toStdString();
}

std::string SerialNumberUtf8(const std::array<std::uint8_t, 6>& serial)
{
    // The image serves only to carry the six bytes to SerialNumberText; its Latin-1 result is then
    // converted, since the texts here are UTF-8.
    MemoryImage m;
    m.serialNumber = serial;
    const std::string latin1 = SerialNumberText(m);
    return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size())).toStdString();
}

std::optional<std::int32_t> ParseIsoDate(const std::string& text)
{
    const QString s = QString::fromStdString(text);
    static const QString pattern = QStringLiteral("yyyy-MM-dd");
    // Ten characters are required, so "2024-1-5" is refused.
    if (s.size() != pattern.size()) return std::nullopt;
    const QDate d = QDate::fromString(s, pattern);
    // A day that does not exist, such as 2023-02-30, gives an invalid QDate and is refused here.
    if (!d.isValid() || d.year() < 1) return std::nullopt;
    return DayNumberFromDate({d.year(), d.month(), d.day()});
}

}  // namespace vk47::station
