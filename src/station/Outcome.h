#pragma once

// How a run ended: one table gives each outcome its exit status and the word
// that the result line, the JSON object and the CSV log show.

namespace vk47::station {

enum ExitCode : int {
    kExitDone = 0,
    kExitUsage = 1,          // a usage error
    kExitNoDevice = 2,       // no programming device answers, or --port fails
    kExitReadFailed = 3,     // the memory could not be read, or two reads differ
    kExitWriteRefused = 4,   // a page write was refused
    kExitNoReply = 5,        // the device stopped answering during a write
    kExitVerifyFailed = 6,   // what was written did not read back
    kExitFile = 7,           // a file or the record store could not be read or written, or is not a 128-byte image
    kExitRefused = 8,        // another encoder's image, or not a VK47 encoder
    kExitDiffer = 9,         // diff: the two memories differ
    kExitPrintFailed = 10,   // label: the printer did not take the label
    kExitInterrupted = 130,  // a signal stopped it before anything was written
};

enum class Outcome {
    Done,
    Usage,
    NoDevice,
    ReadFailed,
    WriteRefused,
    NoReply,
    VerifyFailed,
    FileError,
    BackupFailed,
    StoreFailed,  // the record store: could not be opened, or a record not stored
    RowsSkipped,  // history: rows of the store that could not be read were passed over
    Refused,
    Differ,       // diff found a difference: no failure, but not equal
    PrintFailed,  // a reprinted label the printer did not take
    Interrupted,
};

struct OutcomeInfo {
    int exitCode;
    const char* result;  // "done", "read failed", ...
};

OutcomeInfo Describe(Outcome outcome);
inline int ExitCodeOf(Outcome outcome)
{
    return Describe(outcome).exitCode;
}

}  // namespace vk47::station
