#include "records/Record.h"

#include <array>
#include <cstdio>

#include <QJsonValue>
#include <QString>
#include <QSysInfo>

#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/TagRecord.h"
#include "version.h"

namespace vk47::records {

namespace {

constexpr std::array<const char*, 6> kOperationWords{"prog", "tag", "restore", "clone", "label", "reprint"};
constexpr std::array<const char*, 6> kOutcomeWords{"done",    "verification failed", "nothing written",
                                                   "may be partly written", "refused", "print failed"};

std::string Latin1ToUtf8(const std::string& s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

std::string IsoDate(const std::array<std::uint8_t, 4>& dayBytes)
{
    const CivilDate d = DateFromDayNumber(DayNumberFromBytes(dayBytes));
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
    bool quote = value.empty();
    for (const char c : value) {
        if (c == ' ' || c == '"' || c == '=' || c == '\\' || static_cast<unsigned char>(c) < 0x20) quote = true;
    }
    if (!line.empty()) line += ' ';
    line += name;
    line += '=';
    if (!quote) {
        line += value;
        return;
    }
    line += '"';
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

bool SameRecord(const Record& a, const Record& b)
{
    return a.time == b.time && a.time.offsetFromUtc() == b.time.offsetFromUtc() && a.station == b.station &&
           a.tool == b.tool && a.toolVersion == b.toolVersion && a.port == b.port && a.product == b.product &&
           a.serial == b.serial && a.signature == b.signature && a.oldSettings == b.oldSettings &&
           a.newSettings == b.newSettings && a.oldTag == b.oldTag && a.newTag == b.newTag &&
           a.operation == b.operation && a.outcome == b.outcome && a.result == b.result &&
           a.exitCode == b.exitCode && a.message == b.message && a.backup == b.backup;
}

std::string DefaultStation()
{
    return QSysInfo::machineHostName().toStdString();
}

QDateTime RecordTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime whole = now.addMSecs(-now.time().msec());
    return whole.toOffsetFromUtc(whole.offsetFromUtc());
}

Record NewRecord(const std::string& tool, const std::string& station, const std::string& port)
{
    Record r;
    r.time = RecordTime();
    r.station = station.empty() ? DefaultStation() : station;
    r.tool = tool;
    r.toolVersion = VK47_VERSION;
    r.port = port;
    return r;
}

Settings SettingsOf(const MemoryImage& m)
{
    const ConfigurationIndexes ix = DecodeConfiguration(m);
    Settings s;
    if (ix.resolution >= 0) {
        s.resolution = kResolutionItems[static_cast<std::size_t>(ix.resolution)];
    } else {
        s.resolution = "code " + HexValue(m.configBlock[kResolutionByte] & kResolutionMask) + " (no item)";
    }
    if (ix.edgeSeparation >= 0) {
        s.edge = kEdgeSeparationItems[static_cast<std::size_t>(ix.edgeSeparation)];
    } else {
        const unsigned field = static_cast<unsigned>((m.configBlock[kEdgeHighByte] & kEdgeHighMask) << 8) |
                               m.configBlock[kEdgeLowByte];
        char b[32];
        std::snprintf(b, sizeof b, "field 0x%04X (no item)", field);
        s.edge = b;
    }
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
    if (w.nothingWritten()) return refused ? Outcome::Refused : Outcome::NothingWritten;
    return Outcome::VerificationFailed;
}

void TakeWrite(Record& r, Operation operation, const WriteResult& w, bool refused)
{
    r.operation = operation;
    r.outcome = OutcomeOf(w, refused);
    r.result = OutcomeWord(r.outcome);
    if (w.before.size() != kMemorySize) return;  // the reads before writing failed or disagreed
    MemoryImage before;
    TakeMemory(before, w.before);
    r.product = ProductCodeText(ProductCodeIn(w.before));
    r.serial = Latin1ToUtf8(SerialNumberText(before));
    r.signature = HexBytes(Bytes(w.before.begin() + kSignatureAddress, w.before.end()), "");
    r.oldSettings = SettingsOf(before);
    if (w.content.size() != kMemorySize) return;
    MemoryImage after;
    TakeMemory(after, w.content);
    r.newSettings = SettingsOf(after);
    Tag was = TagOf(before);
    Tag is = TagOf(after);
    if (was != is) {
        r.oldTag = std::move(was);
        r.newTag = std::move(is);
    }
}

void TakeTagWrite(Record& r, const WriteResult& w, const MemoryImage& written, const MemoryImage* found,
                  bool refused)
{
    r.operation = Operation::Tag;
    r.outcome = OutcomeOf(w, refused);
    r.result = OutcomeWord(r.outcome);
    r.newTag = TagOf(written);
    if (found == nullptr) {
        r.product = r.newTag->product;
        r.serial = r.newTag->serial;
        return;
    }
    r.product = ProductCodeText(Bytes(found->productName.begin(), found->productName.end()));
    r.serial = Latin1ToUtf8(SerialNumberText(*found));
    r.signature = HexBytes(found->deviceSignature, "");
    r.oldSettings = SettingsOf(*found);
    r.newSettings = r.oldSettings;  // a tag write leaves the configuration block as it is
    r.oldTag = TagOf(*found);
}

std::string TimeText(const QDateTime& t)
{
    const int offset = t.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + (offset < 0 ? "-" : "+") +
           TwoDigits(minutes / 60) + ":" + TwoDigits(minutes % 60);
}

std::optional<QDateTime> TimeFromText(const std::string& text)
{
    const QString s = QString::fromStdString(text);
    const QDateTime t = QDateTime::fromString(s, Qt::ISODate);
    // An offset is required: a time without one names no moment.
    if (!t.isValid() || t.timeSpec() == Qt::LocalTime) return std::nullopt;
    return t.toOffsetFromUtc(t.offsetFromUtc());
}

std::string RecordLine(const Record& r)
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
    AddField(line, "tool", r.tool + " " + r.toolVersion);
    if (!r.port.empty()) AddField(line, "port", r.port);
    AddField(line, "result", r.result);
    AddField(line, "exit", std::to_string(r.exitCode));
    if (!r.message.empty()) AddField(line, "message", r.message);
    if (!r.backup.empty()) AddField(line, "backup", r.backup);
    return line;
}

QJsonObject JsonOf(const Record& r)
{
    QJsonObject o{{"time", Q(TimeText(r.time))},
                  {"station", Q(r.station)},
                  {"tool", Q(r.tool)},
                  {"toolVersion", Q(r.toolVersion)},
                  {"port", Q(r.port)},
                  {"product", Q(r.product)},
                  {"serial", Q(r.serial)},
                  {"signature", Q(r.signature)},
                  {"old", SettingsJson(r.oldSettings)},
                  {"new", SettingsJson(r.newSettings)},
                  {"operation", QString::fromLatin1(OperationWord(r.operation))},
                  {"outcome", QString::fromLatin1(OutcomeWord(r.outcome))},
                  {"result", Q(r.result)},
                  {"exitCode", r.exitCode},
                  {"message", Q(r.message)}};
    if (r.oldTag) o.insert(QStringLiteral("oldTag"), TagJson(*r.oldTag));
    if (r.newTag) o.insert(QStringLiteral("newTag"), TagJson(*r.newTag));
    if (!r.backup.empty()) o.insert(QStringLiteral("backup"), Q(r.backup));
    return o;
}

QJsonArray JsonOf(const std::vector<Record>& records)
{
    QJsonArray a;
    for (const Record& r : records) a.append(JsonOf(r));
    return a;
}

}  // namespace vk47::records
