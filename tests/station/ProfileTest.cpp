// Profiles as an engineer writes them: what a sound one gives, the one hash
// of one content however it is spelt, and each fault with its line and field.

#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/ConfigBlock.h"
#include "station/Profile.h"

using namespace vk47;
using namespace vk47::station;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

LoadedProfile FromText(const std::string& text)
{
    return ProfileFromText(QByteArray::fromStdString(text), "line3.vk47profile", QStringLiteral("/srv/line3"));
}

const char* const kLine3 = R"({
  "name": "VK47 1024 line 3",
  "product": "VK47",
  "settings": {"resolution": 1024, "edgeSeparation": "1 us", "direction": "keep"},
  "tag": {"name": "VK47", "version": "1.0"},
  "serials": {"from": "list", "file": "serials/wo-17.txt"},
  "lot": "WO-2026-17",
  "label": {"template": "/etc/vk47/unit-label.json", "printer": "zebra-line3"}
}
)";

TEST(ProfileTest, ASoundProfileGivesItsSettingsAndWhatElseItNames)
{
    const LoadedProfile loaded = FromText(kLine3);
    ASSERT_THAT(loaded.errors, IsEmpty());
    const Profile& p = *loaded.profile;
    EXPECT_EQ(p.name, "VK47 1024 line 3");
    EXPECT_EQ(std::string(kResolutionItems[static_cast<std::size_t>(*p.settings.resolution)]), "10B (1024)");
    EXPECT_EQ(std::string(kEdgeSeparationItems[static_cast<std::size_t>(*p.settings.edgeSeparation)]),
              "1 \u00B5s (1 MHz)");
    EXPECT_FALSE(p.settings.direction) << "keep: the encoder's own";
    ASSERT_TRUE(p.tagName && p.tagVersion);
    EXPECT_EQ(std::string(p.tagName->begin(), p.tagName->end()), "VK47");
    EXPECT_EQ(*p.tagVersion, (std::array<std::uint8_t, 2>{1, 0}));
    EXPECT_EQ(p.serials, Profile::Serials::List);
    // Relative paths are the profile's folder's; absolute ones stay.
    EXPECT_EQ(ProfilePath(p, p.serialsFile), "/srv/line3/serials/wo-17.txt");
    EXPECT_EQ(ProfilePath(p, p.labelTemplate), "/etc/vk47/unit-label.json");
    EXPECT_EQ(p.lot, "WO-2026-17");
    EXPECT_EQ(p.labelPrinter, "zebra-line3");
    EXPECT_EQ(p.hash.size(), 64u);
    EXPECT_EQ(p.hash.find_first_not_of("0123456789abcdef"), std::string::npos) << p.hash;
    EXPECT_EQ(ProfileSettingsText(p), "10B (1024), 1 \u00B5s (1 MHz), the encoder's direction");
}

TEST(ProfileTest, OneContentHasOneHashHoweverItIsSpelt)
{
    const std::string hash = FromText(kLine3).profile->hash;
    // The same content: other spacing, order of keys, names of the values.
    const LoadedProfile same = FromText(
        R"({"lot":"WO-2026-17","settings":{"direction":null,"resolution":"10b","edgeSeparation":1},)"
        R"("name":"VK47 1024 line 3","tag":{"version":"1.0","name":"VK47"},)"
        R"("label":{"printer":"zebra-line3","template":"/etc/vk47/unit-label.json"},)"
        R"("serials":{"file":"serials/wo-17.txt","from":"list"}})");
    ASSERT_THAT(same.errors, IsEmpty());
    EXPECT_EQ(same.profile->hash, hash);
    // A profile in another folder with the same words is the same profile.
    EXPECT_EQ(ProfileFromText(QByteArray(kLine3), "x", QStringLiteral("/elsewhere")).profile->hash, hash);
    // Any change of what it says changes the hash.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"\"keep\"", "\"negative\""}, {"1024", "2048"}, {"WO-2026-17", "WO-2026-18"},
             {"VK47 1024 line 3", "VK47 1024 line 4"}, {"zebra-line3", "zebra-line4"}}) {
        std::string changed = kLine3;
        changed.replace(changed.find(from), from.size(), to);
        const LoadedProfile other = FromText(changed);
        ASSERT_THAT(other.errors, IsEmpty()) << to;
        EXPECT_NE(other.profile->hash, hash) << to;
    }
}

