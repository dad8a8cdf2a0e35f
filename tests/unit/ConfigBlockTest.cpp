/*
 * Checks the encoder's 16-byte configuration block from its checksum up to a finished block. The
 * CRC-8 is computed bit by bit, with a table built at run time and with the compiled one, and the
 * three must agree; sealing then puts that CRC into byte 15. The selector tests turn list indexes
 * into bits of bytes 0, 2, 4 and 5 and back, over several backgrounds, so that a disturbed
 * neighbouring bit shows. The merge tests lay those bits over an encoder's block, and the last one
 * runs the whole path: encode, merge, seal, decode. The expected tables are written out here
 * rather than taken from the code under test, so a change to a list has to be made in both places.
 */
#include "device/ConfigBlock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

namespace vk47 {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Takes the characters as bytes, without the terminating zero of the literal, which would change
// the CRC.
std::vector<std::uint8_t> BytesOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Fills a table at run time with BuildCrc8Table, so that tests can hold it against both the
// bitwise form and the compiled kCrc8Table.
Crc8Table BuiltTable()
{
    Crc8Table table{};
    BuildCrc8Table(table);
    return table;
}

// ---------------------------------------------------------------- CRC-8

struct CrcCase {
    const char* name;
    std::vector<std::uint8_t> data;
    std::uint8_t expected;
};

TEST(Crc8, CheckValuesInBothForms)
{
    const Crc8Table table = BuiltTable();
    // With the initial value 0, leading zero bytes leave the register at 0. That is why fifteen
    // zero bytes give the same 0x00 as no input at all, and why this CRC alone cannot tell an
    // empty block of zeros from a missing one.
    const std::vector<CrcCase> cases = {
        {"check string 123456789", BytesOf("123456789"), 0x96},
        {"abc", BytesOf("abc"), 0xF2},
        {"fifteen zero bytes", std::vector<std::uint8_t>(15, 0x00), 0x00},
        {"empty input gives the initial value", {}, 0x00},
        {"configuration block 05 00 00 00 04 00..",
         {0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         0xDB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Crc8Bitwise(c.data, kCrc8Polynomial, 0), c.expected);
        EXPECT_EQ(Crc8(table, c.data, 0), c.expected);
        EXPECT_EQ(Crc8(c.data, 0), c.expected) << "with the table the compiler made";
    }
}

TEST(Crc8, TheCompiledTableIsTheBitwiseOne)
{
    // Made at compile time: usable where only constants are.
    static_assert(kCrc8Table[0x01] == 0x27 && kCrc8Table[0xFF] < 0x100);
    // Compares the tables whole; the assertion above looks at two entries only, but fails the
    // build rather than the run.
    EXPECT_EQ(kCrc8Table, BuiltTable());
}

TEST(Crc8, BitwiseFormHonoursPolynomialAndInitialValue)
{
    // Catalogue values of two other non-reflected CRC-8s without final XOR:
    // CRC-8/SMBUS (poly 0x07, init 0x00) and CRC-8/CDMA2000 (poly 0x9B, init 0xFF).
    const auto check = BytesOf("123456789");
    EXPECT_EQ(Crc8Bitwise(check, 0x07, 0x00), 0xF4);
    EXPECT_EQ(Crc8Bitwise(check, 0x9B, 0xFF), 0xDA);
}

TEST(Crc8, TableBeginsWithKnownEntriesAndHoldsBytes)
{
    const Crc8Table table = BuiltTable();
    // Entry 1 is the polynomial's low byte, 0x27. Entry 2 is that shifted left once, 0x4E, and
    // entry 3 is the XOR of the two, 0x69.
    EXPECT_THAT(std::vector<std::uint32_t>(table.begin(), table.begin() + 4), ElementsAre(0x00, 0x27, 0x4E, 0x69));
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        // A value of 256 or more would mean that a bit shifted out of the eight-bit register had
        // stayed in the entry.
        EXPECT_LT(table[i], 256u);
    }
}

TEST(Crc8, TableFormEqualsBitwiseFormForRandomInputs)
{
    const Crc8Table table = BuiltTable();
    // The fixed seed repeats the same inputs on each run with the same standard library, so the
    // round named in a failure can be run again.
    std::mt19937 rng(20240115);
    // Drawn as int and cast afterwards, because the standard does not allow a byte type for
    // uniform_int_distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    // Length 0 is included: both forms must then hand back the initial value unchanged.
    std::uniform_int_distribution<int> length(0, 64);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> data(static_cast<std::size_t>(length(rng)));
        for (auto& b : data) b = static_cast<std::uint8_t>(byte(rng));
        const auto initial = static_cast<std::uint8_t>(byte(rng));
        SCOPED_TRACE(testing::Message() << "round " << round << ", length " << data.size() << ", initial "
                                        << int(initial));
        ASSERT_EQ(Crc8(table, data, initial), Crc8Bitwise(data, kCrc8Polynomial, initial));
    }
}

