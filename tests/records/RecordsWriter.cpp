// A second writer for the record store's tests: opens a store for writing,
// says "open", and on each line read from stdin appends COUNT more of the
// station's example records, one append (one transaction) each, then says
// "stored N" (N in all) or "failed: why". Ends at the end of stdin.
//
//   records_writer STORE STATION COUNT
//
// Exit status: 0 at the end of stdin; 7 when the store does not open.

#include <cstdio>
#include <iostream>
#include <string>

#include <QCoreApplication>

#include "RecordsSupport.h"
#include "records/Store.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: records_writer STORE STATION COUNT\n");
        return 1;
    }
    const std::string station = argv[2];
    const int count = std::atoi(argv[3]);
    std::string error;
    const auto store = vk47::records::OpenStore(argv[1], vk47::records::Access::Write, error);
    if (!store) {
        std::printf("failed: %s\n", error.c_str());
        std::fflush(stdout);
        return 7;
    }
    std::printf("open\n");
    std::fflush(stdout);
    int stored = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            ok = store->append(vk47::test::ExampleRecord(station, stored), error);
            if (ok) ++stored;
        }
        if (ok) {
            std::printf("stored %d\n", stored);
        } else {
            std::printf("failed: %s\n", error.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
