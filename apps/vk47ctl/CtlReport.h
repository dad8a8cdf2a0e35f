#pragma once

// What one run (or one encoder of the production loop) found and did, and
// its forms: text lines and one JSON object. (The records of writes are the
// record store's.)

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QJsonObject>

#include "station/DeviceLoop.h"
#include "station/Outcome.h"
#include "station/Profile.h"
#include "station/Programmer.h"
#include "records/MemoryComparison.h"
#include "records/Record.h"
#include "seams/Bytes.h"
#include "seams/Host.h"
#include "state/SharedState.h"

namespace vk47::ctl {

// The station's words and results are the command line's.
using namespace vk47::station;

// Where a run's lines go: stdout and stderr in the program, strings in tests.
struct Console {
    std::function<void(const std::string&)> out;       // one result line
    std::function<void(const std::string&)> err;       // one message line, "vk47ctl: " in front
    std::function<void(const std::string&)> progress;  // "page 5/16" while writing, or nothing
};

// The three settings as the window's selectors name them (or the code when
// no item has it), as the records keep them.
using records::Settings;
std::string SettingsText(const Settings& s);

struct Identification {
    std::string product;  // UTF-8
    std::string version;
    std::string serial;  // UTF-8
    std::string manufactured;
    std::string lastChanged;
    Settings settings;
    int tagFormat = 0;
    bool crcOk = false;
    Bytes signature;
};
Identification IdentificationOf(const MemoryImage& m);

// What the store command found: the store, its schema's version (0: a CSV
// log), and whether it reserves serial numbers.
struct StoreCheck {
    std::string name;
    int schemaVersion = 0;
    bool reservesSerials = false;
};

// A command's result: a unit's, and what the other commands found.
struct Result : UnitResult {
    std::string command;  // empty when the command line was wrong
    std::vector<PortReport> ports;         // ports
    std::optional<Identification> id;      // read, tag
    Bytes memory;                          // read
    std::string file;                      // restore, clone
    // diff: the two sides as named; clone: what the write changes (or would)
    std::optional<records::MemoryComparison> comparison;
    std::string firstSide;
    std::string secondSide;
    std::string pdf;  // report: the file made
    std::vector<records::Record> history;  // history
    std::vector<std::string> skipped;      // history: rows that could not be read, one line each
    std::optional<StoreCheck> store;       // store
    std::optional<LoopSummary> summary;   // the loop's last result
    std::optional<Profile> profile;        // profile: the one checked or made
    std::vector<std::string> faults;       // profile check: one line a fault
    // A unit's result, as a command's.
    static Result Of(const std::string& command, const UnitResult& unit)
    {
        Result r;
        static_cast<UnitResult&>(r) = unit;
        r.command = command;
        return r;
    }
};

// The stderr line of a failure: "read on /dev/ttyUSB0: False communication...".
std::string MessageLine(const Result& r);
// A comparison as lines of text: a header naming the two sides, one row a
// field (marked * where it differs) with both values and both sides' bytes,
// and a last line saying how many differ.
std::vector<std::string> ComparisonLines(const records::MemoryComparison& c, const std::string& first,
                                         const std::string& second);
// The stdout lines of a result in text form.
std::vector<std::string> TextLines(const Result& r);
// The one JSON object of a result: result, exitCode and message always.
QJsonObject JsonOf(const Result& r);
std::string JsonLine(const Result& r);

// Prints a result: its message on stderr, its text or JSON on stdout.
void Print(const Console& console, const Result& r, bool json);

}  // namespace vk47::ctl