TEST(Crc8, ContinuesFromAnEarlierResult)
{
    // With no final XOR the register is the result, so a CRC over a split
    // input resumes from the CRC of its first part.
    const Crc8Table table = BuiltTable();
    const auto whole = BytesOf("123456789");
    // The split runs from 0 to 9 inclusive, so the first part is empty once and the second part is
    // empty once. An empty part must pass the register through as it is.
    for (std::size_t split = 0; split <= whole.size(); ++split) {
        SCOPED_TRACE(split);
        const std::span<const std::uint8_t> all(whole);
        const std::uint8_t first = Crc8(table, all.first(split), 0);
        EXPECT_EQ(Crc8(table, all.subspan(split), first), 0x96);
    }
}

// ---------------------------------------------------------------- sealing

TEST(SealConfigBlock, WritesTheCrcOfTheFirstFifteenBytesIntoByte15)
{
    const Crc8Table table = BuiltTable();
    // Byte 15 starts with a stale 0x77, which the seal has to replace; the first fifteen bytes are
    // the block from the check values, whose CRC is 0xDB.
    ConfigBlockBytes block{0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x77};
    EXPECT_EQ(SealConfigBlock(table, block), 0xDB);
    EXPECT_THAT(block, ElementsAre(0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0xDB));
}

TEST(SealConfigBlock, SealedBlocksCheckToZeroOverAllSixteenBytes)
{
    // A CRC without final XOR appended to its message gives a zero remainder:
    // a check that does not use the sealing code's own view of byte 15.
    const Crc8Table table = BuiltTable();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 500; ++round) {
        // Left unset here because the loop below fills all sixteen bytes, the old CRC in byte 15
        // included.
        ConfigBlockBytes block;
        for (auto& b : block) b = static_cast<std::uint8_t>(byte(rng));
        const ConfigBlockBytes before = block;
        SealConfigBlock(table, block);
        SCOPED_TRACE(round);
        // For the block of the test above, the register stands at 0xDB after fifteen bytes. The
        // sixteenth byte, also 0xDB, is XORed in and leaves 0, and shifting 0 gives 0.
        ASSERT_EQ(Crc8Bitwise(block, kCrc8Polynomial, 0), 0);
        ASSERT_TRUE(std::equal(block.begin(), block.begin() + 15, before.begin()));
    }
}

// ---------------------------------------------------------------- selectors

struct ResolutionRow {
    const char* item;
    // The value of the low five bits of byte 0. It does not follow the list order: index 1 has
    // code 16 and index 3 has code 6, so an index must not be used as a code.
    std::uint8_t code;
};

// The selector list as the operator sees it, in order.
const std::vector<ResolutionRow> kExpectedResolutions = {
    {"11B (2048)", 5}, {"2D0 (2000)", 16}, {"1D6 (1600)", 17}, {"10B (1024)", 6}, {"1D0 (1000)", 18}, {"D80 (800)", 19},
    {"09B (512)", 7},  {"D50 (500)", 20},  {"D40 (400)", 21},  {"D32 (320)", 24}, {"08B (256)", 8},   {"D20 (200)", 28},
    {"D16 (160)", 25}, {"07B (128)", 9},   {"D10 (100)", 29},  {"D08 (80)", 26},  {"06B (64)", 10},   {"D04 (40)", 27},
    {"05B (32)", 11},  {"04B (16)", 12},   {"03B (8)", 13},
};

