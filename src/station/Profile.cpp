/*
 * Reads profiles from JSON, checks them and writes them back. LoadProfile fetches the file and
 * hands its text to ProfileFromText, which gathers field faults in a Checker instead of stopping
 * at the first, and gives out a profile only when there are none. JsonOf is the single way back to
 * JSON: the canonical form, the hash and the saved text all come from it, so a field missing there
 * is missing from all three. Settings are held as indexes into the item lists, and an empty one
 * means the encoder keeps its own.
 */
#include "station/Profile.h"

#include <span>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "device/ConfigBlock.h"
#include "device/TagRecord.h"
#include "station/Values.h"

namespace vk47::station {

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Here n counts the Latin-1 bytes, not the length of the result: the text comes back as UTF-8,
// where a byte from 0x80 up takes two, so 0xE9 becomes C3 A9.
std::string Latin1Text(const std::uint8_t* bytes, std::size_t n)
{
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n)).toStdString();
}

// The line of a field in the file's text: where its key stands (nested keys
// after their parent's), else the line of the parent; 0 when not found.
int LineOf(const QByteArray& text, const std::vector<std::string>& path)
{
    qsizetype from = 0;
    int line = 0;
    for (const std::string& key : path) {
        const QByteArray quoted = "\"" + QByteArray::fromStdString(key) + "\"";
        qsizetype at = text.indexOf(quoted, from);
        // A key is followed by its colon; the same word as a value is not it.
        while (at >= 0) {
            qsizetype after = at + quoted.size();
            // JSON allows blanks and line breaks between a key and its colon, so these are passed
            // over before the test.
            while (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\r' ||
                                           text[after] == '\n')) {
                ++after;
            }
            if (after < text.size() && text[after] == ':') break;
            at = text.indexOf(quoted, at + 1);
        }
        if (at < 0) break;
        // The next key is sought only behind this one, so for tag.name the profile's own "name"
        // further up is not taken.
        from = at + quoted.size();
        line = static_cast<int>(text.left(at).count('\n')) + 1;
    }
    return line;
}

// Gathers the faults of one text, in the order they are found. It holds the text by reference, so
// the text must outlive the checker, as the parameter of ProfileFromText does.
class Checker {
public:
    Checker(const QByteArray& text, std::string where) : text_(text), where_(std::move(where)) {}

    void fault(const std::vector<std::string>& path, const std::string& what)
    {
        std::string field;
        for (const std::string& key : path) field += (field.empty() ? "" : ".") + key;
        const int line = LineOf(text_, path);
        // One line a fault, whatever the file's keys and values hold.
        std::string text = where_ + ": " + (line > 0 ? "line " + std::to_string(line) + ", " : std::string()) +
                           field + ": " + what;
        std::string shown;
        // Line breaks are shown as escapes and other control characters as a blank. Without the
        // cast, bytes from 0x80 up could count as negative where char is signed, and accented
        // letters would turn into blanks.
        for (const char c : text) {
            if (c == '\n') shown += "\\n";
            else if (c == '\r') shown += "\\r";
            else if (static_cast<unsigned char>(c) < 0x20) shown += ' ';
            else shown += c;
        }
        errors.push_back(shown);
    }
    std::vector<std::string> errors;

private:
    const QByteArray& text_;
    std::string where_;
};

const char* const kKeep = "keep";

// A setting: a value, or "keep" (or null) for the encoder's own.
std::optional<int> TakeSetting(const QJsonValue& v, const std::vector<std::string>& path, Checker& check,
                               std::optional<int> (*parse)(const std::string&), const std::string& choices,
                               bool& ok)
{
    // An empty result stands both for "keep" and for a fault; this flag and the entry in check
    // tell the two apart.
    ok = true;
    // A setting left out counts as "keep" too, so it is no fault.
    if (v.isUndefined() || v.isNull() || (v.isString() && v.toString() == QLatin1String(kKeep))) return std::nullopt;
    std::string text;
    if (v.isString()) {
        text = v.toString().toStdString();
    } else if (v.isDouble()) {
        // Numbers go through the same parser as text. With this format a whole number has no
        // decimal point or trailing zeros: 1000 becomes "1000".
        text = QString::number(v.toDouble(), 'g', 12).toStdString();
    } else {
        check.fault(path, "a value or \"keep\" (the encoder's own), not " +
                              std::string(v.isBool() ? "true or false" : v.isArray() ? "a list" : "an object"));
        ok = false;
        return std::nullopt;
    }
    const std::optional<int> index = parse(text);
    if (!index) {
        check.fault(path, "'" + text + "' is not one of " + choices + ", nor \"keep\"");
        ok = false;
    }
    return index;
}

