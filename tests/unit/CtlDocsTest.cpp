// vk47ctl's commands are one table: --help is made from it, and the manual
// page and docs/vk47ctl.md must name the same commands with the same options, in
// the same order, so that the three cannot drift apart.

#include <string>
#include <vector>

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CtlOptions.h"

using namespace vk47::ctl;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

QStringList Lines(const char* relativePath)
{
    QFile f(QStringLiteral(VK47_SOURCE_DIR "/") + QString::fromLatin1(relativePath));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text)) << relativePath;
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

// A synopsis as compared: lower case, single spaces.
std::string Plain(QString s)
{
    return s.simplified().toLower().toStdString();
}

std::vector<std::string> TableSynopses()
{
    std::vector<std::string> out;
    for (const CommandSpec& c : CommandTable())
        for (const Usage& u : c.usages) out.push_back(Plain(QString::fromLatin1(u.synopsis)));
    return out;
}

// The heads of the manual page's COMMANDS section, with the troff taken out.
std::vector<std::string> ManualSynopses()
{
    std::vector<std::string> out;
    bool inCommands = false;
    bool afterTp = false;
    for (const QString& line : Lines("docs/man/vk47ctl.1.in")) {
        if (line.startsWith(QStringLiteral(".SH"))) inCommands = line == QStringLiteral(".SH COMMANDS");
        if (!inCommands) continue;
        if (line == QStringLiteral(".TP")) {
            afterTp = true;
            continue;
        }
        if (afterTp) {
            QString head = line;
            head.remove(QRegularExpression(QStringLiteral("^\\.BR? ")));
            head.remove(QRegularExpression(QStringLiteral("\\\\f[BIPR]")));
            head.replace(QStringLiteral("\\-"), QStringLiteral("-"));
            head.remove(QLatin1Char('"'));
            out.push_back(Plain(head));
        }
        afterTp = false;
    }
    return out;
}

// The first column of the command table in docs/vk47ctl.md.
std::vector<std::string> ReferenceSynopses()
{
    std::vector<std::string> out;
    bool inTable = false;
    for (const QString& line : Lines("docs/vk47ctl.md")) {
        if (line == QStringLiteral("| command | what it does |")) {
            inTable = true;
            continue;
        }
        if (!inTable || line.startsWith(QStringLiteral("|---"))) continue;
        if (!line.startsWith(QStringLiteral("| `"))) break;
        QString cell = line.section(QLatin1Char('`'), 1, 1);
        cell.replace(QStringLiteral("\\|"), QStringLiteral("|"));  // a bar in a table cell is escaped
        out.push_back(Plain(cell));
    }
    return out;
}

TEST(CtlDocsTest, TheManualPageAndTheReferenceNameTheCommandsOfTheTable)
{
    const std::vector<std::string> table = TableSynopses();
    ASSERT_FALSE(table.empty());
    EXPECT_THAT(ManualSynopses(), ElementsAreArray(table)) << "docs/man/vk47ctl.1.in, section COMMANDS";
    EXPECT_THAT(ReferenceSynopses(), ElementsAreArray(table)) << "docs/vk47ctl.md, the table of commands";
}

TEST(CtlDocsTest, HelpShowsEveryUsageOfTheTableWithItsExamplesAndEveryOption)
{
    const std::string help = HelpText();
    for (const CommandSpec& c : CommandTable()) {
        for (const Usage& u : c.usages) {
            EXPECT_THAT(help, HasSubstr(std::string("  ") + u.synopsis)) << c.name;
            for (const char* example : u.examples) EXPECT_THAT(help, HasSubstr(example)) << c.name;
        }
        for (const OptionSpec& o : c.options) {
            EXPECT_THAT(help, HasSubstr(std::string("--") + o.name)) << c.name;
        }
    }
}

}  // namespace
