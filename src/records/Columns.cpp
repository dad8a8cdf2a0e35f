/*
 * Converts a Record to and from a row of texts, one text per column. A single table gives each
 * column its names, kind, version and a getter and setter, so readers and writers that walk it
 * agree on the order. The setters check their text and return false when it does not fit;
 * SetColumn turns that into a message, and RecordFromTexts applies it to a whole row. Empty text
 * often stands for an absent value, and each getter with such a state writes it the same way its
 * setter reads it.
 */
#include "records/Columns.h"

#include <array>
#include <charconv>

#include "device/MemoryProcedures.h"

namespace vk47::records {

namespace {

// Creates the tag on first use, so the columns of one tag can fill it one after another without
// knowing which comes first.
Tag& TagFor(std::optional<Tag>& t)
{
    if (!t) t.emplace();
    return *t;
}

// A tag column's text when the record has that tag, empty when it has none.
template <std::optional<Tag> Record::*which, std::string Tag::*field>
std::string GetTag(const Record& r)
{
    const std::optional<Tag>& t = r.*which;
    return t ? (*t).*field : std::string();
}

// Empty text leaves the tag alone, so a tag comes into being only when at least one of its four
// columns has text. It also means that empty text does not clear a field set earlier: the setter
// relies on starting from a fresh Record, as RecordFromTexts provides.
template <std::optional<Tag> Record::*which, std::string Tag::*field>
bool SetTag(Record& r, const std::string& text)
{
    if (!text.empty()) TagFor(r.*which).*field = text;
    return true;
}

// The member pointer is a template argument, not a run-time one, so each column gets a plain
// function of its own with the signature that the table stores.
template <std::string Record::*field>
std::string GetText(const Record& r)
{
    return r.*field;
}

template <std::string Record::*field>
bool SetText(Record& r, const std::string& text)
{
    r.*field = text;
    return true;
}

template <Settings Record::*which, std::string Settings::*field>
std::string GetSetting(const Record& r)
{
    return (r.*which).*field;
}

// Unlike SetTag, this stores empty text too: Settings is a plain member of the record and has no
// absent state.
template <Settings Record::*which, std::string Settings::*field>
bool SetSetting(Record& r, const std::string& text)
{
    (r.*which).*field = text;
    return true;
}

std::string GetTime(const Record& r)
{
    return TimeText(r.time);
}

bool SetTime(Record& r, const std::string& text)
{
    // Text that does not parse leaves the record's time as it was.
    const auto t = TimeFromText(text);
    if (!t) return false;
    r.time = *t;
    return true;
}

std::string GetOperation(const Record& r)
{
    return OperationWord(r.operation);
}

bool SetOperation(Record& r, const std::string& text)
{
    // An unknown word is refused and the operation already in the record stays; SetOutcome works
    // the same way.
    const auto o = OperationFromWord(text);
    if (o) r.operation = *o;
    return o.has_value();
}

std::string GetOutcome(const Record& r)
{
    return OutcomeWord(r.outcome);
}

bool SetOutcome(Record& r, const std::string& text)
{
    const auto o = OutcomeFromWord(text);
    if (o) r.outcome = *o;
    return o.has_value();
}

std::string GetExitCode(const Record& r)
{
    // The marker value is written as empty text, never as a number, and SetExitCode turns empty
    // text back into the marker.
    return r.exitCode == kNoExitCode ? std::string() : std::to_string(r.exitCode);
}

bool SetExitCode(Record& r, const std::string& text)
{
    if (text.empty()) {  // a write begun: no exit code yet
        r.exitCode = kNoExitCode;
        return true;
    }
    int v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    // from_chars stops at the first character that is no digit, so the end must be checked as
    // well: "12x" parses as 12 but leaves p before the x and is refused. A minus sign is accepted,
    // a leading space or plus sign is not, and a number too large for int sets ec.
    if (ec != std::errc() || p != end || text.empty()) return false;
    r.exitCode = v;
    return true;
}

std::string GetCrc(const Record& r)
{
    // Three states: the outer test asks whether there is a value at all, the inner one what it is.
    // Mixing them up would turn a failed check into an unknown one.
    return r.crcHeld ? (*r.crcHeld ? kHeld : kFailed) : "";
}

bool SetCrc(Record& r, const std::string& text)
{
    if (text.empty()) {
        r.crcHeld.reset();
    } else if (text == kHeld) {
        r.crcHeld = true;
    } else if (text == kFailed) {
        r.crcHeld = false;
    } else {
        return false;
    }
    return true;
}

template <Bytes Record::*field>
std::string GetMemory(const Record& r)
{
    // SetMemory accepts nothing but digit pairs, so no separator may stand between the bytes.
    return HexBytes(r.*field, "");
}

// 128 bytes as 256 hex digits, or nothing.
template <Bytes Record::*field>
bool SetMemory(Record& r, const std::string& text)
{
    Bytes bytes;
    // Besides fixing the length, this makes the size even, which the loop below needs to read
    // text[i + 1] within the text.
    if (text.size() != 2 * kMemorySize && !text.empty()) return false;
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        // The first digit is the high half: "3F" gives 3 * 16 + 15 = 63.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    // Assigned only after every pair has parsed, so a bad digit leaves the record's old bytes in
    // place. Empty text skips the loop and stores no bytes.
    r.*field = std::move(bytes);
    return true;
}

using R = Record;
using S = Settings;
using T = Tag;

// The order here is the order of the texts that RecordFromTexts takes, so moving or inserting an
// entry changes how existing rows are read. The size must follow the number of entries: a longer
// list does not compile, while a shorter one leaves blank columns at the end.
const std::array<Column, 37> kColumns{{
    // Today's production log, in its order.
    {"time", "recorded_at", Column::Text, 1, GetTime, SetTime},
    {"port", "port", Column::Text, 1, GetText<&R::port>, SetText<&R::port>},
    {"serial", "serial", Column::Text, 1, GetText<&R::serial>, SetText<&R::serial>},
    {"product", "product", Column::Text, 1, GetText<&R::product>, SetText<&R::product>},
    {"old resolution", "old_resolution", Column::Text, 1, GetSetting<&R::oldSettings, &S::resolution>,
     SetSetting<&R::oldSettings, &S::resolution>},
    {"old edge separation", "old_edge_separation", Column::Text, 1, GetSetting<&R::oldSettings, &S::edge>,
     SetSetting<&R::oldSettings, &S::edge>},
    {"old direction", "old_direction", Column::Text, 1, GetSetting<&R::oldSettings, &S::direction>,
     SetSetting<&R::oldSettings, &S::direction>},
    {"new resolution", "new_resolution", Column::Text, 1, GetSetting<&R::newSettings, &S::resolution>,
     SetSetting<&R::newSettings, &S::resolution>},
    {"new edge separation", "new_edge_separation", Column::Text, 1, GetSetting<&R::newSettings, &S::edge>,
     SetSetting<&R::newSettings, &S::edge>},
    {"new direction", "new_direction", Column::Text, 1, GetSetting<&R::newSettings, &S::direction>,
     SetSetting<&R::newSettings, &S::direction>},
    {"result", "result", Column::Text, 1, GetText<&R::result>, SetText<&R::result>},
    // Added with the record store.
    {"station", "station", Column::Text, 1, GetText<&R::station>, SetText<&R::station>},
    {"tool", "tool", Column::Text, 1, GetText<&R::tool>, SetText<&R::tool>},
    {"tool version", "tool_version", Column::Text, 1, GetText<&R::toolVersion>, SetText<&R::toolVersion>},
    {"signature", "signature", Column::Text, 1, GetText<&R::signature>, SetText<&R::signature>},
    {"operation", "operation", Column::Text, 1, GetOperation, SetOperation},
    {"outcome", "outcome", Column::Text, 1, GetOutcome, SetOutcome},
    {"exit code", "exit_code", Column::Integer, 1, GetExitCode, SetExitCode},
    {"message", "message", Column::Text, 1, GetText<&R::message>, SetText<&R::message>},
    {"old tag product", "old_tag_product", Column::OptionalText, 1, GetTag<&R::oldTag, &T::product>, SetTag<&R::oldTag, &T::product>},
    {"old tag version", "old_tag_version", Column::OptionalText, 1, GetTag<&R::oldTag, &T::version>, SetTag<&R::oldTag, &T::version>},
    {"old tag serial", "old_tag_serial", Column::OptionalText, 1, GetTag<&R::oldTag, &T::serial>, SetTag<&R::oldTag, &T::serial>},
    {"old tag manufactured", "old_tag_manufactured", Column::OptionalText, 1, GetTag<&R::oldTag, &T::manufactured>,
     SetTag<&R::oldTag, &T::manufactured>},
    {"new tag product", "new_tag_product", Column::OptionalText, 1, GetTag<&R::newTag, &T::product>, SetTag<&R::newTag, &T::product>},
    {"new tag version", "new_tag_version", Column::OptionalText, 1, GetTag<&R::newTag, &T::version>, SetTag<&R::newTag, &T::version>},
    {"new tag serial", "new_tag_serial", Column::OptionalText, 1, GetTag<&R::newTag, &T::serial>, SetTag<&R::newTag, &T::serial>},
    {"new tag manufactured", "new_tag_manufactured", Column::OptionalText, 1, GetTag<&R::newTag, &T::manufactured>,
     SetTag<&R::newTag, &T::manufactured>},
    {"backup", "backup", Column::Text, 1, GetText<&R::backup>, SetText<&R::backup>},
    // Schema version 2: who, for which lot, with which build, through which
    // adapter, the bytes themselves, the profile.
    {"operator", "operator_name", Column::OptionalText, 2, GetText<&R::operatorName>, SetText<&R::operatorName>},
    {"lot", "lot", Column::OptionalText, 2, GetText<&R::lot>, SetText<&R::lot>},
    {"tool commit", "tool_commit", Column::OptionalText, 2, GetText<&R::toolCommit>, SetText<&R::toolCommit>},
    {"port identity", "port_identity", Column::OptionalText, 2, GetText<&R::portIdentity>, SetText<&R::portIdentity>},
    {"crc before", "crc_held", Column::OptionalBool, 2, GetCrc, SetCrc},
    {"memory before", "memory_before", Column::OptionalText, 2, GetMemory<&R::memoryBefore>,
     SetMemory<&R::memoryBefore>},
    {"memory after", "memory_after", Column::OptionalText, 2, GetMemory<&R::memoryAfter>, SetMemory<&R::memoryAfter>},
    {"profile", "profile_name", Column::OptionalText, 2, GetText<&R::profileName>, SetText<&R::profileName>},
    {"profile hash", "profile_hash", Column::OptionalText, 2, GetText<&R::profileHash>, SetText<&R::profileHash>},
}};

}  // namespace

std::span<const Column> Columns()
{
    // The span views the static table, so it stays valid while the program runs and needs no copy.
    return kColumns;
}

// On success error is left untouched, so the return value, not the text, tells whether the column
// was taken.
bool SetColumn(const Column& c, Record& r, const std::string& text, std::string& error)
{
    if (c.set(r, text)) return true;
    error = "'" + text + "' is no " + c.csv;
    return false;
}

bool RecordFromTexts(std::span<const std::string> texts, Record& r, std::string& error)
{
    // Checked before r is touched: 36 texts are refused with "36 fields where a record has 37" and
    // r keeps its content.
    if (texts.size() != kColumns.size()) {
        error = std::to_string(texts.size()) + " fields where a record has " + std::to_string(kColumns.size());
        return false;
    }
    // Clears what r held before, which matters most for the tags, since their setters skip empty
    // text and would let old values through.
    r = Record{};
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        // Stops at the first text refused; r then holds the columns before it and defaults for the
        // rest, so it is usable only when true is returned.
        if (!SetColumn(kColumns[i], r, texts[i], error)) return false;
    }
    return true;
}

}  // namespace vk47::records
