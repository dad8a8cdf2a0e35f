// Profiles: prog --profile, and the profile command (check one, make one of
// the attached encoder).

#include <QFile>

#include "CtlCommands.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/Messages.h"
#include "device/PortDiscovery.h"
#include "station/Profile.h"

namespace vk47::ctl {

namespace {

// Puts "; " between the lines and none before the first: "a" and "b" give "a; b", an empty list
// gives an empty string.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : "; ") + l;
    return out;
}

// The item at the index, or the words in own when the setting is left open. The index must lie
// within items, as it is not checked here.
std::string SettingText(const std::optional<int>& index, const auto& items, const char* own)
{
    return index ? std::string(items[static_cast<std::size_t>(*index)]) : std::string(own);
}

// Where the profile's serial numbers come from, as --serials names it.
std::string SerialsOption(const Profile& p)
{
    // Gives the same text that the user would type, so that takeProfile can compare the two as
    // strings: a range with prefix AB becomes "next:AB". Without a source the result is empty,
    // which takeProfile reads as nothing named.
    switch (p.serials) {
    case Profile::Serials::Scanner:
        return "-";
    case Profile::Serials::List:
        return ProfilePath(p, p.serialsFile);
    case Profile::Serials::Range:
        return "next:" + p.serialsPrefix;
    case Profile::Serials::None:
        break;
    }
    return {};
}

}  // namespace

// Merges the profile into the options and gathers every contradiction, so that one message names
// them all. The options are overwritten on the way, before the clashes are judged: after false the
// caller must stop and not go on with o_.
bool Commands::takeProfile(Result& r)
{
    LoadedProfile loaded = LoadProfile(o_.profile);
    if (!loaded.profile) {
        r.outcome = Outcome::FileError;
        r.message = Joined(loaded.errors) + "; " + kNothingWritten;
        return false;
    }
    const Profile& p = *loaded.profile;
    std::vector<std::string> clashes;
    // Stricter than the text options below: a setting the profile leaves open also contradicts one
    // given on the command line, because open means that the encoder keeps its own. So --edge
    // given against a profile without an edge is a clash.
    const auto setting = [&](const char* option, std::optional<int>& given, const std::optional<int>& theirs,
                             const auto& items, const char* own) {
        if (given && given != theirs) {
            clashes.push_back(std::string(option) + " " + items[static_cast<std::size_t>(*given)] +
                              " where it sets " + SettingText(theirs, items, own));
        }
        // Copied even when empty, which leaves that setting to the encoder.
        given = theirs;
    };
    setting("--resolution", o_.resolution, p.settings.resolution, kResolutionItems, "the encoder's own");
    setting("--edge", o_.edge, p.settings.edgeSeparation, kEdgeSeparationItems, "the encoder's own");
    setting("--direction", o_.direction, p.settings.direction, kDirectionItems, "the encoder's own");
    // What the profile leaves open may be given; what it names must agree.
    const auto text = [&](const char* option, std::string& given, const std::string& theirs) {
        // Nothing named by the profile: the command line's value, if there is one, stands.
        if (theirs.empty()) return;
        if (!given.empty() && given != theirs) clashes.push_back(std::string(option) + " " + given + " where it names " + theirs);
        given = theirs;
    };
    // Name and version are taken as a pair, only when the profile has both; a difference in either
    // one is a single clash.
    if (p.tagName && p.tagVersion) {
        if ((o_.name && o_.name != p.tagName) || (o_.version && o_.version != p.tagVersion)) {
            clashes.push_back("--name or --product-version where it names the tag's");
        }
        o_.name = p.tagName;
        o_.version = p.tagVersion;
    }
    const std::string serials = SerialsOption(p);
    text("--serials", o_.serials, serials);
    text("--lot", o_.lot, p.lot);
    // The comparison is of text, so a label given as well has to be spelled just as ProfilePath
    // returns it.
    text("--label", o_.label, ProfilePath(p, p.labelTemplate));
    text("--printer", o_.printer, p.labelPrinter);
    if (!clashes.empty()) {
        r.outcome = Outcome::Usage;
        r.message = "the profile " + p.name + " (" + o_.profile + ") is contradicted: " + Joined(clashes) + "; " +
                    kNothingWritten;
        return false;
    }
    // Asked of the merged options, not of the command line alone: the profile may have brought the
    // serial numbers, or the tag that they need.
    if (!o_.serials.empty() && !o_.repeat) {
        r.outcome = Outcome::Usage;
        r.message = "the profile " + p.name + " gives serial numbers: they belong to prog --repeat";
        return false;
    }
    if (!o_.serials.empty() && (!o_.name || !o_.version)) {
        r.outcome = Outcome::Usage;
        r.message = "serial numbers go into the tag: give --name and --product-version, or a profile with its tag";
        return false;
    }
    // Set only when all the checks have passed, and only for a range; a scanner or a list is known
    // by o_.serials alone.
    if (p.serials == Profile::Serials::Range) o_.serialRange = p.serialsPrefix;
    // A copy, since p refers into loaded, which ends with this method.
    profile_ = p;
    return true;
}

