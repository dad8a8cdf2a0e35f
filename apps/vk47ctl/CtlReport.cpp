/*
 * Turns a finished command's Result into what the user sees: lines of text, or one JSON object.
 * Print is the last step: it sends messages and unstored records to the error side of the console
 * first, then the result itself through TextLines or JsonLine. Both choose what to show by the
 * command's name and by which optional parts of the Result are filled, so a command must fill the
 * parts its branch reads. Text from an encoder is held as UTF-8; only the text lines mask its
 * control characters, while JSON carries it unchanged.
 */
#include "CtlReport.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

#include "station/Values.h"
#include "station/Wording.h"
#include "device/ConfigBlock.h"
#include "device/PortDiscovery.h"
#include "device/PortWords.h"
#include "device/TagRecord.h"
#include "device/Messages.h"
#include "records/Store.h"

namespace vk47::ctl {

namespace {

// Reads s as UTF-8, so Latin-1 bytes from an encoder must pass through Latin1ToUtf8 first.
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Turns the four bytes into a day number and that into a calendar date, written as year, month and
// day.
std::string IsoDate(const std::array<std::uint8_t, 4>& dayBytes)
{
    const CivilDate d = DateFromDayNumber(DayNumberFromBytes(dayBytes));
    // Any four bytes can stand in a memory, also ones that give an absurd year. Within 1 to 9999
    // the text is ten characters, such as 2024-05-31, and fits the buffer with its ending zero.
    if (d.year < 1 || d.year > 9999) return "invalid date";
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
    return b;
}

// The size is passed along, so a zero byte does not cut the text short. The byte B5, µ in Latin-1,
// becomes the two bytes C2 B5.
std::string Latin1ToUtf8(const std::string& s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

// A field read from an encoder, in a line of text: a character that cannot
// stand in a tag (a control character) shows as '.', as in the signature's
// line, so that a memory can neither break the line nor send the terminal an
// escape sequence. JSON and CSV keep the text as it is: they quote it.
std::string Shown(const std::string& utf8)
{
    // Worked on as UTF-16 and not as bytes, so that a character like µ, two bytes in UTF-8, is
    // judged as one.
    QString s = QString::fromStdString(utf8);
    for (QChar& c : s)
        if (!IsTagCharacter(c.unicode())) c = QLatin1Char('.');
    return s.toStdString();
}

// A number or a word, or null for a setting that no item names.
template <typename T>
QJsonValue OrNull(const std::optional<T>& v)
{
    // Null keeps the key in the object, so that a script finds it even when the setting has no
    // known value.
    if (!v) return QJsonValue(QJsonValue::Null);
    // Chosen at compile time, because Q takes only a string and would not compile for a number.
    if constexpr (std::is_same_v<T, std::string>) {
        return Q(*v);
    } else {
        return *v;
    }
}

// The settings as the window names them, and beside them as numbers and a
// word, so that a script need not take the names apart.
QJsonObject SettingsJson(const Settings& s)
{
    // JsonOf copies these keys straight into the object of a read, so none of them may equal a key
    // used there; for prog they stay nested under "old" and "new".
    return {{"resolution", Q(s.resolution)},
            {"edgeSeparation", Q(s.edge)},
            {"direction", Q(s.direction)},
            {"resolutionCount", OrNull(ResolutionCountOf(s.resolution))},
            {"edgeSeparationUs", OrNull(EdgeSeparationUsOf(s.edge))},
            {"directionWord", OrNull(DirectionWordOf(s.direction))}};
}

}  // namespace

std::string SettingsText(const Settings& s)
{
    return s.resolution + ", " + s.edge + ", " + s.direction;
}

// Gathers what a memory says of itself, with its names converted to UTF-8 for both outputs. The
// product code is not looked at here: whether the settings and the CRC mean anything is decided
// where they are shown.
Identification IdentificationOf(const MemoryImage& m)
{
    Identification id;
    id.product = Latin1ToUtf8(ProductNameText(m));
    id.version = VersionText(m);
    id.serial = Latin1ToUtf8(SerialNumberText(m));
    id.manufactured = IsoDate(m.manufactureDate);
    id.lastChanged = IsoDate(m.lastChanged);
    id.settings = records::SettingsOf(m);
    id.tagFormat = m.tagFormat;
    id.crcOk = ConfigBlockSealed(m.configBlock);
    // Kept as raw bytes, since the text output shows them both as characters and as numbers.
    id.signature.assign(m.deviceSignature.begin(), m.deviceSignature.end());
    return id;
}

namespace {

// For example "summary: 3 done, 1 failed, 0 refused, serial numbers A1 to A3".
std::string SummaryText(const LoopSummary& s)
{
    std::string text = "summary: " + std::to_string(s.done) + " done, " + std::to_string(s.failed) + " failed, " +
                       std::to_string(s.refused) + " refused";
    // A loop that takes serial numbers but gave none says so; a loop without them does not mention
    // them.
    if (s.serials) {
        text += s.firstSerial.empty() ? std::string(", no serial number given")
                                      : ", serial numbers " + Shown(s.firstSerial) + " to " + Shown(s.lastSerial);
    }
    return text;
}

// Three cases for a script: no serial keys when the loop took no serial numbers, null when it took
// them but gave none, and otherwise the first and last given.
QJsonObject SummaryJson(const LoopSummary& s)
{
    QJsonObject o{{"done", s.done}, {"failed", s.failed}, {"refused", s.refused}};
    if (s.serials) {
        const auto serial = [](const std::string& v) { return v.empty() ? QJsonValue() : QJsonValue(Q(v)); };
        o.insert(QStringLiteral("firstSerial"), serial(s.firstSerial));
        o.insert(QStringLiteral("lastSerial"), serial(s.lastSerial));
    }
    return o;
}

}  // namespace

// Goes over the fields twice: first to find the widest text of each column, then to write the
// rows. Ends with a line that says "equal" or counts the fields that differ.
std::vector<std::string> ComparisonLines(const records::MemoryComparison& c, const std::string& first,
                                         const std::string& second)
{
    // Column widths from what the rows hold, counted in characters (µ is one).
    const auto width = [](const std::string& utf8) { return static_cast<std::size_t>(QString::fromStdString(utf8).size()); };
    const auto pad = [&width](const std::string& text, std::size_t w) {
        // The comparison guards the subtraction: the sizes are unsigned, and a text wider than its
        // column would wrap to a huge count. A text of 2 characters in a column of 5 gets 3
        // blanks.
        return text + std::string(w > width(text) ? w - width(text) : 0, ' ');
    };
    // The headings start the widths, so that a column is never narrower than its title.
    std::size_t nameW = std::string("field").size();
    std::size_t firstW = width(first);
    std::size_t secondW = width(second);
    for (const records::FieldComparison& f : c.fields) {
        nameW = std::max(nameW, width(f.name));
        firstW = std::max(firstW, width(Shown(f.first)));
        secondW = std::max(secondW, width(Shown(f.second)));
    }
    std::vector<std::string> lines;
    // The two leading blanks stand where a row has its "* " or two blanks, which keeps the titles
    // over their columns.
    lines.push_back("  " + pad("field", nameW) + "  " + pad(first, firstW) + "  " + pad(second, secondW) + "  bytes");
    for (const records::FieldComparison& f : c.fields) {
        std::string line = std::string(f.differs ? "* " : "  ") + pad(f.name, nameW) + "  " + pad(Shown(f.first), firstW) +
                           "  " + pad(Shown(f.second), secondW) + "  " + HexBytes(f.firstBytes);
        // The second side's bytes follow only when they are not the same. This looks at the bytes,
        // while the star in front follows f.differs.
        line += f.firstBytes == f.secondBytes ? "" : " | " + HexBytes(f.secondBytes);
        lines.push_back(line);
    }
    const std::size_t n = c.differing();
    // One field gives "1 field differs", two give "2 fields differ".
    lines.push_back(n == 0 ? "equal" : std::to_string(n) + (n == 1 ? " field differs" : " fields differ"));
    return lines;
}

namespace {

// The same comparison as ComparisonLines, but with the texts unmasked and the bytes as hex digits
// without separators, for both sides even when equal.
QJsonArray ComparisonJson(const records::MemoryComparison& c)
{
    QJsonArray fields;
    for (const records::FieldComparison& f : c.fields) {
        QJsonObject o{{"part", QString::fromLatin1(records::PartWord(f.part))},
                      {"name", Q(f.name)},
                      {"address", static_cast<int>(f.address)},
                      {"firstBytes", Q(HexBytes(f.firstBytes, ""))},
                      {"secondBytes", Q(HexBytes(f.secondBytes, ""))},
                      {"differs", f.differs}};
        // An unnamed part has only its bytes to show: "first" and "second" are left out of its
        // object.
        if (f.part != records::FieldComparison::Part::Unnamed) {
            o.insert(QStringLiteral("first"), Q(f.first));
            o.insert(QStringLiteral("second"), Q(f.second));
        }
        fields.append(o);
    }
    return fields;
}

}  // namespace

// With a command and a port: "read on COM3: text"; with a port alone: "on COM3: text"; with
// neither, the message by itself and no colon.
std::string MessageLine(const Result& r)
{
    std::string where = r.command;
    if (!r.port.empty()) where += (where.empty() ? "" : " ") + std::string("on ") + r.port;
    return (where.empty() ? "" : where + ": ") + r.message;
}

// The result for a reader, without the message, which Print sends separately. The list is empty
// when no branch fits, as for a report that failed.
std::vector<std::string> TextLines(const Result& r)
{
    std::vector<std::string> lines;
    // Tested before the command names, so that a loop's closing result gives its one summary line
    // whatever command it carries.
    if (r.summary) {
        lines.push_back(SummaryText(*r.summary) + ": " + r.result());
    } else if (r.command == "ports") {
        for (const PortReport& p : r.ports) {
            lines.push_back(p.name + "  " + p.text());
            // What tells this adapter from another, indented below it.
            const std::string adapter = PortDescriptionText(p.description);
            if (!adapter.empty()) lines.push_back("    " + adapter);
            // Shown only when it tells more than the port's own name on the line above.
            if (!p.description.lastingName.empty() && p.description.lastingName != p.name) {
                lines.push_back("    lasting name: " + p.description.lastingName);
            }
        }
    } else if (r.command == "read" && r.id) {
        const Identification& id = *r.id;
        std::string printable;
        // Bytes from 20 to 7E hex are shown as characters and the rest as dots: 41 0A 42 gives
        // "A.B". The numbers follow in brackets on the same line.
        for (const std::uint8_t b : id.signature) printable += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
        lines = {"port:             " + r.port,
                 "product name:     " + Shown(id.product),
                 "version:          " + id.version,
                 "serial number:    " + Shown(id.serial),
                 "manufactured:     " + id.manufactured,
                 "last changed:     " + id.lastChanged};
        // Taken from the raw memory, not from id, so a read has to fill both r.id and r.memory.
        const Bytes code = ProductCodeIn(r.memory);
        if (code == kProductCode) {
            lines.insert(lines.end(),
                         {"resolution:       " + id.settings.resolution, "edge separation:  " + id.settings.edge,
                          "direction:        " + id.settings.direction,
                          "tag format:       " + std::to_string(id.tagFormat),
                          std::string("configuration:    ") +
                              (id.crcOk ? "CRC ok" : "CRC fails: the block may be partly written")});
        } else {
            // Another product's bytes are not a VK47's settings, nor its CRC.
            lines.insert(lines.end(), {"tag format:       " + std::to_string(id.tagFormat),
                                       "product code:     " + ProductCodeText(code) + ": not a VK47"});
        }
        lines.push_back("signature:        " + printable + " (" + SignatureText(id.signature) + ")");
    } else if (r.command == "prog") {
        // Another product has no old settings to show, as its bytes do not mean them; the new ones
        // appear only if they were written.
        if (r.programmed && !r.programmed->vk47) {
            const Programmed& p = *r.programmed;
            lines.push_back("not a VK47 (product code " + ProductCodeText(p.productCode) + ")" +
                            (p.written ? " -> " + SettingsText(p.after) : std::string()) + ": " + r.result());
        } else if (r.programmed) {
            // A usual line is the unit, its settings before, an arrow, its settings after and the
            // result.
            const Programmed& p = *r.programmed;
            // With a tag: the serial number it was given, then the one it held.
            const std::string who = p.newSerial.empty()
                                        ? Shown(p.serial) + " " + Shown(p.product)
                                        : Shown(p.newSerial) + " " + Shown(p.product) + " (serial was " + Shown(p.serial) + ")";
            lines.push_back(who + ": " + SettingsText(p.before) + " -> " + SettingsText(p.after) + ": " + r.result());
            // Only a label that came out is told here; why one did not is in labelMessage, which
            // Print sends to the error side.
            if (!r.printer.empty() && r.labelPrinted) lines.push_back("label " + Shown(r.label) + " printed on " + r.printer);
        } else if (!r.port.empty()) {
            // The port is known but there is no account of an encoder, so the line can name only
            // the port and the result.
            lines.push_back(r.port + ": " + r.result());
        }
    } else if (r.command == "tag" && r.id) {
        lines.push_back(Shown(r.id->product) + " " + r.id->version + " " + Shown(r.id->serial) + ", made " +
                        r.id->manufactured + ": " + r.result());
    } else if (r.command == "restore" && r.outcome == Outcome::Done) {
        lines.push_back("restored " + r.file + " on " + r.port + ": done");
    } else if (r.command == "history") {
        lines = records::HistoryLines(r.history);
    } else if ((r.command == "diff" || r.command == "clone") && r.comparison) {
        // Shown whenever a comparison was made, whatever the outcome, so a clone that did not
        // write still tells how the two sides differ. The line "cloned" is added only when it is
        // done.
        lines = ComparisonLines(*r.comparison, r.firstSide, r.secondSide);
        if (r.command == "clone" && r.outcome == Outcome::Done) {
            lines.push_back("cloned " + r.file + " on " + r.port + ": done");
        }
    } else if (r.command == "report" && r.outcome == Outcome::Done) {
        lines.push_back(r.pdf);
    } else if (r.command == "label" && r.labelPrinted) {
        lines.push_back("label " + Shown(r.label) + " printed on " + r.printer);
    } else if (r.command == "profile" && r.profile) {
        // Serves both actions of the profile command, since each sets r.profile only on success.
        const Profile& p = *r.profile;
        lines = {"profile:          " + Shown(p.name), "hash:             " + p.hash,
                 "product:          " + p.product, "settings:         " + ProfileSettingsText(p)};
        // The two version bytes are joined by a dot: 3 and 1 show as "3.1".
        if (p.tagName && p.tagVersion) {
            lines.push_back("tag:              " +
                            Latin1ToUtf8(std::string(p.tagName->begin(), p.tagName->end())) + " " +
                            std::to_string((*p.tagVersion)[0]) + "." + std::to_string((*p.tagVersion)[1]));
        }
        switch (p.serials) {
        case Profile::Serials::Scanner:
            lines.push_back("serial numbers:   from a scanner (standard input)");
            break;
        case Profile::Serials::List:
            lines.push_back("serial numbers:   from the list " + p.serialsFile);
            break;
        case Profile::Serials::Range:
            lines.push_back("serial numbers:   the store's range " + p.serialsPrefix + "...");
            break;
        case Profile::Serials::None:
            break;
        }
        if (!p.lot.empty()) lines.push_back("lot:              " + Shown(p.lot));
        if (!p.labelTemplate.empty()) lines.push_back("label:            " + p.labelTemplate + " on " + p.labelPrinter);
        if (r.outcome == Outcome::Done && !r.file.empty()) lines.push_back("file:             " + r.file);
    } else if (r.command == "store" && r.store) {
        // A schema version of 0 stands for a CSV log; the note on reserved numbers is added only
        // for a store with a version that reserves them.
        const StoreCheck& s = *r.store;
        lines.push_back(s.name + ": takes records (" +
                        (s.schemaVersion > 0 ? "schema version " + std::to_string(s.schemaVersion) +
                                                   (s.reservesSerials ? "; serial numbers are reserved for one encoder each" : "")
                                             : std::string("a CSV log, which cannot reserve serial numbers")) +
                        ")");
    }
    return lines;
}

// Adds each part that the result holds; result, exitCode and message are there for every command.
// Inserting a key again replaces its value, so parts that share a key, such as "serial", overwrite
// one another in the order of the code.
QJsonObject JsonOf(const Result& r)
{
    QJsonObject o;
    if (!r.command.empty()) o.insert(QStringLiteral("command"), Q(r.command));
    if (!r.port.empty()) o.insert(QStringLiteral("port"), Q(r.port));
    if (r.command == "ports") {
        QJsonArray list;
        for (const PortReport& p : r.ports) {
            QJsonObject j{{"name", Q(p.name)}, {"state", Q(p.state())}};
            // A port that would not open carries its reason, one that was probed its status, and
            // one that was not probed neither.
            if (p.kind == PortReport::OpenFailed) {
                j.insert(QStringLiteral("reason"), Q(p.error.text));
                if (!p.error.detail.empty()) j.insert(QStringLiteral("detail"), Q(p.error.detail));
            } else if (p.kind != PortReport::NotProbed) {
                j.insert(QStringLiteral("status"), p.status);
            }
            if (p.bluetooth) j.insert(QStringLiteral("bluetooth"), true);
            const PortDescription& d = p.description;
            // Leaves out an empty value, so that a missing key means the adapter does not tell it.
            const auto text = [&j](const char* key, const std::string& value) {
                if (!value.empty()) j.insert(QLatin1String(key), Q(value));
            };
            text("description", d.description);
            text("manufacturer", d.manufacturer);
            if (d.vendorId) text("vendorId", UsbIdText(*d.vendorId));
            if (d.productId) text("productId", UsbIdText(*d.productId));
            text("serialNumber", d.serialNumber);
            text("byId", d.lastingName);
            list.append(j);
        }
        o.insert(QStringLiteral("ports"), list);
    }
    if (r.id) {
        const Identification& id = *r.id;
        o.insert(QStringLiteral("product"), Q(id.product));
        o.insert(QStringLiteral("version"), Q(id.version));
        o.insert(QStringLiteral("serial"), Q(id.serial));
        o.insert(QStringLiteral("manufactured"), Q(id.manufactured));
        o.insert(QStringLiteral("lastChanged"), Q(id.lastChanged));
        if (r.command == "read") {  // the tag write knows only the tag
            // The code decides whether the settings keys and crcOk are there at all; "vk47" lets a
            // script test for that first.
            const Bytes code = ProductCodeIn(r.memory);
            o.insert(QStringLiteral("productCode"), Q(HexBytes(code, "")));
            o.insert(QStringLiteral("vk47"), code == kProductCode);
            if (code == kProductCode) {  // another product's bytes are not settings
                const QJsonObject s = SettingsJson(id.settings);
                for (auto it = s.begin(); it != s.end(); ++it) o.insert(it.key(), it.value());
                o.insert(QStringLiteral("crcOk"), id.crcOk);
            }
            o.insert(QStringLiteral("tagFormat"), id.tagFormat);
            o.insert(QStringLiteral("signature"), Q(HexBytes(id.signature, "")));
        }
    }
    if (!r.memory.empty()) o.insert(QStringLiteral("memory"), Q(HexBytes(r.memory, "")));
    if (r.programmed) {
        // "serial" is the number the encoder held before the write; the one it was given, if there
        // was one, goes under "newSerial".
        o.insert(QStringLiteral("serial"), Q(r.programmed->serial));
        o.insert(QStringLiteral("product"), Q(r.programmed->product));
        o.insert(QStringLiteral("productCode"), Q(HexBytes(r.programmed->productCode, "")));
        // Left out for another product, whose bytes would give meaningless settings; "new" is
        // there in both cases.
        if (r.programmed->vk47) o.insert(QStringLiteral("old"), SettingsJson(r.programmed->before));
        o.insert(QStringLiteral("new"), SettingsJson(r.programmed->after));
        if (!r.programmed->newSerial.empty()) o.insert(QStringLiteral("newSerial"), Q(r.programmed->newSerial));
    }
    if (!r.file.empty()) o.insert(QStringLiteral("file"), Q(r.file));
    if (r.comparison) {
        o.insert(QStringLiteral("first"), Q(r.firstSide));
        o.insert(QStringLiteral("second"), Q(r.secondSide));
        o.insert(QStringLiteral("equal"), r.comparison->equal());
        o.insert(QStringLiteral("fields"), ComparisonJson(*r.comparison));
    }
    if (!r.pdf.empty()) o.insert(QStringLiteral("pdf"), Q(r.pdf));
    // For the label command the print is the result itself and its keys stand at the top level.
    // For other commands with a printer they go into an object "label", apart from the outcome of
    // the write.
    if (r.command == "label") {
        o.insert(QStringLiteral("serial"), Q(r.label));
        o.insert(QStringLiteral("printer"), Q(r.printer));
        o.insert(QStringLiteral("printed"), r.labelPrinted);
    } else if (!r.printer.empty()) {
        QJsonObject label{{"printer", Q(r.printer)}, {"printed", r.labelPrinted}, {"message", Q(r.labelMessage)}};
        if (r.unstoredLabel) label.insert(QStringLiteral("unstoredRecord"), records::JsonOf(*r.unstoredLabel));
        o.insert(QStringLiteral("label"), label);
    }
    if (r.command == "history") {
        o.insert(QStringLiteral("records"), records::JsonOf(r.history));
        // Present for each history, as an empty array when no line was skipped.
        QJsonArray skipped;
        for (const std::string& line : r.skipped) skipped.append(Q(line));
        o.insert(QStringLiteral("skipped"), skipped);
    }
    if (r.store) {
        o.insert(QStringLiteral("store"), QJsonObject{{"name", Q(r.store->name)},
                                                      {"schemaVersion", r.store->schemaVersion},
                                                      {"reservesSerials", r.store->reservesSerials}});
    }
    if (r.profile) {
        // Built from the profile's canonical JSON, so the keys are those that CanonicalProfile
        // writes; the hash is added from its own field.
        QJsonObject p = QJsonDocument::fromJson(CanonicalProfile(*r.profile)).object();
        p.insert(QStringLiteral("hash"), Q(r.profile->hash));
        o.insert(QStringLiteral("profile"), p);
    }
    // Only a failed check fills these; they are the same faults that the console got one by one.
    if (r.command == "profile" && !r.faults.empty()) {
        QJsonArray faults;
        for (const std::string& f : r.faults) faults.append(Q(f));
        o.insert(QStringLiteral("faults"), faults);
    }
    // A write's record that the store did not take, whole, so that a script can keep it.
    if (r.unstored) o.insert(QStringLiteral("unstoredRecord"), records::JsonOf(*r.unstored));
    if (r.summary) o.insert(QStringLiteral("summary"), SummaryJson(*r.summary));
    o.insert(QStringLiteral("result"), QString::fromLatin1(r.result()));
    o.insert(QStringLiteral("exitCode"), r.exitCode());
    o.insert(QStringLiteral("message"), Q(r.message));
    return o;
}

std::string JsonLine(const Result& r)
{
    // Compact form has no line breaks, so each result is one line and the output of a loop can be
    // read line by line.
    return QJsonDocument(JsonOf(r)).toJson(QJsonDocument::Compact).toStdString();
}

// Everything about failures goes to the error side, in JSON mode too, so that the normal output
// holds nothing but the result.
void Print(const Console& console, const Result& r, bool json)
{
    // The loop's summary repeats no message: its last encoder's line said it.
    if (!r.message.empty() && !r.summary) console.err(MessageLine(r));
    for (const std::string& line : r.skipped) console.err(r.command + ": " + line);
    if (r.unstored) console.err("the record not stored: " + records::RecordLine(*r.unstored));
    if (!r.labelMessage.empty()) {
        // A Result made only so that MessageLine puts the same command and port before the label's
        // message as before the main one.
        Result label;
        label.command = r.command;
        label.port = r.port;
        label.message = r.labelMessage;
        console.err(MessageLine(label));
    }
    if (r.unstoredLabel) console.err("the label's record not stored: " + records::RecordLine(*r.unstoredLabel));
    // Either one JSON line or the text lines, never both.
    if (json) {
        console.out(JsonLine(r));
        return;
    }
    for (const std::string& line : TextLines(r)) console.out(line);
}

}  // namespace vk47::ctl
