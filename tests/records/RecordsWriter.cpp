// A second writer for the record store's tests, a process of its own: opens
// a store for writing, says "open", and on each line read from stdin does
// COUNT more of its work, then says what it did, or "failed: why". Ends at
// the end of stdin.
//
//   records_writer STORE STATION COUNT
//       appends COUNT more of the station's example records, one append (one
//       transaction) each: "stored N" (N in all)
//   records_writer STORE STATION COUNT take PREFIX
//       gives COUNT more encoders of its own (new signatures) the next free
//       number of the range PREFIX: "took SIGNATURE=SERIAL ..."
//   records_writer STORE STATION COUNT reserve LIST
//       gives COUNT more encoders of its own a serial number each from the
//       file LIST (one a line), as a production loop does: the next number
//       of the list, and the one after it when that one is another's:
//       "reserved SIGNATURE=SERIAL ..."
//   records_writer --hold STORE
//       holds an SQLite database's write lock (an open transaction) and says
//       "held", until the end of stdin
//
// Exit status: 0 at the end of stdin; 7 when the store does not open.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "RecordsSupport.h"
#include "records/Store.h"

namespace {

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int Hold(const char* path)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("hold"));
        db.setDatabaseName(QString::fromLocal8Bit(path));
        QSqlQuery q(db);
        if (!db.open() || !q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            Say("failed: " + (q.lastError().isValid() ? q.lastError() : db.lastError()).text().toStdString());
            return 7;
        }
        Say("held");
        for (std::string line; std::getline(std::cin, line);) {
        }
        q.exec(QStringLiteral("ROLLBACK"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("hold"));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--hold") return Hold(argv[2]);
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: records_writer STORE STATION COUNT [take PREFIX | reserve LIST]\n");
        return 1;
    }
    const std::string station = argv[2];
    const int count = std::atoi(argv[3]);
    const std::string mode = argc == 6 ? argv[4] : "append";
    std::vector<std::string> list;
    if (mode == "reserve") {
        std::ifstream f(argv[5]);
        for (std::string line; std::getline(f, line);) {
            if (!line.empty()) list.push_back(line);
        }
    }
    std::string error;
    const auto store = vk47::records::OpenStore(argv[1], vk47::records::Access::Write, error);
    if (!store) {
        Say("failed: " + error);
        return 7;
    }
    Say("open");
    int done = 0;  // records stored, or encoders given a number
    std::size_t next = 0;  // the list's next number
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string said = mode == "append" ? "stored" : mode == "take" ? "took" : "reserved";
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            if (mode == "append") {
                ok = store->append(vk47::test::ExampleRecord(station, done), error);
                if (ok) ++done;
                continue;
            }
            // An encoder of this station's own.
            const std::string signature = vk47::test::ExampleRecord(station, done).signature;
            vk47::records::SerialClaim claim;
            if (mode == "take") {
                claim = store->takeNextSerial(argv[5], signature, station);
            } else {
                do {
                    if (next >= list.size()) {
                        claim.state = vk47::records::SerialClaim::State::Failed;
                        claim.error = "the list ended";
                        break;
                    }
                    claim = store->reserveSerial(list[next++], signature, station);
                } while (claim.state == vk47::records::SerialClaim::State::Held);
            }
            ok = claim.state == vk47::records::SerialClaim::State::Reserved;
            if (!ok) {
                error = claim.error;
                continue;
            }
            said += " " + signature + "=" + claim.serial;
            ++done;
        }
        Say(ok ? (mode == "append" ? said + " " + std::to_string(done) : said) : "failed: " + error);
    }
    return 0;
}
