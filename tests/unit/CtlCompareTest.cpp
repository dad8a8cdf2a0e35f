// vk47ctl diff and clone on the virtual line: which rows a difference marks,
// in text and JSON, and a replacement configured like a saved encoder while
// it keeps its own identity, under every writing rule.

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CtlFixture.h"
#include "RecordsSupport.h"
#include "device/ConfigBlock.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"
#include "records/Store.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

namespace {

using Memory = std::array<std::uint8_t, 128>;

// Seals a copy of the block at the start of memory and takes back only the CRC byte, so a test's
// own changes to the other bytes stay as they were made. Call it after the last change to the
// block, or the CRC will not fit.
void Reseal(Memory& m)
{
    ConfigBlockBytes block{};
    std::copy_n(m.begin(), block.size(), block.begin());
    SealConfigBlock(block);
    m[kConfigCrcByte] = block[kConfigCrcByte];
}

// The tag's checksum made to hold again after a change of its fields.
void ResealTag(Memory& m)
{
    // Bytes 72 to 92 go into the sum and byte 93 holds it, so the checksum never covers itself.
    // The signature at 120 lies outside this range and needs no resealing.
    m[93] = Checksum8(std::span<const std::uint8_t>(m.data() + 72, 21));
}

// Helpers shared by the diff tests here and, through CtlCloneTest, the clone tests. They put
// images on disk, run the tool, then read back its captured output lines or the frames the
// simulated device received.
class CtlCompareTest : public CtlLineFixture {
public:
    // Returns the path so that the call can stand directly in an argument list. The QFile closes
    // when the function returns, which puts all 128 bytes on disk before the tool opens them. A
    // second call with the same name overwrites the first file.
    std::string file(const char* name, const Memory& m)
    {
        const std::string p = path(name);
        QFile f(QString::fromStdString(p));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(m.data()), static_cast<qint64>(m.size()));
        return p;
    }
    // The rows the text marks as differing, by name.
    std::set<std::string> markedRows() const
    {
        std::set<std::string> names;
        for (const std::string& line : out) {
            if (line.rfind("* ", 0) != 0) continue;
            const std::string rest = line.substr(2);
            // A name ends at the first double space, so names with single spaces, such as
            // "configuration CRC", come through whole. A line without a double space gives all of
            // its rest.
            names.insert(rest.substr(0, rest.find("  ")));
        }
        return names;
    }
    QJsonObject json() const
    {
        // In JSON mode the whole answer must be one line. The expectation does not stop the test,
        // so the empty case is handled below before back() is called.
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? QJsonObject{} : QJsonDocument::fromJson(QByteArray::fromStdString(out.back())).object();
    }
    // Looks a row up by name, not by position. A missing row is reported as a failure and an empty
    // object returned, so the test runs on and later lookups yield defaults instead of crashing.
    static QJsonObject field(const QJsonObject& o, const char* name)
    {
        for (const QJsonValue& v : o.value(QStringLiteral("fields")).toArray())
            if (v.toObject().value(QStringLiteral("name")).toString() == QLatin1String(name)) return v.toObject();
        ADD_FAILURE() << "no field " << name;
        return {};
    }
    int pageWrites() const
    {
        int n = 0;
        // The command is the second byte of a frame, and the size check keeps shorter frames from
        // being read past their end. This counts write frames sent, whatever became of them.
        for (const Bytes& f : device.frames) n += f.size() > 1 && f[1] == kWriteCommand;
        return n;
    }
};

