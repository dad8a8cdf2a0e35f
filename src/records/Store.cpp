/*
 * Turns a user's search text into a Query, tests records against one, and opens the store that a
 * setting asks for. The query builders check and normalise their input first, because Matches
 * compares plain strings and times. Opening goes from the setting's text through ParseStoreSetting
 * to CsvStore or SqlStore, by kind. The base class versions of the serial number calls refuse with
 * an error, so a store that does not override them fails cleanly.
 */
#include "records/Store.h"

#include <cctype>

#include <QDate>
#include <QSqlDatabase>
#include <QString>

#include "records/CsvStore.h"
#include "records/SqlStore.h"

namespace vk47::records {

Query BySerial(const std::string& serial)
{
    Query q;
    q.by = Query::By::Serial;
    q.serial = serial;
    return q;
}

// Spaces and colons are dropped wherever they stand and letters are upper-cased, so "0a:1b 2c:3d
// 4e:5f 60:71" becomes "0A1B2C3D4E5F6071". On failure error is set and nothing is returned.
std::optional<Query> BySignature(const std::string& hex, std::string& error)
{
    std::string digits;
    for (const char c : hex) {
        if (c == ' ' || c == ':') continue;
        // The cast matters: isxdigit is undefined for a negative char, which a non-ASCII byte can
        // be.
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            error = "the signature '" + hex + "' is not hex: 16 hex digits, the 8 bytes at 120..127";
            return std::nullopt;
        }
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (digits.size() != 16) {
        error = "the signature '" + hex + "' has " + std::to_string(digits.size()) +
                " hex digits: a signature has 16, the 8 bytes at 120..127";
        return std::nullopt;
    }
    Query q;
    q.by = Query::By::Signature;
    q.signature = digits;
    return q;
}

std::optional<Query> BySince(const std::string& text, std::string& error)
{
    const QString s = QString::fromStdString(text).trimmed();
    QDateTime since;
    // QDate also accepts a longer text that starts with a date, so without the length check
    // 2026-12-17T08:00 would lose its time and count from midnight.
    if (const QDate d = QDate::fromString(s, Qt::ISODate); d.isValid() && s.size() == 10) {
        // Midnight in local time, or the day's first valid moment where a clock change skips
        // midnight.
        since = d.startOfDay();
    } else {
        since = QDateTime::fromString(s, Qt::ISODate);
    }
    if (!since.isValid()) {
        error = "'" + text + "' is no date: YYYY-MM-DD, or a date and time as 2026-12-17T08:00 or 2026-12-17T08:00+01:00";
        return std::nullopt;
    }
    Query q;
    q.by = Query::By::Since;
    q.since = since;
    return q;
}

// Lot and operator narrow every kind of query, and an empty one does not filter. Comparisons are
// exact, case included.
bool Matches(const Query& q, const Record& r)
{
    if (!q.lot.empty() && r.lot != q.lot) return false;
    if (!q.operatorName.empty() && r.operatorName != q.operatorName) return false;
    switch (q.by) {
    case Query::By::Serial:
        // A record that changed a tag's serial number from A to B is found under both numbers.
        return r.serial == q.serial || (r.oldTag && r.oldTag->serial == q.serial) ||
               (r.newTag && r.newTag->serial == q.serial);
    case Query::By::Signature:
        return r.signature == q.signature;
    case Query::By::Since:
        return r.time >= q.since;
    case Query::By::All:
        break;
    }
    return true;
}

std::string HeldText(const SerialClaim& claim)
{
    return "serial number " + claim.serial + " is the encoder's with the signature " + claim.holder.signature + " (" +
           (claim.holder.time.isValid() ? TimeText(claim.holder.time) + ", " : std::string()) + claim.holder.station +
           ")";
}

// The strict form: a single skipped entry makes it fail, even though found may already hold
// records. With three skipped, error gives the first and "(and 2 more)".
bool Store::find(const Query& q, std::vector<Record>& found, std::string& error)
{
    std::vector<std::string> skipped;
    if (!find(q, found, skipped, error)) return false;
    if (skipped.empty()) return true;
    error = skipped.front() + (skipped.size() > 1 ? " (and " + std::to_string(skipped.size() - 1) + " more)" : "");
    return false;
}

namespace {

SerialClaim NoReservations(const std::string& store)
{
    SerialClaim c;
    c.error = "the record log " + store +
              " cannot reserve serial numbers for one encoder each: that takes an SQLite database (--log "
              "line3.sqlite) or PostgreSQL (--log postgresql://...)";
    return c;
}

}  // namespace

SerialClaim Store::reserveSerial(const std::string&, const std::string&, const std::string&)
{
    return NoReservations(name());
}

bool Store::releaseSerial(const std::string&, const std::string&, std::string& error)
{
    error = NoReservations(name()).error;
    return false;
}

SerialClaim Store::takeNextSerial(const std::string&, const std::string&, const std::string&)
{
    return NoReservations(name());
}

std::unique_ptr<Store> OpenStore(const std::string& setting, Access access, std::string& error)
{
    const auto s = ParseStoreSetting(setting, error);
    if (!s) return nullptr;
    return OpenStore(*s, access, error);
}

std::unique_ptr<Store> OpenStore(const StoreSetting& setting, Access access, std::string& error)
{
    // Every kind other than Csv goes to SqlStore, so a new kind needs its own branch here.
    if (setting.kind == StoreKind::Csv) return CsvStore::Open(setting, access, error);
    return SqlStore::Open(setting, access, error);
}

std::vector<std::string> HistoryLines(const std::vector<Record>& records)
{
    std::vector<std::string> lines;
    lines.reserve(records.size());
    for (const Record& r : records) lines.push_back(RecordLine(r, false));
    return lines;
}

// Adding a connection makes Qt load the driver's plugin; no database is opened.
void LoadStoreDrivers()
{
    static const QString kConnection = QStringLiteral("vk47-drivers");
    for (const char* driver : {"QSQLITE", "QPSQL"}) {
        const QString name = QString::fromLatin1(driver);
        if (!QSqlDatabase::isDriverAvailable(name)) continue;
        { QSqlDatabase db = QSqlDatabase::addDatabase(name, kConnection); }
        // The handle must be gone before this call, hence the inner braces above: Qt warns about a
        // connection still in use. Removing it also frees the name for the next driver.
        QSqlDatabase::removeDatabase(kConnection);
    }
}

}  // namespace vk47::records
