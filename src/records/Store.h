#pragma once

// The stores records go to, one interface for the three kinds: a CSV log, an
// SQLite database, a PostgreSQL database. Open one before touching an
// encoder: opening checks that it can be written. A write's record goes in
// two steps, so that no encoder is written whose record cannot be stored:
//
//   std::string error;
//   auto store = records::OpenStore(records::ChosenStore(option), records::Access::Write, error);
//   if (!store) { ...error, exit 7, nothing written... }
//   records::Record r = records::NewRecord(origin, port);
//   options.beginWrite = [&](const Bytes& before, const Bytes& content) {
//       records::TakeWriteBegun(r, records::Operation::Prog, before, content);
//       return store->begin(r, error);  // false: the write stops, nothing written
//   };
//   const WriteResult w = ProgramConfiguration(ctx, {}, options);
//   records::TakeWrite(r, records::Operation::Prog, w, refused);
//   r.result = ...; r.exitCode = ...; r.message = ...;
//   if (!(begun ? store->finish(r, error) : store->append(r, error))) { ...RecordLine(r) on stderr, exit 7... }
//
// A run that wrote nothing (a refusal, reads that failed) is one append.
// The databases also reserve serial numbers, one encoder (signature) each,
// atomically across every station that uses the store.
//
// A store object and its database connection belong to the thread that
// opened it; several stores may be open at once in one process, one a
// thread for a line of programming devices.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QDateTime>

#include "records/Record.h"
#include "records/StoreSetting.h"

namespace vk47::records {

// Write: the store is created when missing (a CSV log with its header, a
// database with its schema) and checked to take records. Read: it must
// exist; nothing is created or changed.
enum class Access { Write, Read };

// Which records a history asks for.
struct Query {
    enum class By { Serial, Signature, Since, All };
    By by = By::Serial;
    std::string serial;     // By::Serial: the tag's serial number before, after or as the record names it
    std::string signature;  // By::Signature: 16 upper-case hex digits
    QDateTime since;        // By::Since: records at or after this moment
    // And, when not empty: only the records of this lot, of this operator.
    std::string lot;
    std::string operatorName;
};
Query BySerial(const std::string& serial);
// A signature as hex digits in any case, pairs optionally separated by
// spaces or colons: "48 58 36 32 43 39 57 50", "4858363243395750".
std::optional<Query> BySignature(const std::string& hex, std::string& error);
// A date (YYYY-MM-DD: from its local midnight) or an ISO 8601 date-time,
// with an offset or in local time.
std::optional<Query> BySince(const std::string& text, std::string& error);
bool Matches(const Query& q, const Record& r);

// Who holds a serial number: the encoder it was reserved for or given to.
struct SerialHolder {
    std::string signature;
    QDateTime time;  // when it was reserved or given
    std::string station;
};

// What a reservation of a serial number came to.
struct SerialClaim {
    enum class State {
        Reserved,    // the number is this encoder's now (or was already)
        Held,        // another encoder's: holder says whose
        RangeUsedUp, // takeNextSerial: no number of the range is free
        Failed,      // the store could not tell: error says why (nothing may be written)
    };
    State state = State::Failed;
    bool fresh = false;  // Reserved by this call: the encoder did not hold it before
    std::string serial;  // the number reserved (takeNextSerial: which one)
    SerialHolder holder;
    std::string error;
};

// "serial number A00042 is the encoder's with the signature 4858363243395750
// (2026-12-17T08:06:37.250+01:00, line3-a)": why a Held claim is refused.
std::string HeldText(const SerialClaim& claim);

class Store {
public:
    virtual ~Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    StoreKind kind() const { return setting_.kind; }
    // The store as the setting named it, for messages.
    const std::string& name() const { return setting_.text; }

    // Stores one record, whole or not at all; false with a one-line reason.
    // For a run that wrote nothing (a refusal, reads that failed); a write
    // goes in two steps, begin() and finish().
    bool append(const Record& r, std::string& error) { return append(std::span<const Record>(&r, 1), error); }
    // Stores several in one transaction (one lock of the CSV log): imports,
    // the benchmark's filling.
    virtual bool append(std::span<const Record> records, std::string& error) = 0;

    // The record of a write begun, stored before its first page with its
    // outcome unknown (TakeWriteBegun); r.id then names it for finish().
    // False: nothing may be written, and error says why.
    virtual bool begin(Record& r, std::string& error) = 0;
    // The outcome of a write begun (r.id from begin()): outcome, result,
    // exit code and message; the rest is as begun. Until it is stored, the
    // record of the write reads "outcome unknown".
    virtual bool finish(const Record& r, std::string& error) = 0;

    // Every record the query matches, oldest first (by time, then in the
    // order they were stored); a write begun and finished is one record.
    // Rows that cannot be read as records (a log edited by hand) are
    // passed over and named in skipped, one line each with where they are.
    virtual bool find(const Query& q, std::vector<Record>& found, std::vector<std::string>& skipped,
                      std::string& error) = 0;
    // The same, where a row that cannot be read is an error (the records
    // that could be read are in found all the same).
    bool find(const Query& q, std::vector<Record>& found, std::string& error);

    // The version of the store's schema (0: the CSV log, which has none).
    virtual int schemaVersion() const { return 0; }
    // Whether the store reserves serial numbers (the databases; the CSV log
    // cannot).
    virtual bool reservesSerials() const { return false; }
    // Reserves a serial number (UTF-8; the tag holds it as Latin-1, and two
    // numbers are the same when their bytes are) for the encoder with this
    // signature, atomically: Reserved when it is free or already this
    // encoder's, Held when it is reserved for, or was given to, another.
    virtual SerialClaim reserveSerial(const std::string& serial, const std::string& signature,
                                      const std::string& station);
    // Gives back a reservation whose write wrote nothing, so that another
    // encoder may take the number; a number now another's is left alone.
    virtual bool releaseSerial(const std::string& serial, const std::string& signature, std::string& error);
    // Reserves the next free number of the range PREFIX000001 to PREFIX99999
    // (the digits fill the six characters; prefix 1 to 5 characters) for
    // this encoder: the one it already holds in the range, else the lowest
    // given back, else the one after the highest reserved.
    virtual SerialClaim takeNextSerial(const std::string& prefix, const std::string& signature,
                                       const std::string& station);

protected:
    explicit Store(StoreSetting setting) : setting_(std::move(setting)) {}
    StoreSetting setting_;
};

// Opens the store a setting names; nothing with a one-line reason when it
// cannot be opened for that access (missing, not writable, another CSV
// header, a database of a newer schema, a server that does not answer, a
// password not found). Needs a QCoreApplication (Qt loads its SQL drivers
// through it).
std::unique_ptr<Store> OpenStore(const std::string& setting, Access access, std::string& error);
std::unique_ptr<Store> OpenStore(const StoreSetting& setting, Access access, std::string& error);

// Loads Qt's SQL drivers for the stores (SQLite, PostgreSQL, where present)
// on the calling thread. A program whose stores are opened on threads of
// their own calls it first on its main thread: a plugin Qt loads first on a
// thread that then ends keeps the program from ending on Windows.
void LoadStoreDrivers();

// A history's records as text lines (RecordLine without the memory's
// bytes); JsonOf(records) gives them, every field, as one JSON array.
std::vector<std::string> HistoryLines(const std::vector<Record>& records);

}  // namespace vk47::records
