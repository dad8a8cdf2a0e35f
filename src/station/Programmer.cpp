/*
 * Programs one attached unit and keeps a record of it: connect opens a port where a device
 * answers, programOne writes, and printLabel prints and records a label for a unit that is done.
 * ProgramConfiguration does the writing and calls back into programOne's lambdas, which check for
 * a stop, the product code, the serial number and the backup, then begin the record. A lambda that
 * refuses leaves an outcome in stopped and a message in the unit's result, and endWrite turns
 * these into the final outcome. The device context, the job and the optional store are shared by
 * the methods.
 */
#include "station/Programmer.h"

#include <algorithm>
#include <utility>

#include <QString>

#include "device/ConfigBlock.h"
#include "device/Messages.h"
#include "device/PortDiscovery.h"
#include "device/PortWords.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"
#include "station/Files.h"
#include "station/Values.h"

namespace vk47::station {

// One text for both places a stop is noticed: on entry to programOne and inside its callbacks.
const char* const kStoppedNothingWritten = "stopped by a signal: nothing written";

namespace {

// Takes each byte as one character, so bytes above 0x7F become two in UTF-8: 0xB5 gives C2 B5. The
// size is passed along, so the text does not end at a zero byte.
std::string Latin1ToUtf8(const std::string& s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

}  // namespace

// Works on its own copy of a record that already has origin and port, and fills in what the label
// decides. The exit code is left to the caller, since it comes from the unit and not from the
// label.
records::Record LabelRecord(records::Record record, records::Operation operation, const PrintedLabel& label,
                            const std::string& signature, const std::string& printer)
{
    record.operation = operation;
    record.product = label.product;
    record.serial = label.serial;
    record.signature = signature;
    record.outcome = label.printed ? records::Outcome::Done : records::Outcome::PrintFailed;
    record.result = label.printed ? "printed" : "print failed";
    record.message =
        label.printed ? "label printed on " + printer : "label not printed on " + printer + ": " + label.why;
    return record;
}


std::string StationAdvice(const UnitResult& r)
{
    // Both parts are needed: programmed is missing when the write returned no earlier contents,
    // and written is false when no page was sent. Failures that reach the end of the switch, such
    // as NoDevice or BackupFailed, use this to choose between "may be partly written" and "nothing
    // written".
    const bool reached = r.programmed && r.programmed->written;
    switch (r.outcome) {
    case Outcome::Done:
        return {};
    case Outcome::StoreFailed:
        return "record not stored: call the line engineer";
    case Outcome::Refused:
        switch (r.refusal) {
        case UnitResult::Refusal::SerialHeld:
            return "serial number held by another encoder: scan the next one";
        case UnitResult::Refusal::SerialMalformed:
            return "not a serial number: scan the next one";
        case UnitResult::Refusal::NotVk47:
            return "not a VK47 encoder: nothing written, put it aside";
        case UnitResult::Refusal::RangeUsedUp:
            return "no serial number left in the range: call the line engineer";
        case UnitResult::Refusal::None:
            break;
        }
        // Reached with Refusal::None: the outcome says refused, but no particular reason was set.
        return "refused: nothing written";
    case Outcome::Interrupted:
        return "stopped: nothing written";
    case Outcome::ReadFailed:
        return "read failed, nothing written: attach it again to program it again";
    default:
        break;
    }
    return reached ? "may be partly written: attach it again to program it again"
                   : "nothing written: attach it again to program it again";
}

// The kinds with a fixed sentence return from the switch; OpenFailed breaks out, because its text
// is built from the error below.
std::string PortReport::text() const
{
    switch (kind) {
    case Device:
        return "programming device (status " + HexValue(status) + ")";
    case NoAnswer:
        return "no answer";
    case NotAccepted:
        return "status " + HexValue(status) + " not accepted";
    case NotProbed:
        return "Bluetooth port: not probed (name it with --port to try it)";
    case OpenFailed:
        break;
    }
    std::string why = OpenFailureText(error);
    // The system's own text is added just where the failure has no kind of its own and no detail,
    // so that a known failure keeps its plain wording.
    if (error.kind == OpenFailure::Other && error.detail.empty() && !error.text.empty()) why += ": " + error.text;
    return why;
}

// The short form of text(), without status or detail; OpenFailed again leaves the switch and is
// named by its error's kind.
std::string PortReport::state() const
{
    switch (kind) {
    case Device:
        return "device";
    case NoAnswer:
        return "no answer";
    case NotAccepted:
        return "not accepted";
    case NotProbed:
        return "not probed";
    case OpenFailed:
        break;
    }
    return OpenFailureName(error.kind);
}

Programmer::Programmer(Job job, Host& host, PortSystem& ports, records::Store* store, StopAsked stopAsked)
    : job_(std::move(job)), host_(host), ports_(ports), store_(store), stopAsked_(std::move(stopAsked))
{
    // programOne copies this image before it takes a unit's bytes into it, so it has to start in a
    // defined state.
    ResetMemoryImage(state_.memory);
}

// Returns true when the caller must give up, with outcome and message already set. The callbacks
// ask this first, before a serial number is reserved or a backup is written. A job without a stop
// function runs on.
bool Programmer::stoppedHere(std::optional<Outcome>& stopped, UnitResult& r)
{
    if (!stopAsked_ || !stopAsked_()) return false;
    stopped = Outcome::Interrupted;
    r.message = kStoppedNothingWritten;
    return true;
}

std::string Programmer::station() const
{
    return job_.origin.station.empty() ? records::DefaultStation() : job_.origin.station;
}

// Asks the system to describe a port just when its name differs from the last one asked about:
// units on COM3, COM3 and COM5 cost two look-ups. With no port open the answer is empty and the
// kept identity stays as it is.
std::string Programmer::portIdentity()
{
    const std::string name = port();
    if (name.empty()) return {};
    if (name != identityOf_) {
        identityOf_ = name;
        portIdentity_ = records::PortIdentityOf(ports_.describe(name));
    }
    return portIdentity_;
}

records::Record Programmer::newRecord()
{
    records::Record r = records::NewRecord(job_.origin, port());
    r.portIdentity = portIdentity();
    return r;
}

// Stores the record before the first page goes out, so that a write cut short still leaves a
// trace. Returning false cancels the write. begun tells keepRecord whether there is a stored
// record to finish, and the record is passed by reference so that the same one, with this time, is
// finished later.
bool Programmer::beginRecord(records::Record& record, bool& begun, std::optional<Outcome>& stopped, UnitResult& r)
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

// Copies result, exit code and message out of r, so endWrite and settleReservation must have run
// before it. r.record is taken before the store is tried and therefore keeps the write's own
// outcome even if storing fails.
void Programmer::keepRecord(records::Record record, UnitResult& r, bool begun)
{
    record.result = r.result();
    record.exitCode = r.exitCode();
    record.message = r.message;
    r.record = record;
    if (!store_) return;
    std::string error;
    if (r.outcome == Outcome::StoreFailed && !begun) {
        // The store took not even the record of the write begun: nothing
        // was written, and the record is printed whole.
        r.unstored = std::move(record);
        return;
    }
    // A begun record is completed in place; a unit stopped before that, for instance a refused
    // one, is added whole.
    if (begun ? store_->finish(record, error) : store_->append(record, error)) return;
    // The write happened as it happened; only its record (or its outcome,
    // the write begun being stored) is missing, and is printed whole so
    // that it can be kept by hand.
    r.message = error + " (the write: " + r.result() + (r.message.empty() ? "" : ", " + r.message) + ")";
    // Set after the message above is built: r.result() there must still name the outcome of the
    // write, not StoreFailed.
    r.outcome = Outcome::StoreFailed;
    r.unstored = std::move(record);
}

// With keep, a port that answered stays open in ctx_ and is the one programOne writes through;
// without it, the port is closed again and just the report remains.
PortReport Programmer::probe(const std::string& name, bool keep)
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
        // Both cases opened the port and found no device: silence is told apart from a reply whose
        // status is not accepted.
        s.kind = p.status == kStatusNoReply ? PortReport::NoAnswer : PortReport::NotAccepted;
        break;
    case ProbeResult::NotOpened:
        s.kind = PortReport::OpenFailed;
        break;
    }
    return s;
}