TEST(ProfileTest, EachFaultIsNamedWithItsLineAndField)
{
    const struct {
        const char* text;
        std::vector<std::string> faults;
    } cases[] = {
        {"{\n  \"name\": \"x\",\n  \"settings\": {\n    \"resolution\": 999,\n    \"direction\": \"sideways\"\n  }\n}",
         {"line3.vk47profile: line 4, settings.resolution: '999' is not one of the resolutions",
          "line3.vk47profile: line 5, settings.direction: 'sideways' is not one of the directions"}},
        {"{\"name\": \"x\",\n \"settings\": {},\n \"serials\": {\"from\": \"scanner\"}}",
         {"line3.vk47profile: line 3, serials: serial numbers go into the tag"}},
        {"{\"name\": \"x\", \"settings\": {\"resolution\": true}}",
         {"line 1, settings.resolution: a value or \"keep\""}},
        {"{\"settings\": {}}", {"line3.vk47profile: name: missing"}},
        {"{\"name\": \"x\", \"settings\": {},\n\"lots\": \"WO-1\"}",
         {"line3.vk47profile: line 2, lots: not a field of a profile here"}},
        {"{\"name\": \"x\", \"product\": \"XY12\", \"settings\": {}}", {"line 1, product: 'XY12'"}},
        {"{\"name\": \"x\", \"settings\": {},\n \"tag\": {\"name\": \"VK4\", \"version\": \"v1\"},\n"
         " \"serials\": {\"from\": \"range\", \"prefix\": \"ABCDEF\"}}",
         {"line 2, tag.name: 'VK4' is not 4 printable", "line 2, tag.version: 'v1'",
          "line 3, serials.prefix: 'ABCDEF' is not 1 to 5"}},
        {"{\"name\": \"x\",\n \"settings\": {\n}", {"line3.vk47profile: line 3: not JSON"}},
        {"[1, 2]", {"a profile is one JSON object"}},
        // A key with a line break is named on one line.
        {"{\"name\": \"x\", \"settings\": {}, \"a\\nb\": 1}", {"line3.vk47profile: a\\nb: not a field of a profile here"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const LoadedProfile loaded = FromText(c.text);
        EXPECT_FALSE(loaded.profile);
        ASSERT_EQ(loaded.errors.size(), c.faults.size()) << ::testing::PrintToString(loaded.errors);
        for (std::size_t i = 0; i < c.faults.size(); ++i) {
            EXPECT_THAT(loaded.errors[i], HasSubstr(c.faults[i]));
            EXPECT_EQ(loaded.errors[i].find('\n'), std::string::npos);
        }
    }
}

TEST(ProfileTest, ASavedProfileReadsBackTheSameAndAMemoryGivesItsSettings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Profile p = *FromText(kLine3).profile;
    const std::string path = dir.filePath(QStringLiteral("line3.vk47profile")).toStdString();
    ASSERT_FALSE(SaveProfile(path, p));
    const LoadedProfile back = LoadProfile(path);
    ASSERT_THAT(back.errors, IsEmpty());
    EXPECT_EQ(back.profile->hash, p.hash);
    EXPECT_EQ(ProfilePath(*back.profile, back.profile->serialsFile),
              QDir::cleanPath(dir.filePath(QStringLiteral("serials/wo-17.txt"))).toStdString());

    // An encoder's memory: 09B (512), 0.5 µs, negative.
    MemoryImage m;
    ResetMemoryImage(m);
    const ConfigurationIndexes want{8, 2, 1};
    EncodeResolution(m, want.resolution);
    EncodeEdgeSeparation(m, want.edgeSeparation);
    EncodeDirection(m, want.direction);
    ASSERT_EQ(DecodeConfiguration(m), want);
    const Profile of = ProfileOfMemory(m, "from A00042");
    EXPECT_EQ(of.settings.resolution, want.resolution);
    EXPECT_EQ(of.settings.edgeSeparation, want.edgeSeparation);
    EXPECT_EQ(of.settings.direction, want.direction);
    EXPECT_EQ(of.hash, ProfileHash(of));

    EXPECT_THAT(LoadProfile(dir.filePath(QStringLiteral("none")).toStdString()).errors,
                ElementsAre(HasSubstr("cannot read the profile")));
}

}  // namespace
