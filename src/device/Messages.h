#pragma once

// The words in which the window's boxes and vk47ctl's lines name failures and
// what they found, so that an operator who knows one knows the other.

#include <string>

#include "device/Results.h"
#include "seams/Bytes.h"

namespace vk47 {

// A whole-memory read that failed.
inline constexpr const char* kMsgPortNotValid = "COM port not valid";
inline constexpr const char* kMsgFalseCommunication = "False communication with EEPROM";
// The same two for the short block reads (the product code, the tag's read-back).
inline constexpr const char* kMsgPortNotValid1 = "COM port not valid 1";
inline constexpr const char* kMsgFalseCommunication1 = "False communication with EEPROM 1";
// The reads before writing failed or disagreed, or the check before the first page.
inline constexpr const char* kMsgReadError = "EEPROM read error";
// A page without acknowledgement: PROG's words, and the tag write's.
inline constexpr const char* kMsgNotResponding = "COM port is not responding!";
inline constexpr const char* kMsgTagNotResponding = "COM port is not responding";
inline constexpr const char* kMsgWriteUnsuccessful = "Writing to EEPROM was unsuccesfull";
// What was written did not read back: PROG's and restore's words, and the tag write's.
inline constexpr const char* kMsgVerificationError = "EEPROM verification error";
inline constexpr const char* kMsgDataCorrupted = "Written data is corrupted";

// A read's failure in those words (block: a short block read's, ending in
// " 1"); empty for Done.
std::string ReadFailureText(ReadResult read, bool block = false);

// A product code as found in a memory, plainly: 'XY12'; its bytes beside
// the characters when some are not printable, "'.X..' (00 58 00 01)"; and
// "FF FF FF FF (no encoder attached, or an erased one)" for erased memory.
std::string ProductCodeText(const Bytes& code);

}  // namespace vk47