// Two actions in one: check loads the file and touches no port, while the other path reads the
// attached encoder and saves a new profile made from its memory.
int Commands::profile()
{
    Result r;
    r.command = "profile";
    r.file = o_.profile;
    if (o_.profileAction == "check") {
        LoadedProfile loaded = LoadProfile(o_.profile);
        if (!loaded.profile) {
            // Each fault on a line of its own; the result counts them.
            for (const std::string& fault : loaded.errors) env_.console.err(fault);
            r.outcome = Outcome::FileError;
            r.message = std::to_string(loaded.errors.size()) + (loaded.errors.size() == 1 ? " fault" : " faults") +
                        " in the profile " + o_.profile;
            // Kept in the result for JsonOf; TextLines does not list them, which is why they went
            // to the console above.
            r.faults = loaded.errors;
            return finish(r);
        }
        r.profile = loaded.profile;
        return finish(r);
    }
    // from-encoder: a new file, never one written over.
    if (QFile::exists(QString::fromStdString(o_.profile))) {
        // Refused before connecting, so that no port is opened for a file that could not be made.
        r.outcome = Outcome::FileError;
        r.message = o_.profile + " exists: name a new file for the profile";
        return finish(r);
    }
    if (!connect(r)) return finish(r);
    // The profile is made only from a memory that two reads agree on, so a garbled read does not
    // become settings for other encoders.
    const AgreedRead agreed = ReadMemoryTwice(ctx_);
    if (!agreed.done()) {
        r.outcome = Outcome::ReadFailed;
        // Two ways to fail: both reads came through but differ, or a read itself failed. Each has
        // its own words.
        r.message = agreed.mismatch ? TwoReadsDiffer(*agreed.mismatch) : ReadFailureText(agreed.result);
        return finish(r);
    }
    // Must come before the memory is taken apart: another product's bytes would be read as VK47
    // settings.
    if (ProductCodeIn(agreed.memory) != kProductCode) {
        r.outcome = Outcome::Refused;
        r.message = "not a VK47 encoder: its product code reads " + ProductCodeText(ProductCodeIn(agreed.memory)) +
                    "; no profile made";
        return finish(r);
    }
    MemoryImage m;
    TakeMemory(m, agreed.memory);
    // "VK47" is a name for the moment: the final one may be made from the settings, which are
    // known only once the profile exists.
    Profile p = ProfileOfMemory(m, "VK47");
    p.name = o_.profileName.empty() ? "VK47 " + ProfileSettingsText(p) : o_.profileName;
    // Computed after the name is final, so that the hash belongs to the profile as it is saved.
    p.hash = ProfileHash(p);
    if (const auto error = SaveProfile(o_.profile, p)) {
        r.outcome = Outcome::FileError;
        r.message = "cannot save the profile " + o_.profile + ": " + *error;
        return finish(r);
    }
    // Set only after the save, so a profile is shown only when its file was written.
    r.profile = p;
    return finish(r);
}

}  // namespace vk47::ctl
