// diff and clone: two memories field by field, and a replacement configured
// like a saved encoder.

#include <optional>

#include <QFileInfo>

#include "CtlCommands.h"
#include "station/Files.h"
#include "CtlSignals.h"
#include "station/Wording.h"
#include "device/ConfigBlock.h"
#include "device/Messages.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "records/MemoryComparison.h"
#include "station/Profile.h"

namespace vk47::ctl {

namespace {

// The word that names the attached encoder as a side of diff.
constexpr const char* kEncoderSide = "encoder";

}  // namespace

bool Commands::loadSide(const std::string& side, Bytes& memory, Result& r)
{
    // A side is the attached encoder or an image file (a profile is made
    // from the other side: profileSide). ./encoder names a file of that name.
    if (side == kEncoderSide) {
        if (!held() && !connect(r)) return false;
        const AgreedRead agreed = ReadMemoryTwice(ctx_);
        if (!agreed.done()) {
            r.outcome = Outcome::ReadFailed;
            r.message = agreed.mismatch ? TwoReadsDiffer(*agreed.mismatch) : ReadFailureText(agreed.result);
            return false;
        }
        memory = agreed.memory;
        return true;
    }
    const ImageFile file = ReadImageFile(side, kMemorySize);
    if (!file.error.empty()) {
        r.outcome = Outcome::FileError;
        r.message = file.error;
        return false;
    }
    memory = file.bytes;
    return true;
}

namespace {

// A side that names a profile: its settings, not a memory of its own.
bool IsProfileSide(const std::string& side)
{
    const QString s = QString::fromStdString(side).toLower();
    return s.endsWith(QLatin1String(kProfileSuffix)) || s.endsWith(QStringLiteral(".json"));
}

}  // namespace

bool Commands::profileSide(const std::string& side, const Bytes& other, Bytes& memory, Result& r)
{
    const LoadedProfile loaded = LoadProfile(side);
    if (!loaded.profile) {
        r.outcome = Outcome::FileError;
        std::string faults;
        for (const std::string& f : loaded.errors) faults += (faults.empty() ? "" : "; ") + f;
        r.message = faults;
        return false;
    }
    // The other side as prog --profile would leave it: its settings from
    // the profile, today as the last change, the block sealed again.
    ProgramOptions options;
    options.settings = loaded.profile->settings;
    memory = PlanProgram(state_.memory, other, options, env_.host.today()).content;
    return true;
}

int Commands::diff()
{
    Result r;
    r.command = "diff";
    r.firstSide = o_.firstSide;
    r.secondSide = o_.secondSide;
    Bytes first;
    Bytes second;
    const bool firstProfile = IsProfileSide(o_.firstSide);
    const bool secondProfile = IsProfileSide(o_.secondSide);
    if (firstProfile && secondProfile) {
        r.outcome = Outcome::Usage;
        r.message = "diff compares a profile with an encoder or an image: give one of them (vk47ctl profile check shows "
                    "a profile)";
        return finish(r);
    }
    if (firstProfile) {
        if (!loadSide(o_.secondSide, second, r) || !profileSide(o_.firstSide, second, first, r)) return finish(r);
    } else if (secondProfile) {
        if (!loadSide(o_.firstSide, first, r) || !profileSide(o_.secondSide, first, second, r)) return finish(r);
    } else if (!loadSide(o_.firstSide, first, r) || !loadSide(o_.secondSide, second, r)) {
        return finish(r);
    }
    r.comparison = records::CompareMemories(first, second);
    if (!r.comparison->equal()) r.outcome = Outcome::Differ;
    return finish(r);
}

int Commands::clone()
{
    Result r;
    r.command = "clone";
    r.file = o_.file;
    r.firstSide = "encoder now";
    r.secondSide = "after the clone";
    const ImageFile file = ReadImageFile(o_.file, kMemorySize);
    if (!file.error.empty()) {
        r.outcome = Outcome::FileError;
        r.message = file.error;
        return finish(r);
    }
    const Bytes& saved = file.bytes;
    // Only a VK47's sound configuration is taken: another product's bytes
    // are no settings, and a block that fails its CRC may be half written.
    const Bytes savedCode = ProductCodeIn(saved);
    ConfigBlockBytes savedBlock{};
    std::copy_n(saved.begin(), savedBlock.size(), savedBlock.begin());
    if (savedCode != kProductCode || !ConfigBlockSealed(savedBlock)) {
        r.outcome = Outcome::Refused;
        r.message = o_.file + (savedCode != kProductCode
                                   ? " is not a VK47's image: its product code reads " + ProductCodeText(savedCode)
                                   : "'s configuration block fails its CRC: it may have been saved half written") +
                    "; " + kNothingWritten;
        return finish(r);
    }
    if (!connect(r)) return finish(r);
    ProgramOptions options = CloneOptions(saved);
    std::optional<Outcome> stopped;
    std::string backup;
    options.beforeWrite = [this, &options, &stopped, &r, &backup](const Bytes& before) {
        if (programmer_.stoppedHere(stopped, r)) return false;
        const Bytes code = ProductCodeIn(before);
        if (code != kProductCode && !o_.force) {
            stopped = Outcome::Refused;
            r.message = "not a VK47 encoder: its product code reads " + ProductCodeText(code) + "; " + kNothingWritten +
                        " (--force writes it all the same)";
            return false;
        }
        // What the pages will change, shown whether or not they are written.
        const ProgramPlan plan = PlanProgram(state_.memory, before, options, env_.host.today());
        r.comparison = records::CompareMemories(before, plan.content);
        if (!o_.yes) {
            stopped = Outcome::Refused;
            r.message = std::string(kNothingWritten) + ": clone writes only with --yes (what it would change is shown)";
            return false;
        }
        backup = programmer_.keepBackup(before, stopped, r);
        return !stopped;
    };
    // The record names the saved image the clone follows, by its file's
    // name and content hash, as a profile is named.
    records::Record record = programmer_.newRecord();
    record.profileName = QFileInfo(QString::fromStdString(o_.file)).fileName().toStdString();
    record.profileHash = records::ContentHash(saved);
    bool begun = false;
    options.beginWrite = [&](const Bytes& before, const Bytes& content) {
        records::TakeWriteBegun(record, records::Operation::Clone, before, content);
        record.backup = backup;
        return programmer_.beginRecord(record, begun, stopped, r);
    };
    options.progress = pageProgress();
    const WriteResult w = ProgramConfiguration(ctx_, {}, options);
    records::TakeWrite(record, records::Operation::Clone, w, stopped == Outcome::Refused);
    record.backup = backup;
    endWrite(w, stopped, Remedy::Clone, r);
    programmer_.keepRecord(std::move(record), r, begun);
    return finish(r);
}

}  // namespace vk47::ctl
