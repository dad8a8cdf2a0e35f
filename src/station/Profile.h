#pragma once

// A profile: what an engineer prepares once for a line (a small JSON file,
// *.vk47profile or .json): its name, the product it is for, the settings
// (each a value or the encoder's own), optionally the tag's product name and
// version, where serial numbers come from, a lot, and a label. It is checked
// whole on load (one message per fault, with its line and field) and named by
// its content hash, the SHA-256 of its canonical form, which every record of
// a write that followed it carries.
//
//   {
//     "name": "VK47 1024 line 3",
//     "product": "VK47",
//     "settings": {"resolution": 1024, "edgeSeparation": 1, "direction": "keep"},
//     "tag": {"name": "VK47", "version": "1.0"},
//     "serials": {"from": "scanner"},
//     "lot": "WO-2026-17",
//     "label": {"template": "unit-label.json", "printer": "zebra-line3"}
//   }

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "device/MemoryProcedures.h"
#include "state/SharedState.h"

namespace vk47::station {

// The file endings a profile goes by.
inline constexpr const char* kProfileSuffix = ".vk47profile";

struct Profile {
    std::string name;              // UTF-8, as shown and recorded
    std::string product = "VK47";  // the product code it is for
    // Item indexes as the window's selectors have them; empty: the encoder's own.
    ChosenSettings settings;
    // The tag written with a serial number: both, or neither.
    std::optional<std::array<std::uint8_t, 4>> tagName;
    std::optional<std::array<std::uint8_t, 2>> tagVersion;
    enum class Serials { None, Scanner, List, Range };
    Serials serials = Serials::None;
    std::string serialsFile;    // List: the file, as the profile names it
    std::string serialsPrefix;  // Range: next:PREFIX of the store
    std::string lot;            // a work order or lot, free text
    std::string labelTemplate;  // a label for each unit that passes: the template, as the profile names it
    std::string labelPrinter;   // and its printer
    // The folder a path in the profile is relative to: its file's.
    std::string folder;
    // 64 lower-case hex digits: the SHA-256 of CanonicalProfile.
    std::string hash;
};

struct LoadedProfile {
    std::optional<Profile> profile;
    // One line per fault: "line 4, settings.resolution: '999' is not a resolution ...".
    std::vector<std::string> errors;
};

// From a file; relative paths inside it are taken from its folder.
LoadedProfile LoadProfile(const std::string& path);
// From a file's text; where: the file, for messages; folder: relative paths' own.
LoadedProfile ProfileFromText(const QByteArray& text, const std::string& where, const QString& folder);

// The canonical form: every field in one spelling (resolution as its count,
// edge separation in microseconds, direction as a word, "keep" for the
// encoder's own), keys sorted, no white space. Two files that say the same
// give the same form, and so the same hash.
QByteArray CanonicalProfile(const Profile& p);
std::string ProfileHash(const Profile& p);

// A path the profile names, as a path to open: relative ones from its folder.
std::string ProfilePath(const Profile& p, const std::string& path);

// The profile as a person reads it, for saving; paths as given.
QByteArray ProfileText(const Profile& p);
// Saves it whole or not at all: nothing, or why not.
std::optional<std::string> SaveProfile(const std::string& path, const Profile& p);

// A profile of a memory's settings (all three given), named name.
Profile ProfileOfMemory(const MemoryImage& m, const std::string& name);

// The settings as one line: "10B (1024), 1 µs (1 MHz), the encoder's direction".
std::string ProfileSettingsText(const Profile& p);

}  // namespace vk47::station
