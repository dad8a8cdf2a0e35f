// A memory image as read: any bytes (128 when an encoder answers, fewer or
// more where the code takes a span) through everything the window and
// vk47ctl derive from it: the configuration block and its CRC, the tag in
// both formats and its upgrade, day numbers and dates, the text forms, the
// product check, and vk47ctl's text, JSON and CSV reports. Besides no
// crash, what decoding promises: the CRC table agrees with the bitwise CRC;
// a decoded setting encodes back to the same bits; a format-2 tag rebuilt
// gives its own bytes, and every rebuilt tag's checksum makes its bytes add
// up to 0; a day number goes to a date and back; a shown date reads back as
// its day; every text line is one line; the JSON parses and holds the
// fields; the CSV row has the header's fields and gives them back.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include "CtlReport.h"
#include "station/Wording.h"
#include "Script.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/Messages.h"
#include "device/TagRecord.h"
#include "records/Columns.h"
#include "records/CsvStore.h"
#include "records/MemoryComparison.h"
#include "records/Record.h"
#include "platform/QtDates.h"

using namespace vk47;
using namespace vk47::fuzz;

namespace {

using Span = std::span<const std::uint8_t>;

// The locales the date tests use.
const char* const kLocales[] = {"en_US", "de_DE", "en_GB", "C"};

// Whether a line holds a control character (C0, DEL or C1): a line break
// that splits it, or the start of a terminal's escape sequence.
bool HasControl(const std::string& utf8)
{
    for (const QChar c : QString::fromStdString(utf8)) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F)) return true;
    }
    return false;
}

void CheckCrc(Span data)
{
    static const bool tableRight = [] {
        Crc8Table table{};
        BuildCrc8Table(table);
        return table == kCrc8Table;
    }();
    VK47_FUZZ_CHECK(tableRight, "the compiler's CRC table is not the bitwise one");
    const std::uint8_t initial = data.empty() ? 0 : data[0];
    VK47_FUZZ_CHECK(Crc8(data, initial) == Crc8Bitwise(data, kCrc8Polynomial, initial),
                    "the table CRC differs from the bitwise CRC");
}

void CheckBlock(const MemoryImage& image, const ConfigBlockBytes& other, std::uint8_t which)
{
    const ConfigBlockBytes block = image.configBlock;
    const bool sealed = ConfigBlockSealed(block);
    ConfigBlockBytes resealed = block;
    SealConfigBlock(resealed);
    VK47_FUZZ_CHECK(ConfigBlockSealed(resealed) && std::equal(block.begin(), block.begin() + 15, resealed.begin()),
                    "sealing changed the data or did not seal");
    VK47_FUZZ_CHECK(sealed == (resealed[15] == block[15]), "a block is sealed and not sealed");

    // What the selectors show encodes back to the same bits.
    const ConfigurationIndexes ix = DecodeConfiguration(image);
    MemoryImage again = image;
    EncodeResolution(again, ix.resolution);
    EncodeEdgeSeparation(again, ix.edgeSeparation);
    EncodeDirection(again, ix.direction);
    VK47_FUZZ_CHECK(again.configBlock == block, "a decoded setting encodes to other bits");
    if (ix.resolution >= 0) {
        VK47_FUZZ_CHECK(kResolutionCodes[static_cast<std::size_t>(ix.resolution)] == (block[0] & kResolutionMask),
                        "the resolution shown is not the code held");
    }
    // An item set on any block reads back as that item.
    const int resolution = which % 21;
    const int edge = which % 5;
    MemoryImage set = image;
    EncodeResolution(set, resolution);
    EncodeEdgeSeparation(set, edge);
    EncodeDirection(set, which & 1);
    const ConfigurationIndexes back = DecodeConfiguration(set);
    VK47_FUZZ_CHECK(back.resolution == resolution && back.edgeSeparation == edge && back.direction == (which & 1),
                    "a chosen item does not read back");

    // A merge takes the chosen settings' bits and keeps every other bit.
    const Selections chosen{(which & 1) != 0, (which & 2) != 0, (which & 4) != 0};
    const ConfigBlockBytes merged = MergeSelection(block, other, chosen);
    const std::uint8_t masks[16] = {chosen.resolution ? kResolutionMask : std::uint8_t{0},
                                    0,
                                    chosen.direction ? kDirectionMask : std::uint8_t{0},
                                    0,
                                    chosen.edgeSeparation ? kEdgeLowMask : std::uint8_t{0},
                                    chosen.edgeSeparation ? kEdgeHighMask : std::uint8_t{0}};
    for (std::size_t i = 0; i < merged.size(); ++i) {
        VK47_FUZZ_CHECK(
            (merged[i] & masks[i]) == (other[i] & masks[i]) && (merged[i] & ~masks[i]) == (block[i] & ~masks[i]),
            "a merge took a bit it should have kept, or kept one it should have taken");
    }
}

