#include "records/Columns.h"

#include <array>
#include <charconv>

namespace vk47::records {

namespace {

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

template <std::optional<Tag> Record::*which, std::string Tag::*field>
bool SetTag(Record& r, const std::string& text)
{
    if (!text.empty()) TagFor(r.*which).*field = text;
    return true;
}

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
    return std::to_string(r.exitCode);
}

bool SetExitCode(Record& r, const std::string& text)
{
    int v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || text.empty()) return false;
    r.exitCode = v;
    return true;
}

using R = Record;
using S = Settings;
using T = Tag;

const std::array<Column, 28> kColumns{{
    // Today's production log, in its order.
    {"time", "recorded_at", Column::Text, GetTime, SetTime},
    {"port", "port", Column::Text, GetText<&R::port>, SetText<&R::port>},
    {"serial", "serial", Column::Text, GetText<&R::serial>, SetText<&R::serial>},
    {"product", "product", Column::Text, GetText<&R::product>, SetText<&R::product>},
    {"old resolution", "old_resolution", Column::Text, GetSetting<&R::oldSettings, &S::resolution>,
     SetSetting<&R::oldSettings, &S::resolution>},
    {"old edge separation", "old_edge_separation", Column::Text, GetSetting<&R::oldSettings, &S::edge>,
     SetSetting<&R::oldSettings, &S::edge>},
    {"old direction", "old_direction", Column::Text, GetSetting<&R::oldSettings, &S::direction>,
     SetSetting<&R::oldSettings, &S::direction>},
    {"new resolution", "new_resolution", Column::Text, GetSetting<&R::newSettings, &S::resolution>,
     SetSetting<&R::newSettings, &S::resolution>},
    {"new edge separation", "new_edge_separation", Column::Text, GetSetting<&R::newSettings, &S::edge>,
     SetSetting<&R::newSettings, &S::edge>},
    {"new direction", "new_direction", Column::Text, GetSetting<&R::newSettings, &S::direction>,
     SetSetting<&R::newSettings, &S::direction>},
    {"result", "result", Column::Text, GetText<&R::result>, SetText<&R::result>},
    // Added with the record store.
    {"station", "station", Column::Text, GetText<&R::station>, SetText<&R::station>},
    {"tool", "tool", Column::Text, GetText<&R::tool>, SetText<&R::tool>},
    {"tool version", "tool_version", Column::Text, GetText<&R::toolVersion>, SetText<&R::toolVersion>},
    {"signature", "signature", Column::Text, GetText<&R::signature>, SetText<&R::signature>},
    {"operation", "operation", Column::Text, GetOperation, SetOperation},
    {"outcome", "outcome", Column::Text, GetOutcome, SetOutcome},
    {"exit code", "exit_code", Column::Integer, GetExitCode, SetExitCode},
    {"message", "message", Column::Text, GetText<&R::message>, SetText<&R::message>},
    {"old tag product", "old_tag_product", Column::OptionalText, GetTag<&R::oldTag, &T::product>, SetTag<&R::oldTag, &T::product>},
    {"old tag version", "old_tag_version", Column::OptionalText, GetTag<&R::oldTag, &T::version>, SetTag<&R::oldTag, &T::version>},
    {"old tag serial", "old_tag_serial", Column::OptionalText, GetTag<&R::oldTag, &T::serial>, SetTag<&R::oldTag, &T::serial>},
    {"old tag manufactured", "old_tag_manufactured", Column::OptionalText, GetTag<&R::oldTag, &T::manufactured>,
     SetTag<&R::oldTag, &T::manufactured>},
    {"new tag product", "new_tag_product", Column::OptionalText, GetTag<&R::newTag, &T::product>, SetTag<&R::newTag, &T::product>},
    {"new tag version", "new_tag_version", Column::OptionalText, GetTag<&R::newTag, &T::version>, SetTag<&R::newTag, &T::version>},
    {"new tag serial", "new_tag_serial", Column::OptionalText, GetTag<&R::newTag, &T::serial>, SetTag<&R::newTag, &T::serial>},
    {"new tag manufactured", "new_tag_manufactured", Column::OptionalText, GetTag<&R::newTag, &T::manufactured>,
     SetTag<&R::newTag, &T::manufactured>},
    {"backup", "backup", Column::Text, GetText<&R::backup>, SetText<&R::backup>},
}};

}  // namespace

std::span<const Column> Columns()
{
    return kColumns;
}

bool RecordFromTexts(std::span<const std::string> texts, Record& r, std::string& error)
{
    if (texts.size() != kColumns.size()) {
        error = std::to_string(texts.size()) + " fields where a record has " + std::to_string(kColumns.size());
        return false;
    }
    r = Record{};
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        if (!kColumns[i].set(r, texts[i])) {
            error = "'" + texts[i] + "' is no " + kColumns[i].csv;
            return false;
        }
    }
    return true;
}

}  // namespace vk47::records
