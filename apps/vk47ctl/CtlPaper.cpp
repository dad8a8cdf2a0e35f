// report: a unit's certificate and the report of a lot or a span of time, as
// PDF, from the record store.

#include <mutex>

#include <QLocale>
#include <QString>

#include "CtlCommands.h"
#include "paper/Certificate.h"
#include "paper/LotReport.h"
#include "records/Store.h"

namespace vk47::ctl {

namespace {

// --until: before that moment, or to the end of that day for a bare date.
std::optional<QDateTime> UntilMoment(const std::string& text, std::string& error)
{
    // BySince parses the end as it parses --since, so both take the same forms of date, and its
    // reason lands in error when the text cannot be read.
    const auto q = records::BySince(text, error);
    if (!q) return std::nullopt;
    // Trimmed before it is measured, as blanks around a bare date would make it count as more than
    // ten characters.
    const QString s = QString::fromStdString(text).trimmed();
    // Ten characters are a bare date, such as 2024-05-31: one day is added, so that the bound
    // becomes the start of 2024-06-01 and the whole of the 31st counts. Text of another length is
    // the moment itself.
    return s.size() == 10 ? q->since.addDays(1) : q->since;
}

}  // namespace

// Builds one query from the options, reads the matching records, then hands them to the
// certificate when a serial number is named and to the lot report otherwise. Each failure sets the
// outcome and message in r and leaves through finish().
int Commands::report()
{
    Result r;
    r.command = "report";
    if (records::ChosenStore(o_.log).empty()) {
        r.outcome = Outcome::Usage;
        r.message = "report needs --log or VK47_LOG to name the record store (see vk47ctl --help)";
        return finish(r);
    }
    if (!openStore(records::Access::Read, r)) return finish(r);
    std::string error;
    std::optional<records::Query> query;
    std::optional<QDateTime> until;
    if (!o_.reportSerial.empty()) query = records::BySerial(o_.reportSerial);
    if (!o_.reportSince.empty()) query = records::BySince(o_.reportSince, error);
    if (!o_.reportUntil.empty() && query) {
        until = UntilMoment(o_.reportUntil, error);
        // An end that cannot be read clears the query, so that the check for an empty query below
        // reports it just as it does a bad start.
        if (!until) query.reset();
    }
    if (!o_.reportLot.empty()) {
        // A lot's units, within --since/--until when they are given too.
        if (o_.reportSince.empty()) query = records::Query{records::Query::By::All, {}, {}, {}, {}, {}};
        // A start or end that could not be read has left the query empty; it must stay so here, or
        // its error would be lost and the report would cover the wrong span.
        if (query) query->lot = o_.reportLot;
    }
    if (!query) {
        r.outcome = Outcome::Usage;
        r.message = error;
        return finish(r);
    }
    std::vector<records::Record> found;
    if (!store_->find(*query, found, error)) {
        r.outcome = Outcome::StoreFailed;
        r.message = error;
        return finish(r);
    }
    // The query was given no end, so later records are dropped here. The bound is exclusive: a
    // record at exactly *until is out.
    if (until) std::erase_if(found, [&until](const records::Record& x) { return x.time >= *until; });
    const QString pdf = QString::fromStdString(o_.pdf);
    const QLocale locale;
    bool written = false;
    if (!o_.reportSerial.empty()) {
        // Empty when the records found hold nothing to certify for this number; the command then
        // ends before a PDF is written.
        const auto record = paper::CertificateRecord(found, o_.reportSerial);
        if (!record) {
            r.outcome = Outcome::FileError;
            r.message = "no write of serial number " + o_.reportSerial + " in " + store_->name() + ": no certificate made";
            return finish(r);
        }
        written = paper::WriteCertificate(*record, store_->name(), pdf, locale, error);
    } else {
        // With --since 2024-05-01 and --until 2024-05-31 the span reads "2024-05-01 to
        // 2024-05-31"; without the end, "2024-05-01 onwards". Lot A7 puts "Lot A7, " before it, or
        // stands as "Lot A7" when there is no span.
        const std::string span =
            o_.reportSince.empty() ? std::string()
                                   : o_.reportSince + (o_.reportUntil.empty() ? " onwards" : " to " + o_.reportUntil);
        const std::string title = o_.reportLot.empty() ? span
                                  : span.empty()       ? "Lot " + o_.reportLot
                                                       : "Lot " + o_.reportLot + ", " + span;
        written = paper::WriteLotReport(paper::SummarizeLot(found), title, store_->name(), pdf, locale, error);
    }
    if (!written) {
        r.outcome = Outcome::FileError;
        r.message = error;
        return finish(r);
    }
    // Set only after a successful write: JsonOf reports a pdf whenever this is not empty.
    r.pdf = o_.pdf;
    return finish(r);
}

}  // namespace vk47::ctl

