/*
 * Puts the outcome of a read and the bytes of a product code into words for the operator, from the
 * arguments alone.
 */
#include "device/Messages.h"

#include <algorithm>

namespace vk47 {

std::string ReadFailureText(ReadResult read, bool block)
{
    switch (read) {
    case ReadResult::PortNotValid:
        return block ? kMsgPortNotValid1 : kMsgPortNotValid;
    case ReadResult::FalseCommunication:
        return block ? kMsgFalseCommunication1 : kMsgFalseCommunication;
    case ReadResult::Done:
        break;
    }
    // Done has no failure to name, so it leaves the switch and gives empty text.
    return {};
}

std::string ProductCodeText(const Bytes& code)
{
    // all_of is true for an empty range, so without the first test an empty code would pass for
    // erased memory.
    if (!code.empty() && std::all_of(code.begin(), code.end(), [](std::uint8_t b) { return b == 0xFF; })) {
        return HexBytes(code) + " (no encoder attached, or an erased one)";
    }
    std::string printable;
    bool allPrintable = true;
    for (const std::uint8_t b : code) {
        const bool shown = b >= 0x20 && b < 0x7F;
        allPrintable = allPrintable && shown;
        printable += shown ? static_cast<char>(b) : '.';
    }
    if (allPrintable) return "'" + printable + "'";
    return "'" + printable + "' (" + HexBytes(code) + ")";
}

}  // namespace vk47
