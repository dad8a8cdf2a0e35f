// The real serial line on a real pseudo-terminal, with the device model
// serving the other end in real time. What every serial line must do is in
// SerialLineContract.h; here is what only this one does.

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PtyFixture.h"
#include "QtSupport.h"
#include "SerialLineContract.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "platform/QtPortSystem.h"
#include "platform/QtSerialLine.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

class SerialLineTest : public PtyFixture {};

// The device model on a pseudo-terminal, reached through a link of its own
// as a USB adapter's device node, for the tests every serial line must pass.
class PtyRig : public PtyFixture {
protected:
    void SetUp() override
    {
        PtyFixture::SetUp();
        if (!HasFatalFailure()) {
            adapterPort();
        }
    }
    std::string devicePort() const { return adapter; }
    static std::string absentPort() { return "/dev/no-such-port"; }
    void setStatus(std::uint8_t status)
    {
        live().withModel([=](sim::DeviceModel& m) { m.status = status; });
    }
    void setAck(std::uint8_t ack)
    {
        live().withModel([=](sim::DeviceModel& m) { m.ack = ack; });
    }
    void setSilent(bool on)
    {
        live().withModel([=](sim::DeviceModel& m) { m.silent = on; });
    }
    std::vector<std::uint8_t> eeprom()
    {
        std::vector<std::uint8_t> bytes;
        live().withModel([&](sim::DeviceModel& m) { bytes.assign(m.eeprom.begin(), m.eeprom.end()); });
        return bytes;
    }
    void hangUp() { unplug(); }
    // Another adapter, under the name the first one had.
    void plugBackIn()
    {
        replugged = std::make_unique<Device>();
        replugged->model.eeprom = sim::DeviceModel::defaultImage();
        std::string error;
        ASSERT_TRUE(replugged->server.start(error)) << error;
        ASSERT_TRUE(QFile::link(QString::fromStdString(replugged->server.portPath()), QString::fromStdString(adapter)));
    }

private:
    struct Device {
        sim::DeviceModel model;
        sim::PtyServer server{model};
    };
    sim::PtyServer& live() { return replugged ? replugged->server : server; }
    std::unique_ptr<Device> replugged;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, SerialLineContract, PtyRig);

TEST_F(SerialLineTest, OpenAppliesTheLineSettings)
{
    OpenPort(ctx, path);
    ASSERT_TRUE(state.port.held());
    EXPECT_EQ(state.port.portName, path);

    // Terminal settings belong to the terminal, so a second descriptor sees them.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(cfgetispeed(&tio), B19200);
    EXPECT_EQ(cfgetospeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(tio.c_cflag & CSTOPB) << "two stop bits";
    EXPECT_FALSE(tio.c_cflag & PARENB);
    EXPECT_FALSE(tio.c_cflag & CRTSCTS);
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP));
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));
}

// The lock files in the places where serial ports are locked, by name.
std::vector<std::string> LockFiles()
{
    std::vector<std::string> found;
    for (const char* dir : {"/var/lock", "/run/lock", "/tmp", "/var/tmp", "/var/spool/locks", "/var/spool/uucp"}) {
        for (const QString& f : QDir(QString::fromLatin1(dir)).entryList({QStringLiteral("LCK..*")}, QDir::Files)) {
            found.push_back(f.toStdString());
        }
    }
    return found;
}

