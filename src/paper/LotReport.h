#pragma once

// The report of a lot, or of a span of time: how many units, how many passed
// and at the first try, the failures by kind, the units passed each hour,
// and every unit with its last outcome.

#include <map>
#include <string>
#include <vector>

#include <QDateTime>
#include <QLocale>

#include "records/Record.h"

namespace vk47::paper {

// One encoder, as its records tell it.
struct UnitLine {
    std::string serial;     // as the last write left it
    std::string signature;  // what tells it from another; empty when never read
    QDateTime first;
    QDateTime last;
    int writes = 0;
    records::Outcome lastOutcome = records::Outcome::NothingWritten;
    std::string lastResult;  // the tool's word for the last one
    bool firstPass = false;  // its first record ended done
    bool passed() const { return lastOutcome == records::Outcome::Done; }
};

struct LotSummary {
    std::vector<UnitLine> units;  // in the order they were first written
    int records = 0;
    int passed = 0;     // units whose last write ended verified
    int firstPass = 0;  // units whose first write did
    int unidentified = 0;  // records of no known encoder (a read that failed at once)
    std::map<std::string, int> failures;  // records that did not end done, by the tool's word
    // Local hour (its start) -> units that passed in it, and records that failed in it.
    std::map<QDateTime, std::pair<int, int>> perHour;
    QDateTime from;
    QDateTime to;
    // First-pass yield, 0..100; 0 with no units.
    double firstPassYield() const { return units.empty() ? 0.0 : 100.0 * firstPass / static_cast<double>(units.size()); }
};

// Records oldest first, as a history gives them.
LotSummary SummarizeLot(const std::vector<records::Record>& records);

// Writes the report as a PDF (A4 or Letter as the locale measures; as many
// pages as the list of units needs), whole or not at all. title says what it
// covers ("Lot L-2026-17", "2026-12-17 to 2026-12-18"); source names the store.
bool WriteLotReport(const LotSummary& summary, const std::string& title, const std::string& source,
                    const QString& path, const QLocale& locale, std::string& error);

}  // namespace vk47::paper
