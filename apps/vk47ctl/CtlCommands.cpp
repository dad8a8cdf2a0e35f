#include "CtlCommands.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "CtlFiles.h"
#include "CtlSignals.h"
#include "CtlValues.h"
#include "CtlWording.h"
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

namespace {

const std::string kStopped = std::string("stopped by a signal: ") + kNothingWritten;

}  // namespace

bool StoppedBySignal(std::optional<Outcome>& stopped, Result& r)
{
    if (!StopRequested()) return false;
    stopped = Outcome::Interrupted;
    r.message = kStopped;
    return true;
}

Commands::Commands(const Options& options, Environment env) : o_(options), env_(std::move(env))
{
    ResetMemoryImage(state_.memory);
}

int Commands::run()
{
    const CommandSpec* command = FindCommand(o_.command);
    if (command == nullptr) return kExitUsage;  // the parser let no such line through
    if (command->writes) {
        DeferStopSignals();
        // No encoder is written whose record could not be kept.
        Result r;
        r.command = o_.command;
        if (!openStore(records::Access::Write, r)) return finish(r);
    }
    return (this->*command->run)();
}

bool Commands::openStore(records::Access access, Result& r)
{
    const std::string where = records::ChosenStore(o_.log);
    if (where.empty()) return true;  // recording is off
    std::string error;
    store_ = records::OpenStore(where, access, error);
    if (store_) return true;
    r.outcome = Outcome::StoreFailed;
    r.message = error + (access == records::Access::Write ? "; " + std::string(kNothingWritten) : "");
    return false;
}

records::Origin Commands::origin() const
{
    return records::Origin{"vk47ctl", o_.station, o_.operatorName, o_.lot};
}

std::string Commands::portIdentity()
{
    const std::string name = port();
    if (name.empty()) return {};
    if (name != identityOf_) {
        identityOf_ = name;
        portIdentity_ = records::PortIdentityOf(env_.ports.describe(name));
    }
    return portIdentity_;
}

records::Record Commands::newRecord()
{
    records::Record r = records::NewRecord(origin(), port());
    r.portIdentity = portIdentity();
    return r;
}

bool Commands::beginRecord(records::Record& record, bool& begun, std::optional<Outcome>& stopped, Result& r)
{
    if (!store_) return true;  // recording is off
    record.time = records::RecordTime();
    std::string error;
    if (store_->begin(record, error)) {
        begun = true;
        return true;
    }
    stopped = Outcome::StoreFailed;
    r.message = "the record of this write cannot be stored: " + error + "; " + kNothingWritten;
    return false;
}

void Commands::keepRecord(records::Record record, Result& r, bool begun)
{
    record.result = r.result();
    record.exitCode = r.exitCode();
    record.message = r.message;
    if (!store_) return;
    std::string error;
    if (r.outcome == Outcome::StoreFailed && !begun) {
        // The store took not even the record of the write begun: nothing
        // was written, and the record is printed whole.
        r.unstored = std::move(record);
        return;
    }
    if (begun ? store_->finish(record, error) : store_->append(record, error)) return;
    // The write happened as it happened; only its record (or its outcome,
    // the write begun being stored) is missing, and is printed whole so
    // that it can be kept by hand.
    r.message = error + " (the write: " + r.result() + (r.message.empty() ? "" : ", " + r.message) + ")";
    r.outcome = Outcome::StoreFailed;
    r.unstored = std::move(record);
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
    if (!loadLabel(r)) return finish(r);
    if (connect(r)) r = programOne();
    if (!printLabel(r)) {
        finish(r);
        return ExitCodeOf(Outcome::StoreFailed);
    }
    return finish(r);
}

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
    if (env_.console.progress && std::exchange(progressShown_, false)) env_.console.progress("\n");
}

void Commands::endWrite(const WriteResult& w, std::optional<Outcome> stopped, Remedy remedy, Result& r)
{
    endProgress();
    if (w.result == ProgramResult::Cancelled) {
        r.outcome = stopped.value_or(Outcome::Interrupted);  // its beforeWrite said why
        return;
    }
    r.outcome = OutcomeOf(w);
    r.message = WriteLine(w, remedy);
}

PortReport Commands::probe(const std::string& name, bool keep)
{
    const PortProbe p = ProbePort(ctx_, name);
    PortReport s;
    s.name = name;
    s.status = p.status;
    s.error = p.error;
    switch (p.result) {
    case ProbeResult::Accepted:
        s.kind = PortReport::Device;
        if (!keep) ClosePort(ctx_);
        break;
    case ProbeResult::NoDevice:
        s.kind = p.status == kStatusNoReply ? PortReport::NoAnswer : PortReport::NotAccepted;
        break;
    case ProbeResult::NotOpened:
        s.kind = PortReport::OpenFailed;
        break;
    }
    return s;
}

