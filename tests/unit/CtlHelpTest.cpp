// Help for one command (vk47ctl help CMD, vk47ctl CMD --help) is made from
// the command table: that command's usages, options and examples, and no
// other command's, so that a command added to the table gets its help.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CtlFixture.h"
#include "CtlOptions.h"

using namespace vk47;
using namespace vk47::ctl;
using namespace vk47::test;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The printed lines as one text, as a terminal shows them.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

TEST(CtlHelpTest, ACommandsHelpHoldsItsUsagesOptionsAndExamplesAndNoOtherCommands)
{
    for (const CommandSpec& c : CommandTable()) {
        SCOPED_TRACE(c.name);
        const std::string help = CommandHelpText(c);
        for (const Usage& u : c.usages) {
            EXPECT_THAT(help, HasSubstr(std::string("  ") + u.synopsis));
            for (const char* example : u.examples) EXPECT_THAT(help, HasSubstr(example));
        }
        for (const OptionSpec& o : c.options) {
            ASSERT_NE(o.help, nullptr) << "--" << o.name << " has no help in the table";
            const std::string head =
                std::string("  --") + o.name + (o.valueName != nullptr ? std::string(" ") + o.valueName : "");
            EXPECT_THAT(help, HasSubstr(head)) << o.name;
            // The help's first words, which stand on the option's line or the next.
            const std::string firstWords = std::string(o.help).substr(0, 24);
            EXPECT_THAT(help, HasSubstr(firstWords)) << o.name;
        }
        for (const CommandSpec& other : CommandTable()) {
            if (std::string(other.name) == c.name) continue;
            for (const Usage& u : other.usages) {
                EXPECT_THAT(help, Not(HasSubstr(std::string("\n  ") + u.synopsis + "\n"))) << other.name;
                for (const char* example : u.examples) EXPECT_THAT(help, Not(HasSubstr(example))) << other.name;
            }
        }
    }
}

class CtlHelpRunTest : public CtlLineFixture {
public:
    int run(const std::vector<std::string>& args)
    {
        const int exit = CtlLineFixture::run(args);
        EXPECT_EQ(ports.port("COM4").log.opens, 0) << "help opens no port";
        return exit;
    }

protected:
    void SetUp() override
    {
        CtlLineFixture::SetUp();
        addPort();
    }
};

// Both ways of asking give the same text, on stdout, with nothing on stderr,
// and whatever else the line holds.
TEST_F(CtlHelpRunTest, HelpCommandAndCommandHelpPrintTheSameText)
{
    for (const CommandSpec& c : CommandTable()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run({"help", c.name}), 0);
        EXPECT_THAT(err, IsEmpty());
        const std::string byHelp = Joined(out);
        EXPECT_EQ(byHelp, CommandHelpText(c));
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{c.name, "--help"}, {"--port", "COM9", c.name, "-h"}, {c.name, "--bogus-word", "--help"}}) {
            const int exit = run(args);
            if (args[1] == "--bogus-word") {
                EXPECT_EQ(exit, 1) << "an unknown option is still a usage error";
                continue;
            }
            EXPECT_EQ(exit, 0) << args[0];
            EXPECT_EQ(Joined(out), byHelp) << args[0];
        }
    }
    // help alone is the whole help, as --help is.
    ASSERT_EQ(run({"help"}), 0);
    const std::string whole = Joined(out);
    ASSERT_EQ(run({"--help"}), 0);
    EXPECT_EQ(Joined(out), whole);
    EXPECT_THAT(whole, StartsWith("Usage: vk47ctl"));
    EXPECT_THAT(whole, HasSubstr("vk47ctl help [COMMAND]"));
}

TEST_F(CtlHelpRunTest, HelpForWhatIsNoCommandIsAUsageError)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"help", "flash"}, {"help", "prog", "tag"}, {"--json", "help", "Prog"}}) {
        SCOPED_TRACE(args[1]);
        EXPECT_EQ(run(args), 1);
        ASSERT_EQ(err.size(), 1u);
        EXPECT_THAT(err.front(), HasSubstr("see vk47ctl --help"));
    }
    EXPECT_THAT(err.front(), HasSubstr("unknown command 'Prog'"));
    ASSERT_EQ(out.size(), 1u) << "--json: the usage error as one object";
    EXPECT_THAT(out.front(), HasSubstr("\"exitCode\":1"));
}

}  // namespace
