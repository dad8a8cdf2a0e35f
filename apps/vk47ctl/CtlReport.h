#pragma once

// What one run (or one encoder of the production loop) found and did, and
// its three forms: text lines, one JSON object, one CSV row.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QJsonObject>

#include "CtlOutcome.h"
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
// no item has it).
struct Settings {
    std::string resolution;
    std::string edge;
    std::string direction;
    std::string text() const { return resolution + ", " + edge + ", " + direction; }
};
Settings SettingsOf(const MemoryImage& m);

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
    std::string file;                      // restore

    int exitCode() const { return ExitCodeOf(outcome); }
    const char* result() const { return Describe(outcome).result; }
};

// The stderr line of a failure: "read on /dev/ttyUSB0: False communication...".
std::string MessageLine(const Result& r);
// The stdout lines of a result in text form.
std::vector<std::string> TextLines(const Result& r);
// The one JSON object of a result: result, exitCode and message always.
QJsonObject JsonOf(const Result& r);
std::string JsonLine(const Result& r);

inline constexpr const char* kLogHeader =
    "time,port,serial,product,old resolution,old edge separation,old direction,"
    "new resolution,new edge separation,new direction,result";
// The production log's row of a programmed encoder, at the given time.
std::string CsvRow(const Result& r, const QDateTime& at);
// The time with its offset from UTC: 2026-12-17T08:06:37+01:00.
std::string CsvTime(const QDateTime& at);
// A field quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& s);

// Prints a result: its message on stderr, its text or JSON on stdout.
void Print(const Console& console, const Result& r, bool json);

}  // namespace vk47::ctl