bool Commands::connect(Result& r)
{
    if (!o_.port.empty()) {
        const PortReport s = probe(o_.port, true);
        if (s.kind == PortReport::Device) {
            r.port = port();
            return true;
        }
        r.outcome = Outcome::NoDevice;
        r.message = "no programming device on " + o_.port + ": " + s.text();
        return false;
    }
    const PortNames listed = ListSerialPorts(ctx_);
    // Bluetooth ports are left alone unless named.
    const std::vector<std::string> names = ScannedNames(listed);
    std::string seen;
    for (const std::string& name : names) {
        const PortReport s = probe(name, true);
        if (s.kind == PortReport::Device) {
            r.port = port();
            return true;
        }
        seen += (seen.empty() ? "" : "; ") + name + ": " + s.text();
    }
    r.outcome = Outcome::NoDevice;
    r.message = "no programming device answers" +
                (names.empty() ? std::string(": no serial port is listed (name one with --port or VK47_PORTS)")
                               : " on any listed port (" + seen + ")") +
                (listed.complete ? "" : "; the serial ports cannot be listed");
    if (const auto taken = TakenAdapterNote(env_.ports, listed.names)) r.message += "; " + *taken;
    return false;
}

int Commands::ports()
{
    Result r;
    r.command = "ports";
    const PortNames listed = ListSerialPorts(ctx_);
    std::vector<std::string> notes;
    if (!listed.complete) notes.emplace_back("the serial ports cannot be listed");
    if (const auto taken = TakenAdapterNote(env_.ports, listed.names)) notes.push_back(*taken);
    for (const std::string& note : notes) r.message += (r.message.empty() ? "" : "; ") + note;
    for (const std::string& name : listed.names) {
        PortReport report;
        if (std::find(listed.bluetooth.begin(), listed.bluetooth.end(), name) == listed.bluetooth.end()) {
            report = probe(name, false);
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
    TakeMemory(state_.memory, agreed.memory);
    r.memory = agreed.memory;
    r.id = IdentificationOf(state_.memory);
    if (!o_.save.empty()) {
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
    return std::all_of(signature.begin(), signature.end(), [](std::uint8_t b) { return b == 0xFF; }) ||
           std::all_of(signature.begin(), signature.end(), [](std::uint8_t b) { return b == 0x00; });
}

}  // namespace

std::string Commands::keepBackup(const Bytes& before, std::optional<Outcome>& stopped, Result& r)
{
    if (o_.backupDir.empty()) return {};
    MemoryImage m;
    TakeMemory(m, before);
    // serial-signature-time: a file name on every system.
    std::string serial = SerialNumberText(m);
    for (char& c : serial) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!plain) c = '_';
    }
    const std::string base = (serial.empty() ? "noserial" : serial) + "-" +
                             HexBytes(IdentityIn(before).signature, "") + "-" +
                             records::RecordTime().toString(QStringLiteral("yyyyMMddTHHmmss")).toStdString();
    const KeptFile kept = KeepNewFile(o_.backupDir, base, before);
    if (!kept.error.empty()) {
        stopped = Outcome::BackupFailed;
        r.message = "cannot keep the backup: " + kept.error + "; " + kNothingWritten;
    }
    return kept.path;
}

bool Commands::reserve(const records::SerialClaim& claim, const std::string& signature, Reservation& reserved,
                       std::optional<Outcome>& stopped, Result& r)
{
    switch (claim.state) {
    case records::SerialClaim::State::Reserved:
        reserved = Reservation{claim.serial, signature, claim.fresh};
        return true;
    case records::SerialClaim::State::Held:
        stopped = Outcome::Refused;
        r.message = records::HeldText(claim) + "; " + kNothingWritten + " into this encoder: give it the next one";
        return false;
    case records::SerialClaim::State::RangeUsedUp:
        stopped = Outcome::Refused;
        rangeUsedUp_ = true;
        r.message = claim.error + "; " + kNothingWritten + ": name another range (--serials next:PREFIX)";
        return false;
    case records::SerialClaim::State::Failed:
        break;
    }
    // Unknown is not free: the loop stops rather than give a serial number twice.
    stopped = Outcome::StoreFailed;
    r.message = "cannot tell whether serial number " + (claim.serial.empty() ? std::string("the next one") : claim.serial) +
                " was given before: " + claim.error + "; " + kNothingWritten;
    return false;
}

void Commands::settleReservation(const Reservation& reserved, const WriteResult& w, Result& r)
{
    if (!store_ || !reserved.fresh || !w.nothingWritten()) return;
    std::string error;
    if (!store_->releaseSerial(reserved.serial, reserved.signature, error)) {
        r.message += (r.message.empty() ? "" : "; ") + std::string("serial number ") + reserved.serial +
                     " stays reserved for this encoder: " + error;
    }
}