// One edge separation as a 15-bit field: byte 4 is its low byte and bits 0-6 of byte 5 are its
// high part. The first two rows share 0x04 in byte 4 and differ only in byte 5, 0x43 against 0x00,
// so neither byte can be read alone.
struct EdgeRow {
    const char* item;
    std::uint8_t byte4;
    std::uint8_t byte5;
};

// The micro sign is given as its two UTF-8 bytes. A hex escape runs on for as long as hex digits
// follow; these end correctly because the next character, s, is not one.
const std::vector<EdgeRow> kExpectedEdges = {
    {"0.12 \xC2\xB5s (8.3 MHz)", 0x04, 0x43}, {"0.5 \xC2\xB5s (2 MHz)", 0x04, 0x00},
    {"1 \xC2\xB5s (1 MHz)", 0x0A, 0x00},      {"2 \xC2\xB5s (0.5 MHz)", 0x14, 0x00},
    {"4 \xC2\xB5s (0.25 MHz)", 0x28, 0x00},
};

// Backgrounds against which the selection bits are written: the encoder's
// own bits may hold anything.
const std::vector<ConfigBlockBytes> kBackgrounds = {
    ConfigBlockBytes{},
    ConfigBlockBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    ConfigBlockBytes{0xA5, 0x3C, 0x5A, 0xC3, 0x96, 0x69, 0x0F, 0xF0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1},
};

// Bytes that differ between two blocks, outside the bits each byte may change.
void ExpectOnlyMaskedBitsChanged(const ConfigBlockBytes& before, const ConfigBlockBytes& after,
                                 const std::array<std::uint8_t, 16>& allowed)
{
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "byte " << i);
        // The XOR leaves the bits that changed, and the inverted mask drops those that may. With
        // 0x1F allowed, 0xA5 to 0xAD differs in 0x08 and passes, while 0xA5 to 0x85 differs in
        // 0x20 and fails.
        EXPECT_EQ((before[i] ^ after[i]) & ~allowed[i] & 0xFF, 0)
            << std::hex << "before 0x" << int(before[i]) << ", after 0x" << int(after[i]);
    }
}

// In these three masks the bytes not listed are zero, which means that no bit of them may change.
constexpr std::array<std::uint8_t, 16> kResolutionBits{0x1F};
constexpr std::array<std::uint8_t, 16> kDirectionBits{0, 0, 0x20};
constexpr std::array<std::uint8_t, 16> kEdgeBits{0, 0, 0, 0, 0xFF, 0x7F};

TEST(Selectors, ItemTextsAreTheOnesTheOperatorSees)
{
    // The sizes are asserted first, since the loop indexes the code's own list by the length of
    // the expected one.
    ASSERT_EQ(kResolutionItems.size(), kExpectedResolutions.size());
    for (std::size_t i = 0; i < kExpectedResolutions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(kResolutionItems[i], kExpectedResolutions[i].item);
    }
    ASSERT_EQ(kEdgeSeparationItems.size(), kExpectedEdges.size());
    for (std::size_t i = 0; i < kExpectedEdges.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(kEdgeSeparationItems[i], kExpectedEdges[i].item);
    }
    EXPECT_STREQ(kDirectionItems[0], "Positive (default)");
    EXPECT_STREQ(kDirectionItems[1], "Negative");
}

// Item 1 begins with the four characters of "0.5 ", so the two bytes of the sign are at offsets 4
// and 5.
TEST(Selectors, MicroSignIsUtf8U00B5)
{
    // Not the Latin-1 byte 0xB5, and not the Greek letter mu (U+03BC).
    EXPECT_EQ(std::string(kEdgeSeparationItems[1]).substr(4, 2), "\xC2\xB5");
}

