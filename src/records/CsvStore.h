#pragma once

// The CSV log: today's production log's eleven columns first, the record's
// other fields after them. A new log starts with a UTF-8 byte-order mark (so
// that a spreadsheet on Windows reads the µ of the settings); a log without
// one, as the production loop wrote them before, is taken all the same when
// its header is this one. A log of another header is never mixed: refused.
// Every append and every read holds a lock file beside the log (LOG.lock),
// so that tools on one PC never mix their rows and write the header once.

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
// A field quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& s);
// A record's row (without line end).
std::string CsvRow(const Record& r);

// Splits CSV text into rows of fields: quoted fields may hold commas, quotes
// ("") and line breaks; rows end in \n or \r\n; empty lines are skipped. A
// leading byte-order mark is dropped. False with the line of a quoted field
// that never ends.
bool ParseCsv(const QByteArray& text, std::vector<std::vector<std::string>>& rows, std::string& error);

// How a header differs from this tool's, in words; empty when it does not.
std::string HeaderDifference(const std::vector<std::string>& found);

class CsvStore final : public Store {
public:
    static std::unique_ptr<Store> Open(const StoreSetting& setting, Access access, std::string& error);

    using Store::append;
    bool append(std::span<const Record> records, std::string& error) override;
    bool find(const Query& q, std::vector<Record>& found, std::string& error) override;

private:
    explicit CsvStore(const StoreSetting& setting) : Store(setting) {}
    // Under the lock: the log's header is this tool's (true), or the log is
    // missing or empty (true, empty set), or it is another (false).
    bool checkHeader(bool& empty, std::string& error) const;
    bool write(const QByteArray& bytes, std::string& error) const;
};

}  // namespace vk47::records
