#include "CtlCommands.h"

#include <cstdio>

#include "CtlFiles.h"
#include "CtlSignals.h"
#include "CtlWording.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "device/TagProgramming.h"
#include "device/TagRecord.h"

namespace vk47::ctl {

namespace {

constexpr const char* kNothingWritten = "nothing written";

}  // namespace

Commands::Commands(const Options& options, Environment env) : o_(options), env_(std::move(env))
{
    BuildCrc8Table(state_.crc8Table);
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

std::string Commands::coreMessages()
{
    std::string line;
    for (const std::string& m : env_.messages.take()) line += (line.empty() ? "" : "; ") + m;
    return line;
}

std::function<void(std::size_t, std::size_t)> Commands::pageProgress()
{
    if (!env_.console.progress) return {};
    return [this](std::size_t page, std::size_t pages) {
        char b[32];
        std::snprintf(b, sizeof b, "\rpage %zu/%zu", page + 1, pages);
        env_.console.progress(b);
    };
}

void Commands::endProgress()
{
    if (env_.console.progress) env_.console.progress("\n");
}

PortReport Commands::probe(const std::string& name, bool keep)
{
    PortReport s;
    s.name = name;
    OpenPort(ctx_, name);
    if (!state_.port.held()) {
        if (!state_.openFailures.empty()) s.error = state_.openFailures.back().error;
        return s;
    }
    s.status = QueryStatus(ctx_);
    if (s.status > kStatusRejectedUpTo) {
        s.kind = PortReport::Device;
        if (!keep) ClosePort(ctx_);
        return s;
    }
    ClosePort(ctx_);
    state_.port.portName.clear();
    s.kind = s.status == kStatusNoReply ? PortReport::NoAnswer : PortReport::NotAccepted;
    return s;
}

std::vector<std::string> Commands::listed()
{
    std::vector<std::string> names;
    ListSerialPorts(ctx_, names);
    return names;
}

bool Commands::connect(Result& r)
{
    if (!o_.port.empty()) {
        const PortReport s = probe(o_.port, true);
        env_.messages.take();
        if (s.kind == PortReport::Device) {
            r.port = port();
            return true;
        }
        r.outcome = Outcome::NoDevice;
        r.message = "no programming device on " + o_.port + ": " + s.text();
        return false;
    }
    const std::vector<std::string> names = listed();
    const bool listFailed = !env_.messages.take().empty();
    std::string seen;
    for (const std::string& name : names) {
        const PortReport s = probe(name, true);
        env_.messages.take();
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
                (listFailed ? "; the serial ports cannot be listed" : "");
    return false;
}

Result Commands::ports()
{
    Result r;
    r.command = "ports";
    const std::vector<std::string> names = listed();
    if (!env_.messages.take().empty()) r.message = "the serial ports cannot be listed";
    for (const std::string& name : names) {
        r.ports.push_back(probe(name, false));
        env_.messages.take();
    }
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
    if (!ReadMemoryBytes(ctx_, first) || !ReadMemoryBytes(ctx_, second)) {
        r.outcome = Outcome::ReadFailed;
        r.message = coreMessages();
        return r;
    }
    if (const auto m = FirstMismatch(first, second)) {
        r.outcome = Outcome::ReadFailed;
        r.message = TwoReadsDiffer(*m) + "; " + kNothingWritten + (o_.save.empty() ? "" : " to " + o_.save);
        return r;
    }
    TakeMemory(state_.memory, first);
    r.memory = first;
    r.id = IdentificationOf(state_.memory, state_.crc8Table);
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
        r.message = std::string("stopped by a signal: ") + kNothingWritten;
        return r;
    }
    if (!ReadMemory(ctx_, nullptr)) {
        r.outcome = Outcome::ReadFailed;
        r.message = coreMessages();
        return r;
    }
    MemoryImage& m = state_.memory;
    Programmed p;
    p.serial = IdentificationOf(m, state_.crc8Table).serial;
    p.product = IdentificationOf(m, state_.crc8Table).product;
    p.before = SettingsOf(m);
    if (o_.resolution) EncodeResolution(m, *o_.resolution);
    if (o_.edge) EncodeEdgeSeparation(m, *o_.edge);
    if (o_.direction) EncodeDirection(m, *o_.direction);
    p.after = SettingsOf(m);
    r.programmed = p;

    // Why the sequence was stopped before its first page, if it was.
    std::optional<Outcome> stopped;
    ProgramOptions options(Selections{o_.resolution.has_value(), o_.edge.has_value(), o_.direction.has_value()});
    options.beforeWrite = [this, &stopped, &r](const Bytes& before) {
        if (StopRequested()) {
            stopped = Outcome::Interrupted;
            r.message = std::string("stopped by a signal: ") + kNothingWritten;
            return false;
        }
        const Bytes code(before.begin() + kProductCodeAddress,
                         before.begin() + kProductCodeAddress + static_cast<std::ptrdiff_t>(kVk47Code.size()));
        if (code != kVk47Code && !o_.force) {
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
    ProgramReport report;
    const ProgramResult result = ProgramConfiguration(
        ctx_, [this](Bytes& b) { return ReadMemory(ctx_, &b); }, options, &report);
    if (report.pagesAcknowledged > 0 || result == ProgramResult::Done || result == ProgramResult::VerifyFailed ||
        result == ProgramResult::NotResponding || result == ProgramResult::WriteRejected) {
        endProgress();
    }
    const std::string core = coreMessages();
    switch (result) {
    case ProgramResult::Done:
        break;
    case ProgramResult::Cancelled:
        r.outcome = stopped.value_or(Outcome::Interrupted);
        break;
    case ProgramResult::ReadFailed:
        r.outcome = Outcome::ReadFailed;
        r.message = report.mismatch ? ReadErrorLine(*report.mismatch) : core;
        break;
    case ProgramResult::NotResponding:
        r.outcome = Outcome::NoReply;
        r.message = PageFailureLine(kMsgNotResponding, Remedy::Prog, true, report.pagesAcknowledged);
        break;
    case ProgramResult::WriteRejected:
        r.outcome = Outcome::WriteRefused;
        r.message = PageFailureLine(kMsgWriteUnsuccessful, Remedy::Prog, false, report.pagesAcknowledged);
        break;
    case ProgramResult::VerifyFailed:
        r.outcome = Outcome::VerifyFailed;
        r.message = report.mismatch ? MismatchLine(kMsgVerificationError, *report.mismatch, "written", "read")
                                    : std::string(kMsgVerificationError) + ": the memory could not be read back";
        break;
    }
    return r;
}

bool Commands::vk47Attached()
{
    if (QueryStatus(ctx_) < kStatusKeepPort) {
        ClosePort(ctx_);
        state_.port.portName.clear();
        env_.messages.take();
        return false;
    }
    Bytes code;
    ReadBlock(ctx_, static_cast<std::uint8_t>(kProductCodeAddress), static_cast<std::uint8_t>(kVk47Code.size()), code);
    env_.messages.take();
    return code == kVk47Code;
}

Result Commands::tag()
{
    Result r;
    r.command = "tag";
    if (!connect(r)) return r;
    MemoryImage& m = state_.memory;
    m.TagFormat = kTagFormat2;
    m.ProductName = *o_.name;
    m.ProductVersion = *o_.version;
    m.SerialNumber = *o_.serial;
    const std::int32_t today = DayNumberFromDate(env_.host.today());
    m.ManufactureDate = DayNumberBytes(o_.date.value_or(today));
    m.LastChanged = DayNumberBytes(today);
    r.id = IdentificationOf(m, state_.crc8Table);
    if (StopRequested()) {
        r.outcome = Outcome::Interrupted;
        r.message = std::string("stopped by a signal: ") + kNothingWritten;
        return r;
    }
    TagReport t;
    WriteTag(ctx_, &t);
    env_.messages.take();  // the outcome below says it in one line
    if (t.written.outcome == WriteOutcome::NoReply) {
        r.outcome = Outcome::NoReply;
        r.message = PageFailureLine(kMsgTagNotResponding, Remedy::Tag, true, t.written.acknowledged);
    } else if (t.written.outcome == WriteOutcome::Refused) {
        r.outcome = Outcome::WriteRefused;
        r.message = PageFailureLine(kMsgWriteUnsuccessful, Remedy::Tag, false, t.written.acknowledged);
    } else if (!t.readBackOk || t.mismatch) {
        r.outcome = Outcome::VerifyFailed;
        r.message = t.mismatch ? MismatchLine(kMsgDataCorrupted, *t.mismatch, "written", "read")
                               : std::string(kMsgDataCorrupted) + ": the tag could not be read back";
    }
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
    Bytes current;
    if (!ReadMemoryBytes(ctx_, current)) {
        r.outcome = Outcome::ReadFailed;
        r.message = coreMessages();
        return r;
    }
    const Bytes fileSignature(image.begin() + kSignatureAddress, image.end());
    const Bytes encoderSignature(current.begin() + kSignatureAddress, current.end());
    if (fileSignature != encoderSignature && !o_.force) {
        r.outcome = Outcome::Refused;
        r.message = o_.file + " is another encoder's image (signature " + SignatureText(fileSignature) +
                    ", this encoder's " + SignatureText(encoderSignature) + "); " + kNothingWritten +
                    " (--force writes it all the same)";
        return r;
    }
    if (StopRequested()) {
        r.outcome = Outcome::Interrupted;
        r.message = std::string("stopped by a signal: ") + kNothingWritten;
        return r;
    }
    state_.port.handle->discardInput();
    const PagesWritten w = WritePages(ctx_, 0, image, pageProgress());
    endProgress();
    if (w.outcome == WriteOutcome::NoReply) {
        r.outcome = Outcome::NoReply;
        r.message = PageFailureLine(kMsgNotResponding, Remedy::Restore, true, w.acknowledged);
        return r;
    }
    if (w.outcome == WriteOutcome::Refused) {
        r.outcome = Outcome::WriteRefused;
        r.message = PageFailureLine(kMsgWriteUnsuccessful, Remedy::Restore, false, w.acknowledged);
        return r;
    }
    Bytes after;
    if (!ReadMemoryBytes(ctx_, after)) {
        r.outcome = Outcome::VerifyFailed;
        r.message = coreMessages() + "; " + kMsgVerificationError + ": the memory could not be read back";
        return r;
    }
    if (const auto m = FirstMismatch(image, after)) {
        r.outcome = Outcome::VerifyFailed;
        r.message = MismatchLine(kMsgVerificationError, *m, "written", "read");
    }
    return r;
}

}  // namespace vk47::ctl
