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
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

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
    // And of a lot, of an operator: values a spreadsheet would take for
    // formulas, with quotes, are data too.
    records::Query byLot;
    byLot.by = records::Query::By::All;
    byLot.lot = "=HYPERLINK(\"http://x\",\"lot\")";
    ASSERT_TRUE(store->find(byLot, found, error)) << error;
    EXPECT_TRUE(SameRecords(pick({1, 7}), found));
    byLot.operatorName = "-ben";
    ASSERT_TRUE(store->find(byLot, found, error)) << error;
    EXPECT_TRUE(SameRecords(pick({1}), found));
    records::Query serialOfLot = records::BySerial("line3-a-00004");
    serialOfLot.lot = "WO-4711";
    ASSERT_TRUE(store->find(serialOfLot, found, error)) << error;
    EXPECT_TRUE(SameRecords(pick({4}), found));
    serialOfLot.lot = "WO-4712";
    ASSERT_TRUE(store->find(serialOfLot, found, error)) << error;
    EXPECT_TRUE(found.empty());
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

// A write's record in two steps: begun (outcome unknown), then its outcome;
// history reads one record, and one that never got its outcome as such.
TYPED_TEST_P(StoreContract, AWriteBegunAndItsOutcomeAreOneRecord)
{
    const std::string setting = this->newStore();
    std::string error;
    auto store = records::OpenStore(setting, records::Access::Write, error);
    ASSERT_NE(store, nullptr) << error;
    std::vector<records::Record> finished = ExampleRecords("line3-a", 0, 3);
    for (records::Record& r : finished) {
        records::Record begun = r;
        begun.outcome = records::Outcome::Unknown;
        begun.result.clear();
        begun.exitCode = records::kNoExitCode;
        ASSERT_TRUE(store->begin(begun, error)) << error;
        r.id = begun.id;
    }
    ASSERT_TRUE(store->finish(finished[0], error)) << error;
    ASSERT_TRUE(store->finish(finished[2], error)) << error;
    const std::vector<records::Record> found = AllRecords(setting);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(SameRecords({finished[0]}, {found[0]}));
    EXPECT_TRUE(SameRecords({finished[2]}, {found[2]}));
    EXPECT_EQ(found[1].outcome, records::Outcome::Unknown);
    EXPECT_EQ(found[1].exitCode, records::kNoExitCode);
    EXPECT_EQ(found[1].memoryAfter, finished[1].memoryAfter) << "what the write was to write";
}

REGISTER_TYPED_TEST_SUITE_P(StoreContract, RecordsComeBackWholeAndHistoryFindsThem,
                            HistoryBySerialFindsExactlyThatSerial, ReadingAStoreThatIsNotThereMakesNothing,
                            TwoWritersAtOnceLoseNothing, AWriteBegunAndItsOutcomeAreOneRecord);

// What every store that reserves serial numbers must do (SQLite and
// PostgreSQL): one number for one encoder, across processes.
template <class StoreRig>
class ReservationContract : public StoreRig {};

TYPED_TEST_SUITE_P(ReservationContract);

