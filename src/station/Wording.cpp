/*
 * Turns the result of a write sequence into one line of text and, separately, an exit outcome.
 * WriteLine picks the message by the kind of failure, Labelled adds the first difference when
 * there is one, and LeftBehind appends the state of the encoder's memory, with the command that
 * writes it whole. OutcomeOf switches over the same ProgramResult, so a new value needs a case in
 * both: without one it would read as Interrupted here and as a failed verification there. No state
 * is kept between calls.
 */
#include "station/Wording.h"

#include <cstdio>

#include "device/Messages.h"

namespace vk47::station {

namespace {

const char* RemedyText(Remedy remedy)
{
    switch (remedy) {
    case Remedy::Prog:
        return "run vk47ctl prog again to write it whole";
    case Remedy::Tag:
        return "run vk47ctl tag again to write the tag whole";
    case Remedy::Clone:
        return "run vk47ctl clone again to write it whole";
    case Remedy::Restore:
        break;
    }
    // Restore leaves the switch and gets its text here, so the function returns a string on every
    // path.
    return "run vk47ctl restore again to write it whole";
}

// What the stop left behind.
std::string LeftBehind(const WriteResult& r, Remedy remedy)
{
    // Tested first, so that a memory that may be half written is reported with its remedy. If
    // neither test holds, nothing is appended to the message.
    if (r.mayBePartlyWritten()) {
        return std::string("; the encoder's memory may now be partly written: ") + RemedyText(remedy);
    }
    if (r.nothingWritten()) return std::string("; ") + kNothingWritten;
    return {};
}

std::string Labelled(const std::string& what, const WriteResult& r)
{
    // The dereferences of r.mismatch below rely on this return.
    if (!r.mismatch) return what;
    switch (r.compared) {
    case Compared::TwoReads:
        return what + ": " + TwoReadsDiffer(*r.mismatch);
    case Compared::CheckBeforeWrite:
        return DescribeMismatch((what + ": the memory changed before the first page").c_str(), *r.mismatch, "read",
                                "now");
    case Compared::WrittenRead:
    case Compared::None:
        break;
    }
    return DescribeMismatch(what.c_str(), *r.mismatch, "written", "read");
}

}  // namespace

Outcome OutcomeOf(const WriteResult& r)
{
    switch (r.result) {
    case ProgramResult::Done:
        return Outcome::Done;
    case ProgramResult::PortNotValid:
        return Outcome::NoDevice;
    case ProgramResult::ReadFailed:
        return Outcome::ReadFailed;
    case ProgramResult::NotResponding:
        return Outcome::NoReply;
    case ProgramResult::WriteRejected:
        return Outcome::WriteRefused;
    case ProgramResult::VerifyFailed:
        return Outcome::VerifyFailed;
    case ProgramResult::Cancelled:
        break;
    }
    return Outcome::Interrupted;
}

std::string WriteLine(const WriteResult& r, Remedy remedy)
{
    const bool tag = remedy == Remedy::Tag;
    switch (r.result) {
    case ProgramResult::Done:
    case ProgramResult::Cancelled:
        return {};
    case ProgramResult::PortNotValid:
        return kMsgPortNotValid + LeftBehind(r, remedy);
    case ProgramResult::ReadFailed:
        // For a tag, a difference found by the check before the first page means that another
        // encoder, or none, is attached. This has to come before the general read failures, which
        // would word it as a plain read error.
        if (tag && r.checkFailed && r.mismatch) {
            const char* who = r.checkFoundErased ? "no encoder answers before the first page (the memory reads 0xFF)"
                                                 : "the encoder is not the one read at the start";
            return DescribeMismatch(who, *r.mismatch, "read", "now") + LeftBehind(r, remedy);
        }
        if (r.read != ReadResult::Done) {
            return ReadFailureText(r.read, r.checkFailed) + "; " + kMsgReadError +
                   (r.checkFailed ? " before the first page" : "") + LeftBehind(r, remedy);
        }
        return Labelled(kMsgReadError, r) + LeftBehind(r, remedy);
    case ProgramResult::NotResponding:
        // The parentheses matter: + binds tighter than ?:, so without them the tag message would
        // lose what LeftBehind adds.
        return (tag ? kMsgTagNotResponding : kMsgNotResponding) + LeftBehind(r, remedy);
    case ProgramResult::WriteRejected:
        return kMsgWriteUnsuccessful + LeftBehind(r, remedy);
    case ProgramResult::VerifyFailed:
        break;
    }
    const std::string what = tag ? kMsgDataCorrupted : kMsgVerificationError;
    // A read that did not finish leaves nothing to compare, so this comes before the message that
    // the data is wrong.
    if (r.read != ReadResult::Done) {
        // Every page was acknowledged; only the check is missing, so say
        // neither that the data is corrupt nor that it is whole.
        return std::string(tag ? "the tag was written" : "every page was written") +
               ", but the check could not read it back (" + ReadFailureText(r.read, tag) +
               "): run vk47ctl read to see what the encoder holds, or " + RemedyText(remedy);
    }
    return Labelled(what, r);
}

std::string TwoReadsDiffer(const Mismatch& m)
{
    return DescribeMismatch("the two reads differ", m, "first read", "second read");
}


std::string SignatureText(const Bytes& signature)
{
    return HexBytes(signature);
}

}  // namespace vk47::station
