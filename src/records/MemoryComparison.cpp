/*
 * Compares two memory images field by field and returns one row per known field, then one row for
 * each run of differing bytes that the fields leave out. Each input becomes a Side, which fixes
 * its size and finds which tag layout it uses; a static table then gives, for each field, its
 * place, the bits that belong to it and a function that puts it into words. Whether a row differs
 * is decided from the masked bytes, not from the words, so two sides can read alike and still
 * differ. The bits compared on both sides are collected along the way, and what remains is
 * searched for strays.
 */
#include "records/MemoryComparison.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/TagRecord.h"
#include "records/Record.h"

namespace vk47::records {

namespace {

using Part = FieldComparison::Part;

// One memory as the comparison reads it.
struct Side {
    Bytes memory;
    MemoryImage image;
    bool vk47 = false;
    bool oldLayout = false;  // a format-1 tag: its fields lie elsewhere

    // A short input is padded with 0xFF and a long one cut, so that every later access by address
    // stays inside the memory. This has to come before TakeMemory and before the tag's format byte
    // is read.
    explicit Side(const Bytes& bytes) : memory(bytes)
    {
        memory.resize(kMemorySize, 0xFF);
        TakeMemory(image, memory);
        vk47 = ProductCodeIn(memory) == kProductCode;
        oldLayout = memory[kTagAddress] == kTagFormat1;
    }
};

constexpr const char* kNone = "(none)";
constexpr const char* kNotVk47 = "(not a VK47)";

std::string OrNone(std::string text)
{
    return text.empty() ? kNone : text;
}

// The settings are worded only under the VK47 product code; without it both sides may read "(not a
// VK47)" while their bytes are still compared.
std::string SettingText(const Side& s, std::string Settings::*which)
{
    return s.vk47 ? SettingsOf(s.image).*which : kNotVk47;
}

// Where a tag's field lies in each layout: format 2, and the old format 1.
struct TagPlace {
    std::size_t address;
    std::size_t length;
    std::size_t oldAddress;
    std::size_t oldLength;
};

// A masks list that is not empty needs one entry per byte of the field, because MaskOf indexes it
// by the byte's offset. The text function is a plain pointer, so a lambda given for it cannot
// capture anything.
struct Spec {
    Part part;
    const char* name;
    std::size_t address;
    std::size_t length;
    // The bits of each byte that belong to the field; empty: all of them.
    std::vector<std::uint8_t> masks;
    std::string (*text)(const Side&);
    // A tag field: its place in the side's own layout.
    const TagPlace* tag = nullptr;
};

// The old serial number is two bytes shorter, so the fields after it lie two lower: 85 becomes 83,
// 89 becomes 87 and 93 becomes 91.
constexpr TagPlace kFormatPlace{72, 1, 72, 1};
constexpr TagPlace kNamePlace{73, 4, 73, 4};
constexpr TagPlace kVersionPlace{77, 2, 77, 2};
constexpr TagPlace kSerialPlace{79, 6, 79, 4};
constexpr TagPlace kMadePlace{85, 4, 83, 4};
constexpr TagPlace kChangedPlace{89, 4, 87, 4};
constexpr TagPlace kChecksumPlace{93, 1, 91, 1};

std::string TagChecksumText(const Side& s)
{
    const std::uint8_t format = s.memory[kTagAddress];
    if (format != kTagFormat1 && format != kTagFormat2) return "(no tag)";
    const TagPlace& p = kChecksumPlace;
    const std::size_t at = s.oldLayout ? p.oldAddress : p.address;
    // The sum runs from the format byte up to, but not including, the checksum byte, which is at
    // 93 in format 2 and at 91 in format 1.
    const std::span<const std::uint8_t> covered(s.memory.data() + kTagAddress, at - kTagAddress);
    return Checksum8(covered) == s.memory[at] ? "holds" : "fails";
}

std::string TagFormatText(const Side& s)
{
    const std::uint8_t format = s.memory[kTagAddress];
    if (format == kTagFormat2) return "2";
    if (format == kTagFormat1) return "1 (the old layout)";
    return HexValue(format) + " (no tag)";
}

std::string SignatureText(const Side& s)
{
    std::string text;
    // Bytes outside printable ASCII show as a dot, so different signatures can have the same text.
    for (const std::uint8_t b : s.image.deviceSignature) text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    return text;
}

// The configuration block's bits that are the encoder's own, not the tool's.
const std::vector<std::uint8_t> kEncoderBits = [] {
    // These masks are the complement of the settings' masks, so the settings' rows and this one
    // share bytes without claiming the same bit twice.
    std::vector<std::uint8_t> masks(kConfigCrcByte, 0xFF);
    masks[kResolutionByte] = static_cast<std::uint8_t>(~kResolutionMask);
    masks[kDirectionByte] = static_cast<std::uint8_t>(~kDirectionMask);
    masks[kEdgeLowByte] = static_cast<std::uint8_t>(~kEdgeLowMask);
    masks[kEdgeHighByte] = static_cast<std::uint8_t>(~kEdgeHighMask);
    return masks;
}();

std::string EncoderBitsText(const Side& s)
{
    Bytes bits(s.memory.begin(), s.memory.begin() + static_cast<std::ptrdiff_t>(kConfigCrcByte));
    // Clearing the settings' bits keeps a change of resolution, for example, from showing up in
    // this text too.
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(bits[i] & kEncoderBits[i]);
    return HexBytes(bits);
}

const std::vector<Spec>& Specs()
{
    // For a tag field the address and length here must equal the first pair of its TagPlace:
    // PlaceIn takes the format-2 place from the row and only the old one from the TagPlace.
    static const std::vector<Spec> specs = {
        {Part::Identification, "product name", 73, 4, {}, [](const Side& s) { return OrNone(TagOf(s.image).product); },
         &kNamePlace},
        {Part::Identification, "version", 77, 2, {}, [](const Side& s) { return VersionText(s.image); },
         &kVersionPlace},
        {Part::Identification, "serial number", 79, 6, {},
         [](const Side& s) { return OrNone(TagOf(s.image).serial); }, &kSerialPlace},
        {Part::Identification, "manufactured", 85, 4, {}, [](const Side& s) { return TagOf(s.image).manufactured; },
         &kMadePlace},
        {Part::Identification, "signature", kSignatureAddress, kSignatureLength, {}, SignatureText},
        {Part::Settings, "resolution", kResolutionByte, 1, {kResolutionMask},
         [](const Side& s) { return SettingText(s, &Settings::resolution); }},
        {Part::Settings, "edge separation", kEdgeLowByte, 2, {kEdgeLowMask, kEdgeHighMask},
         [](const Side& s) { return SettingText(s, &Settings::edge); }},
        {Part::Settings, "direction", kDirectionByte, 1, {kDirectionMask},
         [](const Side& s) { return SettingText(s, &Settings::direction); }},
        {Part::Settings, "encoder's own bits", 0, kConfigCrcByte, kEncoderBits, EncoderBitsText},
        {Part::Settings, "configuration CRC", kConfigCrcByte, 1, {},
         [](const Side& s) -> std::string {
             if (!s.vk47) return kNotVk47;
             ConfigBlockBytes block{};
             std::copy_n(s.memory.begin(), block.size(), block.begin());
             return ConfigBlockSealed(block) ? "holds" : "fails";
         }},
        {Part::Tag, "tag format", kTagAddress, 1, {}, TagFormatText, &kFormatPlace},
        {Part::Tag, "last changed", 89, 4, {}, [](const Side& s) { return DayText(s.image.lastChanged); },
         &kChangedPlace},
        {Part::Tag, "tag checksum", 93, 1, {}, TagChecksumText, &kChecksumPlace},
    };
    return specs;
}

struct Place {
    std::size_t address;
    std::size_t length;
};

Place PlaceIn(const Spec& spec, const Side& side)
{
    if (spec.tag != nullptr && side.oldLayout) return {spec.tag->oldAddress, spec.tag->oldLength};
    return {spec.address, spec.length};
}

std::uint8_t MaskOf(const Spec& spec, std::size_t i)
{
    return spec.masks.empty() ? 0xFF : spec.masks[i];
}

// The place must lie within kMemorySize; nothing is checked here.
Bytes BytesAt(const Side& side, Place p)
{
    const auto begin = side.memory.begin() + static_cast<std::ptrdiff_t>(p.address);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(p.length));
}

}  // namespace

