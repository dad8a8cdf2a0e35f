#include "records/CsvStore.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <map>

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QString>

#include "records/Columns.h"

namespace vk47::records {

namespace {

// How long an append waits for another tool's append to finish. One append
// holds the lock for a few milliseconds; a lock older than QLockFile's stale
// time (30 s) whose holder is gone is taken over.
constexpr int kLockWaitMs = 10000;

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

std::string ErrorOf(const QFile& f)
{
    return f.errorString().toStdString();
}

// Holds the log's lock file for its lifetime, once locked() says so.
class LogLock {
public:
    explicit LogLock(const std::string& path) : lock_(QString::fromStdString(path) + QStringLiteral(".lock")) {}
    bool locked(const std::string& path, std::string& error)
    {
        if (lock_.tryLock(kLockWaitMs)) return true;
        const std::string lockPath = path + ".lock";
        switch (lock_.error()) {
        case QLockFile::LockFailedError:
            error = "the record log " + path + " stays locked by another program (" + lockPath + ") for more than " +
                    std::to_string(kLockWaitMs / 1000) + " s";
            break;
        case QLockFile::PermissionError:
            error = "cannot create the lock file " + lockPath + " beside the record log: permission denied";
            break;
        default:
            error = "cannot create the lock file " + lockPath + " beside the record log (does its folder exist?)";
            break;
        }
        return false;
    }

private:
    QLockFile lock_;
};

}  // namespace

std::vector<std::string> CsvHeaderFields()
{
    std::vector<std::string> fields;
    for (const Column& c : Columns()) fields.emplace_back(c.csv);
    return fields;
}

std::string CsvHeader()
{
    std::string line;
    for (const Column& c : Columns()) {
        if (!line.empty()) line += ',';
        line += CsvField(c.csv);
    }
    return line;
}

namespace {

// A first character that makes a spreadsheet take a cell for a formula.
bool FormulaStart(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// With a ' before a formula's first character (after any ' already there,
// so that reading takes exactly one off).
std::string Guarded(const std::string& s)
{
    const auto k = s.find_first_not_of('\'');
    return k != std::string::npos && FormulaStart(s[k]) ? "'" + s : s;
}

std::string Unguarded(std::string s)
{
    const auto k = s.find_first_not_of('\'');
    if (k != std::string::npos && k > 0 && FormulaStart(s[k])) s.erase(0, 1);
    return s;
}

// Reads CSV text row by row, and can read again from the line after a
// row's first when that row took the line breaks of others into a quote.
class RowReader {
public:
    explicit RowReader(const QByteArray& text) : text_(text), i_(text.startsWith(kUtf8Bom) ? 3 : 0) {}
    bool atEnd()
    {
        skipEmptyLines();
        return i_ >= text_.size();
    }
    CsvTextRow next()
    {
        skipEmptyLines();
        CsvTextRow row;
        row.line = line_;
        start_ = i_;
        startLine_ = line_;
        const qsizetype n = text_.size();
        std::string field;
        const auto endField = [&] {
            row.fields.push_back(Unguarded(std::move(field)));
            field.clear();
        };
        while (i_ < n) {
            char c = text_[i_];
            if (c == '"' && field.empty()) {
                const std::size_t quoteLine = line_;
                ++i_;
                bool closed = false;
                while (i_ < n) {
                    const char q = text_[i_++];
                    if (q == '"') {
                        if (i_ < n && text_[i_] == '"') {
                            field += '"';
                            ++i_;
                            continue;
                        }
                        closed = true;
                        break;
                    }
                    if (q == '\n') ++line_;
                    field += q;
                }
                if (!closed) {
                    row.error = "a quoted field from line " + std::to_string(quoteLine) + " never ends";
                    row.fields.clear();
                    row.lines = line_ - row.line + 1;
                    rewind();
                    return row;
                }
                continue;
            }
            if (c == ',') {
                endField();
                ++i_;
                continue;
            }
            if (c == '\r' && i_ + 1 < n && text_[i_ + 1] == '\n') c = text_[++i_];
            if (c == '\n') {
                ++i_;
                row.lines = line_ - row.line + 1;
                ++line_;
                endField();
                return row;
            }
            field += c;
            ++i_;
        }
        row.lines = line_ - row.line + 1;
        endField();
        return row;
    }
    // Reads on from the line after the last row's first.
    void rewind()
    {
        const qsizetype breakAt = text_.indexOf('\n', start_);
        i_ = breakAt < 0 ? text_.size() : breakAt + 1;
        line_ = startLine_ + 1;
    }

private:
    void skipEmptyLines()
    {
        while (i_ < text_.size()) {
            if (text_[i_] == '\n') {
                ++i_;
                ++line_;
            } else if (text_[i_] == '\r' && i_ + 1 < text_.size() && text_[i_ + 1] == '\n') {
                i_ += 2;
                ++line_;
            } else {
                break;
            }
        }
    }

    const QByteArray& text_;
    qsizetype i_;
    std::size_t line_ = 1;
    qsizetype start_ = 0;
    std::size_t startLine_ = 1;
};

}  // namespace

std::string CsvField(const std::string& text)
{
    const std::string s = Guarded(text);
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string quoted = "\"";
    for (const char c : s) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string CsvRow(const Record& r)
{
    std::string row;
    bool first = true;
    for (const Column& c : Columns()) {
        if (!first) row += ',';
        first = false;
        row += CsvField(c.get(r));
    }
    return row;
}

std::vector<CsvTextRow> ParseCsvRows(const QByteArray& text)
{
    std::vector<CsvTextRow> rows;
    for (RowReader reader(text); !reader.atEnd();) rows.push_back(reader.next());
    return rows;
}

bool ParseCsv(const QByteArray& text, std::vector<std::vector<std::string>>& rows, std::string& error)
{
    rows.clear();
    for (CsvTextRow& row : ParseCsvRows(text)) {
        if (!row.error.empty()) {
            error = row.error;
            return false;
        }
        rows.push_back(std::move(row.fields));
    }
    return true;
}

std::string HeaderDifference(const std::vector<std::string>& found)
{
    const std::vector<std::string> ours = CsvHeaderFields();
    const std::size_t common = std::min(found.size(), ours.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (found[i] != ours[i]) {
            return "its column " + std::to_string(i + 1) + " is " + Quoted(found[i]) + " where this tool writes " +
                   Quoted(ours[i]);
        }
    }
    if (found.size() < ours.size()) {
        if (found.empty()) return "it has no header";
        return "its header ends after column " + std::to_string(found.size()) + " " + Quoted(found.back()) +
               " where this tool's goes on with " + Quoted(ours[found.size()]) + " (" + std::to_string(ours.size()) +
               " columns)";
    }
    if (found.size() > ours.size()) {
        return "its header goes on after this tool's last column " + Quoted(ours.back()) + " with " +
               Quoted(found[ours.size()]);
    }
    return {};
}

std::unique_ptr<Store> CsvStore::Open(const StoreSetting& setting, Access access, std::string& error)
{
    std::unique_ptr<CsvStore> store(new CsvStore(setting));
    const std::string& path = setting.path;
    if (access == Access::Read && !QFileInfo::exists(QString::fromStdString(path))) {
        error = "no record log at " + path;
        return nullptr;
    }
    LogLock lock(path);
    if (!lock.locked(path, error)) return nullptr;
    // Writing nothing checks the header, writes it into a new log and opens
    // the log for appending.
    if (access == Access::Write) {
        if (!store->write({}, error)) return nullptr;
    } else {
        bool empty = false;
        if (!store->checkHeader(empty, error, true)) return nullptr;
    }
    return store;
}

namespace {

// The header of a log of release 1.2.0: this tool's first columns.
bool HeaderOf120(const std::vector<std::string>& found)
{
    const std::vector<std::string> ours = CsvHeaderFields();
    return found.size() == kColumnsOf120 && std::equal(found.begin(), found.end(), ours.begin());
}

}  // namespace

bool CsvStore::checkHeader(bool& empty, std::string& error, bool forReading) const
{
    const std::string& path = setting_.path;
    QFile f(QString::fromStdString(path));
    empty = !f.exists() || f.size() == 0;
    if (empty) return true;
    if (!f.open(QIODevice::ReadOnly)) {
        error = "cannot read the record log " + path + ": " + ErrorOf(f);
        return false;
    }
    // The header is short and holds no line break: its first line.
    const QByteArray first = f.readLine(64 * 1024);
    std::vector<std::vector<std::string>> rows;
    std::string why;
    const std::string difference = !ParseCsv(first, rows, why) ? "its first line is no CSV header: " + why
                                   : rows.empty()              ? "it has no header"
                                                               : HeaderDifference(rows.front());
    const bool of120 = !rows.empty() && HeaderOf120(rows.front());
    if (difference.empty() || (forReading && of120)) return true;
    error = "the record log " + path + " has another header than this tool writes: " + difference +
            "; records are never mixed into it: name a new file";
    if (of120) error += " (vk47ctl history still reads it)";
    return false;
}

namespace {

bool SyncToDisk(QFile& f)
{
#ifdef _WIN32
    return _commit(f.handle()) == 0;
#else
    return ::fsync(f.handle()) == 0;
#endif
}

}  // namespace

bool CsvStore::write(const QByteArray& rows, std::string& error) const
{
    const std::string& path = setting_.path;
    bool empty = false;
    if (!checkHeader(empty, error)) return false;
    QByteArray bytes;
    if (empty) bytes = QByteArray(kUtf8Bom) + QByteArray::fromStdString(CsvHeader()) + kCsvLineEnd;
    QFile f(QString::fromStdString(path));
    if (!empty && !rows.isEmpty()) {
        // A last line without its line break (a person's edit) keeps it:
        // the rows start on a line of their own.
        if (!f.open(QIODevice::ReadOnly) || !f.seek(f.size() - 1)) {
            error = "cannot read the record log " + path + ": " + ErrorOf(f);
            return false;
        }
        char last = 0;
        if (f.read(&last, 1) != 1) {
            error = "cannot read the record log " + path + ": " + ErrorOf(f);
            return false;
        }
        f.close();
        if (last != '\n') bytes += kCsvLineEnd;
    }
    bytes += rows;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        error = "cannot write the record log " + path + ": " + ErrorOf(f);
        return false;
    }
    if (bytes.isEmpty()) return true;  // opened for appending: it can be written
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        error = "cannot write the record log " + path + ": " + ErrorOf(f);
        return false;
    }
    // On the disk before the write goes on: a record begun must outlast a
    // station that loses its power in the middle of the write.
    if (!SyncToDisk(f)) {
        error = "cannot write the record log " + path + " to the disk: " + std::strerror(errno);
        return false;
    }
    f.close();
    if (f.error() != QFileDevice::NoError) {
        error = "cannot write the record log " + path + ": " + ErrorOf(f);
        return false;
    }
    return true;
}

bool CsvStore::append(std::span<const Record> records, std::string& error)
{
    QByteArray rows;
    for (const Record& r : records) rows += QByteArray::fromStdString(CsvRow(r)) + kCsvLineEnd;
    LogLock lock(setting_.path);
    return lock.locked(setting_.path, error) && write(rows, error);
}

bool CsvStore::begin(Record& r, std::string& error)
{
    return append(r, error);
}

bool CsvStore::finish(const Record& r, std::string& error)
{
    return append(r, error);
}

namespace {

// The row of a write's outcome belongs to the row of the write begun that
// has its moment, station, port, operation and encoder.
std::string WriteKey(const Record& r)
{
    return TimeText(r.time) + '\n' + r.station + '\n' + r.port + '\n' + OperationWord(r.operation) + '\n' +
           r.signature;
}

}  // namespace

bool CsvStore::find(const Query& q, std::vector<Record>& found, std::vector<std::string>& skipped,
                    std::string& error)
{
    found.clear();
    skipped.clear();
    const std::string& path = setting_.path;
    QByteArray text;
    {
        LogLock lock(path);
        if (!lock.locked(path, error)) return false;
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::ReadOnly)) {
            error = "cannot read the record log " + path + ": " + ErrorOf(f);
            return false;
        }
        text = f.readAll();
    }
    RowReader reader(text);
    if (reader.atEnd()) return true;
    const CsvTextRow header = reader.next();
    if (!header.error.empty()) {
        error = "the record log " + path + " cannot be read: its header: " + header.error;
        return false;
    }
    const bool of120 = HeaderOf120(header.fields);
    if (const std::string difference = HeaderDifference(header.fields); !difference.empty() && !of120) {
        error = "the record log " + path + " has another header than this tool writes: " + difference;
        return false;
    }
    const std::size_t columns = header.fields.size();
    std::map<std::string, std::size_t> begun;  // writes begun whose outcome has not come yet
    while (!reader.atEnd()) {
        CsvTextRow row = reader.next();
        const std::string where = "line " + std::to_string(row.line) + " of the record log " + path;
        if (!row.error.empty()) {
            skipped.push_back(where + " cannot be read: " + row.error);
            continue;
        }
        // 1.2.0's rows lack the fields it did not know.
        if (of120 && row.fields.size() == kColumnsOf120) row.fields.resize(Columns().size());
        Record r;
        std::string why;
        if (!RecordFromTexts(row.fields, r, why)) {
            skipped.push_back(where + " cannot be read: " + why);
            // A row of too few or too many fields over several lines took
            // the line breaks of other rows into a quote: those are read on
            // their own.
            if (row.lines > 1 && row.fields.size() != columns) reader.rewind();
            continue;
        }
        if (!Matches(q, r)) continue;
        const std::string key = WriteKey(r);
        if (const auto it = begun.find(key); it != begun.end()) {
            // The outcome of a write begun: one record.
            found[it->second] = std::move(r);
            if (found[it->second].outcome != Outcome::Unknown) begun.erase(it);
            continue;
        }
        if (r.outcome == Outcome::Unknown) begun.emplace(key, found.size());
        found.push_back(std::move(r));
    }
    std::stable_sort(found.begin(), found.end(), [](const Record& a, const Record& b) { return a.time < b.time; });
    return true;
}

}  // namespace vk47::records