TEST(Selectors, EveryResolutionIndexEncodesItsCodeAndDecodesBack)
{
    for (const auto& background : kBackgrounds) {
        for (std::size_t i = 0; i < kExpectedResolutions.size(); ++i) {
            SCOPED_TRACE(testing::Message()
                         << "index " << i << ", background byte 0 0x" << std::hex << int(background[0]));
            MemoryImage image;
            image.configBlock = background;
            EncodeResolution(image, static_cast<int>(i));
            EXPECT_EQ(image.configBlock[0] & 0x1F, kExpectedResolutions[i].code);
            // On the third background, byte 0 is 0xA5. Index 20 has code 13, so the top three bits
            // 0xA0 stay and 0x0D goes in, which gives 0xAD.
            ExpectOnlyMaskedBitsChanged(background, image.configBlock, kResolutionBits);
            EXPECT_EQ(DecodeConfiguration(image).resolution, static_cast<int>(i));
        }
    }
}

TEST(Selectors, EveryEdgeSeparationIndexEncodesItsFieldAndDecodesBack)
{
    for (const auto& background : kBackgrounds) {
        for (std::size_t i = 0; i < kExpectedEdges.size(); ++i) {
            SCOPED_TRACE(testing::Message()
                         << "index " << i << ", background byte 5 0x" << std::hex << int(background[5]));
            MemoryImage image;
            image.configBlock = background;
            EncodeEdgeSeparation(image, static_cast<int>(i));
            EXPECT_EQ(image.configBlock[4], kExpectedEdges[i].byte4);
            // Bit 7 of byte 5 is masked off because it is not part of the field: over a background
            // of 0xFF, the 0.5 µs item leaves 0x80 there.
            EXPECT_EQ(image.configBlock[5] & 0x7F, kExpectedEdges[i].byte5);
            // Ties the field constant to the two bytes: 0x43 and 0x04 make 0x4304 for the first
            // item.
            EXPECT_EQ(kEdgeSeparationFields[i], (kExpectedEdges[i].byte5 << 8) | kExpectedEdges[i].byte4);
            ExpectOnlyMaskedBitsChanged(background, image.configBlock, kEdgeBits);
            EXPECT_EQ(DecodeConfiguration(image).edgeSeparation, static_cast<int>(i));
        }
    }
}

TEST(Selectors, EveryDirectionIndexEncodesBit5OfByte2AndDecodesBack)
{
    for (const auto& background : kBackgrounds) {
        for (int index : {0, 1}) {
            SCOPED_TRACE(testing::Message()
                         << "index " << index << ", background byte 2 0x" << std::hex << int(background[2]));
            MemoryImage image;
            image.configBlock = background;
            EncodeDirection(image, index);
            // On the third background byte 2 is 0x5A, with bit 5 clear: Negative makes it 0x7A and
            // Positive leaves it 0x5A.
            EXPECT_EQ((image.configBlock[2] & 0x20) != 0, index == 1);
            ExpectOnlyMaskedBitsChanged(background, image.configBlock, kDirectionBits);
            EXPECT_EQ(DecodeConfiguration(image).direction, index);
        }
    }
}

TEST(Selectors, AllThirtyTwoResolutionCodesDecodeToTheirItemOrToNone)
{
    // The 11 codes that no item uses; with the 21 items they make up all 32 values of five bits.
    const std::vector<int> withoutItem = {0, 1, 2, 3, 4, 14, 15, 22, 23, 30, 31};
    for (int code = 0; code < 32; ++code) {
        int expected = -1;
        for (std::size_t i = 0; i < kExpectedResolutions.size(); ++i)
            if (kExpectedResolutions[i].code == code) expected = static_cast<int>(i);
        const bool listedWithout = std::find(withoutItem.begin(), withoutItem.end(), code) != withoutItem.end();
        // Checks the test's own two lists against each other: a code must be either in the table
        // or in withoutItem. A code in both or in neither stops the test here, before decoding is
        // judged.
        ASSERT_NE(expected == -1, !listedWithout) << "code " << code;
        for (int high : {0x00, 0x20, 0xE0}) {
            SCOPED_TRACE(testing::Message() << "code " << code << ", bits 5-7 0x" << std::hex << high);
            MemoryImage image;
            image.configBlock[0] = static_cast<std::uint8_t>(high | code);
            EXPECT_EQ(DecodeConfiguration(image).resolution, expected);
        }
    }
}

