// The window's command line: its options from one table, from which --help
// is made; help and the version win over the rest of the line; anything
// else that is no option of the window's is a usage error.

#include <string>

#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "WindowOptions.h"
#include "version.h"

using namespace vk47::window;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Puts the program's name in front, as the first word of a real command line, and parses the
// result. The list is taken by value, so the caller's own words stay as they were; an empty list
// becomes a line of the program's name alone.
CommandLine Parsed(QStringList words)
{
    words.prepend(QStringLiteral("vk47-config"));
    return ParseCommandLine(words);
}

TEST(WindowOptionsTest, HelpNamesEveryOptionOfTheTableWithItsText)
{
    const std::string help = HelpText();
    EXPECT_THAT(help, StartsWith("Usage: vk47-config [OPTIONS]\n"));
    // These five must be in the table by name; the loop after this one then holds the help to
    // whatever else the table has.
    for (const char* name : {"demo", "log", "station", "help", "version"}) {
        bool inTable = false;
        for (const OptionSpec& o : OptionTable()) inTable = inTable || std::string(o.name) == name;
        EXPECT_TRUE(inTable) << name;
    }
    for (const OptionSpec& o : OptionTable()) {
        SCOPED_TRACE(o.name);
        // The line break and two spaces tie the option to the start of a help line, so a mention
        // of it inside another text does not count. An option without a value has a null
        // valueName, which must not reach std::string.
        const std::string head =
            std::string("\n  --") + o.name + (o.valueName != nullptr ? std::string(" ") + o.valueName : "");
        EXPECT_THAT(help, HasSubstr(head));
        ASSERT_NE(o.help, nullptr);
        // Only the first 20 characters are looked for, so a text that the help breaks further on
        // still matches.
        EXPECT_THAT(help, HasSubstr(std::string(o.help).substr(0, 20)));
    }
    EXPECT_THAT(VersionText(), StartsWith("vk47-config " VK47_VERSION "\n"));
}

TEST(WindowOptionsTest, TheLineGivesTheOptionsOrSaysWhatIsWrong)
{
    // A value may come as the next word or after an equals sign; the line uses one form for each
    // of the two options that take one.
    const CommandLine all = Parsed({QStringLiteral("--demo"), QStringLiteral("--log"), QStringLiteral("line3.csv"),
                                    QStringLiteral("--station=line3-a")});
    EXPECT_FALSE(all.usage.has_value());
    EXPECT_TRUE(all.demo);
    EXPECT_EQ(all.log, "line3.csv");
    EXPECT_EQ(all.station, "line3-a");
    EXPECT_FALSE(all.help || all.version);
    const CommandLine none = Parsed({});
    // usage is an optional, so here it counts as true when it holds a text, whatever the text
    // says.
    EXPECT_FALSE(none.usage || none.demo || none.help || none.version);
    EXPECT_EQ(none.log, "");

    const struct {
        QStringList words;
        const char* says;
    } wrong[] = {
        {{QStringLiteral("--bogus")}, "unknown option 'bogus'"},
        {{QStringLiteral("--demo"), QStringLiteral("-x")}, "unknown option 'x'"},
        {{QStringLiteral("--log")}, "missing value after '--log'"},
        {{QStringLiteral("--log=")}, "--log needs a value"},
        {{QStringLiteral("--station"), QString()}, "--station needs a value"},
        {{QStringLiteral("line3.csv")}, "unexpected 'line3.csv'"},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.words.join(QLatin1Char(' ')).toStdString());
        const CommandLine line = Parsed(w.words);
        // Must stop the test when there is no text, since the next line dereferences the optional.
        ASSERT_TRUE(line.usage.has_value());
        EXPECT_EQ(*line.usage, w.says);
        EXPECT_FALSE(line.help || line.version);
    }

    // Asked for, help and the version win over a wrong word.
    for (const QStringList& words : {QStringList{QStringLiteral("--bogus"), QStringLiteral("--help")},
                                     QStringList{QStringLiteral("-h")}, QStringList{QStringLiteral("-help")}}) {
        const CommandLine line = Parsed(words);
        EXPECT_TRUE(line.help) << words.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(line.usage.has_value());
    }
    EXPECT_TRUE(Parsed({QStringLiteral("--version"), QStringLiteral("stray")}).version);
}

TEST(WindowOptionsTest, OnlyHelpAndTheVersionAreAnsweredBeforeTheWindow)
{
    // The count passed with each array includes the program's name: four here, two below.
    const char* plain[] = {"vk47-config", "--demo", "-platform", "offscreen"};
    EXPECT_FALSE(AnswerHelpOrVersion(4, plain).has_value()) << "Qt's own options are left to Qt";
    const char* wrong[] = {"vk47-config", "--bogus"};
    EXPECT_FALSE(AnswerHelpOrVersion(2, wrong).has_value()) << "judged once Qt has taken its options";
}

}  // namespace
