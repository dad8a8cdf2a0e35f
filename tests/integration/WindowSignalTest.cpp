// The window as a desktop runs it, ended by a signal: Ctrl+C in the terminal
// that started it, kill, a logout. It must let its port go as it would on
// closing: the lock file gone and the port free for the next program.

#include <csignal>
#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include "SimProcess.h"
#include "platform/QtPortSystem.h"

using namespace vk47;
using namespace vk47::test;

namespace {

// Where Qt's serial port keeps the lock file of a port, if it has one now.
QString LockFile(const std::string& port)
{
    QString name = QString::fromStdString(port);
    name.remove(QRegularExpression(QStringLiteral("^/dev/")));
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const QString& dir :
         {QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
          QStringLiteral("/var/spool/uucp"), QStringLiteral("/tmp"), QStringLiteral("/var/tmp"),
          QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock"), QDir::tempPath()}) {
        const QString path = dir + QStringLiteral("/LCK..") + name;
        if (QFileInfo::exists(path)) return path;
    }
    return {};
}

TEST(WindowSignalTest, EachSignalClosesTheWindowAndFreesItsPort)
{
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Sim sim;
        ASSERT_TRUE(sim.start({}));
        QProcess window;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VK47_PORTS"), QString::fromStdString(sim.port));
        window.setProcessEnvironment(env);
        window.start(QStringLiteral(VK47_CONFIG_PATH), {});
        ASSERT_TRUE(window.waitForStarted(kDeadlineMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !LockFile(sim.port).isEmpty(); }, kDeadlineMs))
            << "the window holds the port";
        QTest::qWait(700);  // a poll cycle or two, with the encoder's first read

        SignalProcess(window, sig);
        ASSERT_TRUE(window.waitForFinished(kDeadlineMs));
        EXPECT_EQ(window.exitStatus(), QProcess::NormalExit) << "closed, not killed";
        EXPECT_EQ(window.exitCode(), 128 + sig);
        EXPECT_EQ(LockFile(sim.port), QString()) << "no lock file left";
        QtPortSystem ports;
        const OpenedPort reopened = ports.open(sim.port);
        EXPECT_NE(reopened.line, nullptr) << reopened.error.text;
    }
}

}  // namespace
