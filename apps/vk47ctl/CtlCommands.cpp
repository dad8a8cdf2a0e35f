/*
 * Carries out the vk47ctl commands: each fills a Result, which finish() prints and turns into the
 * exit code. run() looks up the command's method and, for a command that writes, opens the record
 * store before calling it. The tag and restore commands hand hooks to the device procedures, and
 * the last checks, the backup and the start of the record happen in those hooks, ahead of the
 * write. There a hook returns false to prevent the write and leaves the reason in the method's
 * variable stopped. The Programmer supplies the device state and context used throughout.
 */
#include "CtlCommands.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "station/Files.h"
#include "CtlSignals.h"
#include "station/Values.h"
#include "station/Wording.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/PortWords.h"
#include "device/SerialLink.h"
#include "device/TagProgramming.h"
#include "device/TagRecord.h"
#include "device/Messages.h"
#include "records/Store.h"

namespace vk47::ctl {

// job() runs while the object is still being built and reads o_ and profile_, so the class must
// declare both before programmer_. state_ and ctx_ are taken from programmer_ and must come after
// it.
Commands::Commands(const Options& options, Environment env)
    : o_(options),
      env_(std::move(env)),
      programmer_(job(), env_.host, env_.ports, nullptr, StopRequested),
      state_(programmer_.state()),
      ctx_(programmer_.context())
{
}

// A snapshot of the options, not a live view: after a change to o_ or profile_ it has to be built
// again and assigned, as run() does.
Job Commands::job()
{
    Job j;
    j.port = o_.port;
    j.settings = ChosenSettings{o_.resolution, o_.edge, o_.direction};
    j.name = o_.name;
    j.version = o_.version;
    j.date = o_.date;
    j.serialRange = o_.serialRange;
    j.force = o_.force;
    j.backup = o_.backup;
    j.backupDir = o_.backupDir;
    j.origin = records::Origin{"vk47ctl", o_.station, o_.operatorName, o_.lot};
    if (profile_) {
        j.origin.profileName = profile_->name;
        j.origin.profileHash = profile_->hash;
    }
    j.printer = o_.printer;
    return j;
}

int Commands::run()
{
    const CommandSpec* command = FindCommand(o_.command);
    if (command == nullptr) return kExitUsage;  // the parser let no such line through
    // The job made in the constructor knows no profile yet, so it is replaced once the profile is
    // loaded; its name and hash then reach the origin of the records.
    if (!o_.profile.empty() && o_.command == "prog") {
        Result r;
        r.command = o_.command;
        if (!takeProfile(r)) return finish(r);
        programmer_.job() = job();
    }
    if (command->writes) {
        DeferStopSignals();
        // No encoder is written whose record could not be kept.
        Result r;
        r.command = o_.command;
        if (!openStore(records::Access::Write, r)) return finish(r);
    }
    return (this->*command->run)();
}

// True does not mean that there is a store: with recording off store_ stays empty, so callers that
// may run without one test it first.
bool Commands::openStore(records::Access access, Result& r)
{
    const std::string where = records::ChosenStore(o_.log);
    if (where.empty()) return true;  // recording is off
    std::string error;
    store_ = records::OpenStore(where, access, error);
    // The programmer gets a plain pointer; store_ keeps the ownership and has to outlive its use
    // there.
    programmer_.setStore(store_.get());
    if (store_) return true;
    r.outcome = Outcome::StoreFailed;
    r.message = error + (access == records::Access::Write ? "; " + std::string(kNothingWritten) : "");
    return false;
}

int Commands::history()
{
    Result r;
    r.command = "history";
    if (records::ChosenStore(o_.log).empty()) {
        r.outcome = Outcome::Usage;
        r.message = "history needs --log or VK47_LOG to name the record store (see vk47ctl --help)";
        return finish(r);
    }
    if (!openStore(records::Access::Read, r)) return finish(r);
    std::string error;
    // Without a filter the query covers all records. Serial number, signature or start date
    // replace it; lot and operator are added below and narrow whichever query was chosen. A
    // signature or date that cannot be used leaves the query empty, which ends as a usage error.
    std::optional<records::Query> query = records::Query{records::Query::By::All, {}, {}, {}, {}, {}};
    if (!o_.historySerial.empty()) query = records::BySerial(o_.historySerial);
    if (!o_.historySignature.empty()) query = records::BySignature(o_.historySignature, error);
    if (!o_.historySince.empty()) query = records::BySince(o_.historySince, error);
    if (!query) {
        r.outcome = Outcome::Usage;
        r.message = error;
        return finish(r);
    }
    query->lot = o_.lot;
    query->operatorName = o_.operatorName;
    if (!store_->find(*query, r.history, r.skipped, error)) {
        r.outcome = Outcome::StoreFailed;
        r.message = error;
    } else {
        // Unreadable rows do not fail the query. The readable records are still printed, and the
        // outcome tells a script that the list is not complete.
        if (!r.skipped.empty()) {
            r.outcome = Outcome::RowsSkipped;
            r.message = std::to_string(r.skipped.size()) + (r.skipped.size() == 1 ? " row" : " rows") + " of " +
                        store_->name() + " could not be read and " + (r.skipped.size() == 1 ? "was" : "were") +
                        " passed over; the records of the others are shown";
        }
        if (r.history.empty()) {
            // Said beside the (empty) result, so that a script's output stays
            // the records alone and an empty answer is not taken for a silent fault.
            std::string what = !o_.historySerial.empty()      ? "of serial number " + o_.historySerial
                               : !o_.historySignature.empty() ? "of signature " + o_.historySignature
                               : !o_.historySince.empty()     ? "since " + o_.historySince
                                                              : std::string();
            // Lot and operator join whatever is there already: lot A7 alone gives "of lot A7",
            // with serial number 12 it gives "of serial number 12 of lot A7".
            if (!o_.lot.empty()) what += (what.empty() ? "" : " ") + std::string("of lot ") + o_.lot;
            if (!o_.operatorName.empty()) what += (what.empty() ? "" : " ") + std::string("by ") + o_.operatorName;
            env_.console.err("history: no record " + what + " in " + records::ChosenStore(o_.log));
        }
    }
    return finish(r);
}

int Commands::store()
{
    Result r;
    r.command = "store";
    if (records::ChosenStore(o_.log).empty()) {
        r.outcome = Outcome::Usage;
        r.message = "store needs --log or VK47_LOG to name the record store (see vk47ctl --help)";
        return finish(r);
    }
    if (!openStore(records::Access::Write, r)) {
        // openStore ends its message for write access with "; " and kNothingWritten. That speaks
        // of an encoder, which this command does not touch, so the ending is cut off. If it were
        // not there, rfind would give npos and substr would keep the whole message.
        r.message = store_ ? r.message : r.message.substr(0, r.message.rfind("; " + std::string(kNothingWritten)));
        return finish(r);
    }
    r.store = StoreCheck{store_->name(), store_->schemaVersion(), store_->reservesSerials()};
    return finish(r);
}

int Commands::finish(const Result& r)
{
    Print(env_.console, r, o_.json);
    return r.exitCode();
}

int Commands::prog()
{
    if (o_.repeat) return loop();
    Result r;
    r.command = "prog";
    // The label is loaded before connecting, so a label that fails to load ends the command before
    // any encoder is written.
    if (!loadLabel(r)) return finish(r);
    // Replaces the whole Result on a successful connection; otherwise r keeps what connect() put
    // into it.
    if (connect(r)) r = Result::Of("prog", programmer_.programOne(std::nullopt, pageProgress()));
    endProgress();
    // When this fails, the result is still printed as it stands, but the exit code is that of
    // StoreFailed whatever the outcome in r.
    if (!programmer_.printLabel(r)) {
        finish(r);
        return ExitCodeOf(Outcome::StoreFailed);
    }
    return finish(r);
}

// Gives an empty function when the console shows no progress. Pages count from 0, so page 0 of 16
// shows as "page 1/16"; the carriage return lets each count overwrite the one before.
std::function<void(std::size_t, std::size_t)> Commands::pageProgress()
{
    if (!env_.console.progress) return {};
    return [this](std::size_t page, std::size_t pages) {
        progressShown_ = true;
        char b[32];
        std::snprintf(b, sizeof b, "\rpage %zu/%zu", page + 1, pages);
        env_.console.progress(b);
    };
}

void Commands::endProgress()
{
    // The exchange clears the flag, so a second call prints nothing, and a command that showed no
    // page count gets no stray line break.
    if (env_.console.progress && std::exchange(progressShown_, false)) env_.console.progress("\n");
}

void Commands::endWrite(const WriteResult& w, std::optional<Outcome> stopped, Remedy remedy, Result& r)
{
    endProgress();
    Programmer::endWrite(w, stopped, remedy, r);
}

int Commands::ports()
{
    Result r;
    r.command = "ports";
    const PortNames listed = ListSerialPorts(ctx_);
    std::vector<std::string> notes;
    // An incomplete list is only a note in the message: the names that were found are still probed
    // and reported.
    if (!listed.complete) notes.emplace_back("the serial ports cannot be listed");
    if (const auto taken = TakenAdapterNote(env_.ports, listed.names)) notes.push_back(*taken);
    for (const std::string& note : notes) r.message += (r.message.empty() ? "" : "; ") + note;
    for (const std::string& name : listed.names) {
        PortReport report;
        if (std::find(listed.bluetooth.begin(), listed.bluetooth.end(), name) == listed.bluetooth.end()) {
            report = programmer_.probe(name, false);
        } else {
            // A Bluetooth port can take seconds to open and is never a
            // programming device: it is only named.
            report.name = name;
            report.kind = PortReport::NotProbed;
            report.bluetooth = true;
        }
        report.description = env_.ports.describe(name);
        r.ports.push_back(report);
    }
    return finish(r);
}

int Commands::read()
{
    Result r;
    r.command = "read";
    if (!connect(r)) return finish(r);
    // A backup must hold what the encoder holds: a bit error or a detach
    // during one read shows as a difference between two.
    const AgreedRead agreed = ReadMemoryTwice(ctx_);
    // The result is tested before the mismatch, so a read that failed is reported as such and not
    // as a difference.
    if (agreed.result != ReadResult::Done) {
        r.outcome = Outcome::ReadFailed;
        r.message = ReadFailureText(agreed.result);
        return finish(r);
    }
    if (agreed.mismatch) {
        r.outcome = Outcome::ReadFailed;
        r.message = TwoReadsDiffer(*agreed.mismatch) + (o_.save.empty() ? "" : "; nothing saved to " + o_.save);
        return finish(r);
    }
    // The shared state takes the memory only after both reads agreed.
    TakeMemory(state_.memory, agreed.memory);
    r.memory = agreed.memory;
    r.id = IdentificationOf(state_.memory);
    if (!o_.save.empty()) {
        // The memory is already in the result, so a failed save changes the outcome but does not
        // lose what was read.
        if (const auto error = SaveFile(o_.save, agreed.memory)) {
            r.outcome = Outcome::FileError;
            r.message = "cannot save " + o_.save + ": " + *error;
        }
    }
    return finish(r);
}

namespace {

// A signature that names no encoder: the bytes of an erased memory.
bool BlankSignature(const Bytes& signature)
{
    // One value has to fill the whole signature: FF FF and 00 00 are blank, FF 00 is not. An empty
    // signature counts as blank too, because all_of is true for an empty range.
    return std::all_of(signature.begin(), signature.end(), [](std::uint8_t b) { return b == 0xFF; }) ||
           std::all_of(signature.begin(), signature.end(), [](std::uint8_t b) { return b == 0x00; });
}

}  // namespace

int Commands::tag()
{
    Result r;
    r.command = "tag";
    if (!connect(r)) return finish(r);
    // Works on a copy and replaces only the tag's fields, so the state keeps the encoder's own
    // content. Name, version and serial number are dereferenced without a test and must be set
    // when this command runs.
    MemoryImage tag = state_.memory;
    tag.tagFormat = kTagFormat2;
    tag.productName = *o_.name;
    tag.productVersion = *o_.version;
    tag.serialNumber = *o_.serial;
    const std::int32_t today = DayNumberFromDate(env_.host.today());
    // --date changes only the date of manufacture; the date of the last change is today's in any
    // case.
    tag.manufactureDate = DayNumberBytes(o_.date.value_or(today));
    tag.lastChanged = DayNumberBytes(today);
    r.id = IdentificationOf(tag);
    // The encoder the tag is for, as read now (twice, agreeing: its record
    // keeps the old tag): the write reads its identity again just before its
    // first page and goes on only if it is still this one.
    const AgreedRead read = ReadMemoryTwice(ctx_);
    records::Record record = programmer_.newRecord();
    if (!read.done()) {
        // A failed read is recorded as well. The WriteResult is filled by hand, with an empty
        // identity and memory, because no write took place that could have returned one.
        WriteResult none;
        none.result = ProgramResult::ReadFailed;
        none.read = read.result;
        none.mismatch = read.mismatch;
        none.compared = Compared::TwoReads;
        records::TakeTagWrite(record, none, tag, EncoderIdentity{}, Bytes{});
        r.outcome = Outcome::ReadFailed;
        r.message = read.mismatch ? TwoReadsDiffer(*read.mismatch) + "; " + kNothingWritten
                                  : ReadFailureText(read.result) + "; " + kNothingWritten;
        programmer_.keepRecord(std::move(record), r);
        return finish(r);
    }
    const EncoderIdentity identity = IdentityIn(read.memory);
    const Bytes& code = identity.productCode;
    std::optional<Outcome> stopped;
    // An erased encoder gets its name from its tag; another product keeps its own.
    const bool otherProduct = code != kProductCode && !Erased(code) && !o_.force;
    // Set before the write is tried. WriteTag is still called, and its hook returns false at its
    // first test, so a refusal takes the same path through result and record as other stops.
    if (otherProduct) stopped = Outcome::Refused;
    TagWriteOptions options;
    std::string backup;
    Programmer::Reservation reserved;
    bool begun = false;
    // The order matters: the stop check first, then the serial number, the backup and last the
    // record. A step that fails keeps the later ones from running, and returning false keeps the
    // tag from being written.
    options.beforeWrite = [&] {
        if (stopped || programmer_.stoppedHere(stopped, r)) return false;
        // The serial number is reserved for this encoder, when the store can
        // and the encoder has a signature of its own (an erased memory's
        // names no encoder).
        if (store_ && store_->reservesSerials() && !BlankSignature(identity.signature)) {
            const std::string signature = HexBytes(identity.signature, "");
            const std::string station = programmer_.station();
            if (!programmer_.reserve(store_->reserveSerial(SerialNumberUtf8(*o_.serial), signature, station), signature, reserved,
                         stopped, r)) {
                return false;
            }
        }
        backup = programmer_.keepBackup(read.memory, stopped, r);
        if (stopped) return false;
        // The record is started with the old content before the write, so the store knows of it
        // even if the program does not get to the end. begun tells keepRecord below that this has
        // happened.
        records::TakeTagWriteBegun(record, tag, identity, read.memory);
        record.backup = backup;
        return programmer_.beginRecord(record, begun, stopped, r);
    };
    const WriteResult w = WriteTag(ctx_, tag, identity, options);
    records::TakeTagWrite(record, w, tag, identity, read.memory, stopped == Outcome::Refused);
    // The hook sets this only if it gets as far as starting the record; here it is set in every
    // case, empty when no backup was kept.
    record.backup = backup;
    endWrite(w, stopped, Remedy::Tag, r);
    // Has to follow endWrite, which also fills r: the text about the foreign product code is the
    // one to keep.
    if (otherProduct) {
        r.message = "not a VK47 encoder: its product code reads " + ProductCodeText(code) + "; " + kNothingWritten +
                    " (--force writes the tag all the same)";
    }
    programmer_.settleReservation(reserved, w, r);
    programmer_.keepRecord(std::move(record), r, begun);
    return finish(r);
}

int Commands::restore()
{
    Result r;
    r.command = "restore";
    r.file = o_.file;
    // Read and checked before connecting, so an unusable file ends the command without touching
    // the encoder.
    const ImageFile file = ReadImageFile(o_.file, kMemorySize);
    if (!file.error.empty()) {
        r.outcome = Outcome::FileError;
        r.message = file.error;
        return finish(r);
    }
    const Bytes& image = file.bytes;
    if (!connect(r)) return finish(r);
    std::optional<Outcome> stopped;
    WriteHooks hooks;
    std::string backup;
    hooks.beforeWrite = [this, &image, &stopped, &r, &backup](const Bytes& current) {
        if (programmer_.stoppedHere(stopped, r)) return false;
        // The signature runs from kSignatureAddress to the end of the memory, in the file as in
        // the encoder. Comparing the two keeps the image of one encoder from being written to
        // another without --force.
        const Bytes fileSignature(image.begin() + kSignatureAddress, image.end());
        const Bytes encoderSignature(current.begin() + kSignatureAddress, current.end());
        if (fileSignature != encoderSignature && !o_.force) {
            stopped = Outcome::Refused;
            r.message = o_.file + " is another encoder's image (signature " + SignatureText(fileSignature) +
                        ", this encoder's " + SignatureText(encoderSignature) + "); " + kNothingWritten +
                        " (--force writes it all the same)";
            return false;
        }
        backup = programmer_.keepBackup(current, stopped, r);
        // keepBackup reports a failure through stopped, so without the backup there is no write.
        return !stopped;
    };
    records::Record record = programmer_.newRecord();
    bool begun = false;
    // Separate from beforeWrite because the record needs both the old memory and the content to be
    // written, which are passed only here.
    hooks.beginWrite = [&](const Bytes& before, const Bytes& content) {
        records::TakeWriteBegun(record, records::Operation::Restore, before, content);
        record.backup = backup;
        return programmer_.beginRecord(record, begun, stopped, r);
    };
    hooks.progress = pageProgress();
    const WriteResult w = RestoreMemory(ctx_, image, hooks);
    // stopped may also hold a stop request or a failed backup; only Refused marks the record as a
    // refusal.
    records::TakeWrite(record, records::Operation::Restore, w, stopped == Outcome::Refused);
    record.backup = backup;
    endWrite(w, stopped, Remedy::Restore, r);
    programmer_.keepRecord(std::move(record), r, begun);
    return finish(r);
}

}  // namespace vk47::ctl