// A port named in the job is the one port tried, and its failure ends the search without a scan.
// Otherwise the listed ports are probed in order and the first device found stays open; those
// after it are not touched.
bool Programmer::connect(UnitResult& r)
{
    if (!job_.port.empty()) {
        const PortReport s = probe(job_.port, true);
        if (s.kind == PortReport::Device) {
            r.port = port();
            return true;
        }
        r.outcome = Outcome::NoDevice;
        r.message = "no programming device on " + job_.port + ": " + s.text();
        return false;
    }
    const PortNames listed = ListSerialPorts(ctx_);
    // Bluetooth ports are left alone unless named.
    const std::vector<std::string> names = ScannedNames(listed);
    // Gathers why each port was passed over, for the message: "COM3: no answer; COM4: status ...
    // not accepted".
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
    if (const auto taken = TakenAdapterNote(ports_, listed.names)) r.message += "; " + *taken;
    return false;
}

bool Programmer::vk47Attached()
{
    return Vk47Attached(ctx_);
}

// Compares with the one good answer, so whatever else CheckAttachment reports counts as no longer
// attached.
bool Programmer::vk47StillAttached()
{
    return CheckAttachment(ctx_) == Attachment::Vk47;
}

// Returns the kept file's path, or an empty one when the job names no folder. An empty path is
// therefore no sign of failure: a failure is told through stopped, which the caller must test.
std::string Programmer::keepBackup(const Bytes& before, std::optional<Outcome>& stopped, UnitResult& r)
{
    if (job_.backupDir.empty()) return {};
    MemoryImage m;
    TakeMemory(m, before);
    // serial-signature-time: a file name on every system.
    std::string serial = SerialNumberText(m);
    // Replaces whatever is not an ASCII letter or digit, so a serial number "A/1" becomes "A_1"
    // and cannot change the folder.
    for (char& c : serial) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!plain) c = '_';
    }
    const std::string base = (serial.empty() ? "noserial" : serial) + "-" +
                             HexBytes(IdentityIn(before).signature, "") + "-" +
                             records::RecordTime().toString(QStringLiteral("yyyyMMddTHHmmss")).toStdString();
    const KeptFile kept = KeepNewFile(job_.backupDir, base, before);
    if (!kept.error.empty()) {
        stopped = Outcome::BackupFailed;
        r.message = "cannot keep the backup: " + kept.error + "; " + kNothingWritten;
    }
    return kept.path;
}

