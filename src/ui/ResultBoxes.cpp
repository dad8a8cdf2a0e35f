#include "ui/ResultBoxes.h"

#include <string>

namespace vk47 {

namespace {

// A page failure's text, with the second line when the memory may have
// changed.
std::string PageFailureText(const char* message, const WriteResult& r, const char* partly)
{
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

void ShowProgramResult(Host& host, const WriteResult& r)
{
    switch (r.result) {
    case ProgramResult::PortNotValid:
        host.warning(kMsgPortNotValid, kTitleError);
        host.warning(kMsgReadError, kTitleError);
        break;
    case ProgramResult::ReadFailed:
        // The reads' own failure first; the check just before writing says
        // only that the memory could not be trusted.
        if (!r.checkFailed) {
            ShowReadFailure(host, r.read);
        }
        host.warning(kMsgReadError, kTitleError);
        break;
    case ProgramResult::NotResponding:
        host.warning(PageFailureText(kMsgNotResponding, r, kMsgPartlyWritten), kTitleError);
        break;
    case ProgramResult::WriteRejected:
        host.warning(PageFailureText(kMsgWriteUnsuccessful, r, kMsgPartlyWritten), kTitleError);
        break;
    case ProgramResult::VerifyFailed:
        host.warning(kMsgVerificationError, kTitleError);
        break;
    case ProgramResult::Done:
    case ProgramResult::Cancelled:
        break;
    }
}

void ShowTagResult(Host& host, const WriteResult& r)
{
    switch (r.result) {
    case ProgramResult::PortNotValid:
        // The operator must not believe the tag is in the encoder.
        host.warning(kMsgPortNotValid, kTitleError);
        break;
    case ProgramResult::NotResponding:
        host.warning(PageFailureText(kMsgTagNotResponding, r, kMsgTagPartlyWritten), kTitleError);
        break;
    case ProgramResult::WriteRejected:
        host.warning(PageFailureText(kMsgWriteUnsuccessful, r, kMsgTagPartlyWritten), kTitleError);
        break;
    case ProgramResult::VerifyFailed:
        ShowBlockReadFailure(host, r.read);
        host.warning(kMsgDataCorrupted, kTitleVerification);
        break;
    case ProgramResult::ReadFailed:
        if (r.read != ReadResult::Done) {
            ShowBlockReadFailure(host, r.read);
            host.warning(kMsgTagNotChecked, kTitleError);
        } else {
            host.warning(r.checkFoundErased ? kMsgTagNoEncoder : kMsgTagOtherEncoder, kTitleError);
        }
        break;
    case ProgramResult::Done:
    case ProgramResult::Cancelled:
        break;
    }
}

void ShowListingFailure(Host& host)
{
    host.warning(kMsgPortListError, kTitlePortList);
}

}  // namespace vk47
