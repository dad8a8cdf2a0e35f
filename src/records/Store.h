#pragma once

// The stores records go to, one interface for the three kinds: a CSV log, an
// SQLite database, a PostgreSQL database. Open one before touching an
// encoder: opening checks that it can be written. An append that fails says
// so, and the caller then prints the record whole (RecordLine) and stops.
//
//   std::string error;
//   auto store = records::OpenStore(records::ChosenStore(option), records::Access::Write, error);
//   if (!store) { ...error, exit 7, nothing written... }
//   records::Record r = records::NewRecord("vk47ctl", station, port);
//   const WriteResult w = ProgramConfiguration(ctx, {}, options);
//   records::TakeWrite(r, records::Operation::Prog, w, refused);
//   r.result = ...; r.exitCode = ...; r.message = ...; r.backup = ...;
//   if (!store->append(r, error)) { ...error and RecordLine(r) on stderr, exit 7... }
//
// A store object and its database connection belong to the thread that
// opened it. Several stores may be open at once in one process.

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
    enum class By { Serial, Signature, Since };
    By by = By::Serial;
    std::string serial;     // By::Serial: the tag's serial number before, after or as the record names it
    std::string signature;  // By::Signature: 16 upper-case hex digits
    QDateTime since;        // By::Since: records at or after this moment
};
Query BySerial(const std::string& serial);
// A signature as hex digits in any case, pairs optionally separated by
// spaces or colons: "48 58 36 32 43 39 57 50", "4858363243395750".
std::optional<Query> BySignature(const std::string& hex, std::string& error);
// A date (YYYY-MM-DD: from its local midnight) or an ISO 8601 date-time,
// with an offset or in local time.
std::optional<Query> BySince(const std::string& text, std::string& error);
bool Matches(const Query& q, const Record& r);

class Store {
public:
    virtual ~Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    StoreKind kind() const { return setting_.kind; }
    // The store as the setting named it, for messages.
    const std::string& name() const { return setting_.text; }

    // Stores one record, whole or not at all; false with a one-line reason.
    bool append(const Record& r, std::string& error) { return append(std::span<const Record>(&r, 1), error); }
    // Stores several in one transaction (one lock of the CSV log): imports,
    // the benchmark's filling.
    virtual bool append(std::span<const Record> records, std::string& error) = 0;
    // Every record the query matches, oldest first (by time, then in the
    // order they were stored).
    virtual bool find(const Query& q, std::vector<Record>& found, std::string& error) = 0;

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

// A history's records as text lines (RecordLine); JsonOf(records) gives them
// as one JSON array.
std::vector<std::string> HistoryLines(const std::vector<Record>& records);

}  // namespace vk47::records