void CheckDay(const std::array<std::uint8_t, 4>& bytes)
{
    const std::int32_t day = DayNumberFromBytes(bytes);
    VK47_FUZZ_CHECK(DayNumberBytes(day) == bytes, "a day number's bytes do not round-trip");
    const CivilDate date = DateFromDayNumber(day);
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    VK47_FUZZ_CHECK(date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= kDays[date.month - 1],
                    "a day number gave no date");
    VK47_FUZZ_CHECK(DayNumberFromDate(date) == day, "a day number's date gives another day");
    // The window shows it in the user's short format, and reads it back.
    for (const char* name : kLocales) {
        const QLocale locale(QString::fromLatin1(name));
        const QString shown = FormatDayNumber(day, locale);
        if (date.year < 1 || date.year > 9999) {
            VK47_FUZZ_CHECK(shown == QStringLiteral("Invalid date"), "a day outside the years 1..9999 was shown");
            continue;
        }
        VK47_FUZZ_CHECK(ParseShortDate(shown, 2026, locale) == day, "a shown date does not read back as its day");
    }
}

void CheckTag(const MemoryImage& image, Span memory)
{
    std::array<std::uint8_t, kTagImageSize> area;
    area.fill(0xFF);
    for (std::size_t i = 0; i < area.size() && kTagAddress + i < memory.size(); ++i) area[i] = memory[kTagAddress + i];

    if (area[0] == kTagFormat2) {
        const TagImageBytes rebuilt = BuildTagImage(image);
        VK47_FUZZ_CHECK(std::equal(rebuilt.begin(), rebuilt.end(), area.begin()) && image.checksum == area[21],
                        "a format-2 tag rebuilt gives other bytes");
    } else if (area[0] == kTagFormat1) {
        VK47_FUZZ_CHECK(image.tagFormat == kTagFormat2, "a format-1 tag was not upgraded");
        // Four decimal digits, zeros in front; a value above 9999 keeps its first four.
        std::string expected = std::to_string(area[9] * 256u + area[10]);
        if (expected.size() < 4) expected.insert(0, 4 - expected.size(), '0');
        VK47_FUZZ_CHECK(image.serialNumber[0] == area[7] && image.serialNumber[1] == area[8] &&
                            std::equal(image.serialNumber.begin() + 2, image.serialNumber.end(), expected.begin()),
                        "a format-1 serial number was upgraded wrongly");
        VK47_FUZZ_CHECK(std::equal(image.productName.begin(), image.productName.end(), area.begin() + 1) &&
                            std::equal(image.manufactureDate.begin(), image.manufactureDate.end(), area.begin() + 11) &&
                            std::equal(image.lastChanged.begin(), image.lastChanged.end(), area.begin() + 15),
                        "a format-1 field was moved wrongly");
    } else {
        VK47_FUZZ_CHECK(image.tagFormat == area[0] && image.productName == decltype(image.productName){} &&
                            image.serialNumber == decltype(image.serialNumber){} && image.checksum == 0,
                        "a tag of an unknown format left fields");
    }

    // The tag as written: its checksum makes all 22 bytes add up to 0, and
    // read back it is the same tag.
    const auto full = FullTagImage(image);
    unsigned sum = 0;
    for (const std::uint8_t b : full) sum += b;
    VK47_FUZZ_CHECK(sum % 256 == 0 && full[21] == TagChecksum(image), "a tag's checksum does not add up");
    if (image.tagFormat == kTagFormat2) {
        Bytes written(128, 0xFF);
        std::copy(full.begin(), full.end(), written.begin() + kTagAddress);
        MemoryImage reread;
        DecodeTag(reread, written);
        VK47_FUZZ_CHECK(BuildTagImage(reread) == BuildTagImage(image) && reread.checksum == full[21],
                        "a tag written and read again is another tag");
    }

    const std::string name = ProductNameText(image);
    const std::string serial = SerialNumberText(image);
    VK47_FUZZ_CHECK(name.size() <= 4 && name.find('\0') == std::string::npos &&
                        std::equal(name.begin(), name.end(), image.productName.begin(),
                                   [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }),
                    "the product name's text is not its bytes");
    VK47_FUZZ_CHECK(serial.size() <= 6 && serial.find('\0') == std::string::npos,
                    "the serial number's text is not its bytes");
    VK47_FUZZ_CHECK(
        VersionText(image) == std::to_string(image.productVersion[0]) + "." + std::to_string(image.productVersion[1]),
        "the version's text is not its bytes");
    CheckDay(image.manufactureDate);
    CheckDay(image.lastChanged);
}