Result Commands::programOne(std::optional<std::array<std::uint8_t, 6>> serial)
{
    Result r;
    r.command = "prog";
    r.port = port();
    if (StopRequested()) {
        r.outcome = Outcome::Interrupted;
        r.message = kStopped;
        return r;
    }
    // PROG's own two agreeing reads give the old settings and the block the
    // chosen ones go onto: no read of our own before them.
    ProgramOptions options;
    options.settings = ChosenSettings{o_.resolution, o_.edge, o_.direction};
    const bool fromRange = o_.serialRange.has_value();
    if (serial || fromRange) {
        TagFields tag;
        tag.productName = *o_.name;
        tag.productVersion = *o_.version;
        if (serial) tag.serialNumber = *serial;
        tag.manufactureDate = o_.date.value_or(DayNumberFromDate(env_.host.today()));
        options.tag = tag;
    }
    std::optional<Outcome> stopped;  // why the sequence stopped before its first page
    std::string backup;
    Reservation reserved;
    const std::string station = o_.station.empty() ? records::DefaultStation() : o_.station;
    const auto refusedProduct = [this, &stopped, &r](const Bytes& before) {
        const Bytes code = ProductCodeIn(before);
        if (code == kProductCode || o_.force) return false;
        stopped = Outcome::Refused;
        r.message = "not a VK47 encoder: its product code reads " + ProductCodeText(code) + "; " + kNothingWritten +
                    " (--force programs it all the same)";
        return true;
    };
    if (fromRange) {
        // The next free number of the store's range, once the reads have
        // said which encoder this is.
        options.serialFor = [&](const Bytes& before) -> std::optional<std::array<std::uint8_t, 6>> {
            if (StoppedBySignal(stopped, r) || refusedProduct(before)) return std::nullopt;
            const std::string signature = HexBytes(IdentityIn(before).signature, "");
            if (!reserve(store_->takeNextSerial(*o_.serialRange, signature, station), signature, reserved, stopped, r)) {
                return std::nullopt;
            }
            return ParseSerialNumber(reserved.serial);
        };
    }
    options.beforeWrite = [&](const Bytes& before) {
        if (StoppedBySignal(stopped, r) || refusedProduct(before)) return false;
        if (serial && store_) {
            // A serial number is one encoder's: reserved for this one, or refused.
            const std::string signature = HexBytes(IdentityIn(before).signature, "");
            if (!reserve(store_->reserveSerial(SerialNumberUtf8(*serial), signature, station), signature, reserved,
                         stopped, r)) {
                return false;
            }
        }
        if (!o_.backup.empty()) {
            if (const auto error = SaveFile(o_.backup, before)) {
                stopped = Outcome::BackupFailed;
                r.message = "cannot save the backup " + o_.backup + ": " + *error + "; " + kNothingWritten;
                return false;
            }
            backup = o_.backup;
        }
        backup = o_.backupDir.empty() ? backup : keepBackup(before, stopped, r);
        return !stopped;
    };
    records::Record record = newRecord();
    bool begun = false;
    options.beginWrite = [&](const Bytes& before, const Bytes& content) {
        records::TakeWriteBegun(record, records::Operation::Prog, before, content);
        record.backup = backup;
        return beginRecord(record, begun, stopped, r);
    };
    options.progress = pageProgress();
    const WriteResult w = ProgramConfiguration(ctx_, {}, options);
    records::TakeWrite(record, records::Operation::Prog, w, stopped == Outcome::Refused);
    record.backup = backup;
    if (!w.before.empty()) {
        // The settings as the agreed reads gave them, and as PROG writes them.
        MemoryImage m = state_.memory;
        TakeMemory(m, w.before);
        Programmed p;
        const Identification id = IdentificationOf(m);
        p.serial = id.serial;
        p.product = id.product;
        p.productCode = ProductCodeIn(w.before);
        p.vk47 = p.productCode == kProductCode;
        p.written = w.pagesSent > 0;
        if (p.vk47) p.before = records::SettingsOf(m);
        p.content = w.content;
        p.signature = HexBytes(IdentityIn(w.before).signature, "");
        TakeMemory(m, w.content);
        p.after = records::SettingsOf(m);
        // The serial number the tag now carries, as the encoder holds it.
        if (options.tag && p.written) p.newSerial = IdentificationOf(m).serial;
        r.programmed = p;
    }
    endWrite(w, stopped, Remedy::Prog, r);
    settleReservation(reserved, w, r);
    keepRecord(std::move(record), r, begun);
    return r;
}

bool Commands::vk47Attached()
{
    return Vk47Attached(ctx_);
}

bool Commands::vk47StillAttached()
{
    return CheckAttachment(ctx_) == Attachment::Vk47;
}