bool MemoryComparison::equal() const
{
    return differing() == 0;
}

std::size_t MemoryComparison::differing() const
{
    // Counts rows, not bytes: a run of stray bytes is one.
    return static_cast<std::size_t>(
        std::count_if(fields.begin(), fields.end(), [](const FieldComparison& f) { return f.differs; }));
}

const char* PartWord(FieldComparison::Part part)
{
    switch (part) {
    case Part::Identification:
        return "identification";
    case Part::Settings:
        return "settings";
    case Part::Tag:
        return "tag";
    case Part::Unnamed:
        break;
    }
    // Reached for Unnamed and for a value outside the enumeration.
    return "outside the fields";
}

MemoryComparison CompareMemories(const Bytes& first, const Bytes& second)
{
    const Side a(first);
    const Side b(second);
    // The bits some row compares on both sides; a differing bit outside them
    // is shown by its address.
    std::array<std::uint8_t, kMemorySize> coveredA{};
    std::array<std::uint8_t, kMemorySize> coveredB{};
    MemoryComparison c;
    for (const Spec& spec : Specs()) {
        FieldComparison f;
        f.part = spec.part;
        f.name = spec.name;
        const Place pa = PlaceIn(spec, a);
        const Place pb = PlaceIn(spec, b);
        // The address shown is the first side's, even where the second keeps the field elsewhere.
        f.address = pa.address;
        f.first = spec.text(a);
        f.second = spec.text(b);
        f.firstBytes = BytesAt(a, pa);
        f.secondBytes = BytesAt(b, pb);
        // Of the tag fields only the serial number changes length, 6 bytes against 4, so it always
        // differs between the two layouts. The others are compared byte by byte wherever they lie,
        // so an equal date at 85 and at 83 is no difference.
        if (pa.length != pb.length) {
            f.differs = true;
        } else {
            for (std::size_t i = 0; i < pa.length; ++i) {
                // Under the mask 0xF0, 0xA5 against 0xA6 is equal: the XOR is 0x03, and none of
                // its bits belong to the field.
                if ((f.firstBytes[i] ^ f.secondBytes[i]) & MaskOf(spec, i)) f.differs = true;
            }
        }
        // Each side marks its own addresses, as the same field may cover different bytes in each.
        for (std::size_t i = 0; i < pa.length; ++i) coveredA[pa.address + i] |= MaskOf(spec, i);
        for (std::size_t i = 0; i < pb.length; ++i) coveredB[pb.address + i] |= MaskOf(spec, i);
        c.fields.push_back(std::move(f));
    }
    // Differing bytes that no row holds on both sides, one row a run.
    for (std::size_t at = 0; at < kMemorySize;) {
        const auto stray = [&](std::size_t i) {
            // A bit is stray unless both sides cover it. With format 1 against format 2, the tag
            // rows reach 91 on one side and 93 on the other, so differing bytes 92 and 93 become
            // the row "bytes 92..93".
            return ((a.memory[i] ^ b.memory[i]) & ~(coveredA[i] & coveredB[i]) & 0xFF) != 0;
        };
        if (!stray(at)) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end + 1 < kMemorySize && stray(end + 1)) ++end;
        FieldComparison f;
        f.name = at == end ? "byte " + std::to_string(at) : "bytes " + std::to_string(at) + ".." + std::to_string(end);
        f.address = at;
        // The end is inclusive, hence the + 1; whole bytes are shown even if only some of their
        // bits are stray.
        f.firstBytes = BytesAt(a, {at, end - at + 1});
        f.secondBytes = BytesAt(b, {at, end - at + 1});
        f.differs = true;
        c.fields.push_back(std::move(f));
        at = end + 1;
    }
    return c;
}

}  // namespace vk47::records
