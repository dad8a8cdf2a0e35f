#pragma once

// The CSV log, a small station's log: the production log's eleven columns
// first, the record's other fields after them. A new log starts with a UTF-8
// byte-order mark (so that a spreadsheet on Windows reads the µ of the
// settings); a log without one is taken all the same when its header is
// this one. A log of another header is never mixed: refused (a log of
// release 1.2.0, whose header is the first 28 of these columns, is still
// read). Every append and every read holds a lock file beside the log
// (LOG.lock), so that tools on one PC never mix their rows and write the
// header once.
//
// A person may have edited it: an append after a last line without its
// line break starts a row of its own, and a row that cannot be read is
// passed over, named by its line, while the others are read. A field that a
// spreadsheet would take for a formula (=, +, -, @, a tab or a carriage
// return first) is written with a ' before it, so that it shows as text,
// and read back without it.
//
// A write's two steps are two rows: the write begun ("outcome unknown"),
// then the whole record with its outcome, which a history reads as one.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <QByteArray>

#include "records/Store.h"

namespace vk47::records {

inline constexpr const char kUtf8Bom[] = "\xEF\xBB\xBF";
// Rows end as the production loop has always ended them: the system's way.
#ifdef _WIN32
inline constexpr const char kCsvLineEnd[] = "\r\n";
#else
inline constexpr const char kCsvLineEnd[] = "\n";
#endif

// The header's fields and the header line (without line end).
std::vector<std::string> CsvHeaderFields();
std::string CsvHeader();
// How many columns the logs of release 1.2.0 have: the first of these.
inline constexpr std::size_t kColumnsOf120 = 28;
// A field as the log holds it: with a ' before a formula's first
// character, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& s);
// A record's row (without line end).
std::string CsvRow(const Record& r);

// One row of CSV text: the line it starts on (1 is the first), its fields,
// and why it is no row when a quoted field in it never ends.
struct CsvTextRow {
    std::size_t line = 0;
    std::size_t lines = 1;  // how many lines it spans
    std::vector<std::string> fields;
    std::string error;
};
// Splits CSV text into rows of fields: quoted fields may hold commas, quotes
// ("") and line breaks; rows end in \n or \r\n; empty lines are skipped; a
// leading byte-order mark is dropped; a field's formula mark (') is taken
// off. A quoted field that never ends makes its row one with an error, and
// the rows go on from the line after the one it began on.
std::vector<CsvTextRow> ParseCsvRows(const QByteArray& text);
// The same, as rows of fields; false with the line of a quoted field that
// never ends.
bool ParseCsv(const QByteArray& text, std::vector<std::vector<std::string>>& rows, std::string& error);

// How a header differs from this tool's, in words; empty when it does not.
std::string HeaderDifference(const std::vector<std::string>& found);

class CsvStore final : public Store {
public:
    static std::unique_ptr<Store> Open(const StoreSetting& setting, Access access, std::string& error);

    using Store::append;
    using Store::find;
    bool append(std::span<const Record> records, std::string& error) override;
    bool begin(Record& r, std::string& error) override;
    bool finish(const Record& r, std::string& error) override;
    bool find(const Query& q, std::vector<Record>& found, std::vector<std::string>& skipped,
              std::string& error) override;

private:
    explicit CsvStore(const StoreSetting& setting) : Store(setting) {}
    // Under the lock: the log's header is this tool's (true), or the log is
    // missing or empty (true, empty set), or it is another (false; with
    // forReading, a log of release 1.2.0 is taken too).
    bool checkHeader(bool& empty, std::string& error, bool forReading = false) const;
    bool write(const QByteArray& bytes, std::string& error) const;
};

}  // namespace vk47::records