// Returns nothing both for a missing key and for a value that is not text; the second is always a
// fault, the first only when required. The key finds the value while the path only names it in the
// message, so both must mean the same field. An empty text is returned as it is.
std::optional<std::string> TakeText(const QJsonObject& o, const char* key, const std::vector<std::string>& path,
                                    Checker& check, bool required)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
        if (required) check.fault(path, "missing");
        return std::nullopt;
    }
    if (!v.isString()) {
        check.fault(path, "a text in double quotes");
        return std::nullopt;
    }
    return v.toString().toStdString();
}

// Unknown keys are faults: a word misspelt would otherwise be a setting lost.
void OnlyKnown(const QJsonObject& o, std::initializer_list<const char*> known, const std::vector<std::string>& path,
               Checker& check)
{
    for (const QString& key : o.keys()) {
        bool found = false;
        for (const char* k : known) found = found || key == QLatin1String(k);
        if (found) continue;
        // The fault stands at the unknown key itself, not its parent: "speed" inside settings is
        // reported as settings.speed, with the names allowed there.
        std::vector<std::string> at = path;
        at.push_back(key.toStdString());
        std::string names;
        for (const char* k : known) names += (names.empty() ? "" : ", ") + std::string(k);
        check.fault(at, "not a field of a profile here (" + names + ")");
    }
}


// The kind picks the item list: 0 for resolution, 1 for edge separation, anything else for
// direction. The index must lie inside that list and its item must have a value, since neither is
// tested here.
QJsonValue SettingJson(const std::optional<int>& index, int kind)
{
    if (!index) return QLatin1String(kKeep);
    switch (kind) {
    case 0:
        // The item's value is written, not its index, so reordering the list does not change what
        // a saved profile means.
        return *ResolutionCountOf(kResolutionItems[static_cast<std::size_t>(*index)]);
    case 1:
        return *EdgeSeparationUsOf(kEdgeSeparationItems[static_cast<std::size_t>(*index)]);
    default:
        return Q(*DirectionWordOf(kDirectionItems[static_cast<std::size_t>(*index)]));
    }
}

QString VersionText(const std::array<std::uint8_t, 2>& v)
{
    return QStringLiteral("%1.%2").arg(v[0]).arg(v[1]);
}

// The profile as JSON, its paths as it names them.
QJsonObject JsonOf(const Profile& p)
{
    // QJsonObject keeps its keys sorted, so the order of the inserts below has no effect on the
    // text or the hash. The folder is left out on purpose of the same kind: one profile stored in
    // two places hashes alike.
    QJsonObject o{{"name", Q(p.name)},
                  {"product", Q(p.product)},
                  {"settings", QJsonObject{{"resolution", SettingJson(p.settings.resolution, 0)},
                                           {"edgeSeparation", SettingJson(p.settings.edgeSeparation, 1)},
                                           {"direction", SettingJson(p.settings.direction, 2)}}}};
    // The tag goes out whole or not at all, as the reader demands both its name and its version.
    if (p.tagName && p.tagVersion) {
        o.insert(QStringLiteral("tag"), QJsonObject{{"name", Q(Latin1Text(p.tagName->data(), 4))},
                                                    {"version", VersionText(*p.tagVersion)}});
    }
    switch (p.serials) {
    case Profile::Serials::None:
        break;
    case Profile::Serials::Scanner:
        o.insert(QStringLiteral("serials"), QJsonObject{{"from", "scanner"}});
        break;
    case Profile::Serials::List:
        o.insert(QStringLiteral("serials"), QJsonObject{{"from", "list"}, {"file", Q(p.serialsFile)}});
        break;
    case Profile::Serials::Range:
        o.insert(QStringLiteral("serials"), QJsonObject{{"from", "range"}, {"prefix", Q(p.serialsPrefix)}});
        break;
    }
    // An empty lot adds no key, so a file that gives "" and one that gives no lot end up with the
    // same JSON and hash.
    if (!p.lot.empty()) o.insert(QStringLiteral("lot"), Q(p.lot));
    // The template decides for the whole label: without one, a printer is not written either.
    if (!p.labelTemplate.empty()) {
        o.insert(QStringLiteral("label"),
                 QJsonObject{{"template", Q(p.labelTemplate)}, {"printer", Q(p.labelPrinter)}});
    }
    return o;
}

}  // namespace