// A number is one encoder's until given back, and given back only by a
// write of that encoder's that wrote nothing; an encoder the records show
// holding a number holds it.
TYPED_TEST_P(ReservationContract, ANumberIsOneEncodersUntilItsWriteGivesItBack)
{
    const std::string setting = this->newStore();
    std::string error;
    auto store = records::OpenStore(setting, records::Access::Write, error);
    ASSERT_NE(store, nullptr) << error;
    using State = records::SerialClaim::State;
    const auto claim = [&](const std::string& serial, const std::string& signature) {
        return store->reserveSerial(serial, signature, "line3-a");
    };
    const records::SerialClaim first = claim("A00042", "AAAAAAAAAAAAAAAA");
    EXPECT_EQ(first.state, State::Reserved);
    EXPECT_TRUE(first.fresh);
    const records::SerialClaim other = claim("A00042", "BBBBBBBBBBBBBBBB");
    EXPECT_EQ(other.state, State::Held);
    EXPECT_EQ(other.holder.signature, "AAAAAAAAAAAAAAAA");
    EXPECT_EQ(other.holder.station, "line3-a");
    const records::SerialClaim again = claim("A00042", "AAAAAAAAAAAAAAAA");
    EXPECT_EQ(again.state, State::Reserved);
    EXPECT_FALSE(again.fresh) << "it held it already";
    // Given back by another encoder: nothing happens; by its own: free again.
    ASSERT_TRUE(store->releaseSerial("A00042", "BBBBBBBBBBBBBBBB", error)) << error;
    EXPECT_EQ(claim("A00042", "BBBBBBBBBBBBBBBB").state, State::Held);
    ASSERT_TRUE(store->releaseSerial("A00042", "AAAAAAAAAAAAAAAA", error)) << error;
    EXPECT_EQ(claim("A00042", "BBBBBBBBBBBBBBBB").state, State::Reserved);
    EXPECT_EQ(claim("A00042", "AAAAAAAAAAAAAAAA").state, State::Held);
    // Latin-1 letters are one number whatever wrote them; another is another.
    EXPECT_EQ(claim("\u00C4\u00D6\u00DC" "123", "AAAAAAAAAAAAAAAA").state, State::Reserved);
    EXPECT_EQ(claim("\u00C4\u00D6\u00DC" "123", "BBBBBBBBBBBBBBBB").state, State::Held);
    EXPECT_EQ(claim("\u00C4\u00D6\u00DB" "123", "BBBBBBBBBBBBBBBB").state, State::Reserved);
    // An encoder that the records show holding a number (found with it, or
    // given it by a write that may have reached it) holds it.
    records::Record found = ExampleRecord("line3-b", 1);
    found.serial = "C00007";
    ASSERT_TRUE(store->append(found, error)) << error;
    const records::SerialClaim byRecords = claim("C00007", "AAAAAAAAAAAAAAAA");
    EXPECT_EQ(byRecords.state, State::Held);
    EXPECT_EQ(byRecords.holder.signature, found.signature);
    EXPECT_EQ(claim("C00007", found.signature).state, State::Reserved);
}

// A number the store never reserved is the encoder's that the records show
// with it: found holding it, or given it by a tag write that may have
// reached it (done, failed verification, partly written, outcome unknown);
// not by a write that wrote nothing, refused, or whose outcome, stored
// apart, says so. That encoder holds it from then on, as the records say
// when and where.
TYPED_TEST_P(ReservationContract, TheRecordsGiveANumberToTheEncoderTheyShowWithIt)
{
    const std::string setting = this->newStore();
    std::string error;
    auto store = records::OpenStore(setting, records::Access::Write, error);
    ASSERT_NE(store, nullptr) << error;
    using records::Outcome;
    using State = records::SerialClaim::State;
    const std::string mine = "AAAAAAAAAAAAAAAA";
    struct Case {
        const char* serial;
        bool tagWrite;      // the tag's new serial number, not the one the encoder was found with
        Outcome outcome;
        bool twoSteps;      // begun, then its outcome (none for Unknown)
        const char* signature;  // nullptr: the record's own encoder
        bool held;
    };
    const Case cases[] = {
        {"H00001", false, Outcome::Refused, false, nullptr, true},
        {"H00002", true, Outcome::Done, false, nullptr, true},
        {"H00003", true, Outcome::VerificationFailed, false, nullptr, true},
        {"H00004", true, Outcome::MayBePartlyWritten, true, nullptr, true},
        {"H00005", true, Outcome::Unknown, true, nullptr, true},
        {"H00006", true, Outcome::Refused, false, nullptr, false},
        {"H00007", true, Outcome::NothingWritten, false, nullptr, false},
        {"H00008", true, Outcome::NothingWritten, true, nullptr, false},
        {"H00009", false, Outcome::Done, false, "AAAAAAAAAAAAAAAA", false},  // this encoder's own
        {"H00010", false, Outcome::Done, false, "", false},                  // an encoder with no signature
    };
    std::vector<records::Record> stored;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        records::Record r = ExampleRecord("line3-b", static_cast<int>(i));
        if (c.signature != nullptr) r.signature = c.signature;
        r.oldTag.reset();
        r.newTag.reset();
        if (c.tagWrite) {
            r.serial = "OLD-" + std::string(c.serial);
            r.newTag = records::Tag{"VK47", "1.1", c.serial, "2026-12-17"};
        } else {
            r.serial = c.serial;
        }
        r.outcome = c.twoSteps ? Outcome::Unknown : c.outcome;
        r.result = c.twoSteps ? std::string() : records::OutcomeWord(c.outcome);
        r.exitCode = c.twoSteps ? records::kNoExitCode : 0;
        if (!c.twoSteps) {
            ASSERT_TRUE(store->append(r, error)) << error;
        } else {
            ASSERT_TRUE(store->begin(r, error)) << error;
            if (c.outcome != Outcome::Unknown) {
                r.outcome = c.outcome;
                r.result = records::OutcomeWord(c.outcome);
                ASSERT_TRUE(store->finish(r, error)) << error;
            }
        }
        stored.push_back(r);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.serial);
        const records::SerialClaim claim = store->reserveSerial(c.serial, mine, "line3-a");
        if (!c.held) {
            EXPECT_EQ(claim.state, State::Reserved) << claim.error;
            EXPECT_TRUE(claim.fresh);
            continue;
        }
        EXPECT_EQ(claim.state, State::Held) << claim.error;
        EXPECT_FALSE(claim.fresh);
        // Now reserved for it: as the records say, asked again by anyone.
        for (const records::SerialClaim& asked : {claim, store->reserveSerial(c.serial, "BBBBBBBBBBBBBBBB", "line3-c")}) {
            EXPECT_EQ(asked.state, State::Held);
            EXPECT_EQ(asked.holder.signature, stored[i].signature);
            EXPECT_EQ(asked.holder.station, "line3-b");
            EXPECT_EQ(asked.holder.time.toMSecsSinceEpoch(), stored[i].time.toMSecsSinceEpoch());
        }
        const records::SerialClaim own = store->reserveSerial(c.serial, stored[i].signature, "line3-b");
        EXPECT_EQ(own.state, State::Reserved);
        EXPECT_FALSE(own.fresh);
    }
}

