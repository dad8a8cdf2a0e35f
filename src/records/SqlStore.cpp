#include "records/SqlStore.h"

#include <atomic>

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "records/Columns.h"

namespace vk47::records {

namespace {

// How long an SQLite append waits for another tool's transaction.
constexpr int kBusyTimeoutMs = 10000;
// How long a PostgreSQL connection is tried before it fails (unless the URL
// says otherwise).
constexpr int kConnectTimeoutS = 10;
// Taken while the schema is looked at and made, so that two tools opening a
// new database at once make it once: "vk47".
constexpr long long kSchemaLockKey = 0x766B3437;
// Rows in one INSERT: a few statements for many records, far under SQLite's
// limit of bound values (29 a row).
constexpr std::size_t kRowsPerInsert = 64;

std::atomic<unsigned> g_connections{0};

QString Sql(const char* s)
{
    return QString::fromLatin1(s);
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

QString ColumnList()
{
    QStringList names{Sql(kTimeMsColumn)};
    for (const Column& c : Columns()) names << Sql(c.sql);
    return names.join(QStringLiteral(", "));
}

QString Placeholders(std::size_t rows)
{
    const QString row = QLatin1Char('(') + QStringList(static_cast<qsizetype>(Columns().size() + 1), QStringLiteral("?"))
                                               .join(QStringLiteral(", ")) +
                        QLatin1Char(')');
    return QStringList(static_cast<qsizetype>(rows), row).join(QStringLiteral(", "));
}

QStringList SchemaStatements(bool postgres)
{
    QStringList columns{postgres ? Sql("id BIGSERIAL PRIMARY KEY") : Sql("id INTEGER PRIMARY KEY"),
                        Sql(kTimeMsColumn) + Sql(" BIGINT NOT NULL")};
    for (const Column& c : Columns()) {
        const char* type = c.kind == Column::Integer ? " INTEGER NOT NULL"
                           : c.kind == Column::Text  ? " TEXT NOT NULL"
                                                     : " TEXT";
        columns << Sql(c.sql) + Sql(type);
    }
    return {
        Sql("CREATE TABLE vk47_records (") + columns.join(QStringLiteral(", ")) + QLatin1Char(')'),
        Sql("CREATE INDEX vk47_records_serial ON vk47_records (serial)"),
        Sql("CREATE INDEX vk47_records_signature ON vk47_records (signature)"),
        Sql("CREATE INDEX vk47_records_time ON vk47_records (recorded_ms)"),
        // A tag write's serial numbers, before and after: few records have them.
        Sql("CREATE INDEX vk47_records_old_tag_serial ON vk47_records (old_tag_serial) "
            "WHERE old_tag_serial IS NOT NULL"),
        Sql("CREATE INDEX vk47_records_new_tag_serial ON vk47_records (new_tag_serial) "
            "WHERE new_tag_serial IS NOT NULL"),
        Sql("CREATE TABLE vk47_schema (version INTEGER NOT NULL)"),
        Sql("INSERT INTO vk47_schema (version) VALUES (") + QString::number(kSchemaVersion) + QLatin1Char(')'),
    };
}

void BindRecord(QSqlQuery& q, const Record& r)
{
    q.addBindValue(static_cast<qlonglong>(r.time.toMSecsSinceEpoch()));
    for (const Column& c : Columns()) {
        const std::string text = c.get(r);
        switch (c.kind) {
        case Column::Integer:
            q.addBindValue(std::stoi(text));
            break;
        case Column::OptionalText:
            q.addBindValue(text.empty() ? QVariant(QMetaType::fromType<QString>()) : QString::fromStdString(text));
            break;
        case Column::Text:
            q.addBindValue(QString::fromStdString(text));
            break;
        }
    }
}

}  // namespace

SqlStore::SqlStore(const StoreSetting& setting)
    : Store(setting), connection_(QStringLiteral("vk47-records-%1").arg(++g_connections))
{
}

SqlStore::~SqlStore()
{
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
        db.setDatabaseName(QString::fromStdString(t.database));
        if (!t.user.empty()) db.setUserName(QString::fromStdString(t.user));
        if (!t.host.empty()) db.setHostName(QString::fromStdString(t.host));
        if (t.port > 0) db.setPort(t.port);
        // No password is set: libpq then takes it from PGPASSWORD or the password file.
        QString options = QString::fromStdString(t.options);
        if (!options.contains(QStringLiteral("connect_timeout="))) {
            options += (options.isEmpty() ? QString() : QStringLiteral(";")) +
                       QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutS);
        }
        db.setConnectOptions(options);
    } else {
        const QString path = QString::fromStdString(setting_.path);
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
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    const auto run = [&](const QString& sql) {
        if (q.exec(sql)) return true;
        error = fail("cannot prepare", OneLine(q.lastError()));
        return false;
    };
    const bool write = access == Access::Write;
    // Writing: the schema is looked at and made under the database's write
    // lock (SQLite) or an advisory lock (PostgreSQL), so that two tools
    // opening a new database at once make it once.
    if (write) {
        if (!run(postgres() ? Sql("BEGIN") : Sql("BEGIN IMMEDIATE"))) return false;
        if (postgres() && !run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLockKey))) return false;
    }
    const auto rollback = [&] {
        if (write) q.exec(Sql("ROLLBACK"));
        return false;
    };
    if (!run(postgres() ? Sql("SELECT to_regclass('vk47_schema') IS NOT NULL")
                        : Sql("SELECT count(*) > 0 FROM sqlite_master WHERE type = 'table' AND name = 'vk47_schema'")) ||
        !q.next()) {
        return rollback();
    }
    const bool exists = q.value(0).toBool();
    if (exists) {
        if (!run(Sql("SELECT max(version) FROM vk47_schema")) || !q.next()) return rollback();
        const int version = q.value(0).toInt();
        if (version > kSchemaVersion) {
            error = "the record database " + setting_.text + " has schema version " + std::to_string(version) +
                    ", newer than this tool's " + std::to_string(kSchemaVersion) +
                    ": a newer tool made it; nothing is written into it by this one";
            return rollback();
        }
    } else if (!write) {
        error = "the record database " + setting_.text + " holds no records of this tool (no table vk47_schema)";
        return false;
    } else {
        for (const QString& statement : SchemaStatements(postgres())) {
            if (!run(statement)) return rollback();
        }
    }
    if (!write) return true;
    // Can this connection write records? SQLite: a write, which needs the
    // file and its folder (for the journal) writable. PostgreSQL: the right
    // to insert, on a server that takes writes.
    if (postgres()) {
        if (!run(Sql("SELECT has_table_privilege('vk47_records', 'INSERT'), "
                     "current_setting('transaction_read_only') = 'on', current_user")) ||
            !q.next()) {
            return rollback();
        }
        if (!q.value(0).toBool()) {
            error = "the record database " + setting_.text + " does not let the role " +
                    q.value(2).toString().toStdString() + " insert into vk47_records";
            return rollback();
        }
        if (q.value(1).toBool()) {
            error = "the record database " + setting_.text + " takes no writes (a read-only server)";
            return rollback();
        }
    } else if (!run(Sql("UPDATE vk47_schema SET version = version"))) {
        return rollback();
    }
    if (!run(Sql("COMMIT"))) return rollback();
    return true;
}

