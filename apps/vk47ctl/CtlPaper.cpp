// report: a unit's certificate and the report of a lot or a span of time, as
// PDF, from the record store.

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
    const auto q = records::BySince(text, error);
    if (!q) return std::nullopt;
    const QString s = QString::fromStdString(text).trimmed();
    return s.size() == 10 ? q->since.addDays(1) : q->since;
}

}  // namespace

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
        if (!until) query.reset();
    }
    if (!o_.reportLot.empty()) {
        // A lot's units, within --since/--until when they are given too.
        if (o_.reportSince.empty()) query = records::Query{records::Query::By::All, {}, {}, {}, {}, {}};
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
    if (until) std::erase_if(found, [&until](const records::Record& x) { return x.time >= *until; });
    const QString pdf = QString::fromStdString(o_.pdf);
    const QLocale locale;
    bool written = false;
    if (!o_.reportSerial.empty()) {
        const auto record = paper::CertificateRecord(found, o_.reportSerial);
        if (!record) {
            r.outcome = Outcome::FileError;
            r.message = "no write of serial number " + o_.reportSerial + " in " + store_->name() + ": no certificate made";
            return finish(r);
        }
        written = paper::WriteCertificate(*record, store_->name(), pdf, locale, error);
    } else {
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
    r.pdf = o_.pdf;
    return finish(r);
}

}  // namespace vk47::ctl

namespace vk47::ctl {

bool Commands::loadLabel(Result& r)
{
    if (o_.label.empty() || label_) return true;
    paper::LoadedLabel loaded = paper::LoadLabelTemplate(o_.label);
    if (!loaded.error.empty()) {
        r.outcome = Outcome::FileError;
        r.message = loaded.error + "; " + kNothingWritten;
        return false;
    }
    label_ = std::move(loaded.label);
    return true;
}

namespace {

// The record of one label: the unit it is for, and whether the printer took it.
records::Record LabelRecord(records::Record record, records::Operation operation, const paper::LabelFields& fields,
                            const std::string& signature, const std::string& printer, bool printed,
                            const std::string& why)
{
    record.operation = operation;
    record.product = fields.product;
    record.serial = fields.serial;
    record.signature = signature;
    record.outcome = printed ? records::Outcome::Done : records::Outcome::PrintFailed;
    record.result = printed ? "printed" : "print failed";
    record.message = printed ? "label printed on " + printer : "label not printed on " + printer + ": " + why;
    return record;
}

}  // namespace

bool Commands::printLabel(Result& unit)
{
    if (!label_ || unit.outcome != Outcome::Done || !unit.programmed) return true;
    const Programmed& p = *unit.programmed;
    const paper::LabelFields fields = paper::LabelFieldsOf(p.content);
    std::string why;
    const bool printed = paper::PrintLabel(*label_, fields, o_.printer, why);
    unit.label = fields.serial;
    unit.printer = o_.printer;
    unit.labelPrinted = printed;
    if (!printed) {
        // The unit is done whatever the printer does: only the label failed.
        unit.labelMessage = "label for " + fields.serial + " not printed on " + o_.printer + ": " + why +
                            "; the unit is done (vk47ctl label --serial " + fields.serial + " prints it again)";
    }
    records::Record record =
        LabelRecord(newRecord(), records::Operation::Label, fields, p.signature, o_.printer, printed, why);
    record.exitCode = unit.exitCode();
    if (!store_) return true;
    std::string error;
    if (store_->append(record, error)) return true;
    unit.labelMessage = error + " (the label: " + record.message + ")";
    unit.unstoredLabel = std::move(record);
    return false;
}

void Commands::storeLabelRecord(records::Record record, Result& r)
{
    record.exitCode = r.exitCode();
    if (!store_) return;
    std::string error;
    if (!store_->append(record, error)) {
        r.outcome = Outcome::StoreFailed;
        r.message = error + " (the label: " + record.message + ")";
        r.unstored = std::move(record);
    }
}

int Commands::label()
{
    Result r;
    r.command = "label";
    r.label = o_.reportSerial;
    r.printer = o_.printer;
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
    if (!printed) {
        r.outcome = Outcome::PrintFailed;
        r.message = "label for " + fields.serial + " not printed on " + o_.printer + ": " + why;
    }
    storeLabelRecord(
        LabelRecord(newRecord(), records::Operation::Reprint, fields, unit->signature, o_.printer, printed, why), r);
    return finish(r);
}

}  // namespace vk47::ctl
