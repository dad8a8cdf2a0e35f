#include "records/SqlStore.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>

#include <QDateTime>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QThread>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>

#include "records/Columns.h"

namespace vk47::records {

namespace {

// How long an SQLite write waits for another tool's: a record takes a few
// milliseconds, so only a tool that holds the file far longer than any
// record (an open transaction left by a person's SQL tool) makes it fail,
// and then before the first page of the write.
constexpr int kBusyTimeoutMs = 10000;
// How long a PostgreSQL connection is tried before it fails (unless the URL
// says otherwise).
constexpr int kConnectTimeoutS = 10;
// Taken while the schema is looked at and made, so that two tools opening a
// new database at once make it once: "vk47".
constexpr long long kSchemaLockKey = 0x766B3437;
// Rows in one INSERT when many are stored at once: far under SQLite's
// oldest limit of 999 bound values (40 a row).
constexpr std::size_t kRowsPerInsert = 16;
// How often a reservation is tried again when another station took the
// same round of a number at the same moment, and how many numbers of a
// range are looked at before its next free one is given up.
constexpr int kReservationTries = 20;
constexpr int kRangeCandidates = 2000;

constexpr int kSerialLength = 6;

std::atomic<unsigned> g_connections{0};

QString Sql(const char* s)
{
    return QString::fromLatin1(s);
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// A driver's message on one line.
QString OneLine(const QSqlError& e)
{
    QString text = e.databaseText().trimmed();
    const QString driver = e.driverText().trimmed();
    if (text.isEmpty()) {
        text = driver;
    } else if (!driver.isEmpty() && !text.contains(driver)) {
        text = driver + QStringLiteral(": ") + text;
    }
    QStringList parts = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& p : parts) p = p.trimmed();
    return parts.join(QStringLiteral("; "));
}

// The columns of a record that a schema version has.
std::vector<const Column*> ColumnsOf(int version)
{
    std::vector<const Column*> out;
    for (const Column& c : Columns()) {
        if (c.since <= version) out.push_back(&c);
    }
    return out;
}

const Column& ColumnNamed(const char* sql)
{
    for (const Column& c : Columns()) {
        if (QLatin1String(c.sql) == QLatin1String(sql)) return c;
    }
    std::abort();  // the table names every column this file asks for
}

// The database's own clock, as a value of the INSERT: PostgreSQL's
// server; SQLite has none but the writer's.
QString StoredNow(bool postgres)
{
    return postgres ? Sql("statement_timestamp()") : Sql("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
}

QString TimeType(bool postgres)
{
    return postgres ? Sql("TIMESTAMPTZ") : Sql("TEXT");
}

QString TypeOf(const Column& c, bool postgres)
{
    switch (c.kind) {
    case Column::Integer:
        return Sql("INTEGER NOT NULL");
    case Column::Text:
        return Sql("TEXT NOT NULL");
    case Column::OptionalText:
        return Sql("TEXT");
    case Column::OptionalBool:
        break;
    }
    return postgres ? Sql("BOOLEAN") : Sql("INTEGER");
}

// The columns that schema version 2 added to vk47_records, in order, with their types.
QStringList AddedColumns(bool postgres)
{
    QStringList added{Sql("recorded_time ") + TimeType(postgres), Sql("stored_time ") + TimeType(postgres)};
    for (const Column& c : Columns()) {
        if (c.since == 2) added << Sql(c.sql) + QLatin1Char(' ') + TypeOf(c, postgres);
    }
    return added;
}

// What schema version 2 adds beside the records' columns: the outcomes of
// writes begun, the reservations of serial numbers, and indexes.
QStringList AddedTables(bool postgres)
{
    const QString time = TimeType(postgres);
    return {
        Sql("CREATE TABLE vk47_outcomes (record_id BIGINT PRIMARY KEY, recorded_ms BIGINT NOT NULL, stored_time ") +
            time + Sql(", outcome TEXT NOT NULL, result TEXT NOT NULL, exit_code INTEGER NOT NULL, message TEXT NOT NULL)"),
        Sql("CREATE TABLE vk47_serials (serial TEXT NOT NULL, round INTEGER NOT NULL, signature TEXT NOT NULL, "
            "station TEXT NOT NULL, reserved_ms BIGINT NOT NULL, PRIMARY KEY (serial, round))"),
        Sql("CREATE INDEX vk47_serials_signature ON vk47_serials (signature)"),
        Sql("CREATE TABLE vk47_serial_releases (serial TEXT NOT NULL, round INTEGER NOT NULL, "
            "released_ms BIGINT NOT NULL, PRIMARY KEY (serial, round))"),
        Sql("CREATE INDEX vk47_records_lot ON vk47_records (lot) WHERE lot IS NOT NULL"),
        Sql("CREATE INDEX vk47_records_operator ON vk47_records (operator_name) WHERE operator_name IS NOT NULL"),
    };
}

QStringList MigrationStatements(bool postgres)
{
    QStringList statements;
    for (const QString& column : AddedColumns(postgres)) {
        statements << Sql("ALTER TABLE vk47_records ADD COLUMN ") + column;
    }
    statements << AddedTables(postgres);
    statements << Sql("UPDATE vk47_schema SET version = 2");
    return statements;
}

// The values of a record's row, in the order of InsertColumns().
QString InsertColumns()
{
    QStringList names{Sql(kTimeMsColumn), Sql("recorded_time"), Sql("stored_time")};
    for (const Column& c : Columns()) names << Sql(c.sql);
    return names.join(QStringLiteral(", "));
}

QString InsertRow(bool postgres)
{
    QStringList values{Sql("?"), Sql("?"), StoredNow(postgres)};
    for (std::size_t i = 0; i < Columns().size(); ++i) values << Sql("?");
    return QLatin1Char('(') + values.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString UtcText(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QVariant ValueOf(const Column& c, const Record& r)
{
    const std::string text = c.get(r);
    switch (c.kind) {
    case Column::Integer:
        return text.empty() ? kNoExitCode : std::stoi(text);
    case Column::OptionalText:
        return text.empty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(Q(text));
    case Column::OptionalBool:
        return text.empty() ? QVariant(QMetaType::fromType<bool>()) : QVariant(text == kHeld);
    case Column::Text:
        break;
    }
    return Q(text);
}

void BindRecord(QSqlQuery& q, const Record& r)
{
    q.addBindValue(static_cast<qlonglong>(r.time.toMSecsSinceEpoch()));
    q.addBindValue(UtcText(r.time));
    for (const Column& c : Columns()) q.addBindValue(ValueOf(c, r));
}

// A value read as the column's text form.
std::string TextOf(const Column& c, const QVariant& v)
{
    if (v.isNull()) return {};
    if (c.kind == Column::OptionalBool) return v.toBool() ? kHeld : kFailed;
    return v.toString().toStdString();
}

// A moment the database keeps (PostgreSQL's timestamptz, SQLite's text in
// UTC), in the local offset.
QDateTime LocalMoment(const QVariant& v)
{
    if (v.isNull()) return {};
    QDateTime t = v.metaType() == QMetaType::fromType<QDateTime>() ? v.toDateTime()
                                                                  : QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!t.isValid()) return {};
    t = t.toLocalTime();
    return t.toOffsetFromUtc(t.offsetFromUtc());
}

QDateTime LocalMoment(qlonglong ms)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    return t.toOffsetFromUtc(t.offsetFromUtc());
}

// A serial number of the range: the prefix and then digits alone; the number, or -1.
long long NumberIn(const std::string& serial, const std::string& prefix, int digits)
{
    if (serial.size() != prefix.size() + static_cast<std::size_t>(digits) || serial.compare(0, prefix.size(), prefix) != 0) {
        return -1;
    }
    long long n = 0;
    for (std::size_t i = prefix.size(); i < serial.size(); ++i) {
        if (serial[i] < '0' || serial[i] > '9') return -1;
        n = n * 10 + (serial[i] - '0');
    }
    return n;
}

std::string NumberText(const std::string& prefix, int digits, long long n)
{
    char b[16];
    std::snprintf(b, sizeof b, "%0*lld", digits, n);
    return prefix + b;
}

// Statements whose results are taken one after the other. PostgreSQL: sent
// together, one round trip for all (the server stops at the first that
// fails, and the rest have no result); SQLite: each run when its result is
// asked for.
class Steps {
public:
    Steps(QSqlQuery& q, QStringList statements, bool together)
        : q_(q), statements_(std::move(statements)), together_(together)
    {
    }
    // The next statement's result, on q; false when it failed (q.lastError() says why).
    bool next()
    {
        const qsizetype i = next_++;
        if (i >= statements_.size()) return false;
        if (!together_) return q_.exec(statements_.at(i));
        // One a line: the server's message quotes the line of the one that failed.
        return i == 0 ? q_.exec(statements_.join(QStringLiteral(";\n"))) : q_.nextResult();
    }

private:
    QSqlQuery& q_;
    QStringList statements_;
    bool together_;
    qsizetype next_ = 0;
};

// A table of the schema and the statement that reads its columns (no rows):
// a table of the same name but other columns (made by hand, or by another
// program) would fail the first insert; it fails the opening instead.
struct TableCheck {
    const char* table;
    QString sql;
};

// Those of version 2, in order; version 1 has only the first.
std::vector<TableCheck> TableChecks()
{
    QStringList records{Sql("id"), Sql(kTimeMsColumn)};
    QStringList added{Sql("recorded_time"), Sql("stored_time")};
    for (const Column& c : Columns()) (c.since <= 1 ? records : added) << Sql(c.sql);
    const std::vector<std::pair<const char*, QString>> columns{
        {"vk47_records", records.join(QStringLiteral(", "))},
        {"vk47_records", added.join(QStringLiteral(", "))},
        {"vk47_outcomes", Sql("record_id, recorded_ms, stored_time, outcome, result, exit_code, message")},
        {"vk47_serials", Sql("serial, round, signature, station, reserved_ms")},
        {"vk47_serial_releases", Sql("serial, round, released_ms")},
    };
    std::vector<TableCheck> out;
    for (const auto& [table, names] : columns) {
        out.push_back({table, Sql("SELECT ") + names + Sql(" FROM ") + Sql(table) + Sql(" WHERE 1 = 0")});
    }
    return out;
}

std::size_t TableChecksOf(int version)
{
    return version >= 2 ? TableChecks().size() : 1;
}

// The tables a station writes: INSERT and SELECT on each.
constexpr const char* kStationTables[] = {"vk47_records", "vk47_outcomes", "vk47_serials", "vk47_serial_releases"};

// PostgreSQL: what a station needs, and nothing more: INSERT and SELECT on
// the tables, SELECT on the schema's version, USAGE of the records' id
// sequence (the user guide has the grants); and a server that takes writes.
QString RightsSql()
{
    QStringList checks{Sql("current_user"), Sql("current_setting('transaction_read_only') = 'on'"),
                       Sql("coalesce(pg_get_serial_sequence('vk47_records', 'id'), '')"),
                       Sql("coalesce(has_sequence_privilege(pg_get_serial_sequence('vk47_records', 'id'), 'USAGE'), "
                           "true)"),
                       Sql("has_table_privilege('vk47_schema', 'SELECT')")};
    for (const char* table : kStationTables) {
        checks << QStringLiteral("has_table_privilege('%1', 'INSERT')").arg(QLatin1String(table))
               << QStringLiteral("has_table_privilege('%1', 'SELECT')").arg(QLatin1String(table));
    }
    return Sql("SELECT ") + checks.join(QStringLiteral(", "));
}

// A serial number of a range as the range's numbers are: the prefix, then
// digits alone, not all zeros (PostgreSQL, within a range's arguments a).
QString NumberOfRange(const char* column)
{
    return QStringLiteral("%1 >= a.low AND %1 <= a.high AND char_length(%1) = char_length(a.prefix) + a.digits AND "
                          "left(%1, char_length(a.prefix)) = a.prefix AND substr(%1, char_length(a.prefix) + 1) ~ "
                          "'^[0-9]+$' AND %1 <> a.low")
        .arg(QLatin1String(column));
}

// PostgreSQL: a reservation as one statement, one round trip. It reads the
// number's latest round and, when the number is free (never reserved, or
// given back), inserts the next round: in the name of the encoder that the
// records show holding it when it was never reserved (a store of schema
// version 1, a tag written by hand), else of this one. The unique (serial,
// round) decides between stations inserting the same round at once: one
// inserts; the other inserts nothing, and sees no round that refuses it
// (its statement began before the first one's ended): it tries again.
// One row: the number, whether a round was inserted, the records' holder,
// the latest round before.
// range: the number is the range's next one (the one this encoder holds in
// it, else the lowest given back, else the one after the highest; none when
// the range is used up), not a list's.
QString ReservationSql(bool range)
{
    QString want;
    if (!range) {
        want = Sql("a.serial");
    } else {
        want = Sql("coalesce((SELECT s.serial FROM vk47_serials s WHERE s.signature = a.signature AND ") +
               NumberOfRange("s.serial") +
               Sql(" AND NOT EXISTS (SELECT 1 FROM vk47_serial_releases x WHERE x.serial = s.serial AND x.round = "
                   "s.round) AND NOT EXISTS (SELECT 1 FROM vk47_serials n WHERE n.serial = s.serial AND n.round > "
                   "s.round) ORDER BY s.serial LIMIT 1), (SELECT x.serial FROM vk47_serial_releases x WHERE ") +
               NumberOfRange("x.serial") +
               Sql(" AND NOT EXISTS (SELECT 1 FROM vk47_serials n WHERE n.serial = x.serial AND n.round > x.round) "
                   "ORDER BY x.serial LIMIT 1), (SELECT CASE WHEN m.n < a.last THEN a.prefix || lpad(CAST(m.n + 1 "
                   "AS TEXT), a.digits, '0') END FROM (SELECT coalesce(max(CAST(substr(h.serial, "
                   "char_length(a.prefix) + 1) AS BIGINT)), 0) AS n FROM (SELECT s.serial FROM vk47_serials s WHERE "
                   "s.serial >= a.low AND s.serial <= a.high ORDER BY s.serial DESC LIMIT 64) h WHERE ") +
               NumberOfRange("h.serial") + Sql(") m))");
    }
    return Sql("WITH args AS (SELECT CAST(? AS TEXT) AS serial, CAST(? AS TEXT) AS signature, CAST(? AS TEXT) AS "
               "station, CAST(? AS BIGINT) AS now_ms, CAST(? AS TEXT) AS refused, CAST(? AS TEXT) AS nothing, "
               "CAST(? AS TEXT) AS prefix, CAST(? AS INTEGER) AS digits, CAST(? AS TEXT) AS low, CAST(? AS TEXT) "
               "AS high, CAST(? AS BIGINT) AS last), "
               "want AS (SELECT ") +
           want +
           Sql(" AS serial FROM args a), "
               "latest AS (SELECT s.round, s.signature, s.station, s.reserved_ms, EXISTS (SELECT 1 FROM "
               "vk47_serial_releases x WHERE x.serial = s.serial AND x.round = s.round) AS released FROM "
               "vk47_serials s WHERE s.serial = (SELECT serial FROM want) ORDER BY s.round DESC LIMIT 1), "
               // Found holding it, or given it by a write that may have reached it.
               "given AS (SELECT r.signature, r.recorded_at, r.station, r.recorded_ms FROM vk47_records r LEFT JOIN "
               "vk47_outcomes o ON o.record_id = r.id WHERE NOT EXISTS (SELECT 1 FROM latest) AND (r.serial = "
               "(SELECT serial FROM want) OR r.new_tag_serial = (SELECT serial FROM want)) AND (r.serial = (SELECT "
               "serial FROM want) OR coalesce(o.outcome, r.outcome, '') NOT IN ((SELECT refused FROM args), (SELECT "
               "nothing FROM args))) AND r.signature <> (SELECT signature FROM args) AND r.signature <> '' ORDER BY "
               "r.recorded_ms, r.id LIMIT 1), "
               "taken AS (INSERT INTO vk47_serials (serial, round, signature, station, reserved_ms) SELECT w.serial, "
               "coalesce((SELECT l.round FROM latest l), 0) + 1, coalesce(g.signature, a.signature), "
               "coalesce(g.station, a.station), coalesce(g.recorded_ms, a.now_ms) FROM want w CROSS JOIN args a "
               "LEFT JOIN given g ON true WHERE w.serial IS NOT NULL AND NOT EXISTS (SELECT 1 FROM latest l WHERE "
               "NOT l.released) ON CONFLICT DO NOTHING RETURNING 1) "
               "SELECT w.serial, (SELECT count(*) FROM taken), g.signature, g.recorded_at, g.station, l.round, "
               "l.signature, l.station, l.reserved_ms, l.released FROM want w LEFT JOIN latest l ON true LEFT JOIN "
               "given g ON true");
}

// The arguments of ReservationSql(): a number of a list, or a range.
void BindReservation(QSqlQuery& q, const std::string& serial, const std::string& signature, const std::string& station,
                     const std::string& prefix = {}, int digits = 0, long long last = 0)
{
    const QVariant noText(QMetaType::fromType<QString>());
    const bool range = !prefix.empty();
    q.addBindValue(range ? noText : QVariant(Q(serial)));
    q.addBindValue(Q(signature));
    q.addBindValue(Q(station));
    q.addBindValue(static_cast<qlonglong>(QDateTime::currentMSecsSinceEpoch()));
    q.addBindValue(QString::fromLatin1(OutcomeWord(Outcome::Refused)));
    q.addBindValue(QString::fromLatin1(OutcomeWord(Outcome::NothingWritten)));
    q.addBindValue(range ? QVariant(Q(prefix)) : noText);
    q.addBindValue(range ? QVariant(digits) : QVariant(QMetaType::fromType<int>()));
    q.addBindValue(range ? QVariant(Q(NumberText(prefix, digits, 0))) : noText);
    q.addBindValue(range ? QVariant(Q(NumberText(prefix, digits, last))) : noText);
    q.addBindValue(range ? QVariant(static_cast<qlonglong>(last)) : QVariant(QMetaType::fromType<qlonglong>()));
}

}  // namespace

QStringList SchemaStatements(StoreKind kind)
{
    const bool postgres = kind == StoreKind::Postgresql;
    QStringList columns{postgres ? Sql("id BIGSERIAL PRIMARY KEY") : Sql("id INTEGER PRIMARY KEY"),
                        Sql(kTimeMsColumn) + Sql(" BIGINT NOT NULL")};
    for (const Column& c : Columns()) {
        if (c.since == 1) columns << Sql(c.sql) + QLatin1Char(' ') + TypeOf(c, postgres);
    }
    columns << AddedColumns(postgres);
    QStringList statements{
        Sql("CREATE TABLE vk47_records (") + columns.join(QStringLiteral(", ")) + QLatin1Char(')'),
        Sql("CREATE INDEX vk47_records_serial ON vk47_records (serial)"),
        Sql("CREATE INDEX vk47_records_signature ON vk47_records (signature)"),
        Sql("CREATE INDEX vk47_records_time ON vk47_records (recorded_ms)"),
        // A tag write's serial numbers, before and after: few records have them.
        Sql("CREATE INDEX vk47_records_old_tag_serial ON vk47_records (old_tag_serial) "
            "WHERE old_tag_serial IS NOT NULL"),
        Sql("CREATE INDEX vk47_records_new_tag_serial ON vk47_records (new_tag_serial) "
            "WHERE new_tag_serial IS NOT NULL"),
    };
    statements << AddedTables(postgres);
    statements << Sql("CREATE TABLE vk47_schema (version INTEGER NOT NULL)")
               << Sql("INSERT INTO vk47_schema (version) VALUES (") + QString::number(kSchemaVersion) +
                      QLatin1Char(')');
    return statements;
}

SqlStore::SqlStore(const StoreSetting& setting)
    : Store(setting), connection_(QStringLiteral("vk47-records-%1").arg(++g_connections))
{
}

SqlStore::~SqlStore()
{
    // The statements go before their connection.
    for (auto* q : {&insertRecord_, &insertOutcome_, &latestRound_, &insertRound_, &heldByRecords_, &release_, &reserve_,
                    &takeNext_, &rangeNumbers_}) {
        q->reset();
    }
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

std::string SqlStore::fail(const std::string& what, const QString& detail) const
{
    std::string text = what + " the record database " + setting_.text + ": " + detail.toStdString();
    if (postgres() && detail.contains(QStringLiteral("password"), Qt::CaseInsensitive)) {
        text += " (the password comes from PGPASSWORD or the password file ~/.pgpass, never from the URL)";
    }
    return text;
}

std::unique_ptr<Store> SqlStore::Open(const StoreSetting& setting, Access access, std::string& error)
{
    std::unique_ptr<SqlStore> store(new SqlStore(setting));
    if (!store->open(access, error) || !store->prepareSchema(access, error)) return nullptr;
    return store;
}

bool SqlStore::open(Access access, std::string& error)
{
    const QString driver = postgres() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, connection_);
    if (!db.isValid()) {
        error = "cannot open the record database " + setting_.text + ": Qt's " + driver.toStdString() +
                " driver is not installed (" +
                (postgres() ? "Debian: libqt6sql6-psql" : "Debian: libqt6sql6-sqlite; Windows: sqldrivers\\qsqlite.dll") +
                ")";
        return false;
    }
    if (postgres()) {
        const PostgresTarget& t = setting_.postgres;
        db.setDatabaseName(Q(t.database));
        if (!t.user.empty()) db.setUserName(Q(t.user));
        if (!t.host.empty()) db.setHostName(Q(t.host));
        if (t.port > 0) db.setPort(t.port);
        // No password is set: libpq then takes it from PGPASSWORD or the password file.
        QString options = Q(t.options);
        if (!options.contains(QStringLiteral("connect_timeout="))) {
            options += (options.isEmpty() ? QString() : QStringLiteral(";")) +
                       QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutS);
        }
        db.setConnectOptions(options);
    } else {
        const QString path = Q(setting_.path);
        if (access == Access::Read && !QFileInfo::exists(path)) {
            error = "no record database at " + setting_.path;
            return false;
        }
        db.setDatabaseName(path);
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs);
        if (access == Access::Read) options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(options);
    }
    if (!db.open()) {
        error = fail("cannot open", OneLine(db.lastError()));
        return false;
    }
    return true;
}