// As a /dev/serial/by-id link and the /dev/ttyUSB0 it points to: whichever
// name holds the port, the other finds it in use. Root is not kept out by
// the terminal's exclusive mode, and a lock named after each name would lock
// two different names.
TEST_F(SerialLineTest, TwoNamesOfOneDeviceAreOnePort)
{
    const std::string link = adapterPort();
    const std::string linkFolder = QFileInfo(links.path()).fileName().toStdString();
    const std::string lockOfDevice = "LCK.." + QString::fromStdString(path.substr(std::string("/dev/").size()))
                                                   .replace(QLatin1Char('/'), QLatin1Char('_'))
                                                   .toStdString();
    const std::pair<std::string, std::string> orders[] = {{link, path}, {path, link}};
    for (const auto& [first, second] : orders) {
        SCOPED_TRACE("held as " + first);
        const OpenedPort held = ports.open(first);
        ASSERT_NE(held.line, nullptr) << held.error.text;
        EXPECT_THAT(LockFiles(), Contains(lockOfDevice)) << "locked by the device it resolves to";
        EXPECT_THAT(LockFiles(), Not(Contains(HasSubstr(linkFolder)))) << "not by the link's name";
        const OpenedPort again = ports.open(second);
        EXPECT_EQ(again.line, nullptr) << "opened again as " << second;
        EXPECT_EQ(again.error.kind, OpenFailure::InUse) << again.error.text;
    }

    // The port is known by the name it was opened with.
    OpenPort(ctx, link);
    ASSERT_TRUE(state.port.held());
    EXPECT_EQ(state.port.portName, link);
    EXPECT_EQ(QueryStatus(ctx), sim::DeviceModel::kDefaultStatus);
}

// A line whose system side is a script: the bytes the system holds, and a
// count of every call that reached it.
class ScriptedLine : public SerialLineBase {
public:
    ScriptedLine() : SerialLineBase("scripted") {}
    Bytes inSystem;
    int systemCalls = 0;

    // As a wait does: bytes move from the system into the line's hands.
    void take(std::size_t n)
    {
        kept().insert(kept().end(), inSystem.begin(), inSystem.begin() + static_cast<std::ptrdiff_t>(n));
        inSystem.erase(inSystem.begin(), inSystem.begin() + static_cast<std::ptrdiff_t>(n));
    }
    void pullOut() { lose("pulled out"); }

private:
    std::size_t discardSystemInput() override
    {
        ++systemCalls;
        const std::size_t n = inSystem.size();
        inSystem.clear();
        return n;
    }
    bool countSystemInput(std::size_t& count) override
    {
        ++systemCalls;
        count = inSystem.size();
        return true;
    }
    bool writeToSystem(const Bytes&) override
    {
        ++systemCalls;
        return true;
    }
    Bytes readFromSystem(std::size_t count) override
    {
        ++systemCalls;
        const auto n = static_cast<std::ptrdiff_t>(std::min(count, inSystem.size()));
        Bytes out(inSystem.begin(), inSystem.begin() + n);
        inSystem.erase(inSystem.begin(), inSystem.begin() + n);
        return out;
    }
    void waitOnSystem(std::uint32_t, Clock::time_point) override { ++systemCalls; }
};

TEST(SerialLineBaseTest, BytesInHandComeFirstAndALostLineKeepsThem)
{
    ScriptedLine line;
    line.inSystem = {1, 2, 3, 4, 5, 6};
    line.take(2);
    std::uint32_t waiting = 0;
    ASSERT_TRUE(line.bytesWaiting(waiting));
    EXPECT_EQ(waiting, 6u) << "in hand and in the system";
    EXPECT_EQ(line.read(3), (Bytes{1, 2, 3})) << "in the order they came";

    line.take(2);
    line.pullOut();
    const int callsWhenLost = line.systemCalls;
    ASSERT_TRUE(line.bytesWaiting(waiting));
    EXPECT_EQ(waiting, 2u) << "only what the line had in hand";
    EXPECT_EQ(line.read(8), (Bytes{4, 5}));
    EXPECT_EQ(line.read(8), Bytes{});
    EXPECT_FALSE(line.write(Bytes{0x2A}));
    line.discardInput();
    ASSERT_TRUE(line.bytesWaiting(waiting));
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(line.systemCalls, callsWhenLost) << "nothing reaches a port that is gone";
    EXPECT_TRUE(line.lost());
}

