#pragma once

// What the record store's tests share: records that exercise every field's
// form, a comparison that names the first difference, the writer program run
// as a second (or third) process, and throw-away PostgreSQL servers.

#include <atomic>
#include <memory>
#include <span>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QProcess>

#include <gtest/gtest.h>

#include "records/Record.h"
#include "records/Store.h"

namespace vk47::records {
// Records print as their whole line in test failures.
void PrintTo(const Record& r, std::ostream* os);
}  // namespace vk47::records

namespace vk47::test {

// Record i of a station: its own serial (STATION-0000i) and signature; times
// one minute (and some milliseconds) apart from 2026-12-17T08:00, with
// offsets +01:00 and -05:30 by turns; settings with µ; every third a message
// with a comma, a quote and a line break; every fourth a tag change (from
// serial OLD-STATION-i); every fifth a backup file; outcomes (one in eleven
// unknown) and operations by turns; operator, lot (some a spreadsheet
// formula), commit, adapter, CRC, memory bytes and profile, each missing in
// some.
records::Record ExampleRecord(const std::string& station, int i);
std::vector<records::Record> ExampleRecords(const std::string& station, int from, int count);

// Equal, record for record, in order; else which one differs and how.
::testing::AssertionResult SameRecords(const std::vector<records::Record>& expected,
                                       const std::vector<records::Record>& actual);

// Every record of a store (history since the epoch), or a failed assertion.
std::vector<records::Record> AllRecords(records::Store& store);
// The same of the store a setting names (a path or URL), opened for reading.
std::vector<records::Record> AllRecords(const std::string& where);

// The records_writer program in a process of its own: it opens a store for
// writing, says "open", and on each line it is sent stores `count` more of
// the station's example records, one append each, and says "stored N" or
// "failed: why". Run as root, it can be made to run as the user nobody, for
// whom file permissions hold: from a copy in nobodyDir (a folder nobody can
// reach, where the build tree may not be).
// A store that goes away when the test says so: every write to it fails
// from then on, on every system (a file deleted while open stays on
// Windows). Reading and reserving go on as the store does.
class StoreThatGoes : public records::Store {
public:
    StoreThatGoes(std::unique_ptr<records::Store> store, std::shared_ptr<std::atomic<bool>> gone)
        : records::Store(records::StoreSetting{store->kind(), store->name(), {}, {}}),
          store_(std::move(store)),
          gone_(std::move(gone))
    {
    }
    bool append(std::span<const records::Record> records, std::string& error) override
    {
        return !failed(error) && store_->append(records, error);
    }
    bool begin(records::Record& r, std::string& error) override { return !failed(error) && store_->begin(r, error); }
    bool finish(const records::Record& r, std::string& error) override
    {
        return !failed(error) && store_->finish(r, error);
    }
    bool find(const records::Query& q, std::vector<records::Record>& found, std::vector<std::string>& skipped,
              std::string& error) override
    {
        return store_->find(q, found, skipped, error);
    }
    int schemaVersion() const override { return store_->schemaVersion(); }
    bool reservesSerials() const override { return store_->reservesSerials(); }
    records::SerialClaim reserveSerial(const std::string& serial, const std::string& signature,
                                       const std::string& station) override
    {
        return store_->reserveSerial(serial, signature, station);
    }
    bool releaseSerial(const std::string& serial, const std::string& signature, std::string& error) override
    {
        return store_->releaseSerial(serial, signature, error);
    }
    records::SerialClaim takeNextSerial(const std::string& prefix, const std::string& signature,
                                        const std::string& station) override
    {
        return store_->takeNextSerial(prefix, signature, station);
    }

private:
    bool failed(std::string& error) const
    {
        if (!*gone_) return false;
        error = "the record store went away";
        return true;
    }
    std::unique_ptr<records::Store> store_;
    std::shared_ptr<std::atomic<bool>> gone_;
};

class Writer {
public:
    Writer(const std::string& setting, const std::string& station, int count, const QString& nobodyDir = {});
    // The program with these arguments (records_writer's other uses: take,
    // reserve, --hold).
    explicit Writer(const QStringList& arguments);
    ~Writer();
    // Its next line on stdout (waits up to 60 s); empty when it ended.
    std::string line();
    void go();
    // Closes its stdin and waits for it to end: its exit code.
    int finish();
    std::string errors();

private:
    QProcess process_;
};

// A PostgreSQL server for tests, started by tests/support/pg-cluster.
struct PgServer {
    std::string socket;  // the folder of its Unix socket
    int port = 0;
    std::string user;  // the superuser, trusted on the socket
};

class PgCluster {
public:
    // dir: where the script keeps the cluster's description.
    explicit PgCluster(std::string dir);
    ~PgCluster();
    // Starts it; false with error. absent() then says whether PostgreSQL's
    // server programs are missing (a reason to skip, not a failure).
    bool start(std::string& error);
    // Stops its server and keeps its data: start() starts it again.
    void halt();
    // Stops it and removes it.
    void stop();
    const std::string& absent() const { return absent_; }
    const PgServer& server() const { return server_; }

private:
    std::string dir_;
    std::string absent_;
    PgServer server_;
    bool running_ = false;
};

// The server the tests share: the one CTest's fixture started (its folder is
// compiled in) when it answers, else one started for this process. Null with
// skip set when PostgreSQL is not installed, or with error set when it would
// not start.
const PgServer* TestServer(std::string& skip, std::string& error);

// Tests against that server: skipped, saying why, without PostgreSQL's programs.
class PgFixture : public ::testing::Test {
protected:
    const PgServer* server = nullptr;

    void SetUp() override
    {
        std::string skip;
        std::string error;
        server = TestServer(skip, error);
        if (!skip.empty()) GTEST_SKIP() << skip;
        ASSERT_NE(server, nullptr) << error;
    }
};

// Runs SQL as the superuser (or as user, trusted on the socket too) in a
// database of the server (default: postgres).
bool PgExec(const PgServer& server, const std::string& sql, std::string& error,
            const std::string& database = "postgres", const std::string& user = {});
// A query's first value as text, or nothing.
std::optional<std::string> PgValue(const PgServer& server, const std::string& sql, const std::string& database);
// A new, empty database (owned by owner, default the superuser): its name.
std::string NewDatabase(const PgServer& server, std::string& error, const std::string& owner = {});
// The store setting of a database on the server, through its socket.
std::string PgUrl(const PgServer& server, const std::string& database, const std::string& user = {});

}  // namespace vk47::test