namespace vk47::ctl {

// Loads the template named by --label once and hands the job its printing callback. True also when
// no label is asked for or one is already loaded; on false r holds the reason and the caller must
// stop, since the message says that nothing was written.
bool Commands::loadLabel(Result& r)
{
    if (o_.label.empty() || label_) return true;
    paper::LoadedLabel loaded = paper::LoadLabelTemplate(o_.label);
    if (!loaded.error.empty()) {
        r.outcome = Outcome::FileError;
        r.message = loaded.error + "; " + kNothingWritten;
        return false;
    }
    // Must come before labelPrinter(), which returns an empty callback while label_ is null.
    label_ = std::make_shared<paper::LabelTemplate>(std::move(loaded.label));
    programmer_.job().printLabel = labelPrinter();
    return true;
}

// The callback holds its own share of the template and a copy of the printer's name, so it does
// not depend on this object once made.
LabelPrinter Commands::labelPrinter()
{
    if (!label_) return {};
    return [label = label_, printer = o_.printer](const Bytes& content) {
        // Several loops print one label at a time.
        static std::mutex printing;
        // The mutex is static, so it is one lock for all copies of the callback, whichever
        // Commands made them. It is held until the result is returned, over the whole of the
        // printing.
        const std::lock_guard<std::mutex> lock(printing);
        const paper::LabelFields fields = paper::LabelFieldsOf(content);
        PrintedLabel printed;
        printed.serial = fields.serial;
        printed.product = fields.product;
        printed.printed = paper::PrintLabel(*label, fields, printer, printed.why);
        return printed;
    };
}

// Appends the record of a label when a store is open; without one it does nothing to r.
void Commands::storeLabelRecord(records::Record record, Result& r)
{
    // Taken before the append, which may turn the outcome into StoreFailed: the record has to tell
    // how the printing went.
    record.exitCode = r.exitCode();
    if (!store_) return;
    std::string error;
    if (!store_->append(record, error)) {
        // Replaces a PrintFailed set earlier; the print's own message is kept in the brackets, so
        // neither failure is lost.
        r.outcome = Outcome::StoreFailed;
        r.message = error + " (the label: " + record.message + ")";
        // Moved only after the message above has used it. Print and JsonOf show it whole from
        // here.
        r.unstored = std::move(record);
    }
}

// Prints a label again from the unit's stored record, with no encoder read, and appends a Reprint
// record whether or not the printer took it.
int Commands::label()
{
    Result r;
    r.command = "label";
    r.label = o_.reportSerial;
    r.printer = o_.printer;
    // o_.label has to be set when this runs: loadLabel also returns true for an empty one, and
    // label_ is dereferenced below.
    if (!loadLabel(r)) return finish(r);
    if (records::ChosenStore(o_.log).empty()) {
        r.outcome = Outcome::Usage;
        r.message = "label needs --log or VK47_LOG to name the record store (see vk47ctl --help)";
        return finish(r);
    }
    // Read to find the unit, written to record the reprint.
    if (!openStore(records::Access::Write, r)) return finish(r);
    std::vector<records::Record> found;
    std::string error;
    if (!store_->find(records::BySerial(o_.reportSerial), found, error)) {
        r.outcome = Outcome::StoreFailed;
        r.message = error;
        return finish(r);
    }
    const auto unit = paper::CertificateRecord(found, o_.reportSerial);
    if (!unit) {
        r.outcome = Outcome::FileError;
        r.message = "no write of serial number " + o_.reportSerial + " in " + store_->name() + ": no label printed";
        return finish(r);
    }
    const paper::LabelFields fields = paper::LabelFieldsOf(*unit);
    std::string why;
    const bool printed = paper::PrintLabel(*label_, fields, o_.printer, why);
    r.labelPrinted = printed;
    // No return here: a failed print goes on to be recorded, with its reason.
    if (!printed) {
        r.outcome = Outcome::PrintFailed;
        r.message = "label for " + fields.serial + " not printed on " + o_.printer + ": " + why;
    }
    storeLabelRecord(
        LabelRecord(programmer_.newRecord(), records::Operation::Reprint, PrintedLabel{fields.serial, fields.product, printed, why},
                    unit->signature, o_.printer),
        r);
    return finish(r);
}

}  // namespace vk47::ctl
