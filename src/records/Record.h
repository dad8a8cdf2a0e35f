#pragma once

// One write's record: when, where, by whom and by which build of which tool,
// into which encoder (product code, serial number, signature) through which
// programming device, the memory and its settings and tag before and after,
// and how it ended. The device-facing fields come from the device layer's
// results (TakeWrite, TakeTagWrite), never from message texts; the front end
// adds its own result word, exit code and message.
//
// A write is recorded in two steps: the record of the write begun (outcome
// unknown) before its first page, so that nothing is written whose record
// cannot be stored, and its outcome after (Store::begin, Store::finish).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include "device/MemoryProcedures.h"
#include "device/Results.h"
#include "seams/Bytes.h"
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
    Unknown,             // a write begun whose outcome never came (the station or the store went away)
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

// The exit code of a record whose outcome is not known.
inline constexpr int kNoExitCode = -1;

struct Record {
    // The store's key of a record begun (Store::begin), for its outcome;
    // 0: none. Not a field of the record.
    std::int64_t id = 0;
    QDateTime time;  // the station's clock, to the millisecond, with its offset from UTC
    // When the store took it by the database's own clock (PostgreSQL: the
    // server's); not valid when the store keeps none (the CSV log). Read only.
    QDateTime storedTime;
    std::string station;
    std::string operatorName;  // who worked the station (the login name unless named)
    std::string lot;           // the work order or lot, as given; empty: none
    std::string tool;          // "vk47ctl", "vk47-config"
    std::string toolVersion;   // "1.1.0"
    std::string toolCommit;    // the commit the tool was built from ("96fc4b08b66d", "-dirty" when changed)
    std::string port;
    // The programming device's adapter for good: its lasting name
    // (/dev/serial/by-id/...) or its USB serial number; empty: not known.
    std::string portIdentity;
    // The encoder as the write found it; for a tag write that did not read
    // the encoder first, the product code and serial number the tag gives it.
    std::string product;    // the product code, bytes 73..76, as read ("\xFF" for a byte that is no letter)
    std::string serial;     // the serial number of its tag, UTF-8 (the tag holds Latin-1)
    std::string signature;  // bytes 120..127 as 16 upper-case hex digits; empty: not read
    std::optional<bool> crcHeld;  // whether the configuration block's CRC held before the write; empty: not read
    Bytes memoryBefore;           // the 128 bytes as the agreed reads gave them; empty: not read
    Bytes memoryAfter;            // the 128 bytes as written (or as they would have been)
    Settings oldSettings;
    Settings newSettings;     // as written, or as they would have been
    std::optional<Tag> oldTag;  // when the tag changes (or a tag write knows the old one)
    std::optional<Tag> newTag;
    // The profile of settings the write followed: its name and the hash of
    // its content; empty: none.
    std::string profileName;
    std::string profileHash;
    Operation operation = Operation::Prog;
    Outcome outcome = Outcome::NothingWritten;
    std::string result;  // the front end's word for how the run ended ("done", "write refused")
    int exitCode = 0;     // kNoExitCode while the outcome is unknown
    std::string message;  // the front end's line; empty when done
    std::string backup;   // the backup file saved before the first page, if any
};

// Field by field, the time by its moment and its offset (not the store's
// key, nor the store's own time).
bool SameRecord(const Record& a, const Record& b);

// The host name: the station when the caller names none.
std::string DefaultStation();
// The login name: the operator when the caller names none.
std::string DefaultOperator();
// Now, to the millisecond, with the local offset from UTC fixed.
QDateTime RecordTime();
// Who writes, where, through what: the fields that a front end gives every
// record of a run.
struct Origin {
    std::string tool;          // "vk47ctl", "vk47-config"
    std::string station;       // empty: DefaultStation()
    std::string operatorName;  // empty: DefaultOperator()
    std::string lot;
    // The profile the run follows (or the saved image a clone follows): its
    // name and content hash; empty: none.
    std::string profileName = {};
    std::string profileHash = {};
};
// A record of now by this build of the tool: station, operator, lot,
// profile, tool, version and commit, port. The rest is the caller's.
Record NewRecord(const Origin& origin, const std::string& port = {});
Record NewRecord(const std::string& tool, const std::string& station = {}, const std::string& port = {});

// The programming device's adapter for good, as a record names it: its
// lasting name, else its USB ids and serial number; empty when the system
// knows neither.
std::string PortIdentityOf(const PortDescription& d);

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
// signature, settings, CRC and bytes, and from what was written (w.content)
// the new settings and bytes, and both tags when the tag changes. With the
// reads failed those fields stay empty.
void TakeWrite(Record& r, Operation operation, const WriteResult& w, bool refused = false);
// The record of a write about to begin (its first page next): as TakeWrite
// of a write that read `before` and will write `content`, its outcome unknown.
void TakeWriteBegun(Record& r, Operation operation, const Bytes& before, const Bytes& content);
// A tag write (WriteTag): written is the image whose tag it wrote; identity
// is what the write checked the encoder against (its product code and
// signature, as read); found is the encoder's whole memory as the caller read
// it before, or empty when it did not read it: then the serial number is the
// new tag's, and the settings stay empty.
void TakeTagWrite(Record& r, const WriteResult& w, const MemoryImage& written, const EncoderIdentity& identity,
                  const Bytes& found, bool refused = false);
// The record of a tag write about to begin: as TakeTagWrite, its outcome unknown.
void TakeTagWriteBegun(Record& r, const MemoryImage& written, const EncoderIdentity& identity, const Bytes& found);

// SHA-256 of bytes as 64 lower-case hex digits: how a record names the
// profile or the saved image a write followed, and a certificate the image
// it wrote.
std::string ContentHash(const QByteArray& bytes);
std::string ContentHash(const Bytes& bytes);

// 2026-12-17T08:06:37.250+01:00: the local time to the millisecond, with
// its offset from UTC.
std::string TimeText(const QDateTime& t);
// The inverse, for any ISO 8601 date-time with an offset; nothing for other text.
std::optional<QDateTime> TimeFromText(const std::string& text);

// The record whole on one line, every known field as name=value (values with
// spaces or quotes in double quotes, line breaks as \n): for the message that
// a record could not be stored, and for history, whose lines leave out the
// memory's bytes (withMemory false; its JSON has them).
std::string RecordLine(const Record& r, bool withMemory = true);
// One JSON object of a record, and an array of them.
QJsonObject JsonOf(const Record& r);
QJsonArray JsonOf(const std::vector<Record>& records);

}  // namespace vk47::records
