/*
 * Folds write records into one line per encoder with totals and hourly counts, then lays that
 * summary out as a paged PDF. SummarizeLot does the counting in one pass and a closing tally;
 * WriteLotReport only reads the result. The drawing helpers share the page's cursor, page.y: each
 * reserves room first, which may start a new page, and then moves the cursor past what it drew.
 * The report appears at its path only when the closing finish succeeds.
 */
#include "paper/LotReport.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "paper/Certificate.h"
#include "paper/PdfPage.h"

namespace vk47::paper {

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The start of the hour a moment falls in, on the station's own clock.
QDateTime HourOf(const QDateTime& t)
{
    return QDateTime(t.date(), QTime(t.time().hour(), 0), Qt::OffsetFromUTC, t.offsetFromUtc());
}

QString Minutes(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

void DrawChart(PdfPage& page, const LotSummary& s)
{
    const qreal height = 55;
    // Room is reserved before page.y is read as top, since a new page resets the cursor. The 67 mm
    // cover the chart and its legend, which leave the cursor 60 mm below top.
    page.keepRoom(height + 12);
    const qreal left = page.margin() + 10;
    const qreal width = page.contentWidth() - 10;
    const qreal top = page.y;
    QPainter& p = page.painter();
    if (s.perHour.empty()) {
        page.text(page.margin(), page.y, QStringLiteral("no records"), 10);
        page.y += 6;
        return;
    }
    // Every hour from the first to the last, empty ones too.
    std::vector<std::pair<QDateTime, std::pair<int, int>>> hours;
    const QDateTime last = s.perHour.rbegin()->first;
    // With one clock offset throughout, steps of 3600 seconds land on the map's keys: records at
    // 08:10 and 11:50 give four slots, 09:00 and 10:00 at zero.
    for (QDateTime h = s.perHour.begin()->first; h <= last; h = h.addSecs(3600)) {
        const auto it = s.perHour.find(h);
        hours.emplace_back(h, it == s.perHour.end() ? std::pair<int, int>{0, 0} : it->second);
    }
    int most = 1;
    for (const auto& [hour, counts] : hours) most = std::max(most, counts.first + counts.second);
    const qreal slot = width / static_cast<qreal>(hours.size());
    // The lowest 8 mm stay free for the hour labels, so 47 mm stand for the largest hourly total;
    // with most at 10, one count is 4.7 mm high.
    const qreal scale = (height - 8) / most;
    const qreal base = top + height - 8;
    p.setPen(QPen(Qt::black, 0.2 * page.unit()));
    p.drawLine(QPointF(left * page.unit(), base * page.unit()), QPointF((left + width) * page.unit(), base * page.unit()));
    p.drawLine(QPointF(left * page.unit(), top * page.unit()), QPointF(left * page.unit(), base * page.unit()));
    page.text(page.margin(), top, QString::number(most), 7);
    page.text(page.margin(), base - 3, QStringLiteral("0"), 7);
    // A label under every hour that leaves room for it.
    const int every = std::max(1, static_cast<int>(std::ceil(12.0 / slot)));
    for (std::size_t i = 0; i < hours.size(); ++i) {
        const auto& [hour, counts] = hours[i];
        const qreal x = left + slot * static_cast<qreal>(i) + slot * 0.15;
        const qreal w = slot * 0.7;
        // text() sets a black pen, so the outline has to be switched off anew for each bar.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2E, 0x7D, 0x32));
        const qreal passedH = counts.first * scale;
        p.drawRect(page.mm(x, base - passedH, w, passedH));
        p.setBrush(QColor(0xC6, 0x28, 0x28));
        const qreal failedH = counts.second * scale;
        p.drawRect(page.mm(x, base - passedH - failedH, w, failedH));
        // On A4, 24 hours give slots of 160 / 24, about 6.7 mm; 12 / 6.7 rounds up to 2, so every
        // second hour gets its label.
        if (i % static_cast<std::size_t>(every) == 0) page.text(x, base + 1, hour.toString(QStringLiteral("HH:mm")), 7);
    }
    page.y = base + 6;
    p.setBrush(QColor(0x2E, 0x7D, 0x32));
    p.drawRect(page.mm(left, page.y + 0.5, 3, 3));
    page.text(left + 4, page.y, QStringLiteral("units passed"), 8);
    p.setBrush(QColor(0xC6, 0x28, 0x28));
    p.drawRect(page.mm(left + 35, page.y + 0.5, 3, 3));
    page.text(left + 39, page.y, QStringLiteral("writes that failed"), 8);
    p.setBrush(Qt::NoBrush);
    page.y += 7;
}

void UnitRow(PdfPage& page, const std::array<QString, 5>& cells, bool bold)
{
    static constexpr qreal kColumns[] = {0, 24, 64, 100, 114};
    page.keepRoom(5);
    for (std::size_t i = 0; i < cells.size(); ++i) page.text(page.margin() + kColumns[i], page.y, cells[i], 8, bold);
    page.y += 4.5;
}

}  // namespace

// Relies on the order of the records: a unit's first one sets first and firstPass, and each later
// one overwrites its last time and outcome.
LotSummary SummarizeLot(const std::vector<records::Record>& records)
{
    LotSummary s;
    std::map<std::string, std::size_t> units;  // by what tells the encoder apart
    // Keeps a repeated pass out of the chart: a unit that fails at 09:10 and passes at 09:40 and
    // 11:05 adds one failure and one pass to 09:00, and nothing to 11:00.
    std::set<std::string> passedOnce;
    for (const records::Record& r : records) {
        // Labels are paper, not writes: a label that failed leaves the unit as it was.
        if (IsLabelRecord(r)) continue;
        ++s.records;
        if (!s.from.isValid() || r.time < s.from) s.from = r.time;
        if (!s.to.isValid() || r.time > s.to) s.to = r.time;
        const bool done = r.outcome == records::Outcome::Done;
        const QDateTime hour = HourOf(r.time);
        if (!done) {
            // Counted before the unit is identified, so a failure without signature or serial
            // number still shows among the kinds and in its hour.
            ++s.failures[r.result.empty() ? records::OutcomeWord(r.outcome) : r.result];
            ++s.perHour[hour].second;
        }
        const std::string serial = UnitSerial(r);
        // The signature wins over the serial number, so a unit rewritten from serial A1 to A2
        // stays one line while both records carry its signature. The prefixes keep a serial number
        // from matching an equal signature.
        const std::string key = !r.signature.empty() ? "signature " + r.signature
                                : !serial.empty()     ? "serial " + serial
                                                      : std::string();
        if (key.empty()) {
            ++s.unidentified;
            continue;
        }
        // For a known key emplace changes nothing and returns the old index; for a new one the
        // index is the place push_back fills next. Indices survive the vector's growth, references
        // do not, so u is bound only after the push.
        const auto [it, added] = units.emplace(key, s.units.size());
        if (added) {
            UnitLine u;
            u.signature = r.signature;
            u.first = r.time;
            u.firstPass = done;
            s.units.push_back(u);
        }
        UnitLine& u = s.units[it->second];
        // Counted in the hour it first passed.
        if (done && passedOnce.insert(key).second) ++s.perHour[hour].first;
        u.last = r.time;
        ++u.writes;
        u.lastOutcome = r.outcome;
        u.lastResult = r.result.empty() ? records::OutcomeWord(r.outcome) : r.result;
        if (!serial.empty()) u.serial = serial;
    }
    // Tallied at the end because passed() looks at the latest outcome: a unit that passed first
    // and failed later counts in firstPass but not in passed.
    for (const UnitLine& u : s.units) {
        s.passed += u.passed() ? 1 : 0;
        s.firstPass += u.firstPass ? 1 : 0;
    }
    return s;
}

bool WriteLotReport(const LotSummary& s, const std::string& title, const std::string& source, const QString& path,
                    const QLocale& locale, std::string& error)
{
    PdfPage page(path, QStringLiteral("Report %1").arg(Q(title)), PaperFor(locale));
    if (!page.ok(error)) return false;
    page.heading(QStringLiteral("Production report"));
    page.text(page.margin(), page.y, Q(title), 12);
    page.y += 8;

    page.section(QStringLiteral("Summary"));
    page.field(QStringLiteral("Records"),
               s.records == 0 ? QStringLiteral("none")
                              : QStringLiteral("%1, from %2 to %3").arg(s.records).arg(Minutes(s.from), Minutes(s.to)));
    page.field(QStringLiteral("Units"), QString::number(s.units.size()));
    page.field(QStringLiteral("Passed"), QStringLiteral("%1 of %2").arg(s.passed).arg(s.units.size()));
    // 18 of 20 units print as 90.0 %. The lone percent sign is followed by a space, so arg() does
    // not take it for a place marker.
    page.field(QStringLiteral("First-pass yield"),
               QStringLiteral("%1 % (%2 of %3 passed at the first write)")
                   .arg(QString::number(s.firstPassYield(), 'f', 1))
                   .arg(s.firstPass)
                   .arg(s.units.size()));
    if (s.unidentified > 0) {
        page.field(QStringLiteral("Unidentified"),
                   QStringLiteral("%1 records of no known encoder (its reads failed)").arg(s.unidentified));
    }

    page.section(QStringLiteral("Failures by kind"));
    if (s.failures.empty()) page.field(QStringLiteral("none"), QString());
    for (const auto& [kind, count] : s.failures) page.field(Q(kind), QString::number(count));

    page.section(QStringLiteral("Units per hour"));
    DrawChart(page, s);

    page.section(QStringLiteral("Units"));
    UnitRow(page, {QStringLiteral("Serial"), QStringLiteral("Signature"), QStringLiteral("First written"),
                   QStringLiteral("Writes"), QStringLiteral("Last outcome")},
            true);
    for (const UnitLine& u : s.units) {
        UnitRow(page,
                {u.serial.empty() ? QStringLiteral("(none)") : Q(u.serial), Q(u.signature), Minutes(u.first),
                 QString::number(u.writes), Q(u.lastResult)},
                false);
    }
    // The gap may reach the bottom margin; keepRoom then moves the closing line to a new page.
    page.y += 4;
    page.keepRoom(5);
    page.madeFrom(source);
    return page.finish(error);
}

}  // namespace vk47::paper