bool SqlStore::prepareSchema(Access access, std::string& error)
{
    bool again = false;
    if (prepareSchema(access, postgres(), again, error)) return true;
    return again && prepareSchema(access, false, again, error);
}

bool SqlStore::prepareSchema(Access access, bool together, bool& again, std::string& error)
{
    again = false;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    const auto cannotPrepare = [&] {
        error = fail("cannot prepare", OneLine(q.lastError()));
        return false;
    };
    const bool write = access == Access::Write;
    const auto rollback = [&] {
        if (write) q.exec(Sql("ROLLBACK"));
        return false;
    };
    const QString exists = postgres()
                               ? Sql("SELECT to_regclass('vk47_schema') IS NOT NULL")
                               : Sql("SELECT count(*) > 0 FROM sqlite_master WHERE type = 'table' AND name = 'vk47_schema'");
    const QString readVersion = Sql("SELECT max(version) FROM vk47_schema");
    const std::vector<TableCheck> checks = TableChecks();
    // Writing: the schema is looked at and made under the database's write
    // lock (SQLite) or an advisory lock (PostgreSQL), so that two tools
    // opening a new database at once make it once; what follows depends on
    // whether it is there. Reading: whether it is there, its version and its
    // tables, asked at once (what a version-1 database lacks is not looked at).
    QStringList first;
    if (write) {
        first << (postgres() ? Sql("BEGIN") : Sql("BEGIN IMMEDIATE"));
        if (postgres()) first << QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLockKey);
    }
    first << exists;
    if (!write) {
        first << readVersion;
        for (const TableCheck& c : checks) first << c.sql;
    }
    Steps reading(q, first, together);
    if (write && (!reading.next() || (postgres() && !reading.next()))) return cannotPrepare();
    if (!reading.next() || !q.next()) {
        cannotPrepare();
        return rollback();
    }
    const bool found = q.value(0).toBool();
    // Writing: the version, the tables, and whether this connection can
    // write records. SQLite: a write, which needs the file and its folder
    // (for the journal) writable. PostgreSQL: the rights of a station, on a
    // server that takes writes.
    QStringList second;
    if (found) second << readVersion;
    for (const TableCheck& c : checks) second << c.sql;
    second << (postgres() ? RightsSql() : Sql("UPDATE vk47_schema SET version = version"));
    Steps writing(q, second, together);
    Steps& steps = write ? writing : reading;
    const auto ownerNeeded = [&](const char* what) {
        if (postgres()) {
            error += std::string(" (") + what +
                     " takes the right to create tables: the database's owner does it once, with vk47ctl store or "
                     "with the SQL of the user guide)";
        }
        return rollback();
    };
    if (found) {
        if (!steps.next() || !q.next()) {
            cannotPrepare();
            return rollback();
        }
        version_ = q.value(0).toInt();
        if (version_ > kSchemaVersion) {
            error = "the record database " + setting_.text + " has schema version " + std::to_string(version_) +
                    ", newer than this tool's " + std::to_string(kSchemaVersion) +
                    ": a newer tool made it; nothing is written into it by this one";
            return rollback();
        }
        if (version_ < 1) {
            error = "the record database " + setting_.text + " has no schema version this tool knows (" +
                    std::to_string(version_) + ")";
            return rollback();
        }
        if (write && version_ < kSchemaVersion) {
            // The batch sent looked for version 2's tables, and failed.
            if (together) {
                again = true;
                return rollback();
            }
            // Version 1 in place: its records stay as they are, the fields
            // it lacks empty.
            for (const QString& statement : MigrationStatements(postgres())) {
                if (!q.exec(statement)) {
                    error = "the record database " + setting_.text +
                            " has schema version 1, and this tool could not bring it to version 2 in place: " +
                            OneLine(q.lastError()).toStdString();
                    return ownerNeeded("that");
                }
            }
            version_ = kSchemaVersion;
        }
    } else if (!write) {
        error = "the record database " + setting_.text + " holds no records of this tool (no table vk47_schema)";
        return false;
    } else {
        for (const QString& statement : SchemaStatements(setting_.kind)) {
            if (!q.exec(statement)) {
                error = "cannot make the schema of the record database " + setting_.text + ": " +
                        OneLine(q.lastError()).toStdString();
                return ownerNeeded("making it");
            }
        }
        version_ = kSchemaVersion;
    }
    for (std::size_t i = 0; i < TableChecksOf(version_); ++i) {
        if (!steps.next()) {
            error = "the table " + std::string(checks[i].table) + " of the record database " + setting_.text +
                    " is not this tool's: " + OneLine(q.lastError()).toStdString();
            return rollback();
        }
    }
    if (!write) return true;
    if (!steps.next() || (postgres() && !q.next())) {
        cannotPrepare();
        return rollback();
    }
    if (postgres() && !rightsHeld(q, error)) return rollback();
    if (!q.exec(Sql("COMMIT"))) {
        cannotPrepare();
        return rollback();
    }
    if (!postgres()) {
        // Readers never hold up a writer, and a commit writes the log alone.
        // A new database goes over to it once; while another connection
        // opens it at the same moment SQLite answers busy at once, without
        // its wait: asked again until the busy timeout has passed.
        QElapsedTimer waited;
        waited.start();
        while (!q.exec(Sql("PRAGMA journal_mode = WAL"))) {
            if (waited.elapsed() > kBusyTimeoutMs) return cannotPrepare();
            QThread::msleep(5);
        }
        return syncCommits(true, error);
    }
    return true;
}