// Broken JSON or a text that is not an object returns at once, as there are no fields to check.
// Otherwise the checks run to the end, so one pass shows the user the faults of all sections. The
// where argument only labels messages; folder is stored for ProfilePath to resolve relative paths
// later.
LoadedProfile ProfileFromText(const QByteArray& text, const std::string& where, const QString& folder)
{
    LoadedProfile loaded;
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    if (parse.error != QJsonParseError::NoError) {
        // The parser gives an offset into the text; the line breaks before it, plus one, make the
        // line.
        const int line = static_cast<int>(text.left(parse.offset).count('\n')) + 1;
        loaded.errors.push_back(where + ": line " + std::to_string(line) + ": not JSON: " +
                                parse.errorString().toStdString());
        return loaded;
    }
    if (!doc.isObject()) {
        loaded.errors.push_back(where + ": line 1: a profile is one JSON object ({...})");
        return loaded;
    }
    Checker check(text, where);
    const QJsonObject o = doc.object();
    OnlyKnown(o, {"name", "product", "settings", "tag", "serials", "lot", "label"}, {}, check);
    Profile p;
    p.folder = folder.toStdString();
    if (const auto name = TakeText(o, "name", {"name"}, check, true)) {
        if (QString::fromStdString(*name).trimmed().isEmpty()) {
            check.fault({"name"}, "empty: a profile is shown and recorded by its name");
        }
        // Kept as written, blanks around it included; trimming serves only the test for an empty
        // name.
        p.name = *name;
    }
    if (const auto product = TakeText(o, "product", {"product"}, check, false)) {
        p.product = *product;
        if (p.product != "VK47") check.fault({"product"}, "'" + p.product + "': this tool programs VK47 encoders");
    }
    const QJsonValue settings = o.value(QStringLiteral("settings"));
    // The object must be there even though each setting in it may be left out, so a profile that
    // keeps all three still has to write at least {}.
    if (settings.isUndefined()) {
        check.fault({"settings"}, "missing (\"keep\" keeps a setting the encoder's own)");
    } else if (!settings.isObject()) {
        check.fault({"settings"}, "an object: {\"resolution\": ..., \"edgeSeparation\": ..., \"direction\": ...}");
    } else {
        const QJsonObject s = settings.toObject();
        OnlyKnown(s, {"resolution", "edgeSeparation", "direction"}, {"settings"}, check);
        bool ok = true;
        p.settings.resolution = TakeSetting(s.value(QStringLiteral("resolution")), {"settings", "resolution"}, check,
                                            ParseResolution, "the resolutions (" + ResolutionChoices() + ")", ok);
        p.settings.edgeSeparation =
            TakeSetting(s.value(QStringLiteral("edgeSeparation")), {"settings", "edgeSeparation"}, check,
                        ParseEdgeSeparation, "the edge separations (" + EdgeSeparationChoices() + ")", ok);
        p.settings.direction = TakeSetting(s.value(QStringLiteral("direction")), {"settings", "direction"}, check,
                                           ParseDirection, "the directions (" + DirectionChoices() + ")", ok);
    }
    const QJsonValue tag = o.value(QStringLiteral("tag"));
    if (!tag.isUndefined()) {
        if (!tag.isObject()) {
            check.fault({"tag"}, "an object: {\"name\": \"VK47\", \"version\": \"1.0\"}");
        } else {
            const QJsonObject t = tag.toObject();
            OnlyKnown(t, {"name", "version"}, {"tag"}, check);
            // Both parts are required once a tag is given, because JsonOf would drop a tag with
            // only one of them.
            if (const auto name = TakeText(t, "name", {"tag", "name"}, check, true)) {
                p.tagName = ParseProductName(*name);
                if (!p.tagName) check.fault({"tag", "name"}, "'" + *name + "' is not 4 printable Latin-1 characters");
            }
            if (const auto version = TakeText(t, "version", {"tag", "version"}, check, true)) {
                p.tagVersion = ParseVersion(*version);
                if (!p.tagVersion) {
                    check.fault({"tag", "version"}, "'" + *version + "' is not digit, separator, digit (1.0)");
                }
            }
        }
    }
    const QJsonValue serials = o.value(QStringLiteral("serials"));
    if (!serials.isUndefined()) {
        // For a value of another type toObject gives an empty object. The type is tested again
        // before "from" is read, so such a value gets one fault about its type and not a second
        // about a missing field.
        const QJsonObject s = serials.toObject();
        const auto from = serials.isObject() ? TakeText(s, "from", {"serials", "from"}, check, true) : std::nullopt;
        if (!serials.isObject()) {
            check.fault({"serials"}, "an object: {\"from\": \"scanner\"}, {\"from\": \"list\", \"file\": ...} or "
                                     "{\"from\": \"range\", \"prefix\": ...}");
        } else if (from == "scanner") {
            // Each source allows only its own fields, so a "file" beside "scanner" is a fault
            // instead of being passed over.
            OnlyKnown(s, {"from"}, {"serials"}, check);
            p.serials = Profile::Serials::Scanner;
        } else if (from == "list") {
            OnlyKnown(s, {"from", "file"}, {"serials"}, check);
            p.serials = Profile::Serials::List;
            // Only the name is stored; whether the list exists or can be read is not tested here.
            if (const auto file = TakeText(s, "file", {"serials", "file"}, check, true)) {
                p.serialsFile = *file;
            }
        } else if (from == "range") {
            OnlyKnown(s, {"from", "prefix"}, {"serials"}, check);
            p.serials = Profile::Serials::Range;
            if (const auto prefix = TakeText(s, "prefix", {"serials", "prefix"}, check, true)) {
                const auto parsed = ParseSerialPrefix(*prefix);
                if (!parsed) {
                    check.fault({"serials", "prefix"}, "'" + *prefix + "' is not 1 to 5 printable Latin-1 characters");
                } else {
                    p.serialsPrefix = *parsed;
                }
            }
        } else if (from) {
            check.fault({"serials", "from"}, "'" + *from + "' is not scanner, list or range");
        }
        // Reports only a tag that is absent altogether. One that is there but incomplete or
        // malformed has had its faults recorded above, and a second message would mislead.
        if (p.serials != Profile::Serials::None && (!p.tagName || !p.tagVersion) && tag.isUndefined()) {
            check.fault({"serials"}, "serial numbers go into the tag: the profile needs \"tag\" with its name and "
                                     "version");
        }
    }
    if (const auto lot = TakeText(o, "lot", {"lot"}, check, false)) p.lot = *lot;
    const QJsonValue label = o.value(QStringLiteral("label"));
    if (!label.isUndefined()) {
        if (!label.isObject()) {
            check.fault({"label"}, "an object: {\"template\": \"unit-label.json\", \"printer\": \"zebra-line3\"}");
        } else {
            const QJsonObject l = label.toObject();
            // A label needs both its template and its printer; either one missing is a fault.
            OnlyKnown(l, {"template", "printer"}, {"label"}, check);
            if (const auto file = TakeText(l, "template", {"label", "template"}, check, true)) {
                p.labelTemplate = *file;
            }
            if (const auto printer = TakeText(l, "printer", {"label", "printer"}, check, true)) p.labelPrinter = *printer;
        }
    }
    loaded.errors = std::move(check.errors);
    if (!loaded.errors.empty()) return loaded;
    // Taken last, when the fields it covers are set: a change to one of them after this line would
    // leave the hash stale.
    p.hash = ProfileHash(p);
    loaded.profile = std::move(p);
    return loaded;
}

