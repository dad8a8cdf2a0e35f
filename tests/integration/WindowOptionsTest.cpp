// vk47-config as a terminal runs it: --help and --version print and exit 0
// without a window (and without a display), a wrong option is a usage error
// on stderr with exit 1, and Qt's own options are still Qt's.

#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SimProcess.h"
#include "version.h"

using namespace vk47::test;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

struct Ran {
    int exit = -1;
    std::string out;
    std::string err;
};

// The window program with these arguments; display: the platform Qt is given.
Ran Window(const QStringList& args, const QString& platform)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("VK47_PORTS"), QString());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VK47_CONFIG_PATH), args);
    EXPECT_TRUE(p.waitForFinished(kDeadlineMs)) << "it ended by itself: no window waits";
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    // Qt's own notes (a runtime folder it made up) may come before ours.
    QList<QByteArray> err = p.readAllStandardError().split('\n');
    err.removeIf([](const QByteArray& line) { return line.startsWith("QStandardPaths:"); });
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            err.join('\n').toStdString()};
}

TEST(WindowOptionsTest, HelpAndVersionPrintWithoutADisplay)
{
    // xcb with no display: a QApplication would abort. Help needs none.
    const Ran help = Window({QStringLiteral("--help")}, QStringLiteral("xcb"));
    EXPECT_EQ(help.exit, 0) << help.err;
    EXPECT_THAT(help.out, StartsWith("Usage: vk47-config [OPTIONS]"));
    for (const char* option : {"--demo", "--log WHERE", "--station NAME", "--version"})
        EXPECT_THAT(help.out, HasSubstr(option));
    EXPECT_THAT(help.err, IsEmpty());

    const Ran version = Window({QStringLiteral("--version")}, QStringLiteral("xcb"));
    EXPECT_EQ(version.exit, 0) << version.err;
    EXPECT_THAT(version.out, StartsWith("vk47-config " VK47_VERSION "\n"));
}

TEST(WindowOptionsTest, AWrongOptionIsAUsageErrorBeforeAnyWindow)
{
    for (const QStringList& args : {QStringList{QStringLiteral("--bogus")},
                                    QStringList{QStringLiteral("--demo"), QStringLiteral("extra")},
                                    QStringList{QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("--log")}}) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const Ran ran = Window(args, QStringLiteral("offscreen"));
        EXPECT_EQ(ran.exit, 1);
        EXPECT_THAT(ran.out, IsEmpty());
        EXPECT_THAT(ran.err, StartsWith("vk47-config: "));
        EXPECT_THAT(ran.err, HasSubstr("(see vk47-config --help)\n"));
    }
    // Qt's own option is taken by Qt, not refused: only the wrong word is named.
    const Ran qt = Window({QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("--bogus")},
                          QStringLiteral("offscreen"));
    EXPECT_EQ(qt.err, "vk47-config: unknown option 'bogus' (see vk47-config --help)\n");
}

}  // namespace
