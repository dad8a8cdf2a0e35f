#pragma once

// What every record store must do, whatever keeps the records: one body of
// tests for the CSV log, SQLite and PostgreSQL. Include this in one file of
// a test program and instantiate it with a rig:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Sqlite, StoreContract, SqliteRig);
//
// A rig is a ::testing::Test with:
//   newStore()          the setting of a store not yet made (a fresh file, an empty database)
//   madeSomething(s)    whether anything of store s exists (a file, the schema's tables)
//   afterWriters(s)     checks of its own after two writers wrote into store s

#include <algorithm>
#include <string>
#include <vector>

#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordsSupport.h"
#include "records/Store.h"

namespace vk47::test {

template <class StoreRig>
class StoreContract : public StoreRig {};

TYPED_TEST_SUITE_P(StoreContract);

// Every field of every record survives the store (µ, commas, quotes and line
// breaks, tags and their absence, offsets), and each history finds exactly
// its records, oldest first, through a store opened afresh for reading.
TYPED_TEST_P(StoreContract, RecordsComeBackWholeAndHistoryFindsThem)
{
    const std::string setting = this->newStore();
    // In time order; one with a serial that another's tag had before.
    std::vector<records::Record> all = ExampleRecords("line3-a", 0, 12);
    all[9].serial = "OLD-line3-a-00004";
    std::vector<records::Record> stored = all;  // stored out of time order
    std::swap(stored[2], stored[7]);
    {
        std::string error;
        const auto store = records::OpenStore(setting, records::Access::Write, error);
        ASSERT_NE(store, nullptr) << error;
        for (std::size_t i = 0; i < 6; ++i) ASSERT_TRUE(store->append(stored[i], error)) << error;
        ASSERT_TRUE(store->append(std::span<const records::Record>(stored).subspan(6), error)) << error;
    }
    std::string error;
    const auto store = records::OpenStore(setting, records::Access::Read, error);
    ASSERT_NE(store, nullptr) << error;
    EXPECT_TRUE(SameRecords(all, AllRecords(*store)));

    const auto pick = [&](std::initializer_list<std::size_t> indexes) {
        std::vector<records::Record> out;
        for (const std::size_t i : indexes) out.push_back(all[i]);
        return out;
    };
    std::vector<records::Record> found;
    // By serial: as the record names it, and as a tag write's old and new serial.
    ASSERT_TRUE(store->find(records::BySerial("line3-a-00005"), found, error)) << error;
    EXPECT_TRUE(SameRecords(pick({5}), found));
    ASSERT_TRUE(store->find(records::BySerial("line3-a-00004"), found, error)) << error;
    EXPECT_TRUE(SameRecords(pick({4}), found));
    ASSERT_TRUE(store->find(records::BySerial("OLD-line3-a-00004"), found, error)) << error;
    EXPECT_TRUE(SameRecords(pick({4, 9}), found));
    ASSERT_TRUE(store->find(records::BySerial("A99999"), found, error)) << error;
    EXPECT_TRUE(found.empty());
    // By signature, in any case and with separators.
    std::string signature;
    for (std::size_t i = 0; i < all[7].signature.size(); i += 2) {
        signature += (i > 0 ? " " : "") + QString::fromStdString(all[7].signature.substr(i, 2)).toLower().toStdString();
    }
    const auto bySignature = records::BySignature(signature, error);
    ASSERT_TRUE(bySignature.has_value()) << error;
    ASSERT_TRUE(store->find(*bySignature, found, error)) << error;
    EXPECT_TRUE(SameRecords(pick({7}), found));
    // Since a moment: the records at it and after, across offsets.
    const auto since = records::BySince("2026-12-17T08:08:00Z", error);
    ASSERT_TRUE(since.has_value()) << error;
    ASSERT_TRUE(store->find(*since, found, error)) << error;
    EXPECT_TRUE(SameRecords(pick({8, 9, 10, 11}), found));
}

// A serial number is data, never part of a query: quotes, SQL and the
// wildcards of LIKE find exactly the records that hold them.
TYPED_TEST_P(StoreContract, HistoryBySerialFindsExactlyThatSerial)
{
    const std::string setting = this->newStore();
    const std::vector<std::string> serials{"Q'0001", "' OR '1'='1", "%", "_", "A0004_", "A00042",
                                           "\"; DROP TABLE vk47_records; --", "a\\b"};
    std::vector<records::Record> all = ExampleRecords("line3-a", 0, static_cast<int>(serials.size()));
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i].serial = serials[i];
        all[i].oldTag.reset();
        all[i].newTag.reset();
    }
    std::string error;
    {
        const auto store = records::OpenStore(setting, records::Access::Write, error);
        ASSERT_NE(store, nullptr) << error;
        ASSERT_TRUE(store->append(std::span<const records::Record>(all), error)) << error;
    }
    const auto store = records::OpenStore(setting, records::Access::Read, error);
    ASSERT_NE(store, nullptr) << error;
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(serials[i]);
        std::vector<records::Record> found;
        ASSERT_TRUE(store->find(records::BySerial(serials[i]), found, error)) << error;
        EXPECT_TRUE(SameRecords({all[i]}, found));
    }
    EXPECT_EQ(AllRecords(*store).size(), all.size()) << "nothing was dropped";
}

// Opening for reading makes nothing: a missing store is a one-line error.
TYPED_TEST_P(StoreContract, ReadingAStoreThatIsNotThereMakesNothing)
{
    const std::string setting = this->newStore();
    std::string error;
    EXPECT_EQ(records::OpenStore(setting, records::Access::Read, error), nullptr);
    EXPECT_THAT(error, ::testing::Not(::testing::HasSubstr("\n")));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(this->madeSomething(setting)) << error;
}

// Two writers (two stations on one PC, two loops on one database) append at
// once, each record in its own append: every record is there, whole.
TYPED_TEST_P(StoreContract, TwoWritersAtOnceLoseNothing)
{
    const std::string setting = this->newStore();
    constexpr int kEach = 150;
    Writer a(setting, "station-a", kEach);
    Writer b(setting, "station-b", kEach);
    ASSERT_EQ(a.line(), "open") << a.errors();
    ASSERT_EQ(b.line(), "open") << b.errors();
    a.go();
    b.go();
    EXPECT_EQ(a.line(), "stored " + std::to_string(kEach)) << a.errors();
    EXPECT_EQ(b.line(), "stored " + std::to_string(kEach)) << b.errors();
    EXPECT_EQ(a.finish(), 0) << a.errors();
    EXPECT_EQ(b.finish(), 0) << b.errors();

    std::string error;
    const auto store = records::OpenStore(setting, records::Access::Read, error);
    ASSERT_NE(store, nullptr) << error;
    const std::vector<records::Record> all = AllRecords(*store);
    EXPECT_EQ(all.size(), 2u * kEach);
    for (const char* station : {"station-a", "station-b"}) {
        std::vector<records::Record> mine;
        for (const records::Record& r : all) {
            if (r.station == station) mine.push_back(r);
        }
        std::stable_sort(mine.begin(), mine.end(),
                         [](const records::Record& x, const records::Record& y) { return x.serial < y.serial; });
        EXPECT_TRUE(SameRecords(ExampleRecords(station, 0, kEach), mine)) << station;
    }
    this->afterWriters(setting);
}

REGISTER_TYPED_TEST_SUITE_P(StoreContract, RecordsComeBackWholeAndHistoryFindsThem,
                            HistoryBySerialFindsExactlyThatSerial, ReadingAStoreThatIsNotThereMakesNothing,
                            TwoWritersAtOnceLoseNothing);

}  // namespace vk47::test