bool SqlStore::rightsHeld(QSqlQuery& q, std::string& error)
{
    const std::string role = q.value(0).toString().toStdString();
    const std::string refused = "the record database " + setting_.text + " does not let the role " + role + " ";
    const std::string guide = " (the grants a station needs are in the user guide)";
    if (q.value(1).toBool()) {
        error = "the record database " + setting_.text + " takes no writes (a read-only server)";
        return false;
    }
    for (std::size_t i = 0; i < std::size(kStationTables); ++i) {
        if (!q.value(5 + 2 * static_cast<int>(i)).toBool()) {
            error = refused + "insert into " + kStationTables[i] + guide;
            return false;
        }
        if (!q.value(6 + 2 * static_cast<int>(i)).toBool()) {
            error = refused + "read " + kStationTables[i] + guide;
            return false;
        }
    }
    if (!q.value(3).toBool()) {
        error = refused + "use the sequence " + q.value(2).toString().toStdString() +
                " that numbers the records (USAGE)" + guide;
        return false;
    }
    if (!q.value(4).toBool()) {
        error = refused + "read vk47_schema" + guide;
        return false;
    }
    return true;
}

bool SqlStore::stillThere(std::string& error) const
{
    // SQLite would go on writing into a file that was deleted (or whose
    // drive went away) while it was open, and the records would be lost;
    // and into the log beside a file made read-only since, against the
    // intent of whoever made it so.
    if (postgres()) return true;
    const QFileInfo file(Q(setting_.path));
    if (!file.exists()) {
        error = "cannot store a record in the record database " + setting_.path +
                ": the file is gone (deleted, or its drive removed)";
        return false;
    }
    if (!file.isWritable()) {
        error = "cannot store a record in the record database " + setting_.path + ": the file is read-only now";
        return false;
    }
    return true;
}

