#pragma once

// A record's fields as the stores keep them: one table of columns, in the
// CSV log's order (today's eleven first), each with its CSV header name, its
// SQL column name and the field's text form. The CSV log and the databases
// both go through it, so that no field is stored by one and lost by another.

#include <span>
#include <string>

#include "records/Record.h"

namespace vk47::records {

struct Column {
    // How the databases keep it: text, a number, or text that is NULL when
    // empty (the tag fields of a record without that tag).
    enum Kind { Text, Integer, OptionalText };
    const char* csv;
    const char* sql;
    Kind kind;
    std::string (*get)(const Record& r);             // the field as text
    bool (*set)(Record& r, const std::string& text);  // false: no value of this field
};

// Every column, in order.
std::span<const Column> Columns();

// The database keeps the moment as milliseconds since 1970 (UTC) beside the
// time as text, for ordering and for "since".
inline constexpr const char* kTimeMsColumn = "recorded_ms";

// Fills a record from one text per column; false with the first column
// whose text is no value of its field.
bool RecordFromTexts(std::span<const std::string> texts, Record& r, std::string& error);

}  // namespace vk47::records