// Two stations given one list at the same moment, as two production loops
// are: every number goes to one encoder at most.
TYPED_TEST_P(ReservationContract, TwoStationsGivenOneListNeverGiveANumberTwice)
{
    const std::string setting = this->newStore();
    QTemporaryDir lists;
    ASSERT_TRUE(lists.isValid());
    const QString list = lists.filePath(QStringLiteral("serials.txt"));
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int i = 1; i <= 200; ++i) f.write(QStringLiteral("L%1\n").arg(i, 5, 10, QLatin1Char('0')).toUtf8());
    }
    constexpr int kRounds = 8;
    constexpr int kEach = 10;
    Writer a({QString::fromStdString(setting), QStringLiteral("station-a"), QString::number(kEach),
              QStringLiteral("reserve"), list});
    Writer b({QString::fromStdString(setting), QStringLiteral("station-b"), QString::number(kEach),
              QStringLiteral("reserve"), list});
    ASSERT_EQ(a.line(), "open") << a.errors();
    ASSERT_EQ(b.line(), "open") << b.errors();
    std::map<std::string, std::string> given;  // serial: signature
    std::size_t encoders = 0;
    for (int round = 0; round < kRounds; ++round) {
        a.go();
        b.go();
        for (Writer* w : {&a, &b}) {
            const std::string line = w->line();
            ASSERT_THAT(line, ::testing::StartsWith("reserved ")) << w->errors();
            std::istringstream pairs(line.substr(9));
            for (std::string pair; pairs >> pair;) {
                const std::string signature = pair.substr(0, pair.find('='));
                const std::string serial = pair.substr(pair.find('=') + 1);
                EXPECT_TRUE(given.emplace(serial, signature).second) << serial << " given twice";
                ++encoders;
            }
        }
    }
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.finish(), 0);
    EXPECT_EQ(encoders, 2u * kRounds * kEach);
    EXPECT_EQ(given.size(), encoders);
    // The store says the same: each number its one encoder's.
    std::string error;
    auto store = records::OpenStore(setting, records::Access::Write, error);
    ASSERT_NE(store, nullptr) << error;
    for (const auto& [serial, signature] : given) {
        const records::SerialClaim c = store->reserveSerial(serial, "0000000000000000", "check");
        EXPECT_EQ(c.state, records::SerialClaim::State::Held) << serial;
        EXPECT_EQ(c.holder.signature, signature) << serial;
    }
}

