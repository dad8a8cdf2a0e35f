#pragma once

// What the device procedures did. They decide what happened; the front ends
// (the window's boxes, vk47ctl's lines and exit codes) decide how to say it.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "seams/Bytes.h"
#include "seams/Host.h"

namespace vk47 {

// How a read of the encoder's memory (or of a block of it) ended.
enum class ReadResult {
    Done,
    PortNotValid,        // no port held: nothing sent
    FalseCommunication,  // not exactly the bytes asked for within the limit
};

// What a read gave: how it ended, and the bytes when Done.
struct ReadBytes {
    ReadResult result = ReadResult::Done;
    Bytes bytes;
    bool done() const { return result == ReadResult::Done; }
};

// The first address at which two memories differ, with both values.
struct Mismatch {
    std::size_t address = 0;
    std::uint8_t expected = 0;  // the first of the two compared (see Compared)
    std::uint8_t actual = 0;    // the second
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
};

// Which two memories a Mismatch compares.
enum class Compared {
    None,
    TwoReads,          // the two reads before writing: first, then
    CheckBeforeWrite,  // the agreed reads and the check just before the first page: read, then
    WrittenRead,       // what was written and what was read back
};

// How one page write ended.
enum class WriteOutcome { Acknowledged, Refused, NoReply };

// How a run of page writes ended.
struct PagesWritten {
    WriteOutcome outcome = WriteOutcome::Acknowledged;  // of the last page sent
    std::size_t acknowledged = 0;                       // pages written before it stopped
};

// The outcome of a write sequence: programming, the tag write, restore.
enum class ProgramResult {
    ReadFailed,     // the reads before writing failed or disagreed: nothing written
    NotResponding,  // stopped at a page that got no acknowledgement
    WriteRejected,  // stopped at a page that was refused
    VerifyFailed,   // all pages written; the read-back failed or differs
    Done,
    Cancelled,     // the caller's beforeWrite said no: nothing written
    PortNotValid,  // no port held: nothing sent
};

// What a write sequence did, in full.
struct WriteResult {
    ProgramResult result = ProgramResult::Done;
    // The read that failed: for ReadFailed one of the reads before writing
    // (Done there: they read, but disagreed), for VerifyFailed the read-back
    // (Done there: it read, and differs).
    ReadResult read = ReadResult::Done;
    // ReadFailed: the memory just before the first page was not the memory
    // the agreed reads gave (another encoder, or none), or could not be read.
    bool checkFailed = false;
    // With checkFailed: that check read 0xFF everywhere, as the device does
    // with no encoder attached (or with an erased one).
    bool checkFoundErased = false;
    std::size_t pagesSent = 0;          // page frames sent
    std::size_t pagesAcknowledged = 0;  // of them, acknowledged
    std::optional<Mismatch> mismatch;   // the first difference found, of the comparison named by compared
    Compared compared = Compared::None;
    Bytes before;   // the memory as the reads before writing gave it, when they agreed
    Bytes content;  // with before: the whole memory as it is written (or would have been)

    bool done() const { return result == ProgramResult::Done; }
    // Takes the pages' outcome: how many were sent and acknowledged, and
    // NotResponding or WriteRejected when one failed. True when every page
    // was acknowledged.
    bool takePages(const PagesWritten& pages)
    {
        pagesAcknowledged = pages.acknowledged;
        pagesSent = pages.acknowledged + (pages.outcome == WriteOutcome::Acknowledged ? 0 : 1);
        switch (pages.outcome) {
        case WriteOutcome::NoReply:
            result = ProgramResult::NotResponding;
            return false;
        case WriteOutcome::Refused:
            result = ProgramResult::WriteRejected;
            return false;
        case WriteOutcome::Acknowledged:
            break;
        }
        return true;
    }
    // The memory may now hold some new pages and some old ones: the sequence
    // stopped after a page frame was sent (a page whose acknowledgement was
    // lost may have been stored), unless the very first page was refused.
    bool mayBePartlyWritten() const
    {
        return result == ProgramResult::NotResponding ||
               (result == ProgramResult::WriteRejected && pagesAcknowledged > 0);
    }
    // Nothing was sent that could have changed the memory.
    bool nothingWritten() const
    {
        return result == ProgramResult::ReadFailed || result == ProgramResult::Cancelled ||
               result == ProgramResult::PortNotValid ||
               (result == ProgramResult::WriteRejected && pagesAcknowledged == 0);
    }
};

// What a probe of a port found.
enum class ProbeResult { Accepted, NoDevice, NotOpened };
struct PortProbe {
    ProbeResult result = ProbeResult::NotOpened;
    std::uint8_t status = 0;  // the status byte, when the port opened
    OpenError error;          // why it did not open
};

// What a scan for the programming device found.
struct ScanResult {
    bool listed = true;  // false: the port listing failed (the names read before still counted)
    bool found = false;  // a port answered and is held
};

// Whether a VK47 encoder is attached: the product code read at 73..76.
struct ProductCheck {
    ReadResult read = ReadResult::Done;
    Bytes code;         // the bytes read, empty when the read failed
    bool vk47 = false;  // they are the characters VK47
};

}  // namespace vk47
