/*
 * Builds the record of one encoder write, step by step, and turns it into text. NewRecord fills in
 * time, station, operator, tool and port; then a Take function adds the operation, the outcome and
 * what the memory bytes say of the encoder before and after. The two "begun" variants run the
 * ordinary Take function on a result that does not exist yet and then reset the outcome to
 * unknown, so both steps of a write fill the same fields. RecordLine and JsonOf only read a
 * finished record. The functions keep no state between calls: everything travels in the Record the
 * caller passes.
 */
#include "records/Record.h"

#include <array>
#include <cstdio>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <QCryptographicHash>
#include <QJsonValue>
#include <QString>
#include <QSysInfo>

#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/PortWords.h"
#include "device/TagRecord.h"
#include "commit.h"
#include "version.h"

namespace vk47::records {

namespace {

// Indexed by the enumerator's value, so the words must stand in the order of Operation's
// enumerators: Clone is 3 and gives "clone". Inserting an enumerator in the middle shifts every
// word after it.
constexpr std::array<const char*, 6> kOperationWords{"prog", "tag", "restore", "clone", "label", "reprint"};
// Same rule for Outcome. The last word, for Unknown, can be read back by OutcomeFromWord like the
// others.
constexpr std::array<const char*, 7> kOutcomeWords{"done",         "verification failed", "nothing written",
                                                   "may be partly written", "refused", "print failed",
                                                   "outcome unknown"};

std::string Latin1ToUtf8(const std::string& s)
{
    // Each Latin-1 byte is a character of its own, so this cannot fail: byte 0xB5 becomes the two
    // bytes C2 B5. Passing the size keeps text after a zero byte.
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

std::string IsoDate(const std::array<std::uint8_t, 4>& dayBytes)
{
    const CivilDate d = DateFromDayNumber(DayNumberFromBytes(dayBytes));
    // Keeps the year within the four digits that the format and its readers expect; a day number
    // outside that range still gives a text, not a failure.
    if (d.year < 1 || d.year > 9999) return "invalid date";
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
    return b;
}

std::string TwoDigits(int v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// The product code's bytes as text: printable ASCII as it is, anything else
// as \xNN, so that a code of erased memory (FF FF FF FF) says what it was.
std::string ProductCodeText(const Bytes& code)
{
    std::string text;
    for (const std::uint8_t b : code) {
        // 0x7F (DEL) is left out of the printable range, so it is written as \x7F.
        if (b >= 0x20 && b < 0x7F) {
            text += static_cast<char>(b);
        } else {
            char e[8];
            std::snprintf(e, sizeof e, "\\x%02X", b);
            text += e;
        }
    }
    return text;
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

QJsonObject SettingsJson(const Settings& s)
{
    return {{"resolution", Q(s.resolution)}, {"edgeSeparation", Q(s.edge)}, {"direction", Q(s.direction)}};
}

QJsonObject TagJson(const Tag& t)
{
    return {{"product", Q(t.product)}, {"version", Q(t.version)}, {"serial", Q(t.serial)},
            {"manufactured", Q(t.manufactured)}};
}

// name=value, the value quoted when it holds a space, a quote, an equals
// sign or a control character, or is empty.
void AddField(std::string& line, const char* name, const std::string& value)
{
    // An empty value has to be quoted, or name= would run straight into the next field.
    bool quote = value.empty();
    for (const char c : value) {
        // The cast matters where char is signed: the bytes of a UTF-8 letter such as µ would be
        // negative there, count as below 0x20 and be taken for control characters. A backslash
        // asks for quotes too, because escapes are written only inside them.
        if (c == ' ' || c == '"' || c == '=' || c == '\\' || static_cast<unsigned char>(c) < 0x20) quote = true;
    }
    // The separator goes before a field, not after it, so the line has no trailing space whichever
    // fields are left out.
    if (!line.empty()) line += ' ';
    line += name;
    line += '=';
    if (!quote) {
        line += value;
        return;
    }
    line += '"';
    // Escapes keep the record on one line and the closing quote unambiguous: the value a "b" is
    // written as "a \"b\"". Bytes from 0x80 up pass unchanged, so UTF-8 stays readable.
    for (const char c : value) {
        switch (c) {
        case '"':
            line += "\\\"";
            break;
        case '\\':
            line += "\\\\";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\t':
            line += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char e[8];
                std::snprintf(e, sizeof e, "\\x%02X", static_cast<unsigned char>(c));
                line += e;
            } else {
                line += c;
            }
        }
    }
    line += '"';
}

// The joined text contains spaces, so AddField puts it in quotes: old="10B (1024), 1 µs (1 MHz),
// Positive (default)".
std::string SettingsText(const Settings& s)
{
    return s.resolution + ", " + s.edge + ", " + s.direction;
}

std::string TagText(const Tag& t)
{
    return t.product + " " + t.version + " " + t.serial + " " + t.manufactured;
}

}  // namespace

const char* OperationWord(Operation operation)
{
    return kOperationWords[static_cast<std::size_t>(operation)];
}

const char* OutcomeWord(Outcome outcome)
{
    return kOutcomeWords[static_cast<std::size_t>(outcome)];
}

// The match is exact, case included; a word that is not in the table gives nothing and no default
// operation.
std::optional<Operation> OperationFromWord(std::string_view word)
{
    for (std::size_t i = 0; i < kOperationWords.size(); ++i) {
        if (word == kOperationWords[i]) return static_cast<Operation>(i);
    }
    return std::nullopt;
}

std::optional<Outcome> OutcomeFromWord(std::string_view word)
{
    for (std::size_t i = 0; i < kOutcomeWords.size(); ++i) {
        if (word == kOutcomeWords[i]) return static_cast<Outcome>(i);
    }
    return std::nullopt;
}

// QDateTime's == compares moments only: 08:00+01:00 equals 07:00Z. The offsets are therefore
// compared as well. The list is kept by hand, so a field added to Record has to be added here or
// differences in it go unnoticed.
bool SameRecord(const Record& a, const Record& b)
{
    return a.time == b.time && a.time.offsetFromUtc() == b.time.offsetFromUtc() && a.station == b.station &&
           a.operatorName == b.operatorName && a.lot == b.lot && a.tool == b.tool &&
           a.toolVersion == b.toolVersion && a.toolCommit == b.toolCommit && a.port == b.port &&
           a.portIdentity == b.portIdentity && a.product == b.product && a.serial == b.serial &&
           a.signature == b.signature && a.crcHeld == b.crcHeld && a.memoryBefore == b.memoryBefore &&
           a.memoryAfter == b.memoryAfter && a.oldSettings == b.oldSettings && a.newSettings == b.newSettings &&
           a.oldTag == b.oldTag && a.newTag == b.newTag && a.profileName == b.profileName &&
           a.profileHash == b.profileHash && a.operation == b.operation && a.outcome == b.outcome &&
           a.result == b.result && a.exitCode == b.exitCode && a.message == b.message && a.backup == b.backup;
}

std::string DefaultStation()
{
    return QSysInfo::machineHostName().toStdString();
}

std::string DefaultOperator()
{
#ifdef _WIN32
    return qEnvironmentVariable("USERNAME").toStdString();
#else
    // The user the process runs as, whatever the environment says.
    if (const passwd* p = getpwuid(geteuid()); p != nullptr && p->pw_name != nullptr) return p->pw_name;
    // Reached only when the user id has no entry with a name in the user database.
    return qEnvironmentVariable("USER").toStdString();
#endif
}

QDateTime RecordTime()
{
    // The clock is read once, so that the offset belongs to the same instant as the time. Fixing
    // the offset keeps a later change of time zone or daylight saving from altering the recorded
    // text.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc());
}

// Leaves operation, outcome and exit code at Record's defaults (prog, nothing written, 0) until a
// Take function or the caller sets them.
Record NewRecord(const Origin& origin, const std::string& port)
{
    Record r;
    r.time = RecordTime();
    r.station = origin.station.empty() ? DefaultStation() : origin.station;
    r.operatorName = origin.operatorName.empty() ? DefaultOperator() : origin.operatorName;
    r.lot = origin.lot;
    r.profileName = origin.profileName;
    r.profileHash = origin.profileHash;
    r.tool = origin.tool;
    r.toolVersion = VK47_VERSION;
    r.toolCommit = VK47_COMMIT;
    r.port = port;
    return r;
}

Record NewRecord(const std::string& tool, const std::string& station, const std::string& port)
{
    // Operator and lot are given empty, so the operator becomes the login name and the record has
    // no lot.
    return NewRecord(Origin{tool, station, {}, {}}, port);
}

std::string PortIdentityOf(const PortDescription& d)
{
    if (!d.lastingName.empty()) return d.lastingName;
    // Vendor and product ids alone are shared by all adapters of a model, so without a serial
    // number there is no identity to give.
    if (d.serialNumber.empty()) return {};
    std::string ids;
    // The ids are named only when both are known; otherwise the text is just "USB serial number
    // ...".
    if (d.vendorId && d.productId) ids = UsbIdText(*d.vendorId) + ":" + UsbIdText(*d.productId) + " ";
    return "USB " + ids + "serial number " + d.serialNumber;
}

Settings SettingsOf(const MemoryImage& m)
{
    const ConfigurationIndexes ix = DecodeConfiguration(m);
    Settings s;
    // A negative index means that no selector item matches the bits. The raw bits are then shown,
    // so the record still tells what the memory held.
    if (ix.resolution >= 0) {
        s.resolution = kResolutionItems[static_cast<std::size_t>(ix.resolution)];
    } else {
        s.resolution = "code " + HexValue(m.configBlock[kResolutionByte] & kResolutionMask) + " (no item)";
    }
    if (ix.edgeSeparation >= 0) {
        s.edge = kEdgeSeparationItems[static_cast<std::size_t>(ix.edgeSeparation)];
    } else {
        // Joins the masked high bits and the low byte into one number: high bits 0x01 and low byte
        // 0x2C show as "field 0x012C (no item)".
        const unsigned field = static_cast<unsigned>((m.configBlock[kEdgeHighByte] & kEdgeHighMask) << 8) |
                               m.configBlock[kEdgeLowByte];
        char b[32];
        std::snprintf(b, sizeof b, "field 0x%04X (no item)", field);
        s.edge = b;
    }
    // There is no fallback text here: the index is used as it comes, so DecodeConfiguration must
    // give a valid one for any block.
    s.direction = kDirectionItems[static_cast<std::size_t>(ix.direction)];
    return s;
}

std::string DayText(const std::array<std::uint8_t, 4>& dayBytes)
{
    return IsoDate(dayBytes);
}

Tag TagOf(const MemoryImage& m)
{
    return {Latin1ToUtf8(ProductNameText(m)), VersionText(m), Latin1ToUtf8(SerialNumberText(m)),
            IsoDate(m.manufactureDate)};
}

Outcome OutcomeOf(const WriteResult& w, bool refused)
{
    if (w.done()) return Outcome::Done;
    if (w.mayBePartlyWritten()) return Outcome::MayBePartlyWritten;
    // The refused flag counts only when nothing was written; a result that is done or perhaps
    // partly written keeps that outcome whatever the caller passes. What passes all three tests is
    // a write whose verification failed.
    if (w.nothingWritten()) return refused ? Outcome::Refused : Outcome::NothingWritten;
    return Outcome::VerificationFailed;
}

namespace {

// What the memory before a write says of the encoder: product code, serial
// number, signature, settings, whether its block's CRC held, its bytes.
void TakeBefore(Record& r, const Bytes& before)
{
    // Needs a whole memory: both callers check for kMemorySize bytes first, and the signature
    // below is taken from its address to the end of the bytes.
    MemoryImage m;
    TakeMemory(m, before);
    r.product = ProductCodeText(ProductCodeIn(before));
    r.serial = Latin1ToUtf8(SerialNumberText(m));
    r.signature = HexBytes(Bytes(before.begin() + kSignatureAddress, before.end()), "");
    r.oldSettings = SettingsOf(m);
    r.crcHeld = ConfigBlockSealed(m.configBlock);
    r.memoryBefore = before;
}

// What a write of the whole memory puts into it: the new settings and
// bytes, and both tags when the tag changes.
void TakeContent(Record& r, const Bytes& before, const Bytes& content)
{
    MemoryImage was;
    TakeMemory(was, before);
    MemoryImage is;
    TakeMemory(is, content);
    r.newSettings = SettingsOf(is);
    r.memoryAfter = content;
    Tag old = TagOf(was);
    Tag now = TagOf(is);
    // The tags are recorded as a pair or not at all, so for a whole-memory write two empty tags
    // mean that the tag stayed the same. The comparison must come before the moves, which empty
    // the originals.
    if (old != now) {
        r.oldTag = std::move(old);
        r.newTag = std::move(now);
    }
}

}  // namespace

void TakeWrite(Record& r, Operation operation, const WriteResult& w, bool refused)
{
    r.operation = operation;
    // Outcome and result are set before the size checks, so a write that failed while reading
    // still records how it ended.
    r.outcome = OutcomeOf(w, refused);
    r.result = OutcomeWord(r.outcome);
    if (w.before.size() != kMemorySize) return;  // the reads before writing failed or disagreed
    TakeBefore(r, w.before);
    // Without the full new content only the "before" half is filled; the new settings, new bytes
    // and tags stay as they were.
    if (w.content.size() != kMemorySize) return;
    TakeContent(r, w.before, w.content);
}

void TakeWriteBegun(Record& r, Operation operation, const Bytes& before, const Bytes& content)
{
    WriteResult planned;
    planned.before = before;
    planned.content = content;
    TakeWrite(r, operation, planned);
    // Must follow TakeWrite, which has just derived an outcome and a result word from a write that
    // has not happened. With kNoExitCode, RecordLine leaves the exit code out and JsonOf writes
    // null.
    r.outcome = Outcome::Unknown;
    r.result.clear();
    r.exitCode = kNoExitCode;
}

void TakeTagWrite(Record& r, const WriteResult& w, const MemoryImage& written, const EncoderIdentity& identity,
                  const Bytes& found, bool refused)
{
    r.operation = Operation::Tag;
    r.outcome = OutcomeOf(w, refused);
    r.result = OutcomeWord(r.outcome);
    // Set before the early return below, which takes the serial number from it.
    r.newTag = TagOf(written);
    // The product code and the signature as the write checked them: the
    // bytes read, FF FF FF FF for an erased memory.
    r.product = identity.productCode.empty() ? r.newTag->product : ProductCodeText(identity.productCode);
    r.signature = HexBytes(identity.signature, "");
    // A memory read of another encoder than the one checked says nothing of this one.
    if (found.size() != kMemorySize || (!identity.signature.empty() && IdentityIn(found).signature != identity.signature)) {
        // Without a usable read, the old settings, old tag, CRC state and memory bytes are left
        // untouched, so in a fresh record they mean "not known".
        r.serial = r.newTag->serial;
        return;
    }
    // Overwrites the product and signature set above with those in the bytes found. If the write
    // checked a signature, it is the same one, as the test above made sure.
    TakeBefore(r, found);
    r.newSettings = r.oldSettings;  // a tag write leaves the configuration block as it is
    MemoryImage was;
    TakeMemory(was, found);
    // Set even when it equals the new tag, unlike in TakeContent.
    r.oldTag = TagOf(was);
    // The memory afterwards is worked out, not read back: the bytes found, with the tag's image
    // laid over them from kTagAddress. The image must end within the memory, since the copy
    // overwrites in place and does not grow it.
    Bytes after = found;
    const auto tag = FullTagImage(written);
    std::copy(tag.begin(), tag.end(), after.begin() + static_cast<std::ptrdiff_t>(kTagAddress));
    r.memoryAfter = std::move(after);
}

void TakeTagWriteBegun(Record& r, const MemoryImage& written, const EncoderIdentity& identity, const Bytes& found)
{
    // The empty WriteResult influences only the outcome and the result word, and both are replaced
    // below.
    TakeTagWrite(r, WriteResult{}, written, identity, found);
    r.outcome = Outcome::Unknown;
    r.result.clear();
    r.exitCode = kNoExitCode;
}

std::string ContentHash(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

std::string ContentHash(const Bytes& bytes)
{
    return ContentHash(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

std::string TimeText(const QDateTime& t)
{
    const int offset = t.offsetFromUtc();
    // The sign is split off first because division and remainder of a negative number are both
    // negative. An offset of -5400 seconds gives 90 minutes and so "-01:30".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + (offset < 0 ? "-" : "+") +
           TwoDigits(minutes / 60) + ":" + TwoDigits(minutes % 60);
}

std::optional<QDateTime> TimeFromText(const std::string& text)
{
    const QString s = QString::fromStdString(text);
    // A trailing Z counts as an offset of zero, so such a time is accepted.
    const QDateTime t = QDateTime::fromString(s, Qt::ISODate);
    // An offset is required: a time without one names no moment.
    if (!t.isValid() || t.timeSpec() == Qt::LocalTime) return std::nullopt;
    return t.toOffsetFromUtc(t.offsetFromUtc());
}

// Time, operation, outcome, station and tool are written in every line; the other fields appear
// only when they hold something, so a missing name means not known or none.
std::string RecordLine(const Record& r, bool withMemory)
{
    std::string line;
    AddField(line, "time", TimeText(r.time));
    AddField(line, "operation", OperationWord(r.operation));
    AddField(line, "outcome", OutcomeWord(r.outcome));
    if (!r.serial.empty()) AddField(line, "serial", r.serial);
    if (!r.product.empty()) AddField(line, "product", r.product);
    if (!r.signature.empty()) AddField(line, "signature", r.signature);
    if (!r.oldSettings.empty()) AddField(line, "old", SettingsText(r.oldSettings));
    if (!r.newSettings.empty()) AddField(line, "new", SettingsText(r.newSettings));
    if (r.oldTag) AddField(line, "old_tag", TagText(*r.oldTag));
    if (r.newTag) AddField(line, "new_tag", TagText(*r.newTag));
    AddField(line, "station", r.station);
    if (!r.operatorName.empty()) AddField(line, "operator", r.operatorName);
    if (!r.lot.empty()) AddField(line, "lot", r.lot);
    AddField(line, "tool", r.tool + " " + r.toolVersion + (r.toolCommit.empty() ? "" : " " + r.toolCommit));
    if (!r.port.empty()) AddField(line, "port", r.port);
    if (!r.portIdentity.empty()) AddField(line, "port_identity", r.portIdentity);
    if (!r.result.empty()) AddField(line, "result", r.result);
    // Compared with kNoExitCode and not with 0, because 0 is a real exit code and is written.
    if (r.exitCode != kNoExitCode) AddField(line, "exit", std::to_string(r.exitCode));
    if (!r.message.empty()) AddField(line, "message", r.message);
    if (!r.backup.empty()) AddField(line, "backup", r.backup);
    if (!r.profileName.empty() || !r.profileHash.empty()) AddField(line, "profile", r.profileName + " " + r.profileHash);
    // Tests whether the CRC state is known, not whether the CRC held: a failed CRC is written as
    // crc_before=failed, an unread one is left out.
    if (r.crcHeld) AddField(line, "crc_before", *r.crcHeld ? "held" : "failed");
    if (withMemory && !r.memoryBefore.empty()) AddField(line, "memory_before", HexBytes(r.memoryBefore, ""));
    if (withMemory && !r.memoryAfter.empty()) AddField(line, "memory_after", HexBytes(r.memoryAfter, ""));
    return line;
}

QJsonObject JsonOf(const Record& r)
{
    // Unlike RecordLine, these keys are present in every object: unknown texts are empty strings,
    // and an unknown CRC state or exit code is null. The time is given twice, as text with its
    // offset and as milliseconds since the epoch, which carry no offset.
    QJsonObject o{{"time", Q(TimeText(r.time))},
                  {"timeMs", QJsonValue(static_cast<qint64>(r.time.toMSecsSinceEpoch()))},
                  {"station", Q(r.station)},
                  {"operator", Q(r.operatorName)},
                  {"lot", Q(r.lot)},
                  {"tool", Q(r.tool)},
                  {"toolVersion", Q(r.toolVersion)},
                  {"toolCommit", Q(r.toolCommit)},
                  {"port", Q(r.port)},
                  {"portIdentity", Q(r.portIdentity)},
                  {"product", Q(r.product)},
                  {"serial", Q(r.serial)},
                  {"signature", Q(r.signature)},
                  {"crcHeld", r.crcHeld ? QJsonValue(*r.crcHeld) : QJsonValue()},
                  {"memoryBefore", Q(HexBytes(r.memoryBefore, ""))},
                  {"memoryAfter", Q(HexBytes(r.memoryAfter, ""))},
                  {"old", SettingsJson(r.oldSettings)},
                  {"new", SettingsJson(r.newSettings)},
                  {"profile", QJsonObject{{"name", Q(r.profileName)}, {"hash", Q(r.profileHash)}}},
                  {"operation", QString::fromLatin1(OperationWord(r.operation))},
                  {"outcome", QString::fromLatin1(OutcomeWord(r.outcome))},
                  {"result", Q(r.result)},
                  {"exitCode", r.exitCode == kNoExitCode ? QJsonValue() : QJsonValue(r.exitCode)},
                  {"message", Q(r.message)}};
    // From here on a key is inserted only when there is a value, so readers must allow for its
    // absence.
    if (r.storedTime.isValid()) o.insert(QStringLiteral("storedTime"), Q(TimeText(r.storedTime)));
    if (r.oldTag) o.insert(QStringLiteral("oldTag"), TagJson(*r.oldTag));
    if (r.newTag) o.insert(QStringLiteral("newTag"), TagJson(*r.newTag));
    if (!r.backup.empty()) o.insert(QStringLiteral("backup"), Q(r.backup));
    return o;
}

// Keeps the order of the records; no records give an empty array.
QJsonArray JsonOf(const std::vector<Record>& records)
{
    QJsonArray a;
    for (const Record& r : records) a.append(JsonOf(r));
    return a;
}

}  // namespace vk47::records
