// The real serial line on a real pseudo-terminal, with the device model
// serving the other end in real time.

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PtyFixture.h"
#include "QtSupport.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "platform/QtPortSystem.h"
#include "platform/QtSerialLine.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class SerialLineTest : public PtyFixture {};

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

TEST_F(SerialLineTest, APortIsHeldExclusivelyAndAFailedOpenSaysWhy)
{
    OpenError error;
    auto first = QtSerialLine::open(path, error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(error.kind, OpenFailure::None);
    EXPECT_EQ(QtSerialLine::open(path, error), nullptr) << "second open while held";
    EXPECT_EQ(error.kind, OpenFailure::InUse) << error.text;
    first.reset();
    EXPECT_NE(QtSerialLine::open(path, error), nullptr) << "open again after closing";
    EXPECT_EQ(QtSerialLine::open("", error), nullptr);
    EXPECT_EQ(error.kind, OpenFailure::NotFound);
    EXPECT_EQ(QtSerialLine::open("/dev/no-such-port", error), nullptr);
    EXPECT_EQ(error.kind, OpenFailure::NotFound) << error.text;
    EXPECT_FALSE(error.text.empty());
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

TEST_F(SerialLineTest, CommandsExchangeRealBytes)
{
    server.withModel([](sim::DeviceModel& m) { m.status = 0x47; });
    OpenPort(ctx, path);
    EXPECT_EQ(QueryStatus(ctx), 0x47);

    Bytes result;
    ReadBlock(ctx, 73, 4, result);
    EXPECT_EQ(result, (Bytes{'V', 'K', '4', '7'}));
    ReadBlock(ctx, 0, 128, result);
    EXPECT_EQ(result, Bytes(model.eeprom.begin(), model.eeprom.end()));

    EXPECT_EQ(WritePage(ctx, 16, Bytes{0, 1, 2, 3, 4, 5, 6, 7}), WriteOutcome::Acknowledged);
    server.withModel([](sim::DeviceModel& m) {
        EXPECT_THAT(std::vector<std::uint8_t>(m.eeprom.begin() + 16, m.eeprom.begin() + 24),
                    ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
        m.ack = 0;
    });
    EXPECT_EQ(WritePage(ctx, 24, Bytes{1}), WriteOutcome::Refused);

    PulseOutput(ctx, 2, 20);
    EXPECT_THAT(host.warnings, IsEmpty());
    server.withModel([](sim::DeviceModel& m) {
        ASSERT_GE(m.frames.size(), 4u);
        EXPECT_EQ(m.frames[m.frames.size() - 4], kPulseFrameHigh);
        EXPECT_EQ(m.frames.back(), kPulseFrameLow);
    });
}

TEST_F(SerialLineTest, CountingAndDiscardingInput)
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

TEST_F(SerialLineTest, AScanFindsTheDeviceThroughTheEnvironment)
{
    qputenv("VK47_PORTS", QByteArray("/dev/no-such-port:") + QByteArray::fromStdString(path));
    ScanForDevice(ctx);
    EXPECT_EQ(state.port.portName, path);
    EXPECT_TRUE(std::find(state.portList.begin(), state.portList.end(), "/dev/no-such-port") != state.portList.end());
}

TEST_F(SerialLineTest, AHungUpDeviceFailsByTheTimeLimitsWithoutSpinning)
{
    OpenPort(ctx, path);
    ASSERT_EQ(QueryStatus(ctx), sim::DeviceModel::kDefaultStatus);
    server.hangUp();

    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpuMs();
    EXPECT_EQ(QueryStatus(ctx), kStatusNoReply);
    Bytes result{7};
    const ReadResult read = ReadBlock(ctx, 73, 4, result);
    EXPECT_EQ(WritePage(ctx, 0, Bytes(8, 0)), WriteOutcome::NoReply);
    const double cpuMs = ProcessCpuMs() - cpu0;
    const auto wallMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wall0).count();

    EXPECT_EQ(result, Bytes{7});
    EXPECT_EQ(read, ReadResult::FalseCommunication);
    EXPECT_TRUE(state.port.held()) << "a held port is not re-validated";
    EXPECT_GT(wallMs, 50 + 500 + 500);
    // Spinning would burn about as much CPU as wall time.
    EXPECT_LT(cpuMs, 0.25 * static_cast<double>(wallMs)) << "cpu " << cpuMs << " ms of " << wallMs << " ms";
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

TEST_F(SerialLineTest, ExactlyThePortsThatVk47PortsNamesAreListed)
{
    std::vector<std::string> names;
    qputenv("VK47_PORTS", "/dev/a-port:/tmp/another");
    ASSERT_TRUE(ports.list(names));
    EXPECT_THAT(names, ElementsAre("/dev/a-port", "/tmp/another"));
    names.clear();
    qputenv("VK47_PORTS", "");
    ASSERT_TRUE(ports.list(names));
    EXPECT_THAT(names, IsEmpty()) << "set but empty: no port at all";
}

}  // namespace
