/*
 * Turns write failures, read mismatches and raw bytes into single-line texts for the user. The
 * functions keep no state and only return strings; mismatch lines all go through DescribeMismatch,
 * which gets the labels for the two values.
 */
#include "CtlWording.h"

#include <cstdio>

namespace vk47::ctl {

namespace {

std::string HexBytes(const Bytes& bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        out += (i > 0 ? " " : "") + std::string(b);
    }
    return out;
}

const char* RemedyText(Remedy remedy)
{
    // Restore leaves the switch for the last return, so a value outside the enum also gets a text.
    switch (remedy) {
    case Remedy::Prog:
        return "run vk47ctl prog again to write it whole";
    case Remedy::Tag:
        return "run vk47ctl tag again to write the tag whole";
    case Remedy::Restore:
        break;
    }
    return "run vk47ctl restore again to write it whole";
}

}  // namespace

std::string PageFailureLine(const char* message, Remedy remedy, bool noReply, std::size_t acknowledged)
{
    // Both conditions are needed: a missing reply with 0 pages acknowledged, or a refusal after 3,
    // falls through to the partly-written warning.
    if (!noReply && acknowledged == 0) return std::string(message) + "; nothing written";
    return std::string(message) + "; the encoder's memory may now be partly written: " + RemedyText(remedy);
}

std::string MismatchLine(const char* message, const Mismatch& m, const char* expected, const char* actual)
{
    return DescribeMismatch(message, m, expected, actual);
}

std::string TwoReadsDiffer(const Mismatch& m)
{
    return DescribeMismatch("the two reads differ", m, "first read", "second read");
}

std::string ReadErrorLine(const Mismatch& m)
{
    return std::string(kMsgReadError) + ": " + TwoReadsDiffer(m);
}

std::string ProductCodeText(const Bytes& code)
{
    std::string printable;
    bool allPrintable = true;
    for (const std::uint8_t b : code) {
        allPrintable = allPrintable && b >= 0x20 && b < 0x7F;
        printable += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    }
    // The hex is added once any byte was replaced, since a '.' could also be a real 0x2E; an empty
    // code gives just two quotes.
    if (allPrintable) return "'" + printable + "'";
    return "'" + printable + "' (" + HexBytes(code) + ")";
}

std::string SignatureText(const Bytes& signature)
{
    return HexBytes(signature);
}

}  // namespace vk47::ctl
