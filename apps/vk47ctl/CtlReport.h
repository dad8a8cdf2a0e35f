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

#include "CtlOutcome.h"
#include "records/MemoryComparison.h"
#include "records/Record.h"
#include "seams/Bytes.h"
#include "seams/Host.h"
#include "state/SharedState.h"

namespace vk47::ctl {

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

// What a probe found on a port, and what the system knows of it.
struct PortReport {
    // NotProbed: a Bluetooth port, which only a --port names.
    enum Kind { Device, NoAnswer, NotAccepted, OpenFailed, NotProbed };
    std::string name;
    Kind kind = OpenFailed;
    std::uint8_t status = 0;
    OpenError error;
    bool bluetooth = false;
    PortDescription description;
    std::string text() const;
    std::string state() const;
};

// An encoder's programming: who it was, the settings before and after.
struct Programmed {
    std::string serial;
    std::string product;
    // The product code as read; another product's bytes are not settings, so
    // before is then empty.
    Bytes productCode;
    bool vk47 = true;
    bool written = false;  // a page was sent
    Settings before;
    Settings after;
    std::string newSerial;  // the serial number of the tag written with the settings (the loop's --serials)
    Bytes content;          // the whole memory as written
    std::string signature;  // as 16 hex digits
};

struct Result;

// What the production loop did, for the line it ends with.
struct LoopSummary {
    int done = 0;
    int failed = 0;
    int refused = 0;  // serial numbers refused (another encoder's, or malformed)
    bool serials = false;  // --serials: the first and last serial number given
    std::string firstSerial;
    std::string lastSerial;
    // One encoder's result, or a serial number's refusal. An encoder that a
    // signal left untouched counts as none.
    void count(const Result& r);
};

// What the store command found: the store, its schema's version (0: a CSV
// log), and whether it reserves serial numbers.
struct StoreCheck {
    std::string name;
    int schemaVersion = 0;
    bool reservesSerials = false;
};

struct Result {
    std::string command;  // empty when the command line was wrong
    Outcome outcome = Outcome::Done;
    std::string message;  // why it failed (or what it left behind), one line
    std::string port;
    std::vector<PortReport> ports;         // ports
    std::optional<Identification> id;      // read, tag
    Bytes memory;                          // read
    std::optional<Programmed> programmed;  // prog, once the encoder was read
    std::string file;                      // restore, clone
    // diff: the two sides as named; clone: what the write changes (or would)
    std::optional<records::MemoryComparison> comparison;
    std::string firstSide;
    std::string secondSide;
    std::string pdf;  // report: the file made
    // label, and prog --label: the unit's serial number, the printer, whether
    // it took the label, and (prog) why not; a label's record not stored
    std::string label;
    std::string printer;
    bool labelPrinted = false;
    std::string labelMessage;
    std::optional<records::Record> unstoredLabel;
    std::vector<records::Record> history;  // history
    std::vector<std::string> skipped;      // history: rows that could not be read, one line each
    std::optional<StoreCheck> store;       // store
    // A write's record that the store did not take: printed whole.
    std::optional<records::Record> unstored;
    std::optional<LoopSummary> summary;   // the loop's last result

    int exitCode() const { return ExitCodeOf(outcome); }
    const char* result() const { return Describe(outcome).result; }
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
