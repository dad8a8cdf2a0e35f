#pragma once

// The two databases, through Qt SQL: SQLite (QSQLITE) and PostgreSQL
// (QPSQL). Tables:
//   vk47_records          one row a record: a write begun, or a run that wrote nothing
//   vk47_outcomes         the outcome of a write begun, one row each (its record's id)
//   vk47_serials          serial numbers reserved, one encoder (signature) each: unique (serial, round)
//   vk47_serial_releases  reservations given back (the write wrote nothing): the number is free again
//   vk47_schema           the schema's version
// A station needs no more than INSERT and SELECT on them and USAGE of the
// records' id sequence: rows are only ever added. The schema is made on the
// first opening for writing by a role that may (and a version-1 schema
// migrated in place); a database of a newer version than this tool's is
// refused, untouched.
//
// SQLite runs in WAL mode (readers never hold up a writer), waits up to
// 10 s for another writer, and syncs the disk once a record: when the write
// begins. PostgreSQL takes one round trip a step, through statements
// prepared once for the store's life: a reservation of a serial number is
// one statement that looks and reserves; the opening's questions go as one
// batch (two and a commit for writing), a history as one query.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "records/Store.h"

class QSqlQuery;

namespace vk47::records {

// The schema this tool makes and reads.
inline constexpr int kSchemaVersion = 2;

// The statements that make this tool's schema in an empty database: what
// the first opening for writing runs, and for PostgreSQL what a database's
// owner may run once instead (the user guide shows them).
QStringList SchemaStatements(StoreKind kind);

class SqlStore final : public Store {
public:
    static std::unique_ptr<Store> Open(const StoreSetting& setting, Access access, std::string& error);
    // Closes the database and removes its Qt SQL connection.
    ~SqlStore() override;

    using Store::append;
    using Store::find;
    bool append(std::span<const Record> records, std::string& error) override;
    bool begin(Record& r, std::string& error) override;
    bool finish(const Record& r, std::string& error) override;
    bool find(const Query& q, std::vector<Record>& found, std::vector<std::string>& skipped,
              std::string& error) override;

    bool reservesSerials() const override { return true; }
    SerialClaim reserveSerial(const std::string& serial, const std::string& signature,
                              const std::string& station) override;
    bool releaseSerial(const std::string& serial, const std::string& signature, std::string& error) override;
    SerialClaim takeNextSerial(const std::string& prefix, const std::string& signature,
                               const std::string& station) override;

    // This store's Qt SQL connection name: unique in the process.
    const QString& connectionName() const { return connection_; }
    // The schema version of the database as opened (a version-1 database
    // opened for reading stays at 1).
    int schemaVersion() const override { return version_; }

private:
    explicit SqlStore(const StoreSetting& setting);
    bool postgres() const { return setting_.kind == StoreKind::Postgresql; }
    bool open(Access access, std::string& error);
    bool prepareSchema(Access access, std::string& error);
    // together: PostgreSQL's statements sent in batches; again: a version-1
    // database to migrate, which goes one statement at a time.
    bool prepareSchema(Access access, bool together, bool& again, std::string& error);
    // The rights of a station, from the row of RightsSql() that q is on.
    bool rightsHeld(QSqlQuery& q, std::string& error);
    std::string fail(const std::string& what, const QString& detail) const;
    // SQLite: the file the store was opened on is still there.
    bool stillThere(std::string& error) const;
    // SQLite: whether the next commit waits for the disk.
    bool syncCommits(bool full, std::string& error);
    // A statement prepared once and kept for the store's life.
    // failing: what the message of a statement that cannot be prepared says.
    QSqlQuery* prepared(std::unique_ptr<QSqlQuery>& slot, const QString& sql, std::string& error,
                        const std::string& failing = "cannot store a record in");
    // The reservation's latest round of a serial number.
    struct Round {
        int round = 0;  // 0: never reserved
        bool released = false;
        SerialHolder holder;
    };
    bool latestRound(const std::string& serial, Round& round, std::string& error);
    // Who holds a serial number by the records (writes that gave it, an
    // encoder found holding it), other than signature; false: nobody.
    bool heldByRecords(const std::string& serial, const std::string& signature, SerialHolder& holder,
                       std::string& error);
    // Inserts a round of a serial number's reservation; false with inserted
    // unset when another station took that round first.
    bool insertRound(const std::string& serial, int round, const SerialHolder& holder, bool& inserted,
                     std::string& error);
    // PostgreSQL: one try of the reservation's one statement (q: reserve_ or
    // takeNext_, bound). Done: claim says what it came to; false: another
    // station took the same round at the same moment, or (range) no number
    // to try, or claim.error.
    bool reserveOnce(QSqlQuery& q, const std::string& signature, const std::string& station, SerialClaim& claim,
                     const std::string& failing);
    // The numbers of a range: those this encoder holds, those given back,
    // the highest reserved.
    bool rangeNumbers(const std::string& prefix, int digits, const std::string& signature, std::vector<long long>& own,
                      std::vector<long long>& given, std::vector<long long>& highest, std::string& error);

    QString connection_;
    int version_ = 0;
    int synchronous_ = -1;  // SQLite's synchronous setting as last set; -1: not set
    std::unique_ptr<QSqlQuery> insertRecord_;
    std::unique_ptr<QSqlQuery> insertOutcome_;
    std::unique_ptr<QSqlQuery> latestRound_;
    std::unique_ptr<QSqlQuery> insertRound_;
    std::unique_ptr<QSqlQuery> heldByRecords_;
    std::unique_ptr<QSqlQuery> release_;
    std::unique_ptr<QSqlQuery> reserve_;      // PostgreSQL: a number of a list
    std::unique_ptr<QSqlQuery> takeNext_;     // PostgreSQL: the next of a range
    std::unique_ptr<QSqlQuery> rangeNumbers_;
};

}  // namespace vk47::records