LoadedProfile LoadProfile(const std::string& path)
{
    QFile f(Q(path));
    if (!f.open(QIODevice::ReadOnly)) {
        LoadedProfile none;
        none.errors.push_back("cannot read the profile " + path + ": " + f.errorString().toStdString());
        return none;
    }
    // A profile is a few hundred bytes: anything past a megabyte is no profile.
    constexpr qint64 kMaxBytes = 1 << 20;
    // The size is tested before anything is read, so a huge file is never loaded into memory. The
    // limit is 1,048,576 bytes, and a file of exactly that size still passes.
    if (f.size() > kMaxBytes) {
        LoadedProfile none;
        none.errors.push_back(path + ": " + std::to_string(f.size()) + " bytes is no profile");
        return none;
    }
    // The folder is made absolute here, so a later change of working directory does not move the
    // profile's relative paths: /srv/p/a.json gives /srv/p.
    return ProfileFromText(f.readAll(), path, QFileInfo(f).absolutePath());
}

// Resolves a path against the profile's folder, not the working directory: with folder /srv/p,
// "../lists/a.txt" becomes /srv/lists/a.txt. Absolute paths come back unchanged, as do relative
// ones when the profile has no folder. The empty path must return first, or it would turn into the
// folder itself.
std::string ProfilePath(const Profile& p, const std::string& path)
{
    if (path.empty()) return path;
    const QString given = Q(path);
    if (QFileInfo(given).isAbsolute() || p.folder.empty()) return path;
    return QDir::cleanPath(QDir(Q(p.folder)).filePath(given)).toStdString();
}