// Two stations take the next numbers of one range at once: every number
// once, none left out.
TYPED_TEST_P(ReservationContract, TwoStationsTakeARangeWithoutGapsOrRepeats)
{
    const std::string setting = this->newStore();
    constexpr int kRounds = 5;
    constexpr int kEach = 8;
    Writer a({QString::fromStdString(setting), QStringLiteral("station-a"), QString::number(kEach),
              QStringLiteral("take"), QStringLiteral("R")});
    Writer b({QString::fromStdString(setting), QStringLiteral("station-b"), QString::number(kEach),
              QStringLiteral("take"), QStringLiteral("R")});
    ASSERT_EQ(a.line(), "open") << a.errors();
    ASSERT_EQ(b.line(), "open") << b.errors();
    std::vector<std::string> serials;
    for (int round = 0; round < kRounds; ++round) {
        a.go();
        b.go();
        for (Writer* w : {&a, &b}) {
            const std::string line = w->line();
            ASSERT_THAT(line, ::testing::StartsWith("took ")) << w->errors();
            std::istringstream pairs(line.substr(5));
            for (std::string pair; pairs >> pair;) serials.push_back(pair.substr(pair.find('=') + 1));
        }
    }
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.finish(), 0);
    std::sort(serials.begin(), serials.end());
    std::vector<std::string> expected;
    for (int i = 1; i <= 2 * kRounds * kEach; ++i) {
        expected.push_back(QStringLiteral("R%1").arg(i, 5, 10, QLatin1Char('0')).toStdString());
    }
    EXPECT_EQ(serials, expected);
    // A number given back is the next one given; an encoder that holds one
    // of the range keeps it; the range ends.
    std::string error;
    auto store = records::OpenStore(setting, records::Access::Write, error);
    ASSERT_NE(store, nullptr) << error;
    const records::SerialClaim mine = store->takeNextSerial("R", "CCCCCCCCCCCCCCCC", "line3-c");
    ASSERT_EQ(mine.state, records::SerialClaim::State::Reserved);
    EXPECT_EQ(mine.serial, "R00081");
    EXPECT_EQ(store->takeNextSerial("R", "CCCCCCCCCCCCCCCC", "line3-c").serial, mine.serial);
    ASSERT_TRUE(store->releaseSerial("R00007", store->reserveSerial("R00007", "-", "-").holder.signature, error));
    EXPECT_EQ(store->takeNextSerial("R", "DDDDDDDDDDDDDDDD", "line3-d").serial, "R00007");
    const records::SerialClaim last = store->takeNextSerial("R9999", "EEEEEEEEEEEEEEEE", "line3-e");
    EXPECT_EQ(last.serial, "R99991");
    for (int i = 2; i <= 9; ++i) {
        EXPECT_EQ(store->takeNextSerial("R9999", std::string(15, 'E') + std::to_string(i), "line3-e").state,
                  records::SerialClaim::State::Reserved);
    }
    EXPECT_EQ(store->takeNextSerial("R9999", "FFFFFFFFFFFFFFF0", "line3-e").state,
              records::SerialClaim::State::RangeUsedUp);
}

// A range gives its own numbers only (its prefix, then digits, not all
// zeros), whatever else the store holds between them: numbers of a list
// with letters, of another length, given back or not; and passes over a
// number that the records show in another encoder.
TYPED_TEST_P(ReservationContract, ARangeGivesItsOwnNumbersAndPassesOverOnesInAnEncoder)
{
    const std::string setting = this->newStore();
    std::string error;
    auto store = records::OpenStore(setting, records::Access::Write, error);
    ASSERT_NE(store, nullptr) << error;
    using State = records::SerialClaim::State;
    records::Record found = ExampleRecord("line3-b", 1);
    found.serial = "T00001";
    found.oldTag.reset();
    found.newTag.reset();
    ASSERT_TRUE(store->append(found, error)) << error;
    const records::SerialClaim first = store->takeNextSerial("T", "AAAAAAAAAAAAAAAA", "line3-a");
    EXPECT_EQ(first.state, State::Reserved) << first.error;
    EXPECT_TRUE(first.fresh);
    EXPECT_EQ(first.serial, "T00002");
    EXPECT_EQ(store->reserveSerial("T00001", "CCCCCCCCCCCCCCCC", "line3-c").holder.signature, found.signature);

    for (const char* other : {"T0009X", "T00000", "T000007", "T9999Z"}) {
        const records::SerialClaim listed = store->reserveSerial(other, "BBBBBBBBBBBBBBBB", "line3-b");
        ASSERT_EQ(listed.state, State::Reserved) << other << ": " << listed.error;
    }
    for (const char* other : {"T0009X", "T00000"}) {
        ASSERT_TRUE(store->releaseSerial(other, "BBBBBBBBBBBBBBBB", error)) << error;
    }
    for (const char* expected : {"T00003", "T00004"}) {
        const records::SerialClaim next =
            store->takeNextSerial("T", std::string(15, 'D') + expected[5], "line3-d");
        EXPECT_EQ(next.state, State::Reserved) << next.error;
        EXPECT_EQ(next.serial, expected);
    }
}

REGISTER_TYPED_TEST_SUITE_P(ReservationContract, ANumberIsOneEncodersUntilItsWriteGivesItBack,
                            TheRecordsGiveANumberToTheEncoderTheyShowWithIt,
                            TwoStationsGivenOneListNeverGiveANumberTwice, TwoStationsTakeARangeWithoutGapsOrRepeats,
                            ARangeGivesItsOwnNumbersAndPassesOverOnesInAnEncoder);

}  // namespace vk47::test
