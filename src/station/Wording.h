#pragma once

// How vk47ctl words what the device procedures report: one line each, and
// the outcome that gives the exit status.

#include <cstddef>
#include <string>

#include "station/Outcome.h"
#include "device/MemoryProcedures.h"
#include "device/Results.h"
#include "seams/Bytes.h"

namespace vk47::station {

// What to run again after a write that stopped midway.
enum class Remedy { Prog, Tag, Restore, Clone };


// The outcome of a write sequence that did not end in Cancelled.
Outcome OutcomeOf(const WriteResult& r);
// Its line: what failed, with the first difference labelled by what it
// compares, and what it left behind: nothing written, or a memory that may be
// partly written with the command that writes it whole. Empty when done.
std::string WriteLine(const WriteResult& r, Remedy remedy);

// The two reads of `read` differ.
std::string TwoReadsDiffer(const Mismatch& m);


std::string SignatureText(const Bytes& signature);

inline constexpr const char* kNothingWritten = "nothing written";

}  // namespace vk47::station
