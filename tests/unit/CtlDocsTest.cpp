// vk47ctl's commands are one table: --help is made from it, and the manual
// page and docs/vk47ctl.md must name the same commands with the same options, in
// the same order, so that the three cannot drift apart. And what the README
// and the docs show vk47ctl print on the demo device is what it prints.

#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Ctl.h"
#include "CtlFixture.h"
#include "CtlOptions.h"
#include "station/Serials.h"
#include "DemoLine.h"
#include "DemoSupport.h"
#include "records/StoreSetting.h"

using namespace vk47;
using namespace vk47::ctl;
using namespace vk47::test;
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

// One command of an example and the lines shown after it.
struct Step {
    int line = 0;
    std::string command;
    std::string input;  // what `printf '...' |` gives it
    std::vector<std::string> shown;
};

// The examples of a page that run on the demo device: code blocks whose
// first command names --port demo, each block one session, "$ " before each
// command and what it printed below it.
std::vector<std::vector<Step>> DemoSessions(const char* page)
{
    std::vector<std::vector<Step>> sessions;
    std::vector<Step> block;
    const auto end = [&] {
        if (!block.empty() && block.front().command.find("--port demo") != std::string::npos) sessions.push_back(block);
        block.clear();
    };
    int number = 0;
    for (const QString& line : Lines(page)) {
        ++number;
        if (!line.startsWith(QStringLiteral("    ")) || line.trimmed().isEmpty()) {
            end();
            continue;
        }
        if (line.startsWith(QStringLiteral("    $ "))) {
            Step step;
            step.line = number;
            step.command = line.mid(6).toStdString();
            static const QRegularExpression piped(QStringLiteral("^printf '([^']*)' \\| (.*)$"));
            const QRegularExpressionMatch m = piped.match(line.mid(6));
            if (m.hasMatch()) {
                step.input = m.captured(1).replace(QStringLiteral("\\n"), QStringLiteral("\n")).toStdString();
                step.command = m.captured(2).toStdString();
            }
            block.push_back(step);
        } else if (!block.empty()) {
            block.back().shown.push_back(line.mid(4).toStdString());
        }
    }
    end();
    return sessions;
}

// What changes from run to run: the moment, and the version of the tool.
std::string Steady(std::string line)
{
    static const QRegularExpression time(QStringLiteral("time=\\S+"));
    static const QRegularExpression tool(QStringLiteral("tool=\"vk47ctl [^\"]*\""));
    QString s = QString::fromStdString(line);
    s.replace(time, QStringLiteral("time=..."));
    s.replace(tool, QStringLiteral("tool=\"vk47ctl ...\""));
    return s.toStdString();
}

class CtlDocExamplesTest : public CtlFixture {
protected:
    // Runs one page's demo sessions, each on a demo device of its own with
    // the default encoder, in a folder of its own; gives how many ran.
    int runSessions(const char* page)
    {
        int ran = 0;
        for (const std::vector<Step>& session : DemoSessions(page)) {
            QTemporaryDir folder;
            EXPECT_TRUE(folder.isValid());
            const QString before = QDir::currentPath();
            QDir::setCurrent(folder.path());
            VirtualClock clock;
            VirtualHost host{clock};
            host.sliced = false;
            VirtualPortSystem system{clock};
            VirtualDemoClock demoClock{clock};
            MemoryDemoStore store;
            sim::DemoDevice device{demoClock, &store};
            sim::DemoPortSystem ports{system, device, false};
            for (const Step& step : session) {
                SCOPED_TRACE(std::string(page) + ":" + std::to_string(step.line) + ": " + step.command);
                const QStringList words = QString::fromStdString(step.command).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (words.isEmpty() || words.front() != QStringLiteral("vk47ctl")) {
                    ADD_FAILURE() << "an example this test cannot run";
                    continue;
                }
                std::vector<std::string> args;
                for (const QString& w : words.mid(1)) args.push_back(w.toStdString());
                std::vector<std::string> printed;
                Console console;
                console.out = [&printed](const std::string& l) { printed.push_back(Steady(l)); };
                console.err = [&printed](const std::string& l) { printed.push_back("vk47ctl: " + Steady(l)); };
                const std::string input = step.input;
                const auto standardInput = [input, &folder]() -> std::unique_ptr<SerialSource> {
                    const QString path = folder.filePath(QStringLiteral("standard-input.txt"));
                    QFile f(path);
                    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
                    f.write(input.data(), static_cast<qint64>(input.size()));
                    f.close();
                    std::string error;
                    return SerialsFromFile(path.toStdString(), error);
                };
                ClearStopRequest();
                ctl::Run(args, Environment{host, ports, console, standardInput, &device});
                std::vector<std::string> shown;
                for (const std::string& l : step.shown) shown.push_back(Steady(l));
                EXPECT_EQ(printed, shown);
            }
            QDir::setCurrent(before);
            ++ran;
        }
        return ran;
    }
    void SetUp() override
    {
        CtlFixture::SetUp();
        qunsetenv(records::kStoreVariable);
    }
};

TEST_F(CtlDocExamplesTest, WhatTheDocsShowVk47ctlPrintIsWhatItPrints)
{
    EXPECT_GE(runSessions("README.md"), 1) << "the README's demo read";
    EXPECT_GE(runSessions("docs/vk47ctl.md"), 2) << "the production loop, with and without serial numbers";
    runSessions("docs/records.md");
    runSessions("docs/user-guide.md");
}

}  // namespace