void CheckReports(const MemoryImage& image, const Bytes& memory, const MemoryImage& after, std::uint8_t offset)
{
    using namespace vk47::ctl;
    Result r;
    r.command = "read";
    r.port = "/dev/ttyUSB0";
    r.memory = memory;
    r.id = IdentificationOf(image);
    const Identification& id = *r.id;
    VK47_FUZZ_CHECK(id.crcOk == ConfigBlockSealed(image.configBlock), "the report's CRC verdict is wrong");

    for (const std::string& line : TextLines(r)) {
        VK47_FUZZ_CHECK(!HasControl(line), "a text line of the report holds a control character");
    }

    const std::string json = JsonLine(r);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    VK47_FUZZ_CHECK(error.error == QJsonParseError::NoError && doc.isObject(), "the JSON report does not parse");
    VK47_FUZZ_CHECK(json.find('\n') == std::string::npos, "the JSON report is more than one line");
    const QJsonObject o = doc.object();
    VK47_FUZZ_CHECK(o.value(QStringLiteral("product")).toString() == QString::fromStdString(id.product) &&
                        o.value(QStringLiteral("serial")).toString() == QString::fromStdString(id.serial) &&
                        o.value(QStringLiteral("memory")).toString().toStdString() == HexBytes(memory, "") &&
                        // Another product's bytes are no settings and have no CRC of ours.
                        (ProductCodeIn(memory) == kProductCode ? o.value(QStringLiteral("crcOk")).toBool() == id.crcOk
                                                              : !o.contains(QStringLiteral("crcOk"))) &&
                        o.value(QStringLiteral("vk47")).toBool() == (ProductCodeIn(memory) == kProductCode) &&
                        o.value(QStringLiteral("tagFormat")).toInt() == id.tagFormat &&
                        o.value(QStringLiteral("result")).toString() == QStringLiteral("done"),
                    "the JSON report does not hold the memory's fields");

    // The production loop's line and the record of this encoder programmed
    // to `after`, through the CSV log and back.
    Programmed p;
    p.serial = id.serial;
    p.product = id.product;
    p.productCode = ProductCodeIn(memory);
    p.vk47 = p.productCode == kProductCode;
    p.written = true;
    p.before = records::SettingsOf(image);
    p.after = records::SettingsOf(after);
    Result prog;
    prog.command = "prog";
    prog.port = "COM3";
    prog.programmed = p;
    for (const std::string& line : TextLines(prog)) {
        VK47_FUZZ_CHECK(!HasControl(line), "the production loop's line holds a control character");
    }
    const int offsetSeconds = (static_cast<std::int8_t>(offset) % 57) * 15 * 60;
    records::Record record;
    record.time = QDateTime(QDate(2026, 12, 17), QTime(8, 6, 37), QTimeZone(offsetSeconds));
    record.station = "line3-a";
    record.tool = "vk47ctl";
    record.toolVersion = "1.2.0";
    record.port = prog.port;
    record.product = id.product;
    record.serial = id.serial;
    record.signature = HexBytes(Span(memory).subspan(kSignatureAddress), "");
    record.oldSettings = p.before;
    record.newSettings = p.after;
    record.oldTag = records::TagOf(image);
    record.newTag = records::TagOf(after);
    record.outcome = records::Outcome::Done;
    record.result = prog.result();
    record.message = id.product + "," + id.serial;  // text from the encoder in the message too
    const std::string row = records::CsvRow(record);
    std::vector<std::vector<std::string>> rows;
    std::string why;
    VK47_FUZZ_CHECK(records::ParseCsv(QByteArray::fromStdString(records::CsvHeader() + "\n" + row + "\n"), rows, why) &&
                        rows.size() == 2 && rows[1].size() == records::CsvHeaderFields().size() &&
                        records::HeaderDifference(rows[0]).empty(),
                    "a CSV row has not the header's number of fields");
    records::Record back;
    VK47_FUZZ_CHECK(records::RecordFromTexts(rows[1], back, why) && records::SameRecord(back, record),
                    "a CSV row does not give its record back");
    static const QRegularExpression time(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    VK47_FUZZ_CHECK(time.match(QString::fromStdString(rows[1][0])).hasMatch(), "a CSV time is not ISO 8601");
    const std::string line = records::RecordLine(record);
    VK47_FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos,
                    "a record's line is more than one line");

    // The product check of vk47ctl's prog and of the window's CRC warning.
    const Bytes code = ProductCodeIn(memory);
    const std::string codeText = ProductCodeText(code);
    VK47_FUZZ_CHECK(!HasControl(codeText), "a product code's text holds a control character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Span input(data, size);
    CheckCrc(input);

    // The product code where a span of any length may hold it.
    const Bytes all(data, data + size);
    const Bytes code = ProductCodeIn(all);
    VK47_FUZZ_CHECK(size < 77 ? code.empty() : code == Bytes(data + 73, data + 77), "the product code read wrongly");

    // The tag, from a span of any length.
    MemoryImage tagged;
    DecodeTag(tagged, input);
    CheckTag(tagged, input);

    // A whole memory as read: the input, erased (0xFF) where it is short.
    Bytes memory(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, kMemorySize)));
    memory.resize(kMemorySize, 0xFF);
    MemoryImage image;
    TakeMemory(image, memory);
    VK47_FUZZ_CHECK(BuildTagImage(image) == BuildTagImage(tagged) || size < kTagAddress,
                    "a memory and its span decode to other tags");

    // Bytes past the memory choose the other block, the settings and the
    // CSV row's time offset.
    Script extra(data + std::min<std::size_t>(size, kMemorySize), size - std::min<std::size_t>(size, kMemorySize));
    const std::uint8_t which = extra.u8();
    ConfigBlockBytes other{};
    const Bytes o = extra.bytes(16);
    std::copy(o.begin(), o.end(), other.begin());
    CheckBlock(image, other, which);

    MemoryImage after = image;
    after.configBlock = MergeSelection(image.configBlock, other, {});
    SealConfigBlock(after.configBlock);
    CheckReports(image, memory, after, extra.u8());

    // The memory against itself and against one with the other block: every
    // byte belongs to a row, so they compare equal exactly when they are.
    VK47_FUZZ_CHECK(records::CompareMemories(memory, memory).equal(), "a memory differs from itself");
    Bytes changed = memory;
    std::copy(other.begin(), other.end(), changed.begin());
    const records::MemoryComparison c = records::CompareMemories(memory, changed);
    VK47_FUZZ_CHECK(c.equal() == (changed == memory), "a comparison missed a difference, or made one up");
    for (const records::FieldComparison& f : c.fields) {
        VK47_FUZZ_CHECK(f.part != records::FieldComparison::Part::Unnamed || f.differs,
                        "a row outside the fields that does not differ");
        VK47_FUZZ_CHECK(f.address < kMemorySize && !f.firstBytes.empty() && !f.secondBytes.empty(),
                        "a row without its bytes");
    }

    // Day numbers from any date, and from any date-time.
    if (size >= 12) {
        CivilDate d;
        std::memcpy(&d.year, data, 4);
        std::memcpy(&d.month, data + 4, 4);
        std::memcpy(&d.day, data + 8, 4);
        const std::int32_t day = DayNumberFromDate(d);
        const bool ordinary =
            d.year > -5000000 && d.year < 5000000 && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 28;
        if (ordinary) VK47_FUZZ_CHECK(DateFromDayNumber(day) == d, "an ordinary date gives another day's number");
    }
    if (size >= 8) {
        double t;
        std::memcpy(&t, data, 8);
        const std::int32_t day = DayNumberFromDateTime(t);
        if (std::isfinite(t) && std::fabs(t) < 2147483647.0) {
            VK47_FUZZ_CHECK(day == static_cast<std::int32_t>(std::trunc(t)), "a date-time's day is not its whole days");
        }
        if (!std::isfinite(t)) VK47_FUZZ_CHECK(day == 0, "a date-time that is no number gave a day");
    }
    return 0;
}