bool SqlStore::append(std::span<const Record> records, std::string& error)
{
    // SQLite would go on writing into a file that was deleted (or whose
    // drive went away) while it was open, and the records would be lost.
    if (!postgres() && !QFileInfo::exists(QString::fromStdString(setting_.path))) {
        error = "cannot store a record in the record database " + setting_.path +
                ": the file is gone (deleted, or its drive removed)";
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    const auto failed = [&](const QSqlQuery& which) {
        error = fail("cannot store a record in", OneLine(which.lastError()));
        q.exec(Sql("ROLLBACK"));
        return false;
    };
    if (!q.exec(postgres() ? Sql("BEGIN") : Sql("BEGIN IMMEDIATE"))) return failed(q);
    const QString insert = Sql("INSERT INTO vk47_records (") + ColumnList() + Sql(") VALUES ");
    QSqlQuery full(db);
    bool fullPrepared = false;
    for (std::size_t start = 0; start < records.size(); start += kRowsPerInsert) {
        const std::size_t rows = std::min(kRowsPerInsert, records.size() - start);
        QSqlQuery partial(db);
        QSqlQuery& statement = rows == kRowsPerInsert ? full : partial;
        const bool prepared = rows == kRowsPerInsert && fullPrepared;
        if (!prepared && !statement.prepare(insert + Placeholders(rows))) return failed(statement);
        if (rows == kRowsPerInsert) fullPrepared = true;
        for (std::size_t i = 0; i < rows; ++i) BindRecord(statement, records[start + i]);
        if (!statement.exec()) return failed(statement);
    }
    if (!q.exec(Sql("COMMIT"))) return failed(q);
    return true;
}

bool SqlStore::find(const Query& query, std::vector<Record>& found, std::string& error)
{
    found.clear();
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    QStringList names;
    for (const Column& c : Columns()) names << Sql(c.sql);
    QString sql = Sql("SELECT ") + names.join(QStringLiteral(", ")) + Sql(" FROM vk47_records WHERE ");
    switch (query.by) {
    case Query::By::Serial:
        sql += Sql("serial = ? OR old_tag_serial = ? OR new_tag_serial = ?");
        break;
    case Query::By::Signature:
        sql += Sql("signature = ?");
        break;
    case Query::By::Since:
        sql += Sql(kTimeMsColumn) + Sql(" >= ?");
        break;
    }
    sql += Sql(" ORDER BY ") + Sql(kTimeMsColumn) + Sql(", id");
    if (!q.prepare(sql)) {
        error = fail("cannot read", OneLine(q.lastError()));
        return false;
    }
    switch (query.by) {
    case Query::By::Serial:
        for (int i = 0; i < 3; ++i) q.addBindValue(QString::fromStdString(query.serial));
        break;
    case Query::By::Signature:
        q.addBindValue(QString::fromStdString(query.signature));
        break;
    case Query::By::Since:
        q.addBindValue(static_cast<qlonglong>(query.since.toMSecsSinceEpoch()));
        break;
    }
    if (!q.exec()) {
        error = fail("cannot read", OneLine(q.lastError()));
        return false;
    }
    const std::size_t n = Columns().size();
    std::vector<std::string> texts(n);
    while (q.next()) {
        for (std::size_t i = 0; i < n; ++i) texts[i] = q.value(static_cast<int>(i)).toString().toStdString();
        Record r;
        std::string why;
        if (!RecordFromTexts(texts, r, why)) {
            error = "a record of the record database " + setting_.text + " cannot be read: " + why;
            return false;
        }
        found.push_back(std::move(r));
    }
    if (q.lastError().isValid()) {
        error = fail("cannot read", OneLine(q.lastError()));
        return false;
    }
    return true;
}

}  // namespace vk47::records
