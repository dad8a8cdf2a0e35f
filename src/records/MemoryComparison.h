#pragma once

// Two encoder memories side by side, field by field: the identification, the
// settings as the selectors name them, the encoder's own bits of the
// configuration block, the tag's format, dates and checksum, the signature,
// each with its raw bytes; and every differing byte that no field holds, by
// its address. Every one of the 128 bytes belongs to exactly one row, so two
// memories are equal exactly when no row differs. vk47ctl diff and the
// window's comparison both show this table.

#include <cstddef>
#include <string>
#include <vector>

#include "seams/Bytes.h"

namespace vk47::records {

struct FieldComparison {
    enum class Part { Identification, Settings, Tag, Unnamed };
    Part part = Part::Unnamed;
    std::string name;           // "serial number", "resolution", or "bytes 40..41" for unnamed ones
    std::size_t address = 0;    // of the first side's bytes
    std::string first, second;  // the decoded values, UTF-8; empty for unnamed bytes
    Bytes firstBytes, secondBytes;  // the bytes that hold the field, as each side has them
    bool differs = false;           // a bit of the field differs
};

struct MemoryComparison {
    std::vector<FieldComparison> fields;
    bool equal() const;
    std::size_t differing() const;
};

// Both memories should be 128 bytes; missing bytes read as erased (0xFF).
MemoryComparison CompareMemories(const Bytes& first, const Bytes& second);

// "identification", "settings", "tag", "outside the fields".
const char* PartWord(FieldComparison::Part part);

}  // namespace vk47::records