TEST(Selectors, EdgeFieldsWithoutItemDecodeToNone)
{
    // Every 15-bit field value other than the five listed ones, with bit 7 of
    // byte 5 either way.
    for (int field = 0; field < 0x8000; ++field) {
        // Stays -1 unless the field is one of the five listed, which are walked through as well:
        // 0x000A, for one, expects index 2.
        int expected = -1;
        for (std::size_t i = 0; i < kExpectedEdges.size(); ++i)
            if (field == ((kExpectedEdges[i].byte5 << 8) | kExpectedEdges[i].byte4)) expected = static_cast<int>(i);
        for (int bit7 : {0x00, 0x80}) {
            MemoryImage image;
            image.configBlock[4] = static_cast<std::uint8_t>(field & 0xFF);
            // The field's high part is at most 0x7F, so bit 7 is free to be added: 0x4304 with the
            // bit set becomes 0x04 and 0xC3.
            image.configBlock[5] = static_cast<std::uint8_t>((field >> 8) | bit7);
            ASSERT_EQ(DecodeConfiguration(image).edgeSeparation, expected)
                << "field 0x" << std::hex << field << ", bit 7 of byte 5 0x" << bit7;
        }
    }
}

// A block and the indexes it must decode to, in the order resolution, edge separation, direction.
// Bytes not given are zero, and -1 stands for no matching item. Direction is a single bit, so it
// has an item for either value and expects no -1.
struct DecodeCase {
    const char* name;
    ConfigBlockBytes block;
    ConfigurationIndexes expected;
};

