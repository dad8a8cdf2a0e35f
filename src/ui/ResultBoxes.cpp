/*
 * Maps the outcome of a device read or write to warning boxes. ProgramResultBoxes and
 * TagResultBoxes only build a list from a WriteResult, so the same list can be shown through
 * ShowBoxes or flattened by BoxesText. Read failures skip the list and go straight to the host.
 * The order in which boxes are added is the order in which they are shown, and an empty list shows
 * nothing.
 */
#include "ui/ResultBoxes.h"

#include <string>
#include <utility>

namespace vk47 {

namespace {

// A page failure's text, with the second line when the memory may have
// changed.
std::string PageFailureText(const char* message, const WriteResult& r, const char* partly)
{
    // The failure itself comes first; the remedy follows on a second line only when the result
    // says pages may have been changed. The caller passes the remedy because PROG and the tag
    // editor have different ones.
    std::string text = message;
    if (r.mayBePartlyWritten()) {
        text += '\n';
        text += partly;
    }
    return text;
}

// A failed read's box, in the words of the read that failed.
void ShowReadFailureIn(Host& host, ReadResult read, bool block)
{
    // Callers may pass any read result without testing it first: Done shows no box.
    if (read != ReadResult::Done) {
        host.warning(ReadFailureText(read, block), kTitleError);
    }
}

}  // namespace

void ShowReadFailure(Host& host, ReadResult read)
{
    ShowReadFailureIn(host, read, false);
}

void ShowBlockReadFailure(Host& host, ReadResult read)
{
    ShowReadFailureIn(host, read, true);
}

// The switch has no default, so a compiler that checks enum switches can point out a result added
// later without boxes.
std::vector<Box> ProgramResultBoxes(const WriteResult& r)
{
    std::vector<Box> boxes;
    const auto add = [&boxes](std::string text, const char* title) { boxes.push_back({std::move(text), title}); };
    switch (r.result) {
    case ProgramResult::PortNotValid:
        // PROG reports a bad port with two boxes, where TagResultBoxes gives one.
        add(kMsgPortNotValid, kTitleError);
        add(kMsgReadError, kTitleError);
        break;
    case ProgramResult::ReadFailed:
        // The reads' own failure first; the check just before writing says
        // only that the memory could not be trusted.
        if (!r.checkFailed && r.read != ReadResult::Done) {
            // A failed read outside the check gives two boxes, its own cause and then the general
            // read error; a failed check gives just the second.
            add(ReadFailureText(r.read), kTitleError);
        }
        add(kMsgReadError, kTitleError);
        break;
    case ProgramResult::NotResponding:
        add(PageFailureText(kMsgNotResponding, r, kMsgPartlyWritten), kTitleError);
        break;
    case ProgramResult::WriteRejected:
        add(PageFailureText(kMsgWriteUnsuccessful, r, kMsgPartlyWritten), kTitleError);
        break;
    case ProgramResult::VerifyFailed:
        add(kMsgVerificationError, kTitleError);
        break;
    case ProgramResult::Done:
    // Done and Cancelled add nothing, so the caller gets an empty list.
    case ProgramResult::Cancelled:
        break;
    }
    return boxes;
}

std::vector<Box> TagResultBoxes(const WriteResult& r)
{
    std::vector<Box> boxes;
    const auto add = [&boxes](std::string text, const char* title) { boxes.push_back({std::move(text), title}); };
    switch (r.result) {
    case ProgramResult::PortNotValid:
        // The operator must not believe the tag is in the encoder.
        add(kMsgPortNotValid, kTitleError);
        break;
    case ProgramResult::NotResponding:
        add(PageFailureText(kMsgTagNotResponding, r, kMsgTagPartlyWritten), kTitleError);
        break;
    case ProgramResult::WriteRejected:
        add(PageFailureText(kMsgWriteUnsuccessful, r, kMsgTagPartlyWritten), kTitleError);
        break;
    case ProgramResult::VerifyFailed:
        // A read that failed during verification is explained first, in the block read's words.
        // When the read is Done, the corrupted-data box stands alone.
        if (r.read != ReadResult::Done) add(ReadFailureText(r.read, true), kTitleError);
        add(kMsgDataCorrupted, kTitleVerification);
        break;
    case ProgramResult::ReadFailed:
        // ReadFailed covers two cases here. If the read itself failed, the boxes give its cause
        // and say the tag was not checked. If it is Done, the memory was read but did not pass the
        // check, and checkFoundErased chooses between no encoder and another encoder.
        if (r.read != ReadResult::Done) {
            add(ReadFailureText(r.read, true), kTitleError);
            add(kMsgTagNotChecked, kTitleError);
        } else {
            add(r.checkFoundErased ? kMsgTagNoEncoder : kMsgTagOtherEncoder, kTitleError);
        }
        break;
    case ProgramResult::Done:
    case ProgramResult::Cancelled:
        break;
    }
    return boxes;
}

void ShowBoxes(Host& host, const std::vector<Box>& boxes)
{
    for (const Box& b : boxes) host.warning(b.text, b.title);
}

std::string BoxesText(const std::vector<Box>& boxes)
{
    std::string text;
    for (const Box& b : boxes) {
        // Works on a copy, so the box keeps its line breaks for display. Boxes "A\nB" and "C"
        // become "A B / C".
        std::string one = b.text;
        for (char& c : one)
            if (c == '\n') c = ' ';
        // The separator depends on the text gathered so far, so none comes before the first box.
        text += (text.empty() ? "" : " / ") + one;
    }
    return text;
}

void ShowProgramResult(Host& host, const WriteResult& r)
{
    ShowBoxes(host, ProgramResultBoxes(r));
}

void ShowTagResult(Host& host, const WriteResult& r)
{
    ShowBoxes(host, TagResultBoxes(r));
}

void ShowListingFailure(Host& host)
{
    host.warning(kMsgPortListError, kTitlePortList);
}

}  // namespace vk47