TEST_F(CtlCompareTest, DiffMarksWhatDiffersInTextAndJson)
{
    const Memory base = sim::DeviceModel::defaultImage();
    // Each case changes a copy of the base image and names exactly the rows that must be marked. A
    // case that reseals must also expect the checksum's row. "another product" leaves the checksum
    // byte alone, so only the name is marked.
    struct Case {
        const char* name;
        std::function<void(Memory&)> change;
        std::set<std::string> differing;
    } cases[] = {
        {"equal", [](Memory&) {}, {}},
        {"one setting apart",
         [](Memory& m) {
             // The low five bits hold the resolution and the top three are kept: 0xA6 & 0xE0 is
             // 0xA0, and with 7 that makes 0xA7.
             m[0] = static_cast<std::uint8_t>((m[0] & 0xE0) | 7);  // 09B (512)
             Reseal(m);
         },
         {"resolution", "configuration CRC"}},
        {"the tag apart",
         [](Memory& m) {
             m[84] = '3';  // A00043
             ResealTag(m);
         },
         {"serial number", "tag checksum"}},
        {"an encoder's own bit apart",
         [](Memory& m) {
             m[1] ^= 0x01;
             Reseal(m);
         },
         {"encoder's own bits", "configuration CRC"}},
        {"a reserved bit of a setting's byte apart",
         [](Memory& m) {
             // This bit shares a byte with the edge separation but is not part of its value, so
             // the difference must show as the encoder's own bits and leave the edge separation
             // unmarked.
             m[5] ^= 0x80;  // beside the edge separation's high bits
             Reseal(m);
         },
         {"encoder's own bits", "configuration CRC"}},
        {"bytes outside every field apart",
         [](Memory& m) {
             // Neighbouring stray bytes are joined into one row, "bytes 40..41", while byte 100
             // stands apart and gets its own. None of them is covered by the CRC or the tag
             // checksum, so nothing is resealed.
             m[40] ^= 0x01;
             m[41] ^= 0x10;
             m[100] = 0;
         },
         {"bytes 40..41", "byte 100"}},
        {"another product", [](Memory& m) { std::copy_n("QX12", 4, m.begin() + 73); }, {"product name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Memory other = base;
        c.change(other);
        const std::string a = file("a.bin", base);
        const std::string b = file("b.bin", other);
        // Exit code 9 means the comparison worked and found differences; it is distinct from the
        // codes for failures, and err stays empty.
        const int expectedExit = c.differing.empty() ? 0 : 9;

        EXPECT_EQ(run({"diff", a, b}), expectedExit);
        EXPECT_EQ(markedRows(), c.differing);
        ASSERT_FALSE(out.empty());
        // The closing line counts marked rows, not bytes: two stray bytes joined in one row count
        // once. One row takes the singular.
        EXPECT_EQ(out.back(), c.differing.empty()                ? std::string("equal")
                              : c.differing.size() == 1 ? "1 field differs"
                                                        : std::to_string(c.differing.size()) + " fields differ");
        EXPECT_THAT(err, IsEmpty());

        EXPECT_EQ(run({"--json", "diff", a, b}), expectedExit);
        const QJsonObject o = json();
        EXPECT_EQ(o.value(QStringLiteral("exitCode")).toInt(), expectedExit);
        EXPECT_EQ(o.value(QStringLiteral("result")).toString(),
                  QLatin1String(c.differing.empty() ? "done" : "differ"));
        EXPECT_EQ(o.value(QStringLiteral("equal")).toBool(), c.differing.empty());
        // Gathered from the JSON flags and held against the same expected set as the text, so the
        // two forms cannot drift apart unnoticed.
        std::set<std::string> differing;
        for (const QJsonValue& v : o.value(QStringLiteral("fields")).toArray()) {
            if (v.toObject().value(QStringLiteral("differs")).toBool())
                differing.insert(v.toObject().value(QStringLiteral("name")).toString().toStdString());
        }
        EXPECT_EQ(differing, c.differing);
    }
}

TEST_F(CtlCompareTest, DiffShowsDecodedValuesWithTheirRawBytes)
{
    const Memory base = sim::DeviceModel::defaultImage();
    Memory other = base;
    other[0] = static_cast<std::uint8_t>((other[0] & 0xE0) | 7);
    Reseal(other);
    other[40] ^= 0x01;
    const std::string a = file("a.bin", base);
    const std::string b = file("b.bin", other);
    // Skips the two marker characters, so it finds marked and unmarked rows alike. The two spaces
    // after the name stop a longer name with the same beginning from matching. If nothing matches,
    // the returned text names the row in the failure message.
    const auto row = [this](const std::string& name) {
        for (const std::string& line : out)
            if (line.substr(2, name.size() + 2) == name + "  ") return line;
        return std::string("no row ") + name;
    };

    ASSERT_EQ(run({"diff", a, b}), 9);
    EXPECT_THAT(out.front(), AllOf(HasSubstr(a), HasSubstr(b)));
    EXPECT_THAT(row("resolution"), AllOf(HasSubstr("10B (1024)"), HasSubstr("09B (512)"), HasSubstr("A6 | A7")));
    EXPECT_THAT(row("byte 40"), HasSubstr("38 | 39"));
    // The signature is the same on both sides: equal rows are printed too, only without the mark.
    EXPECT_THAT(row("signature"), HasSubstr("HX62C9WP"));

    ASSERT_EQ(run({"--json", "diff", a, b}), 9);
    const QJsonObject resolution = field(json(), "resolution");
    EXPECT_EQ(resolution.value(QStringLiteral("first")).toString(), QStringLiteral("10B (1024)"));
    EXPECT_EQ(resolution.value(QStringLiteral("second")).toString(), QStringLiteral("09B (512)"));
    EXPECT_EQ(resolution.value(QStringLiteral("firstBytes")).toString(), QStringLiteral("A6"));
    EXPECT_EQ(resolution.value(QStringLiteral("secondBytes")).toString(), QStringLiteral("A7"));
    EXPECT_EQ(resolution.value(QStringLiteral("part")).toString(), QStringLiteral("settings"));
    const QJsonObject stray = field(json(), "byte 40");
    EXPECT_EQ(stray.value(QStringLiteral("address")).toInt(), 40);
    EXPECT_EQ(stray.value(QStringLiteral("part")).toString(), QStringLiteral("outside the fields"));
    // A byte outside the fields has no decoded meaning, so its JSON row carries no "first" key at
    // all, not an empty one.
    EXPECT_FALSE(stray.contains(QStringLiteral("first")));

    // Another product's bytes are no VK47's settings, whatever they hold.
    Memory product = base;
    std::copy_n("QX12", 4, product.begin() + 73);
    ASSERT_EQ(run({"diff", a, file("other.bin", product)}), 9);
    EXPECT_THAT(row("product name"), AllOf(HasSubstr("VK47"), HasSubstr("QX12"), HasSubstr("56 4B 34 37 | 51 58 31 32")));
    // Only the product name was changed, so the edge separation bytes are identical on both sides.
    // The second side is still not decoded, because its name is not VK47.
    EXPECT_THAT(row("edge separation"), AllOf(HasSubstr("1 µs (1 MHz)"), HasSubstr("(not a VK47)")));
    EXPECT_THAT(row("configuration CRC"), AllOf(HasSubstr("holds"), HasSubstr("(not a VK47)")));
}

TEST_F(CtlCompareTest, DiffReadsTheEncoderTwiceAsASide)
{
    addPort();
    Memory saved = sim::DeviceModel::defaultImage();
    const std::string a = file("saved.bin", saved);
    EXPECT_EQ(run({"diff", a, "encoder"}), 0);
    EXPECT_EQ(out.back(), "equal");

    // The CRC is deliberately not made to fit: its byte stays equal on both sides, so "direction"
    // is the only row marked. The encoder also stands first here, to show that either side may be
    // the line.
    device.eeprom[2] |= 0x20;  // Negative
    EXPECT_EQ(run({"diff", "encoder", a}), 9);
    EXPECT_THAT(markedRows(), ElementsAre("direction"));

    // Two reads that disagree are no side: nothing is compared.
    device.corruptNextRead[100] = 0x04;
    EXPECT_EQ(run({"diff", a, "encoder"}), 3);
    EXPECT_THAT(err, ElementsAre(HasSubstr("differ")));

    // A file that cannot be read ends with 7, while a call with only one side is a usage error and
    // ends with 1.
    EXPECT_EQ(run({"diff", a, path("missing.bin")}), 7);
    EXPECT_EQ(run({"diff", a}), 1);
}

// A profile as a side: the other side as prog --profile would write it, so
// that the rows marked are what the profile would change.
TEST_F(CtlCompareTest, AProfileSideShowsWhatItWouldChange)
{
    addPort();
    const std::string profile = path("line3.vk47profile");
    QFile p(QString::fromStdString(profile));
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    p.write(R"({"name": "Line 3", "settings": {"resolution": 2048, "edgeSeparation": "keep", "direction": "keep"}})");
    // Closing flushes the text to disk; without it the tool could find an empty or partial
    // profile.
    p.close();
    EXPECT_EQ(run({"diff", "encoder", profile}), 9);
    // The resolution, the block's CRC and the day of the last change; the
    // kept settings, the identity and the tag's own fields are not.
    const std::set<std::string> marked = markedRows();
    EXPECT_TRUE(marked.count("resolution"));
    EXPECT_TRUE(marked.count("last changed"));
    for (const char* kept : {"edge separation", "direction", "serial number", "signature", "product name"})
        EXPECT_FALSE(marked.count(kept)) << kept;
    EXPECT_EQ(pageWrites(), 0) << "diff writes nothing";

    // A profile that says what the encoder holds today differs in nothing
    // but the day of the last change (and the tag's checksum over it).
    const Memory image = device.eeprom;
    QFile same(QString::fromStdString(path("same.json")));
    ASSERT_TRUE(same.open(QIODevice::WriteOnly));
    // Settings the profile does not name are expected to stay as they are, just like those set to
    // "keep".
    same.write(R"({"name": "Same", "settings": {"resolution": "keep"}})");
    same.close();
    // The profile is laid over a saved file here, not over the encoder, so a profile side needs no
    // device.
    EXPECT_EQ(run({"diff", file("image.bin", image), path("same.json")}), 9);
    EXPECT_EQ(markedRows(), (std::set<std::string>{"last changed", "tag checksum"}));
    // Two profiles, and a faulty one, compare nothing.
    EXPECT_EQ(run({"diff", profile, path("same.json")}), 1);
    QFile bad(QString::fromStdString(path("bad.json")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(R"({"settings": {}})");
    bad.close();
    EXPECT_EQ(run({"diff", "encoder", path("bad.json")}), 7);
    EXPECT_THAT(err, ElementsAre(HasSubstr("name: missing")));
}

// A replacement encoder: its own serial number, dates, signature and bits,
// another resolution and version; and the saved image of the one shipped.
class CtlCloneTest : public CtlCompareTest {
public:
    Memory shipped = sim::DeviceModel::defaultImage();
    // Stays as it was before the clone, since the device gets a copy; the tests compare the
    // device's memory with it to see what was kept or left unwritten.
    Memory replacement = sim::DeviceModel::defaultImage();

protected:
    void SetUp() override
    {
        CtlCompareTest::SetUp();
        addPort();
            // Shipped: 0.5 µs, negative, version 1.2.
        shipped[4] = 0x04;
        // Clears the high bits of the edge separation but keeps bit 7, which belongs to the
        // encoder and not to the setting.
        shipped[5] = static_cast<std::uint8_t>(shipped[5] & 0x80);
        shipped[2] |= 0x20;
        Reseal(shipped);
        shipped[77] = 1;
        shipped[78] = 2;
        ResealTag(shipped);
        // Replacement: B00077, made 2026-11-02, 09B (512), version 0.9,
        // its own bits and signature.
        std::copy_n("B00077", 6, replacement.begin() + 79);
        const auto made = DayNumberBytes(DayNumberFromDate({2026, 11, 2}));
        std::copy(made.begin(), made.end(), replacement.begin() + 85);
        replacement[77] = 0;
        replacement[78] = 9;
        ResealTag(replacement);
        // Own bits 010 above resolution code 7 give 0x47. The shipped image has 0xA6, so a correct
        // clone ends at 0x46: the replacement's top bits with the shipped code 6.
        replacement[0] = static_cast<std::uint8_t>(0x40 | 7);
        replacement[1] = 0x5A;
        replacement[10] = 0xEE;
        Reseal(replacement);
        // The signature fills the last eight bytes, 120 to 127.
        std::copy_n("RPL00001", 8, replacement.begin() + 120);
        // Must come last, because later changes to the member would not reach the device.
        device.eeprom = replacement;
    }
};

TEST_F(CtlCloneTest, WithoutYesItShowsWhatWouldChangeAndWritesNothing)
{
    const std::string saved = file("shipped.bin", shipped);
    // Without --yes the clone is refused with 8, but the comparison is still printed, so
    // markedRows() can read what would change.
    EXPECT_EQ(run({"clone", saved}), 8);
    EXPECT_EQ(pageWrites(), 0);
    EXPECT_EQ(device.eeprom, replacement);
    EXPECT_THAT(err, ElementsAre(HasSubstr("--yes")));
    const std::set<std::string> changes = markedRows();
    for (const char* row : {"resolution", "edge separation", "direction", "version", "last changed"})
        EXPECT_TRUE(changes.count(row)) << row;
    for (const char* row : {"serial number", "manufactured", "signature", "encoder's own bits"})
        EXPECT_FALSE(changes.count(row)) << row;
}

TEST_F(CtlCloneTest, WithYesTheReplacementTakesTheSettingsAndProductAndKeepsItsIdentity)
{
    const std::string saved = file("shipped.bin", shipped);
    const std::string log = path("line.csv");
    ASSERT_EQ(run({"clone", saved, "--yes", "--log", log}), 0) << (err.empty() ? "" : err.front());

    const Memory& now = device.eeprom;
    MemoryImage m;
    TakeMemory(m, Bytes(now.begin(), now.end()));
    MemoryImage like;
    TakeMemory(like, Bytes(shipped.begin(), shipped.end()));
    // Compares decoded settings and not raw bytes, because the encoder's own bits in the same
    // bytes are meant to differ.
    EXPECT_EQ(DecodeConfiguration(m), DecodeConfiguration(like));
    EXPECT_EQ(ProductNameText(m), "VK47");
    EXPECT_EQ(VersionText(m), "1.2");
    EXPECT_EQ(SerialNumberText(m), "B00077");
    EXPECT_EQ(DayNumberFromBytes(m.manufactureDate), DayNumberFromDate({2026, 11, 2}));
    // The expected day is fixed, so the test relies on the tool taking 2026-12-17 as today.
    EXPECT_EQ(DayNumberFromBytes(m.lastChanged), DayNumberFromDate({2026, 12, 17}));
    EXPECT_TRUE(std::equal(now.begin() + 120, now.end(), replacement.begin() + 120));
    // The replacement's own bits of the block, and everything outside the fields.
    EXPECT_EQ(now[0] & 0xE0, 0x40);
    EXPECT_EQ(now[1], 0x5A);
    EXPECT_EQ(now[10], 0xEE);
    EXPECT_TRUE(std::equal(now.begin() + 16, now.begin() + 72, replacement.begin() + 16));
    ConfigBlockBytes block{};
    std::copy_n(now.begin(), block.size(), block.begin());
    // The block now mixes settings from one encoder with own bits from the other, so neither
    // image's CRC can be relied on; it has to be computed anew. The same goes for the tag checksum
    // below.
    EXPECT_TRUE(ConfigBlockSealed(block));
    EXPECT_EQ(Checksum8(std::span<const std::uint8_t>(now.data() + 72, 21)), now[93]);
    EXPECT_EQ(pageWrites(), 16);

    const std::vector<records::Record> kept = AllRecords(log);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].operation, records::Operation::Clone);
    EXPECT_EQ(kept[0].outcome, records::Outcome::Done);
    // The record carries the serial number of the encoder that was written, not the one in the
    // saved image.
    EXPECT_EQ(kept[0].serial, "B00077");
    EXPECT_EQ(kept[0].newSettings.direction, "Negative");
    // The saved image it followed, by name and SHA-256 of the file's bytes.
    EXPECT_EQ(kept[0].profileName, "shipped.bin");
    QFile f(QString::fromStdString(saved));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The hash covers the file as it lies on disk, in lower-case hex, so the record can be matched
    // to the exact image later.
    EXPECT_EQ(kept[0].profileHash, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().toStdString());
}

TEST_F(CtlCloneTest, AStoreThatDoesNotTakeTheRecordBegunStopsTheCloneBeforeItsFirstPage)
{
    const std::string saved = file("shipped.bin", shipped);
    const std::string log = path("line.csv");
    // The log opens; once the encoder is being read, a folder takes its place.
    bool replaced = false;
    device.frameHook = [&](const Bytes&, std::vector<sim::Emission>&) {
        // The flag turns true only when both the removal and the new folder succeeded; until then
        // each further frame tries again. Opening the path for writing fails once a folder stands
        // there.
        if (!replaced) replaced = QFile::remove(QString::fromStdString(log)) && QDir().mkdir(QString::fromStdString(log));
        return false;
    };
    // The log must exist before the run, or the removal in the hook would fail. The temporary
    // QFile closes at the end of the statement and leaves an empty file.
    ASSERT_TRUE(QFile(QString::fromStdString(log)).open(QIODevice::WriteOnly));
    EXPECT_EQ(run({"clone", saved, "--yes", "--log", log}), 7);
    // Shows that the run failed because of the swapped folder and not for some earlier reason.
    EXPECT_TRUE(replaced);
    EXPECT_EQ(pageWrites(), 0);
    EXPECT_EQ(device.eeprom, replacement);
    ASSERT_FALSE(err.empty());
    EXPECT_THAT(err.front(), AllOf(HasSubstr("the record of this write cannot be stored"), HasSubstr("nothing written")));
}

TEST_F(CtlCloneTest, AnEncoderSwappedBeforeTheFirstPageIsNotWritten)
{
    const std::string saved = file("shipped.bin", shipped);
    // Once both reads of the memory are done, another encoder is plugged in.
    int reads = 0;
    device.frameHook = [this, &reads](const Bytes& frame, std::vector<sim::Emission>&) {
        // Two passes over the memory take eight read commands, four each, so the ninth is the
        // check made before the first page. Only the signature changes, which must be enough to
        // tell that this is another encoder.
        if (frame[1] == kReadCommand && ++reads == 9) std::copy_n("OTHER001", 8, device.eeprom.begin() + 120);
        return false;
    };
    // Ends with 3, the same code as two reads that disagree.
    EXPECT_EQ(run({"clone", saved, "--yes"}), 3);
    EXPECT_EQ(pageWrites(), 0);
    EXPECT_THAT(err, ElementsAre(HasSubstr("nothing written")));
}

TEST_F(CtlCloneTest, OnlyASoundVk47ImageIsCloned)
{
    Memory other = shipped;
    std::copy_n("QX12", 4, other.begin() + 73);
    EXPECT_EQ(run({"clone", file("other.bin", other), "--yes"}), 8);
    EXPECT_THAT(err, ElementsAre(HasSubstr("not a VK47's image")));

    Memory damaged = shipped;
    // Damages one byte of the block without resealing it, so the product name still fits and the
    // CRC alone causes the refusal.
    damaged[15] ^= 0xFF;
    EXPECT_EQ(run({"clone", file("damaged.bin", damaged), "--yes"}), 8);
    EXPECT_THAT(err, ElementsAre(HasSubstr("fails its CRC")));

    // Nor into an encoder of another product, unless forced.
    std::copy_n("QX12", 4, device.eeprom.begin() + 73);
    EXPECT_EQ(run({"clone", file("shipped.bin", shipped), "--yes"}), 8);
    EXPECT_EQ(pageWrites(), 0);
    // The same image and encoder as in the refused run, so --force alone makes the difference. It
    // is shown here to lift the check on the encoder's product; the two faulty images above were
    // tried without it.
    EXPECT_EQ(run({"clone", file("shipped.bin", shipped), "--yes", "--force"}), 0);
}

}  // namespace