// Turns the store's answer into go or stop. True means the number may be written to this encoder,
// and reserved then says what to give back if nothing is written; the other answers set stopped
// and the message and leave reserved alone.
bool Programmer::reserve(const records::SerialClaim& claim, const std::string& signature, Reservation& reserved,
                         std::optional<Outcome>& stopped, UnitResult& r)
{
    switch (claim.state) {
    case records::SerialClaim::State::Reserved:
        reserved = Reservation{claim.serial, signature, claim.fresh};
        return true;
    case records::SerialClaim::State::Held:
        stopped = Outcome::Refused;
        r.refusal = UnitResult::Refusal::SerialHeld;
        r.message = records::HeldText(claim) + "; " + kNothingWritten + " into this encoder: give it the next one";
        return false;
    case records::SerialClaim::State::RangeUsedUp:
        stopped = Outcome::Refused;
        r.refusal = UnitResult::Refusal::RangeUsedUp;
        // Kept in the object, unlike r, which belongs to one unit: the range stays used up for the
        // units after it.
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

// Gives a number back if this attempt took it and no page carried it out. A number the encoder
// already had before (fresh is false) stays its own, and so does one that may be on the encoder.
// If the release fails, the outcome stands and the message gains a note.
void Programmer::settleReservation(const Reservation& reserved, const WriteResult& w, UnitResult& r)
{
    if (!store_ || !reserved.fresh || !w.nothingWritten()) return;
    std::string error;
    if (!store_->releaseSerial(reserved.serial, reserved.signature, error)) {
        r.message += (r.message.empty() ? "" : "; ") + std::string("serial number ") + reserved.serial +
                     " stays reserved for this encoder: " + error;
    }
}

void Programmer::endWrite(const WriteResult& w, std::optional<Outcome> stopped, Remedy remedy, UnitResult& r)
{
    // A cancelled write keeps the message its callback left in r; WriteLine would replace it with
    // a general one.
    if (w.result == ProgramResult::Cancelled) {
        r.outcome = stopped.value_or(Outcome::Interrupted);  // its beforeWrite said why
        return;
    }
    r.outcome = OutcomeOf(w);
    r.message = WriteLine(w, remedy);
}

// Prepares the options, lets ProgramConfiguration run them, then turns its result into the unit's
// outcome and record. An empty serial with no range in the job writes no tag of its own.
UnitResult Programmer::programOne(std::optional<std::array<std::uint8_t, 6>> serial,
                                  const std::function<void(std::size_t, std::size_t)>& progress)
{
    UnitResult r;
    r.port = port();
    // Asked before the device is used. Nothing has been read yet, so the unit returns without a
    // record.
    if (stopAsked_ && stopAsked_()) {
        r.outcome = Outcome::Interrupted;
        r.message = kStoppedNothingWritten;
        return r;
    }
    // PROG's own two agreeing reads give the old settings and the block the
    // chosen ones go onto: no read of our own before them.
    ProgramOptions options;
    options.settings = job_.settings;
    const bool fromRange = job_.serialRange.has_value();
    // For a range the tag is made now without its serial number, which serialFor supplies once the
    // encoder is known.
    if (serial || fromRange) {
        TagFields tag;
        tag.productName = job_.name.value_or(std::array<std::uint8_t, 4>{'V', 'K', '4', '7'});
        tag.productVersion = job_.version.value_or(std::array<std::uint8_t, 2>{'1', '0'});
        if (serial) tag.serialNumber = *serial;
        // Taken anew for each unit, so a station that runs past midnight dates the next unit with
        // the new day.
        tag.manufactureDate = job_.date.value_or(DayNumberFromDate(host_.today()));
        options.tag = tag;
    }
    std::optional<Outcome> stopped;  // why the sequence stopped before its first page
    // The lambdas below hold these by reference, which works because ProgramConfiguration returns
    // before they go out of scope.
    std::string backup;
    Reservation reserved;
    const std::string stationName = station();
    // True means refused. With force in the job, a foreign product code passes here and the write
    // goes on.
    const auto refusedProduct = [this, &stopped, &r](const Bytes& before) {
        const Bytes code = ProductCodeIn(before);
        if (code == kProductCode || job_.force) return false;
        stopped = Outcome::Refused;
        r.refusal = UnitResult::Refusal::NotVk47;
        r.message = "not a VK47 encoder: its product code reads " + ProductCodeText(code) + "; " + kNothingWritten +
                    " (--force programs it all the same)";
        return true;
    };
    if (fromRange) {
        // The next free number of the store's range, once the reads have
        // said which encoder this is.
        options.serialFor = [&](const Bytes& before) -> std::optional<std::array<std::uint8_t, 6>> {
            // The product check comes before the store is asked, so a foreign encoder does not use
            // up a number of the range.
            if (stoppedHere(stopped, r) || refusedProduct(before)) return std::nullopt;
            const std::string signature = HexBytes(IdentityIn(before).signature, "");
            if (!reserve(store_->takeNextSerial(*job_.serialRange, signature, stationName), signature, reserved,
                         stopped, r)) {
                return std::nullopt;
            }
            return ParseSerialNumber(reserved.serial);
        };
    }
    // The last checks before a write, with the backup at the end so that a refused encoder leaves
    // no file behind. If the backup fails after a number was newly reserved, settleReservation
    // gives it back.
    options.beforeWrite = [&](const Bytes& before) {
        if (stoppedHere(stopped, r) || refusedProduct(before)) return false;
        // Skipped for a number from the range, which serialFor has already reserved, and when
        // recording is off, since reservations live in the store.
        if (serial && store_) {
            // A serial number is one encoder's: reserved for this one, or refused.
            const std::string signature = HexBytes(IdentityIn(before).signature, "");
            if (!reserve(store_->reserveSerial(SerialNumberUtf8(*serial), signature, stationName), signature, reserved,
                         stopped, r)) {
                return false;
            }
        }
        if (!job_.backup.empty()) {
            if (const auto error = SaveFile(job_.backup, before)) {
                stopped = Outcome::BackupFailed;
                r.message = "cannot save the backup " + job_.backup + ": " + *error + "; " + kNothingWritten;
                return false;
            }
            backup = job_.backup;
        }
        // A job may ask for both a named file and a folder: both are then written, and the record
        // names the one in the folder. keepBackup may set stopped, hence the test below.
        backup = job_.backupDir.empty() ? backup : keepBackup(before, stopped, r);
        return !stopped;
    };
    records::Record record = newRecord();
    bool begun = false;
    // Relies on beforeWrite having run, because it records the backup path set there.
    options.beginWrite = [&](const Bytes& before, const Bytes& content) {
        records::TakeWriteBegun(record, records::Operation::Prog, before, content);
        record.backup = backup;
        return beginRecord(record, begun, stopped, r);
    };
    options.progress = progress;
    const WriteResult w = ProgramConfiguration(ctx_, {}, options);
    records::TakeWrite(record, records::Operation::Prog, w, stopped == Outcome::Refused);
    // Needed again for a write stopped between the backup and beginWrite: its record has not been
    // given the path yet.
    record.backup = backup;
    // With no earlier contents r.programmed stays empty, which StationAdvice reads as nothing
    // written and printLabel as no label to print.
    if (!w.before.empty()) {
        // The settings as the agreed reads gave them, and as PROG writes them.
        MemoryImage m = state_.memory;
        TakeMemory(m, w.before);
        Programmed p;
        p.serial = Latin1ToUtf8(SerialNumberText(m));
        p.product = Latin1ToUtf8(ProductNameText(m));
        p.productCode = ProductCodeIn(w.before);
        p.vk47 = p.productCode == kProductCode;
        // One page sent is enough, even if the write failed afterwards: the encoder may no longer
        // hold what was read.
        p.written = w.pagesSent > 0;
        // Left out for an encoder programmed by force, whose bytes are not a VK47's settings.
        if (p.vk47) p.before = records::SettingsOf(m);
        p.content = w.content;
        p.signature = HexBytes(IdentityIn(w.before).signature, "");
        // Overwrites the image with the new contents, so everything about the old ones must be
        // read from m above this line.
        TakeMemory(m, w.content);
        p.after = records::SettingsOf(m);
        // The serial number the tag now carries, as the encoder holds it.
        if (options.tag && p.written) p.newSerial = Latin1ToUtf8(SerialNumberText(m));
        r.programmed = p;
    }
    // The order matters: endWrite sets the message, settleReservation may add to it, and
    // keepRecord copies the finished text into the record.
    endWrite(w, stopped, Remedy::Prog, r);
    settleReservation(reserved, w, r);
    keepRecord(std::move(record), r, begun);
    return r;
}

// False means one thing, that the label's record could not be stored. A unit that gets no label,
// and a printer that fails, both return true and leave the unit's outcome as it was.
bool Programmer::printLabel(UnitResult& unit)
{
    if (!job_.printLabel || unit.outcome != Outcome::Done || !unit.programmed) return true;
    const Programmed& p = *unit.programmed;
    const PrintedLabel label = job_.printLabel(p.content);
    unit.label = label.serial;
    unit.printer = job_.printer;
    unit.labelPrinted = label.printed;
    if (!label.printed) {
        // The unit is done whatever the printer does: only the label failed.
        unit.labelMessage = "label for " + label.serial + " not printed on " + job_.printer + ": " + label.why +
                            "; the unit is done (vk47ctl label --serial " + label.serial + " prints it again)";
    }
    records::Record record = LabelRecord(newRecord(), records::Operation::Label, label, p.signature, job_.printer);
    record.exitCode = unit.exitCode();
    if (!store_) return true;
    std::string error;
    if (store_->append(record, error)) return true;
    // Replaces an earlier "not printed" text, but record.message carries the printer's reason
    // along. It must be built before the record is moved away below.
    unit.labelMessage = error + " (the label: " + record.message + ")";
    unit.unstoredLabel = std::move(record);
    return false;
}

}  // namespace vk47::station
