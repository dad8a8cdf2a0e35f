// The values vk47ctl takes on its command line: resolutions, edge
// separations, directions, the tag's product name, version and serial
// number, and the manufacture date. The first byte picks the parser, the
// rest is the text. What a parser accepts is exactly what it names: a date
// is its own YYYY-MM-DD, a name's bytes are its characters in Latin-1.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QString>

#include "station/Values.h"
#include "Script.h"
#include "device/ConfigBlock.h"
#include "device/TagRecord.h"

using namespace vk47;
using namespace vk47::station;
using namespace vk47::fuzz;

namespace {

// Picks a parser by the first byte modulo 7 and, when the parser accepts the text, checks its
// answer against a second reading of the same text made here. A refused text passes unchecked.
// Resolutions and directions are compared after Lower and Trimmed, edge separations after Trimmed
// alone, while dates, versions and tag fields must match the text just as typed.
std::string Lower(std::string s)
{
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes from 0x80 up can be in a plain char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    // An empty or all-blank text must leave here, because substr throws when its start is npos.
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Each byte becomes the character of the same number and toStdString writes UTF-8, so byte 0xE9
// has to match the typed bytes C3 A9. All N bytes are turned back, so padding added to a short
// text would show as a difference.
template <std::size_t N>
void CheckLatin1Field(const std::optional<std::array<std::uint8_t, N>>& field, const std::string& text)
{
    if (!field) return;
    QString back;
    for (const std::uint8_t b : *field) {
        VK47_FUZZ_CHECK(IsTagCharacter(b), "a field took a character that cannot stand in a tag");
        back += QChar(b);
    }
    VK47_FUZZ_CHECK(back.toStdString() == text, "a field's bytes are not the characters typed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Script script(data, size);
    const std::uint8_t which = script.u8();
    const Bytes rest = script.rest();
    const std::string text(rest.begin(), rest.end());

    switch (which % 7) {
    case 0: {
        const auto day = ParseIsoDate(text);
        if (day) {
            // Going from day number back to text catches days that do not exist: 2023-02-30 could
            // come back only as some other date.
            const CivilDate d = DateFromDayNumber(*day);
            char iso[16];
            std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", d.year, d.month, d.day);
            VK47_FUZZ_CHECK(d.year >= 1 && d.year <= 9999, "a date outside the years 1..9999 was taken");
            VK47_FUZZ_CHECK(text == iso, "a date was taken that is not written YYYY-MM-DD");
        }
        break;
    }
    case 1: {
        const auto index = ParseResolution(text);
        if (index) {
            const std::string item = kResolutionItems[static_cast<std::size_t>(*index)];
            const std::string wanted = Lower(Trimmed(text));
            // For an item of the form "A (40)", code is "A" and count is "40": the brackets stand
            // at 2 and 5, which leaves 5 - 2 - 1 = 2 characters.
            const std::string code = item.substr(0, item.find(' '));
            const std::string count = item.substr(item.find('(') + 1, item.find(')') - item.find('(') - 1);
            VK47_FUZZ_CHECK(wanted == Lower(code) || wanted == count || wanted == Lower(item),
                            "a resolution was taken by another name");
        }
        break;
    }
    case 2: {
        const auto index = ParseEdgeSeparation(text);
        if (index) {
            // strtod reads the number at the start of the item and stops at whatever follows it.
            const double us = std::strtod(kEdgeSeparationItems[static_cast<std::size_t>(*index)], nullptr);
            const std::string number = Trimmed(text);
            VK47_FUZZ_CHECK(std::fabs(std::strtod(number.c_str(), nullptr) - us) < 1e-9,
                            "an edge separation was taken for another time");
        }
        break;
    }
    case 3: {
        const auto index = ParseDirection(text);
        if (index) {
            VK47_FUZZ_CHECK(Lower(Trimmed(text)) == (*index == 0 ? "positive" : "negative"),
                            "a direction was taken by another name");
        }
        break;
    }
    case 4:
        CheckLatin1Field(ParseProductName(text), text);
        break;
    case 5: {
        const auto version = ParseVersion(text);
        if (version) {
            const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
            // The length is tested first, so at(2) exists. It counts UTF-16 units, so a separator
            // of two UTF-8 bytes still counts as one.
            VK47_FUZZ_CHECK(s.size() == 3 && (*version)[0] == s.at(0).unicode() - u'0' &&
                                (*version)[1] == s.at(2).unicode() - u'0' && (*version)[0] <= 9 && (*version)[1] <= 9,
                            "a version was taken that is not digit, separator, digit");
        }
        break;
    }
    default:
        CheckLatin1Field(ParseSerialNumber(text), text);
        break;
    }
    return 0;
}