bool SqlStore::syncCommits(bool full, std::string& error)
{
    if (postgres() || synchronous_ == static_cast<int>(full)) return true;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // In WAL mode NORMAL commits without waiting for the disk; the next FULL
    // commit makes what came before it lasting too.
    if (!q.exec(full ? Sql("PRAGMA synchronous = FULL") : Sql("PRAGMA synchronous = NORMAL"))) {
        error = fail("cannot store a record in", OneLine(q.lastError()));
        return false;
    }
    synchronous_ = static_cast<int>(full);
    return true;
}

QSqlQuery* SqlStore::prepared(std::unique_ptr<QSqlQuery>& slot, const QString& sql, std::string& error,
                              const std::string& failing)
{
    if (slot) return slot.get();
    auto q = std::make_unique<QSqlQuery>(QSqlDatabase::database(connection_, false));
    if (!q->prepare(sql)) {
        error = fail(failing, OneLine(q->lastError()));
        return nullptr;
    }
    slot = std::move(q);
    return slot.get();
}

bool SqlStore::append(std::span<const Record> records, std::string& error)
{
    if (records.size() == 1) {
        // One record, one statement: no transaction around it.
        Record r = records.front();
        return begin(r, error);
    }
    if (!stillThere(error) || !syncCommits(true, error)) return false;
    const QString insert = Sql("INSERT INTO vk47_records (") + InsertColumns() + Sql(") VALUES ");
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    const auto failed = [&](const QSqlQuery& which) {
        error = fail("cannot store a record in", OneLine(which.lastError()));
        q.exec(Sql("ROLLBACK"));
        return false;
    };
    if (!q.exec(postgres() ? Sql("BEGIN") : Sql("BEGIN IMMEDIATE"))) return failed(q);
    QSqlQuery full(db);
    bool fullPrepared = false;
    for (std::size_t start = 0; start < records.size(); start += kRowsPerInsert) {
        const std::size_t rows = std::min(kRowsPerInsert, records.size() - start);
        QSqlQuery partial(db);
        QSqlQuery& statement = rows == kRowsPerInsert ? full : partial;
        if (rows != kRowsPerInsert || !fullPrepared) {
            if (!statement.prepare(insert + QStringList(static_cast<qsizetype>(rows), InsertRow(postgres()))
                                                .join(QStringLiteral(", ")))) {
                return failed(statement);
            }
        }
        if (rows == kRowsPerInsert) fullPrepared = true;
        for (std::size_t i = 0; i < rows; ++i) BindRecord(statement, records[start + i]);
        if (!statement.exec()) return failed(statement);
    }
    if (!q.exec(Sql("COMMIT"))) return failed(q);
    return true;
}

