#pragma once

// One write's record: when, where, by which tool, into which encoder (product
// code, serial number, signature), the settings and the tag before and after,
// and how it ended. The device-facing fields come from the device layer's
// results (TakeWrite, TakeTagWrite), never from message texts; the front end
// adds its own result word, exit code and message.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include "device/Results.h"
#include "state/SharedState.h"

namespace vk47::records {

// Label and Reprint: a unit's label printed after its write, and again later.
enum class Operation { Prog, Tag, Restore, Clone, Label, Reprint };

// How the write left the encoder.
enum class Outcome {
    Done,                // written and verified
    VerificationFailed,  // every page written; the read-back failed or differs
    NothingWritten,      // stopped before the first page could change the memory
    MayBePartlyWritten,  // stopped after a page was sent: some pages new, some old
    Refused,             // the tool refused the encoder (not a VK47, another encoder's image): nothing written
    PrintFailed,         // a label: the printer did not take it
};

// The words the stores keep: "prog", "tag", "restore", "clone", "label",
// "reprint"; "done", "verification failed", "nothing written", "may be partly
// written", "refused", "print failed".
const char* OperationWord(Operation operation);
const char* OutcomeWord(Outcome outcome);
std::optional<Operation> OperationFromWord(std::string_view word);
std::optional<Outcome> OutcomeFromWord(std::string_view word);

// The three settings as the window's selectors name them: "10B (1024)",
// "1 µs (1 MHz)", "Positive (default)" (or the code, when no item has it).
// UTF-8. All empty: not known.
struct Settings {
    std::string resolution;
    std::string edge;
    std::string direction;
    bool empty() const { return resolution.empty() && edge.empty() && direction.empty(); }
    friend bool operator==(const Settings&, const Settings&) = default;
};

// The identification tag's fields that an operator types. UTF-8.
struct Tag {
    std::string product;       // "VK47"
    std::string version;       // "1.0"
    std::string serial;        // "A00042"
    std::string manufactured;  // "2026-01-05", or "invalid date"
    friend bool operator==(const Tag&, const Tag&) = default;
};

struct Record {
    QDateTime time;  // whole seconds, with its offset from UTC
    std::string station;
    std::string tool;         // "vk47ctl", "vk47-config"
    std::string toolVersion;  // "1.1.0"
    std::string port;
    // The encoder as the write found it; for a tag write that did not read
    // the encoder first, the product code and serial number the tag gives it.
    std::string product;    // the product code, bytes 73..76, as text
    std::string serial;     // the serial number of its tag
    std::string signature;  // bytes 120..127 as 16 upper-case hex digits; empty: not read
    Settings oldSettings;
    Settings newSettings;     // as written, or as they would have been
    std::optional<Tag> oldTag;  // when the tag changes (or a tag write knows the old one)
    std::optional<Tag> newTag;
    Operation operation = Operation::Prog;
    Outcome outcome = Outcome::NothingWritten;
    std::string result;  // the front end's word for how the run ended ("done", "write refused")
    int exitCode = 0;
    std::string message;  // the front end's line; empty when done
    std::string backup;   // the backup file saved before the first page, if any
};

// Field by field, the time by its moment and its offset.
bool SameRecord(const Record& a, const Record& b);

// The host name: the station when the caller names none.
std::string DefaultStation();
// Now, in whole seconds, with the local offset from UTC fixed.
QDateTime RecordTime();
// A record of now by this tool: station (empty: DefaultStation()), tool and
// this build's version. The rest is the caller's.
Record NewRecord(const std::string& tool, const std::string& station = {}, const std::string& port = {});

// The settings and the tag of a memory image.
Settings SettingsOf(const MemoryImage& m);
Tag TagOf(const MemoryImage& m);
// A stored day number as YYYY-MM-DD, or "invalid date" outside the years 1 to 9999.
std::string DayText(const std::array<std::uint8_t, 4>& dayBytes);

// How a write sequence left the encoder. refused: the caller's beforeWrite
// refused this encoder (its product code, another encoder's image).
Outcome OutcomeOf(const WriteResult& w, bool refused = false);

// A write of the whole memory (prog, restore): operation, outcome (and the
// outcome's word as the result, until the caller puts its own), and from the
// memory the agreed reads gave (w.before) the product code, serial number,
// signature and settings, and from what was written (w.content) the new
// settings, and both tags when the tag changes. With the reads failed those
// fields stay empty.
void TakeWrite(Record& r, Operation operation, const WriteResult& w, bool refused = false);
// A tag write (WriteTag): written is the image whose tag it wrote; found is
// the encoder's memory as the caller read it before (the window's image), or
// null when it did not read it: then the product code and serial number are
// those of the new tag, and the signature and settings stay empty.
void TakeTagWrite(Record& r, const WriteResult& w, const MemoryImage& written, const MemoryImage* found,
                  bool refused = false);

// 2026-12-17T08:06:37+01:00, as the production log has always written it.
std::string TimeText(const QDateTime& t);
// The inverse, for any ISO 8601 date-time with an offset; nothing for other text.
std::optional<QDateTime> TimeFromText(const std::string& text);

// The record whole on one line, every known field as name=value (values with
// spaces or quotes in double quotes, line breaks as \n): for the message that
// a record could not be stored, and for history.
std::string RecordLine(const Record& r);
// One JSON object of a record, and an array of them.
QJsonObject JsonOf(const Record& r);
QJsonArray JsonOf(const std::vector<Record>& records);

}  // namespace vk47::records