// Built from the parsed profile, not from the file's text, so spacing and key order do not count,
// and a setting that is missing, null or "keep" gives the same bytes.
QByteArray CanonicalProfile(const Profile& p)
{
    return QJsonDocument(JsonOf(p)).toJson(QJsonDocument::Compact);
}

// Gives the SHA-256 as 64 lowercase hex digits. A serial list or label template counts by its name
// only, so editing that file leaves the hash as it was. Any change to what JsonOf writes changes
// the hashes of the profiles it affects.
std::string ProfileHash(const Profile& p)
{
    return QCryptographicHash::hash(CanonicalProfile(p), QCryptographicHash::Sha256).toHex().toStdString();
}

// The same object as the canonical form, but indented for people to read. The hash is not part of
// it.
QByteArray ProfileText(const Profile& p)
{
    return QJsonDocument(JsonOf(p)).toJson(QJsonDocument::Indented);
}

std::optional<std::string> SaveProfile(const std::string& path, const Profile& p)
{
    QSaveFile f(Q(path));
    if (!f.open(QIODevice::WriteOnly)) return f.errorString().toStdString();
    const QByteArray text = ProfileText(p);
    // The file at path is replaced only by the commit; returning before it drops the temporary
    // file and leaves an earlier profile untouched.
    if (f.write(text) != text.size() || !f.commit()) return f.errorString().toStdString();
    return std::nullopt;
}

// Takes only the three settings from the memory; tag, serial numbers, lot and label are not filled
// in, even if the image holds a tag.
Profile ProfileOfMemory(const MemoryImage& m, const std::string& name)
{
    Profile p;
    p.name = name;
    const ConfigurationIndexes c = DecodeConfiguration(m);
    // A negative index means the decoder has no list item for it; the setting then stays empty,
    // which is written as "keep".
    if (c.resolution >= 0) p.settings.resolution = c.resolution;
    if (c.edgeSeparation >= 0) p.settings.edgeSeparation = c.edgeSeparation;
    p.settings.direction = c.direction;
    p.hash = ProfileHash(p);
    return p;
}

std::string ProfileSettingsText(const Profile& p)
{
    // Each list by its own size (a profile's indexes were checked on load).
    const auto item = [](const std::optional<int>& index, std::span<const char* const> items, const char* own) {
        if (!index) return std::string(own);
        const auto i = static_cast<std::size_t>(*index);
        // A negative index becomes a huge number in the cast, so it too ends at "?" instead of
        // reading outside the list.
        return i < items.size() ? std::string(items[i]) : std::string("?");
    };
    return item(p.settings.resolution, kResolutionItems, "the encoder's resolution") + ", " +
           item(p.settings.edgeSeparation, kEdgeSeparationItems, "the encoder's edge separation") + ", " +
           item(p.settings.direction, kDirectionItems, "the encoder's direction");
}

}  // namespace vk47::station
