#pragma once

// The window's words for what the device procedures did: each result becomes
// the boxes the operator sees, with their texts, titles and icons, in order.

#include <string>
#include <vector>

#include "device/Messages.h"
#include "device/Results.h"
#include "seams/Host.h"

namespace vk47 {

inline constexpr const char* kTitleError = "ERROR";
inline constexpr const char* kTitleVerification = "EEPROM verification error";
inline constexpr const char* kMsgPortListError = "Error";
inline constexpr const char* kTitlePortList = "COM PORT";
// The second line of a page failure's message when the memory may have
// changed: each names its own remedy.
inline constexpr const char* kMsgPartlyWritten =
    "The encoder's memory may now be partly written: press PROG again to write it whole.";
inline constexpr const char* kMsgTagPartlyWritten =
    "The tag in the encoder's memory may now be partly written: press OK in the tag editor again to write it whole.";
inline constexpr const char* kTitleConfiguration = "CONFIGURATION";
// A write into a memory whose product code is not VK47 is asked for first;
// %1 is the code found, named plainly.
inline constexpr const char* kTitleProductCode = "PRODUCT CODE";
inline constexpr const char* kAskProgOtherProduct =
    "The encoder's product code reads %1, not VK47: PROG would write a VK47's configuration into it.\n"
    "Program it all the same?";
inline constexpr const char* kAskTagOtherProduct =
    "The encoder's product code reads %1, not VK47.\nWrite the tag into it all the same?";
// The tag goes only into the encoder it was typed for.
inline constexpr const char* kMsgTagOtherEncoder =
    "The encoder attached is not the one the tag was typed for: nothing was written.\n"
    "Open the tag editor again to tag this encoder.";
inline constexpr const char* kMsgTagNoEncoder = "No encoder answers: nothing was written.";
inline constexpr const char* kMsgTagNotChecked =
    "The encoder could not be read just before writing, to check that it is the one the tag was typed for: "
    "nothing was written.";
inline constexpr const char* kMsgTagNoEncoderAtOpening =
    "No encoder answered when the tag editor was opened: nothing was written.\n"
    "Attach the encoder and open the tag editor again.";
// What the window shows comes from two reads that agree byte for byte.
inline constexpr const char* kMsgReadDisturbed =
    "The two reads of the encoder's memory differ: the read was disturbed, and nothing shown has changed.\n"
    "Press READ again.";
// PROG writes only into the encoder whose memory the window shows.
inline constexpr const char* kMsgEncoderNotShown =
    "The encoder attached is not the one shown (or its memory has changed): nothing was written. "
    "Check the settings now shown and press PROG again.";
// PROG with no encoder's memory shown: why it cannot run. %1 is the product code found.
inline constexpr const char* kMsgProgNoEncoder =
    "No encoder attached: there is nothing to program.\nAttach a VK47 encoder and wait until its settings show.";
inline constexpr const char* kMsgProgOtherProduct =
    "The encoder attached is not a VK47 (its product code reads %1): it has no settings to show, and nothing was "
    "written.\nTo program it all the same, press READ, choose the settings and press PROG.";
inline constexpr const char* kMsgProgNotRead =
    "The attached encoder's memory is not shown (its read failed or was disturbed): nothing was written.\n"
    "Press READ, then PROG.";
inline constexpr const char* kMsgConfigurationCrc =
    "The configuration block in the encoder fails its CRC check: its memory may be partly written. "
    "Choose the settings and press PROG to write them whole.";

// A whole-memory read that failed: "COM port not valid" or "False
// communication with EEPROM". Nothing for Done.
void ShowReadFailure(Host& host, ReadResult read);
// The same for a short block read, with the texts ending in " 1".
void ShowBlockReadFailure(Host& host, ReadResult read);
// One box: its text and title.
struct Box {
    std::string text;
    std::string title;
};
// The boxes of a write's result, in order (none when done).
std::vector<Box> ProgramResultBoxes(const WriteResult& result);
std::vector<Box> TagResultBoxes(const WriteResult& result);
void ShowBoxes(Host& host, const std::vector<Box>& boxes);
// Their texts on one line, for a record's message.
std::string BoxesText(const std::vector<Box>& boxes);

// PROG's boxes after ProgramConfiguration. The read-back's own failure is
// not among them: the READ command that read back has shown it.
void ShowProgramResult(Host& host, const WriteResult& result);
// The tag editor's boxes after WriteTag; a write stopped by its check
// before the first page says why nothing was written.
void ShowTagResult(Host& host, const WriteResult& result);
// A port listing that failed.
void ShowListingFailure(Host& host);

}  // namespace vk47
