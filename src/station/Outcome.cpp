/*
 * Turns an outcome into the exit status and word a run reports; ExitCodeOf reads the status
 * through the same switch, so the two cannot drift apart.
 */
#include "station/Outcome.h"

namespace vk47::station {

OutcomeInfo Describe(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        return {kExitDone, "done"};
    case Outcome::Usage:
        return {kExitUsage, "usage error"};
    case Outcome::NoDevice:
        return {kExitNoDevice, "no programming device"};
    case Outcome::ReadFailed:
        return {kExitReadFailed, "read failed"};
    case Outcome::WriteRefused:
        return {kExitWriteRefused, "write refused"};
    case Outcome::NoReply:
        return {kExitNoReply, "no reply"};
    case Outcome::VerifyFailed:
        return {kExitVerifyFailed, "verify failed"};
    case Outcome::FileError:
        // This status is shared by four outcomes, so only the word tells a failed backup from a
        // failed store.
        return {kExitFile, "file error"};
    case Outcome::BackupFailed:
        return {kExitFile, "backup failed"};
    case Outcome::StoreFailed:
        return {kExitFile, "store failed"};
    case Outcome::RowsSkipped:
        return {kExitFile, "rows skipped"};
    case Outcome::Refused:
        return {kExitRefused, "refused"};
    case Outcome::Differ:
        return {kExitDiffer, "differ"};
    case Outcome::PrintFailed:
        return {kExitPrintFailed, "print failed"};
    case Outcome::Interrupted:
        // Leaves the switch for the final return, which also serves a value outside the
        // enumerators. Having no default lets a compiler warn when a new outcome lacks a case.
        break;
    }
    return {kExitInterrupted, "interrupted"};
}

}  // namespace vk47::station
