#include "records/CsvStore.h"

#include <algorithm>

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

std::string CsvField(const std::string& s)
{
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

bool ParseCsv(const QByteArray& text, std::vector<std::vector<std::string>>& rows, std::string& error)
{
    rows.clear();
    qsizetype i = text.startsWith(kUtf8Bom) ? 3 : 0;
    const qsizetype n = text.size();
    std::size_t line = 1;
    std::vector<std::string> row;
    std::string field;
    bool rowStarted = false;
    const auto endRow = [&] {
        row.push_back(std::move(field));
        field.clear();
        rows.push_back(std::move(row));
        row.clear();
        rowStarted = false;
    };
    while (i < n) {
        const char c = text[i];
        if (c == '"' && field.empty()) {
            const std::size_t startLine = line;
            rowStarted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                const char q = text[i++];
                if (q == '"') {
                    if (i < n && text[i] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    closed = true;
                    break;
                }
                if (q == '\n') ++line;
                field += q;
            }
            if (!closed) {
                error = "a quoted field from line " + std::to_string(startLine) + " never ends";
                return false;
            }
            continue;
        }
        if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            rowStarted = true;
            ++i;
            continue;
        }
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        if (text[i] == '\n') {
            ++line;
            ++i;
            if (rowStarted || !field.empty()) endRow();
            continue;
        }
        field += c;
        rowStarted = true;
        ++i;
    }
    if (rowStarted || !field.empty()) endRow();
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
        if (!store->checkHeader(empty, error)) return nullptr;
    }
    return store;
}

bool CsvStore::checkHeader(bool& empty, std::string& error) const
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
    if (difference.empty()) return true;
    error = "the record log " + path + " has another header than this tool writes: " + difference +
            "; records are never mixed into it: name a new file";
    return false;
}

bool CsvStore::write(const QByteArray& rows, std::string& error) const
{
    const std::string& path = setting_.path;
    bool empty = false;
    if (!checkHeader(empty, error)) return false;
    QByteArray bytes;
    if (empty) bytes = QByteArray(kUtf8Bom) + QByteArray::fromStdString(CsvHeader()) + kCsvLineEnd;
    bytes += rows;
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        error = "cannot write the record log " + path + ": " + ErrorOf(f);
        return false;
    }
    if (bytes.isEmpty()) return true;  // opened for appending: it can be written
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        error = "cannot write the record log " + path + ": " + ErrorOf(f);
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

bool CsvStore::find(const Query& q, std::vector<Record>& found, std::string& error)
{
    found.clear();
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
    std::vector<std::vector<std::string>> rows;
    std::string why;
    if (!ParseCsv(text, rows, why)) {
        error = "the record log " + path + " cannot be read: " + why;
        return false;
    }
    if (rows.empty()) return true;
    if (const std::string difference = HeaderDifference(rows.front()); !difference.empty()) {
        error = "the record log " + path + " has another header than this tool writes: " + difference;
        return false;
    }
    for (std::size_t i = 1; i < rows.size(); ++i) {
        Record r;
        if (!RecordFromTexts(rows[i], r, why)) {
            error = "record " + std::to_string(i) + " of the record log " + path + " cannot be read: " + why;
            return false;
        }
        if (Matches(q, r)) found.push_back(std::move(r));
    }
    std::stable_sort(found.begin(), found.end(), [](const Record& a, const Record& b) { return a.time < b.time; });
    return true;
}

}  // namespace vk47::records