int Commands::tag()
{
    Result r;
    r.command = "tag";
    if (!connect(r)) return finish(r);
    MemoryImage tag = state_.memory;
    tag.tagFormat = kTagFormat2;
    tag.productName = *o_.name;
    tag.productVersion = *o_.version;
    tag.serialNumber = *o_.serial;
    const std::int32_t today = DayNumberFromDate(env_.host.today());
    tag.manufactureDate = DayNumberBytes(o_.date.value_or(today));
    tag.lastChanged = DayNumberBytes(today);
    r.id = IdentificationOf(tag);
    // The encoder the tag is for, as read now (twice, agreeing: its record
    // keeps the old tag): the write reads its identity again just before its
    // first page and goes on only if it is still this one.
    const AgreedRead read = ReadMemoryTwice(ctx_);
    records::Record record = newRecord();
    if (!read.done()) {
        WriteResult none;
        none.result = ProgramResult::ReadFailed;
        none.read = read.result;
        none.mismatch = read.mismatch;
        none.compared = Compared::TwoReads;
        records::TakeTagWrite(record, none, tag, EncoderIdentity{}, Bytes{});
        r.outcome = Outcome::ReadFailed;
        r.message = read.mismatch ? TwoReadsDiffer(*read.mismatch) + "; " + kNothingWritten
                                  : ReadFailureText(read.result) + "; " + kNothingWritten;
        keepRecord(std::move(record), r);
        return finish(r);
    }
    const EncoderIdentity identity = IdentityIn(read.memory);
    const Bytes& code = identity.productCode;
    std::optional<Outcome> stopped;
    // An erased encoder gets its name from its tag; another product keeps its own.
    const bool otherProduct = code != kProductCode && !Erased(code) && !o_.force;
    if (otherProduct) stopped = Outcome::Refused;
    TagWriteOptions options;
    std::string backup;
    Reservation reserved;
    bool begun = false;
    options.beforeWrite = [&] {
        if (stopped || StoppedBySignal(stopped, r)) return false;
        // The serial number is reserved for this encoder, when the store can
        // and the encoder has a signature of its own (an erased memory's
        // names no encoder).
        if (store_ && store_->reservesSerials() && !BlankSignature(identity.signature)) {
            const std::string signature = HexBytes(identity.signature, "");
            const std::string station = o_.station.empty() ? records::DefaultStation() : o_.station;
            if (!reserve(store_->reserveSerial(SerialNumberUtf8(*o_.serial), signature, station), signature, reserved,
                         stopped, r)) {
                return false;
            }
        }
        backup = keepBackup(read.memory, stopped, r);
        if (stopped) return false;
        records::TakeTagWriteBegun(record, tag, identity, read.memory);
        record.backup = backup;
        return beginRecord(record, begun, stopped, r);
    };
    const WriteResult w = WriteTag(ctx_, tag, identity, options);
    records::TakeTagWrite(record, w, tag, identity, read.memory, stopped == Outcome::Refused);
    record.backup = backup;
    endWrite(w, stopped, Remedy::Tag, r);
    if (otherProduct) {
        r.message = "not a VK47 encoder: its product code reads " + ProductCodeText(code) + "; " + kNothingWritten +
                    " (--force writes the tag all the same)";
    }
    settleReservation(reserved, w, r);
    keepRecord(std::move(record), r, begun);
    return finish(r);
}

int Commands::restore()
{
    Result r;
    r.command = "restore";
    r.file = o_.file;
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
        if (StoppedBySignal(stopped, r)) return false;
        const Bytes fileSignature(image.begin() + kSignatureAddress, image.end());
        const Bytes encoderSignature(current.begin() + kSignatureAddress, current.end());
        if (fileSignature != encoderSignature && !o_.force) {
            stopped = Outcome::Refused;
            r.message = o_.file + " is another encoder's image (signature " + SignatureText(fileSignature) +
                        ", this encoder's " + SignatureText(encoderSignature) + "); " + kNothingWritten +
                        " (--force writes it all the same)";
            return false;
        }
        backup = keepBackup(current, stopped, r);
        return !stopped;
    };
    records::Record record = newRecord();
    bool begun = false;
    hooks.beginWrite = [&](const Bytes& before, const Bytes& content) {
        records::TakeWriteBegun(record, records::Operation::Restore, before, content);
        record.backup = backup;
        return beginRecord(record, begun, stopped, r);
    };
    hooks.progress = pageProgress();
    const WriteResult w = RestoreMemory(ctx_, image, hooks);
    records::TakeWrite(record, records::Operation::Restore, w, stopped == Outcome::Refused);
    record.backup = backup;
    endWrite(w, stopped, Remedy::Restore, r);
    keepRecord(std::move(record), r, begun);
    return finish(r);
}

}  // namespace vk47::ctl
