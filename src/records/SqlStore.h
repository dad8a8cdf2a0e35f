#pragma once

// The two databases, through Qt SQL: SQLite (QSQLITE) and PostgreSQL
// (QPSQL). One table of records, vk47_records, with indexes on the serial
// numbers, the signature and the time, and a table vk47_schema holding the
// schema's version. The schema is made on the first opening for writing; a
// database of a newer version than this tool's is refused, untouched. Every
// append is one transaction (SQLite: taking the write lock at once and
// waiting up to 10 s for another tool's), so that several tools can write at
// once.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <QString>

#include "records/Store.h"

namespace vk47::records {

// The schema this tool makes and reads.
inline constexpr int kSchemaVersion = 1;

class SqlStore final : public Store {
public:
    static std::unique_ptr<Store> Open(const StoreSetting& setting, Access access, std::string& error);
    // Closes the database and removes its Qt SQL connection.
    ~SqlStore() override;

    using Store::append;
    bool append(std::span<const Record> records, std::string& error) override;
    bool find(const Query& q, std::vector<Record>& found, std::string& error) override;

    // This store's Qt SQL connection name: unique in the process.
    const QString& connectionName() const { return connection_; }

private:
    explicit SqlStore(const StoreSetting& setting);
    bool postgres() const { return setting_.kind == StoreKind::Postgresql; }
    bool open(Access access, std::string& error);
    bool prepareSchema(Access access, std::string& error);
    std::string fail(const std::string& what, const QString& detail) const;

    QString connection_;
};

}  // namespace vk47::records
