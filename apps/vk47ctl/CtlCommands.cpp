#include "CtlCommands.h"

#include <cstdio>
#include <utility>

#include "CtlFiles.h"
#include "CtlSignals.h"
#include "CtlWording.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "device/TagProgramming.h"
#include "device/TagRecord.h"
#include "device/Wording.h"

namespace vk47::ctl {

namespace {

const std::string kStopped = std::string("stopped by a signal: ") + kNothingWritten;

// At a write's last moment before its first page: a signal stops it there.
bool StoppedBySignal(std::optional<Outcome>& stopped, Result& r)
{
    if (!StopRequested()) return false;
    stopped = Outcome::Interrupted;
    r.message = kStopped;
    return true;
}

}  // namespace

Commands::Commands(const Options& options, Environment env) : o_(options), env_(std::move(env))
{
    ResetMemoryImage(state_.memory);
}

int Commands::run()
{
    if (o_.command == "prog" && o_.repeat) return loop();
    if (o_.command == "prog" || o_.command == "tag" || o_.command == "restore") DeferStopSignals();
    Result r;
    if (o_.command == "ports") {
        r = ports();
    } else if (o_.command == "read") {
        r = read();
    } else if (o_.command == "prog") {
        r.command = "prog";
        if (connect(r)) r = programOne();
    } else if (o_.command == "tag") {
        r = tag();
    } else {
        r = restore();
    }
    Print(env_.console, r, o_.json);
    return r.exitCode();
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
    case kProbeAccepted:
        s.kind = PortReport::Device;
        if (!keep) ClosePort(ctx_);
        break;
    case kProbeNoDevice:
        s.kind = p.status == kStatusNoReply ? PortReport::NoAnswer : PortReport::NotAccepted;
        break;
    case kProbeNotOpened:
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
    std::vector<std::string> names;
    const bool listed = ListSerialPorts(ctx_, names);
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
                (listed ? "" : "; the serial ports cannot be listed");
    return false;
}

Result Commands::ports()
{
    Result r;
    r.command = "ports";
    std::vector<std::string> names;
    if (!ListSerialPorts(ctx_, names)) r.message = "the serial ports cannot be listed";
    for (const std::string& name : names) r.ports.push_back(probe(name, false));
    return r;
}

Result Commands::read()
{
    Result r;
    r.command = "read";
    if (!connect(r)) return r;
    // A backup must hold what the encoder holds: a bit error or a detach
    // during one read shows as a difference between two.
    Bytes first;
    Bytes second;
    ReadResult read = ReadMemoryBytes(ctx_, first);
    if (read == ReadResult::Done) read = ReadMemoryBytes(ctx_, second);
    if (read != ReadResult::Done) {
        r.outcome = Outcome::ReadFailed;
        r.message = ReadFailureText(read);
        return r;
    }
    if (const auto m = FirstMismatch(first, second)) {
        r.outcome = Outcome::ReadFailed;
        r.message = TwoReadsDiffer(*m) + (o_.save.empty() ? "" : "; nothing saved to " + o_.save);
        return r;
    }
    TakeMemory(state_.memory, first);
    r.memory = first;
    r.id = IdentificationOf(state_.memory);
    std::string error;
    if (!o_.save.empty() && !SaveFile(o_.save, first, error)) {
        r.outcome = Outcome::FileError;
        r.message = "cannot save " + o_.save + ": " + error;
    }
    return r;
}

Result Commands::programOne()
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
    std::optional<Outcome> stopped;  // why the sequence stopped before its first page
    options.beforeWrite = [this, &stopped, &r](const Bytes& before) {
        if (StoppedBySignal(stopped, r)) return false;
        const Bytes code = ProductCodeIn(before);
        if (code != kProductCode && !o_.force) {
            stopped = Outcome::Refused;
            r.message = "not a VK47 encoder: its product code reads " + ProductCodeText(code) + "; " + kNothingWritten +
                        " (--force programs it all the same)";
            return false;
        }
        std::string error;
        if (!o_.backup.empty() && !SaveFile(o_.backup, before, error)) {
            stopped = Outcome::BackupFailed;
            r.message = "cannot save the backup " + o_.backup + ": " + error + "; " + kNothingWritten;
            return false;
        }
        return true;
    };
    options.progress = pageProgress();
    const WriteResult w = ProgramConfiguration(ctx_, {}, options);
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
        if (p.vk47) p.before = SettingsOf(m);
        TakeMemory(m, w.content);
        p.after = SettingsOf(m);
        r.programmed = p;
    }
    endWrite(w, stopped, Remedy::Prog, r);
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

Result Commands::tag()
{
    Result r;
    r.command = "tag";
    if (!connect(r)) return r;
    MemoryImage tag = state_.memory;
    tag.tagFormat = kTagFormat2;
    tag.productName = *o_.name;
    tag.productVersion = *o_.version;
    tag.serialNumber = *o_.serial;
    const std::int32_t today = DayNumberFromDate(env_.host.today());
    tag.manufactureDate = DayNumberBytes(o_.date.value_or(today));
    tag.lastChanged = DayNumberBytes(today);
    r.id = IdentificationOf(tag);
    // The encoder the tag is for, as read now: the write reads it again just
    // before its first page and goes on only if it is still this one.
    const IdentityRead read = ReadIdentity(ctx_);
    if (read.read != ReadResult::Done) {
        r.outcome = Outcome::ReadFailed;
        r.message = ReadFailureText(read.read, true) + "; " + kNothingWritten;
        return r;
    }
    const Bytes& code = read.identity.productCode;
    // An erased encoder gets its name from its tag; another product keeps its own.
    if (code != kProductCode && !Erased(code) && !o_.force) {
        r.outcome = Outcome::Refused;
        r.message = "not a VK47 encoder: its product code reads " + ProductCodeText(code) + "; " + kNothingWritten +
                    " (--force writes the tag all the same)";
        return r;
    }
    std::optional<Outcome> stopped;
    TagWriteOptions options;
    options.beforeWrite = [&stopped, &r] { return !StoppedBySignal(stopped, r); };
    const WriteResult w = WriteTag(ctx_, tag, read.identity, options);
    endWrite(w, stopped, Remedy::Tag, r);
    return r;
}

Result Commands::restore()
{
    Result r;
    r.command = "restore";
    r.file = o_.file;
    Bytes image;
    std::string error;
    if (!ReadImageFile(o_.file, kMemorySize, image, error)) {
        r.outcome = Outcome::FileError;
        r.message = error;
        return r;
    }
    if (!connect(r)) return r;
    std::optional<Outcome> stopped;
    WriteHooks hooks;
    hooks.beforeWrite = [this, &image, &stopped, &r](const Bytes& current) {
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
        return true;
    };
    hooks.progress = pageProgress();
    const WriteResult w = RestoreMemory(ctx_, image, hooks);
    endWrite(w, stopped, Remedy::Restore, r);
    return r;
}

}  // namespace vk47::ctl