TEST(DecodeConfiguration, EdgeCases)
{
    const std::vector<DecodeCase> cases = {
        {"all zero, as at start-up", {}, {-1, -1, 0}},
        {"byte 0 0xE5: bits 5-7 ignored", {0xE5}, {0, -1, 0}},
        {"byte 0 0x0E: code 14 has no item", {0x0E}, {-1, -1, 0}},
        {"bytes 4/5 04/C3: 0.12 us, bit 7 ignored", {0, 0, 0, 0, 0x04, 0xC3}, {-1, 0, 0}},
        {"bytes 4/5 04/80: 0.5 us, bit 7 ignored", {0, 0, 0, 0, 0x04, 0x80}, {-1, 1, 0}},
        {"bytes 4/5 05/00: no item", {0, 0, 0, 0, 0x05, 0x00}, {-1, -1, 0}},
        {"bytes 4/5 0A/01: high bits matter", {0, 0, 0, 0, 0x0A, 0x01}, {-1, -1, 0}},
        {"byte 2 0x20: negative", {0, 0, 0x20}, {-1, -1, 1}},
        {"byte 2 0xDF: positive, other bits ignored", {0, 0, 0xDF}, {-1, -1, 0}},
        {"everything set but the selection bits",
         {0xE0, 0xFF, 0xDF, 0xFF, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {-1, -1, 0}},
        {"03B (8), 4 us, negative, with encoder bits", {0xED, 0x11, 0xFF, 0x22, 0x28, 0x80, 0x33}, {20, 4, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryImage image;
        image.configBlock = c.block;
        const ConfigurationIndexes got = DecodeConfiguration(image);
        // The three indexes are compared one by one, so that a failure says which of them is
        // wrong.
        EXPECT_EQ(got.resolution, c.expected.resolution);
        EXPECT_EQ(got.edgeSeparation, c.expected.edgeSeparation);
        EXPECT_EQ(got.direction, c.expected.direction);
    }
}

TEST(Encoders, IndexesOutsideTheTablesChangeNothing)
{
    struct Encoder {
        const char* name;
        void (*encode)(MemoryImage&, int);
        // The number of items, which is also the first index outside the list. It is written out
        // below, so a list that grows needs its number changed too, or the index taken as outside
        // becomes a valid one.
        int size;
    };
    const std::vector<Encoder> encoders = {
        {"resolution", EncodeResolution, 21},
        {"edge separation", EncodeEdgeSeparation, 5},
        {"direction", EncodeDirection, 2},
    };
    for (const auto& encoder : encoders) {
        // Tries both sides next to the valid range and the two ends of int, -1 among them, which
        // is what decoding gives for no item.
        for (int index : {-1, -2, encoder.size, encoder.size + 1, INT_MIN, INT_MAX}) {
            for (const auto& background : kBackgrounds) {
                SCOPED_TRACE(testing::Message() << encoder.name << " index " << index);
                MemoryImage image;
                image.configBlock = background;
                const MemoryImage before = image;
                encoder.encode(image, index);
                EXPECT_EQ(image.configBlock, before.configBlock);
                EXPECT_EQ(image.deviceSignature, before.deviceSignature);
            }
        }
    }
}

TEST(Encoders, SwitchingFromPoint12ToPoint5ClearsOnlyTheLowBitsOfByte5)
{
    // Both items have 0x04 in byte 4, so the switch shows in byte 5 alone: 0x43 becomes 0x00, or
    // 0xC3 becomes 0x80. New bits merely ORed in would leave 0x43 and still decode as the first
    // item.
    for (std::uint8_t bit7 : {std::uint8_t{0x00}, std::uint8_t{0x80}}) {
        SCOPED_TRACE(testing::Message() << "bit 7 of byte 5: 0x" << std::hex << int(bit7));
        MemoryImage image;
        image.configBlock[5] = bit7;
        EncodeEdgeSeparation(image, 0);
        ASSERT_EQ(image.configBlock[4], 0x04);
        ASSERT_EQ(image.configBlock[5], 0x43 | bit7);
        EncodeEdgeSeparation(image, 1);
        EXPECT_EQ(image.configBlock[4], 0x04);
        EXPECT_EQ(image.configBlock[5], bit7);
        EXPECT_EQ(DecodeConfiguration(image).edgeSeparation, 1);
    }
}

TEST(Encoders, EncodingsDoNotDisturbEachOther)
{
    MemoryImage image;
    image.configBlock = kBackgrounds[2];
    EncodeResolution(image, 11);
    EncodeEdgeSeparation(image, 0);
    EncodeDirection(image, 1);
    EXPECT_EQ(DecodeConfiguration(image), (ConfigurationIndexes{11, 0, 1}));
    EncodeDirection(image, 0);
    EncodeResolution(image, 20);
    // The edge separation is not encoded a second time; its index 0 has to survive the two later
    // encodings.
    EXPECT_EQ(DecodeConfiguration(image), (ConfigurationIndexes{20, 0, 0}));
}

// ---------------------------------------------------------------- merge

TEST(MergeSelection, TakesOnlyTheSelectionBitsFromTheSelection)
{
    const ConfigBlockBytes ones{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const ConfigBlockBytes zeros{};
    // With zeros in the encoder and ones in the selection, the result is the selection mask
    // itself. The swapped call below gives its complement, such as 0xE0 for 0x1F and 0x80 for
    // 0x7F.
    EXPECT_THAT(MergeSelection(zeros, ones), ElementsAre(0x1F, 0x00, 0x20, 0x00, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00,
                                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00));
    EXPECT_THAT(MergeSelection(ones, zeros), ElementsAre(0xE0, 0xFF, 0xDF, 0xFF, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF));
}

TEST(MergeSelection, SelectionFromTheSelectorsOverEncoderBlock)
{
    // The operator picked "03B (8)", "0.12 us" and "Negative" on a block
    // whose other bits are stale; the encoder holds its own bits and CRC.
    MemoryImage selection;
    selection.configBlock = kBackgrounds[2];
    EncodeResolution(selection, 20);
    EncodeEdgeSeparation(selection, 0);
    EncodeDirection(selection, 1);

    const ConfigBlockBytes encoder{0xE5, 0x11, 0xDF, 0x22, 0x28, 0x80, 0x33, 0x44,
                                   0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    const ConfigBlockBytes merged = MergeSelection(encoder, selection.configBlock);
    // Byte 0 keeps 0xE0 of 0xE5 and takes code 13, giving 0xED. Byte 2 gains 0x20, giving 0xFF;
    // byte 4 is replaced by 0x04, and byte 5 keeps 0x80 and takes 0x43, giving 0xC3. Byte 15 is
    // still the encoder's 0xCC: merging does not renew the CRC.
    EXPECT_THAT(merged, ElementsAre(0xED, 0x11, 0xFF, 0x22, 0x04, 0xC3, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                    0xBB, 0xCC));

    MemoryImage result;
    result.configBlock = merged;
    EXPECT_EQ(DecodeConfiguration(result), (ConfigurationIndexes{20, 0, 1}));
}

TEST(MergeSelection, RandomBlocksKeepEveryEncoderBit)
{
    constexpr std::array<std::uint8_t, 16> kSelectionBits{0x1F, 0, 0x20, 0, 0xFF, 0x7F};
    std::mt19937 rng(45306);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 500; ++round) {
        ConfigBlockBytes encoder, selection;
        for (auto& b : encoder) b = static_cast<std::uint8_t>(byte(rng));
        for (auto& b : selection) b = static_cast<std::uint8_t>(byte(rng));
        const ConfigBlockBytes merged = MergeSelection(encoder, selection);
        for (std::size_t i = 0; i < merged.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", byte " << i);
            // Together the two assertions settle every bit of the result: outside the mask it is
            // the encoder's, inside it the selection's.
            ASSERT_EQ(merged[i] & ~kSelectionBits[i] & 0xFF, encoder[i] & ~kSelectionBits[i] & 0xFF);
            ASSERT_EQ(merged[i] & kSelectionBits[i], selection[i] & kSelectionBits[i]);
        }
    }
}

TEST(MergeSelection, MergedAndSealedBlockDecodesToTheSelectionAndChecksToZero)
{
    const Crc8Table table = BuiltTable();
    // A sealed block with 11B (2048), 0.5 µs and Positive. The loops lay all 210 combinations of
    // the selectors over it.
    const ConfigBlockBytes encoder{0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xDB};
    for (int res = 0; res < 21; ++res) {
        for (int edge = 0; edge < 5; ++edge) {
            for (int dir = 0; dir < 2; ++dir) {
                SCOPED_TRACE(testing::Message() << res << "/" << edge << "/" << dir);
                MemoryImage selection;
                EncodeResolution(selection, res);
                EncodeEdgeSeparation(selection, edge);
                EncodeDirection(selection, dir);
                ConfigBlockBytes block = MergeSelection(encoder, selection.configBlock);
                // Sealing has to follow the merge, because the merge leaves the encoder's old CRC
                // in byte 15 while the bytes it covers may have changed.
                SealConfigBlock(table, block);
                MemoryImage result;
                result.configBlock = block;
                ASSERT_EQ(DecodeConfiguration(result), (ConfigurationIndexes{res, edge, dir}));
                ASSERT_EQ(Crc8Bitwise(block, kCrc8Polynomial, 0), 0);
            }
        }
    }
    // The encoder's own block, re-selected unchanged, seals to its own CRC.
    MemoryImage same;
    // Index 0 gives code 5 and index 1 below gives 0x04 and 0x00, the encoder's own values.
    // Direction is not encoded, so this relies on a new image having bit 5 of byte 2 clear, which
    // is Positive.
    EncodeResolution(same, 0);
    EncodeEdgeSeparation(same, 1);
    ConfigBlockBytes block = MergeSelection(encoder, same.configBlock);
    EXPECT_EQ(SealConfigBlock(table, block), 0xDB);
    EXPECT_THAT(block, ElementsAreArray(encoder));
}

}  // namespace
}  // namespace vk47