TEST(OpenFailureTest, QtsErrorsAreNamedByWhatTheUserCanDo)
{
    struct Case {
        QSerialPort::SerialPortError error;
        int accessErrno;
        OpenFailure kind;
    } cases[] = {
        {QSerialPort::DeviceNotFoundError, ENOENT, OpenFailure::NotFound},
        {QSerialPort::PermissionError, EACCES, OpenFailure::PermissionDenied},
        {QSerialPort::PermissionError, 0, OpenFailure::InUse},  // a lock file or an exclusive holder
        {QSerialPort::OpenError, 0, OpenFailure::Other},
        {QSerialPort::UnknownError, ENOENT, OpenFailure::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.error));
        EXPECT_EQ(ClassifyOpenFailure(c.error, c.accessErrno), c.kind);
    }
    EXPECT_STREQ(OpenFailureName(OpenFailure::PermissionDenied), "permission denied");
}

TEST_F(SerialLineTest, APulseSendsItsTwoFrames)
{
    OpenPort(ctx, path);
    PulseOutput(ctx, 2, 20);
    EXPECT_THAT(host.warnings, IsEmpty());
    server.withModel([](sim::DeviceModel& m) {
        ASSERT_EQ(m.frames.size(), 4u);
        EXPECT_EQ(m.frames[0], kPulseFrameHigh);
        EXPECT_EQ(m.frames[1], kPulseFrameLow);
        EXPECT_EQ(m.frames[2], kPulseFrameHigh);
        EXPECT_EQ(m.frames[3], kPulseFrameLow);
    });
}

TEST_F(SerialLineTest, TwoRepliesToOneQueryAreNoStatusAndWaitUntilDiscarded)
{
    OpenPort(ctx, path);
    // Two answers to one query: not a status, and both stay waiting.
    server.withModel([](sim::DeviceModel& m) {
        m.frameHook = [](const Bytes&, std::vector<sim::Emission>& out) {
            out.push_back({0, Bytes{0x80, 0x81}});
            return true;
        };
    });
    EXPECT_EQ(QueryStatus(ctx), kStatusNoReply);
    std::uint32_t waiting = 0;
    for (int i = 0; i < 50 && waiting < 2; ++i) {
        state.port.handle->waitForInput(2, 20);
        ASSERT_TRUE(state.port.handle->bytesWaiting(waiting));
    }
    EXPECT_EQ(waiting, 2u);
    state.port.handle->discardInput();
    ASSERT_TRUE(state.port.handle->bytesWaiting(waiting));
    EXPECT_EQ(waiting, 0u);
}

TEST_F(SerialLineTest, AnEmptyVk47PortsNamesNoPort)
{
    qputenv("VK47_PORTS", "");
    const PortNames listed = ports.list();
    ASSERT_TRUE(listed.complete);
    EXPECT_THAT(listed.names, IsEmpty()) << "set but empty: no port at all";
}

TEST_F(SerialLineTest, AHungUpLineCostsNoCpuWhileAnEventLoopRuns)
{
    OpenPort(ctx, adapterPort());
    ASSERT_EQ(QueryStatus(ctx), sim::DeviceModel::kDefaultStatus);
    unplug();

    // As under a message box: nothing but the event loop runs for two seconds.
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpuMs();
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpuMs = ProcessCpuMs() - cpu0;
    const auto wallMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wall0).count();
    EXPECT_LT(cpuMs, 0.1 * static_cast<double>(wallMs)) << "cpu " << cpuMs << " ms of " << wallMs << " ms";

    // The port stays held and fails by its limits until a scan lets it go.
    EXPECT_TRUE(state.port.held());
    EXPECT_EQ(QueryStatus(ctx), kStatusNoReply);
    ScanForDevice(ctx);
    EXPECT_FALSE(state.port.held()) << "the adapter is gone";
    EXPECT_EQ(state.port.portName, "");
}

}  // namespace
