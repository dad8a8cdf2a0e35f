#pragma once

// A record's fields as the stores keep them: one table of columns, in the
// CSV log's order (the production log's eleven first), each with its CSV
// header name, its SQL column name, the schema version that brought it and
// the field's text form. The CSV log and the databases both go through it,
// so that no field is stored by one and lost by another.

#include <span>
#include <string>

#include "records/Record.h"

namespace vk47::records {

struct Column {
    // How the databases keep it: text, a number, text that is NULL when
    // empty (the tag fields of a record without that tag, the fields that
    // records of schema version 1 lack), or a truth that is NULL when not
    // known (text "held", "failed" or empty).
    enum Kind { Text, Integer, OptionalText, OptionalBool };
    const char* csv;
    const char* sql;
    Kind kind;
    int since;  // the schema version that added it
    std::string (*get)(const Record& r);             // the field as text
    bool (*set)(Record& r, const std::string& text);  // false: no value of this field
};

// Every column, in order.
std::span<const Column> Columns();

// The database keeps the moment as milliseconds since 1970 (UTC) beside the
// time as text, for ordering and for "since".
inline constexpr const char* kTimeMsColumn = "recorded_ms";

// The texts of a truth: held or failed (the CRC before the write).
inline constexpr const char* kHeld = "held";
inline constexpr const char* kFailed = "failed";

// Fills a record from one text per column; false with the first column
// whose text is no value of its field.
bool RecordFromTexts(std::span<const std::string> texts, Record& r, std::string& error);
// Sets one column of a record from its text; false when the text is no
// value of its field (error says so).
bool SetColumn(const Column& c, Record& r, const std::string& text, std::string& error);

}  // namespace vk47::records