bool SqlStore::begin(Record& r, std::string& error)
{
    // The write waits for this record on the disk: if the station loses its
    // power during the write, the record says that a write began.
    if (!stillThere(error) || !syncCommits(true, error)) return false;
    // The store's one statement for a record, as begun or whole: the id
    // comes back with it (PostgreSQL) or from the connection (SQLite).
    const QString insert = Sql("INSERT INTO vk47_records (") + InsertColumns() + Sql(") VALUES ") +
                           InsertRow(postgres()) + (postgres() ? Sql(" RETURNING id") : QString());
    QSqlQuery* q = prepared(insertRecord_, insert, error);
    if (q == nullptr) return false;
    BindRecord(*q, r);
    if (!q->exec()) {
        error = fail("cannot store a record in", OneLine(q->lastError()));
        return false;
    }
    const QVariant id = postgres() ? (q->next() ? q->value(0) : QVariant()) : q->lastInsertId();
    q->finish();
    if (!id.isValid() || id.toLongLong() <= 0) {
        error = fail("cannot store a record in", QStringLiteral("the database gave no id for it"));
        return false;
    }
    r.id = id.toLongLong();
    return true;
}

bool SqlStore::finish(const Record& r, std::string& error)
{
    if (r.id <= 0) {
        error = "the outcome of a write whose record was not begun in the record database " + setting_.text;
        return false;
    }
    // Lost with the power, it leaves the record begun: "outcome unknown".
    if (!stillThere(error) || !syncCommits(false, error)) return false;
    QSqlQuery* q = prepared(insertOutcome_,
                            Sql("INSERT INTO vk47_outcomes (record_id, recorded_ms, stored_time, outcome, result, "
                                "exit_code, message) VALUES (?, ?, ") +
                                StoredNow(postgres()) + Sql(", ?, ?, ?, ?)"),
                            error);
    if (q == nullptr) return false;
    q->addBindValue(static_cast<qlonglong>(r.id));
    q->addBindValue(static_cast<qlonglong>(QDateTime::currentMSecsSinceEpoch()));
    q->addBindValue(QString::fromLatin1(OutcomeWord(r.outcome)));
    q->addBindValue(Q(r.result));
    q->addBindValue(r.exitCode);
    q->addBindValue(Q(r.message));
    if (q->exec()) return true;
    error = fail("cannot store a record in", OneLine(q->lastError()));
    return false;
}

bool SqlStore::find(const Query& query, std::vector<Record>& found, std::vector<std::string>& skipped,
                    std::string& error)
{
    found.clear();
    skipped.clear();
    const bool v2 = version_ >= 2;
    // Records of schema version 1 have no lot and no operator.
    if (!v2 && (!query.lot.empty() || !query.operatorName.empty())) return true;
    const std::vector<const Column*> columns = ColumnsOf(version_);
    QStringList names{Sql("r.id")};
    for (const Column* c : columns) names << Sql("r.") + Sql(c->sql);
    if (v2) names << Sql("r.stored_time, o.outcome, o.result, o.exit_code, o.message, o.stored_time");
    QString sql = Sql("SELECT ") + names.join(QStringLiteral(", ")) + Sql(" FROM vk47_records r");
    if (v2) sql += Sql(" LEFT JOIN vk47_outcomes o ON o.record_id = r.id");
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // A history is one query of a run. PostgreSQL: its values are written
    // into it by the driver, as the driver writes them into an EXECUTE of a
    // prepared statement: one round trip where PREPARE, EXECUTE and
    // DEALLOCATE take three. SQLite: bound.
    QVariantList values;
    const auto value = [&](const QVariant& v) {
        if (!postgres()) {
            values << v;
            return Sql("?");
        }
        QSqlField field(QString(), v.metaType());
        field.setValue(v);
        return db.driver()->formatValue(field);
    };
    QStringList where;
    switch (query.by) {
    case Query::By::Serial: {
        const QString serial = value(Q(query.serial));
        where << Sql("(r.serial = ") + serial + Sql(" OR r.old_tag_serial = ") + value(Q(query.serial)) +
                     Sql(" OR r.new_tag_serial = ") + value(Q(query.serial)) + Sql(")");
        break;
    }
    case Query::By::Signature:
        where << Sql("r.signature = ") + value(Q(query.signature));
        break;
    case Query::By::Since:
        where << Sql("r.recorded_ms >= ") + value(static_cast<qlonglong>(query.since.toMSecsSinceEpoch()));
        break;
    case Query::By::All:
        break;
    }
    if (!query.lot.empty()) where << Sql("r.lot = ") + value(Q(query.lot));
    if (!query.operatorName.empty()) where << Sql("r.operator_name = ") + value(Q(query.operatorName));
    if (!where.isEmpty()) sql += Sql(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += Sql(" ORDER BY r.recorded_ms, r.id");
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ran = false;
    if (postgres()) {
        ran = q.exec(sql);
    } else if (q.prepare(sql)) {
        for (const QVariant& v : values) q.addBindValue(v);
        ran = q.exec();
    }
    if (!ran) {
        error = fail("cannot read", OneLine(q.lastError()));
        return false;
    }
    static const Column* const kOutcomeColumns[] = {&ColumnNamed("outcome"), &ColumnNamed("result"),
                                                    &ColumnNamed("exit_code"), &ColumnNamed("message")};
    while (q.next()) {
        Record r;
        r.id = q.value(0).toLongLong();
        std::string why;
        bool read = true;
        int i = 1;
        for (const Column* c : columns) read = read && SetColumn(*c, r, TextOf(*c, q.value(i++)), why);
        if (read && v2) {
            r.storedTime = LocalMoment(q.value(i++));
            // A write begun and finished: its outcome, and when the store took that.
            if (!q.value(i).isNull()) {
                for (const Column* c : kOutcomeColumns) read = read && SetColumn(*c, r, TextOf(*c, q.value(i++)), why);
                if (const QDateTime t = LocalMoment(q.value(i)); t.isValid()) r.storedTime = t;
            }
        }
        if (!read) {
            skipped.push_back("record " + std::to_string(r.id) + " of the record database " + setting_.text +
                              " cannot be read: " + why);
            continue;
        }
        found.push_back(std::move(r));
    }
    if (q.lastError().isValid()) {
        error = fail("cannot read", OneLine(q.lastError()));
        return false;
    }
    return true;
}

bool SqlStore::latestRound(const std::string& serial, Round& round, std::string& error)
{
    round = Round{};
    QSqlQuery* q = prepared(latestRound_,
                            Sql("SELECT s.round, s.signature, s.station, s.reserved_ms, EXISTS (SELECT 1 FROM "
                                "vk47_serial_releases x WHERE x.serial = s.serial AND x.round = s.round) FROM "
                                "vk47_serials s WHERE s.serial = ? ORDER BY s.round DESC LIMIT 1"),
                            error);
    if (q == nullptr) return false;
    q->addBindValue(Q(serial));
    if (!q->exec()) {
        error = fail("cannot reserve a serial number in", OneLine(q->lastError()));
        return false;
    }
    if (q->next()) {
        round.round = q->value(0).toInt();
        round.holder = {q->value(1).toString().toStdString(), LocalMoment(q->value(3).toLongLong()),
                        q->value(2).toString().toStdString()};
        round.released = q->value(4).toBool();
    }
    q->finish();
    return true;
}

bool SqlStore::heldByRecords(const std::string& serial, const std::string& signature, SerialHolder& holder,
                             std::string& error)
{
    QSqlQuery* q = prepared(heldByRecords_,
                            Sql("SELECT r.signature, r.recorded_at, r.station, r.serial, r.new_tag_serial, "
                                "coalesce(o.outcome, r.outcome) FROM vk47_records r LEFT JOIN vk47_outcomes o ON "
                                "o.record_id = r.id WHERE (r.serial = ? OR r.new_tag_serial = ?) AND r.signature "
                                "<> ? AND r.signature <> '' ORDER BY r.recorded_ms, r.id"),
                            error);
    if (q == nullptr) return false;
    q->addBindValue(Q(serial));
    q->addBindValue(Q(serial));
    q->addBindValue(Q(signature));
    if (!q->exec()) {
        error = fail("cannot reserve a serial number in", OneLine(q->lastError()));
        return false;
    }
    bool held = false;
    while (!held && q->next()) {
        const std::string outcome = q->value(5).toString().toStdString();
        // Found holding it, or given it by a write that may have reached it.
        const bool given = q->value(4).toString().toStdString() == serial && outcome != OutcomeWord(Outcome::Refused) &&
                           outcome != OutcomeWord(Outcome::NothingWritten);
        if (q->value(3).toString().toStdString() == serial || given) {
            held = true;
            holder.signature = q->value(0).toString().toStdString();
            holder.time = TimeFromText(q->value(1).toString().toStdString()).value_or(QDateTime());
            holder.station = q->value(2).toString().toStdString();
        }
    }
    q->finish();
    return held;
}

bool SqlStore::insertRound(const std::string& serial, int round, const SerialHolder& holder, bool& inserted,
                           std::string& error)
{
    QSqlQuery* q = prepared(insertRound_,
                            Sql("INSERT INTO vk47_serials (serial, round, signature, station, reserved_ms) VALUES "
                                "(?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
                            error);
    if (q == nullptr) return false;
    q->addBindValue(Q(serial));
    q->addBindValue(round);
    q->addBindValue(Q(holder.signature));
    q->addBindValue(Q(holder.station));
    q->addBindValue(static_cast<qlonglong>(holder.time.isValid() ? holder.time.toMSecsSinceEpoch()
                                                                 : QDateTime::currentMSecsSinceEpoch()));
    if (!q->exec()) {
        error = fail("cannot reserve a serial number in", OneLine(q->lastError()));
        return false;
    }
    inserted = q->numRowsAffected() == 1;
    return true;
}

bool SqlStore::reserveOnce(QSqlQuery& q, const std::string& signature, const std::string& station, SerialClaim& claim,
                           const std::string& failing)
{
    if (!q.exec() || !q.next()) {
        claim.error = fail(failing, q.lastError().isValid() ? OneLine(q.lastError())
                                                             : QStringLiteral("the reservation gave no answer"));
        return false;
    }
    const QVariant serial = q.value(0);
    const bool inserted = q.value(1).toLongLong() > 0;
    const bool byRecords = !q.value(2).isNull();
    const SerialHolder given{q.value(2).toString().toStdString(),
                             TimeFromText(q.value(3).toString().toStdString()).value_or(QDateTime()),
                             q.value(4).toString().toStdString()};
    const bool reserved = !q.value(5).isNull() && !q.value(9).toBool();
    const SerialHolder latest{q.value(6).toString().toStdString(), LocalMoment(q.value(8).toLongLong()),
                              q.value(7).toString().toStdString()};
    q.finish();
    if (serial.isNull()) return false;  // no number of the range to try
    claim.serial = serial.toString().toStdString();
    if (inserted) {
        // Free by the reservations; when the records knew an encoder that
        // was given it before them, the number is that encoder's, for good.
        claim.holder = byRecords ? given : SerialHolder{signature, {}, station};
        claim.state = claim.holder.signature == signature ? SerialClaim::State::Reserved : SerialClaim::State::Held;
        claim.fresh = claim.state == SerialClaim::State::Reserved;
        return true;
    }
    if (reserved) {
        claim.holder = latest;
        claim.state = latest.signature == signature ? SerialClaim::State::Reserved : SerialClaim::State::Held;
        return true;
    }
    return false;  // another station took that round at the same moment
}

SerialClaim SqlStore::reserveSerial(const std::string& serial, const std::string& signature, const std::string& station)
{
    SerialClaim claim;
    claim.serial = serial;
    // SQLite commits a reservation without waiting for the disk: no encoder
    // is given the number before begin() has committed the write's record
    // with a sync of the log, and that sync makes the reservation before it
    // in the log lasting too. A reservation lost with the power before then
    // was given to no encoder, and its number is free again, as it should be.
    if (!stillThere(claim.error) || !syncCommits(false, claim.error)) return claim;
    for (int attempt = 0; attempt < kReservationTries; ++attempt) {
        if (postgres()) {
            QSqlQuery* q = prepared(reserve_, ReservationSql(false), claim.error);
            if (q == nullptr) return claim;
            BindReservation(*q, serial, signature, station);
            const bool done = reserveOnce(*q, signature, station, claim, "cannot reserve a serial number in");
            claim.serial = serial;
            if (done || !claim.error.empty()) return claim;
            continue;
        }
        Round latest;
        if (!latestRound(serial, latest, claim.error)) return claim;
        if (latest.round > 0 && !latest.released) {
            claim.state = latest.holder.signature == signature ? SerialClaim::State::Reserved : SerialClaim::State::Held;
            claim.holder = latest.holder;
            return claim;
        }
        // Free by the reservations; the records may know an encoder that
        // was given it before them (a store of schema version 1, a tag
        // written by hand): the number is then that encoder's, for good.
        SerialHolder holder{signature, {}, station};
        if (latest.round == 0) {
            SerialHolder given;
            const bool held = heldByRecords(serial, signature, given, claim.error);
            if (!claim.error.empty()) return claim;
            if (held) holder = given;
        }
        // The unique (serial, round) makes this atomic: of two stations
        // inserting the same round, one does.
        bool inserted = false;
        if (!insertRound(serial, latest.round + 1, holder, inserted, claim.error)) return claim;
        if (inserted) {
            claim.holder = holder;
            claim.state = holder.signature == signature ? SerialClaim::State::Reserved : SerialClaim::State::Held;
            claim.fresh = claim.state == SerialClaim::State::Reserved;
            return claim;
        }
    }
    claim.error = fail("cannot reserve a serial number in",
                       QStringLiteral("serial number %1 was reserved and given back by others %2 times while this "
                                      "station tried")
                           .arg(Q(serial))
                           .arg(kReservationTries));
    return claim;
}

bool SqlStore::releaseSerial(const std::string& serial, const std::string& signature, std::string& error)
{
    if (!stillThere(error)) return false;
    QSqlQuery* q = prepared(release_,
                            Sql("INSERT INTO vk47_serial_releases (serial, round, released_ms) SELECT s.serial, "
                                "s.round, ? FROM vk47_serials s WHERE s.serial = ? AND s.signature = ? AND s.round = "
                                "(SELECT max(n.round) FROM vk47_serials n WHERE n.serial = s.serial) ON CONFLICT DO "
                                "NOTHING"),
                            error);
    if (q == nullptr) return false;
    q->addBindValue(static_cast<qlonglong>(QDateTime::currentMSecsSinceEpoch()));
    q->addBindValue(Q(serial));
    q->addBindValue(Q(signature));
    if (q->exec()) return true;
    error = fail("cannot give back a serial number in", OneLine(q->lastError()));
    return false;
}

bool SqlStore::rangeNumbers(const std::string& prefix, int digits, const std::string& signature,
                            std::vector<long long>& own, std::vector<long long>& given,
                            std::vector<long long>& highest, std::string& error)
{
    own.clear();
    given.clear();
    highest.clear();
    const std::string failing = "cannot take the next serial number of " + prefix + " in";
    QSqlQuery* q = prepared(
        rangeNumbers_,
        Sql("SELECT 0, s.serial FROM vk47_serials s WHERE s.signature = ? AND s.serial >= ? AND s.serial <= ? AND NOT "
            "EXISTS (SELECT 1 FROM vk47_serial_releases x WHERE x.serial = s.serial AND x.round = s.round) AND NOT "
            "EXISTS (SELECT 1 FROM vk47_serials n WHERE n.serial = s.serial AND n.round > s.round) "
            "UNION ALL SELECT 1, x.serial FROM vk47_serial_releases x WHERE x.serial >= ? AND x.serial <= ? AND NOT "
            "EXISTS (SELECT 1 FROM vk47_serials n WHERE n.serial = x.serial AND n.round > x.round) "
            "UNION ALL SELECT 2, h.serial FROM (SELECT serial FROM vk47_serials WHERE serial >= ? AND serial <= ? "
            "ORDER BY serial DESC LIMIT 64) h"),
        error, failing);
    if (q == nullptr) return false;
    const QString low = Q(NumberText(prefix, digits, 0));
    long long last = 1;
    for (int i = 0; i < digits; ++i) last *= 10;
    const QString high = Q(NumberText(prefix, digits, last - 1));
    q->addBindValue(Q(signature));
    for (int i = 0; i < 3; ++i) {
        q->addBindValue(low);
        q->addBindValue(high);
    }
    if (!q->exec()) {
        error = fail(failing, OneLine(q->lastError()));
        return false;
    }
    while (q->next()) {
        const long long n = NumberIn(q->value(1).toString().toStdString(), prefix, digits);
        if (n < 1) continue;
        std::vector<long long>& kind = q->value(0).toInt() == 0 ? own : q->value(0).toInt() == 1 ? given : highest;
        kind.push_back(n);
    }
    q->finish();
    std::sort(own.begin(), own.end());
    std::sort(given.begin(), given.end());
    return true;
}

SerialClaim SqlStore::takeNextSerial(const std::string& prefix, const std::string& signature,
                                     const std::string& station)
{
    SerialClaim claim;
    const int digits = kSerialLength - static_cast<int>(QString::fromStdString(prefix).size());
    if (digits < 1 || digits >= kSerialLength) {
        claim.error = "the range of serial numbers '" + prefix + "' needs a prefix of 1 to 5 characters";
        return claim;
    }
    long long last = 1;
    for (int i = 0; i < digits; ++i) last *= 10;
    --last;
    if (postgres()) {
        // The range's next number looked for and reserved in one statement.
        // When the records show it in another encoder, another station took
        // it at the same moment, or none is free: the steps below.
        QSqlQuery* q = prepared(takeNext_, ReservationSql(true), claim.error,
                                "cannot take the next serial number of " + prefix + " in");
        if (q == nullptr) return claim;
        BindReservation(*q, {}, signature, station, prefix, digits, last);
        SerialClaim next;
        const bool done =
            reserveOnce(*q, signature, station, next, "cannot take the next serial number of " + prefix + " in");
        if ((done && next.state == SerialClaim::State::Reserved) || !next.error.empty()) return next;
    }
    for (int candidates = 0; candidates < kRangeCandidates;) {
        // The number this encoder holds in the range already (a write that
        // may have reached it, a run of it again); else the numbers given
        // back, lowest first; then the one after the highest.
        std::vector<long long> own;
        std::vector<long long> given;
        std::vector<long long> highest;
        if (!rangeNumbers(prefix, digits, signature, own, given, highest, claim.error)) return claim;
        if (!own.empty()) {
            claim.state = SerialClaim::State::Reserved;
            claim.serial = NumberText(prefix, digits, own.front());
            return claim;
        }
        const long long next = highest.empty() ? 1 : *std::max_element(highest.begin(), highest.end()) + 1;
        if (given.empty() && next > last) {
            claim.state = SerialClaim::State::RangeUsedUp;
            claim.error = "every serial number from " + NumberText(prefix, digits, 0) + " to " +
                          NumberText(prefix, digits, last) + " is given";
            return claim;
        }
        given.push_back(next);
        for (const long long n : given) {
            if (n > last) continue;
            ++candidates;
            SerialClaim tried = reserveSerial(NumberText(prefix, digits, n), signature, station);
            // Held: another station's, or an encoder's by the records; the next one.
            if (tried.state != SerialClaim::State::Held) return tried;
        }
    }
    claim.error = fail("cannot take the next serial number of " + prefix + " in",
                       QStringLiteral("%1 numbers in a row were another's").arg(kRangeCandidates));
    return claim;
}

}  // namespace vk47::records
