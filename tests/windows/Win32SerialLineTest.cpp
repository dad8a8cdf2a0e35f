// The Win32 serial line on a COM port that Wine maps to the simulator's
// pseudo-terminal: real Win32 calls, real bytes, the simulator answering in
// real time.

#include <windows.h>

#include <algorithm>
#include <chrono>

#include <QEventLoop>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DeviceModel.h"
#include "QtSupport.h"
#include "SimPort.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "platform/QtPortSystem.h"
#include "platform/Win32SerialLine.h"
#include "version.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class Win32SerialLineTest : public SimPortFixture {
protected:
    Win32SerialLine& line()
    {
        auto* l = dynamic_cast<Win32SerialLine*>(state.port.handle.get());
        EXPECT_NE(l, nullptr) << "the port system gives a Win32 line";
        return *l;
    }
};

TEST_F(Win32SerialLineTest, OpenAppliesTheLineSettings)
{
    // Leave the terminal in other settings first, so that each one below is
    // the line's doing.
    {
        const std::string path = "\\\\.\\" + port;
        const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(h, &dcb));
        dcb.BaudRate = 9600;
        dcb.ByteSize = 7;
        dcb.Parity = EVENPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        dcb.fOutxCtsFlow = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        ASSERT_TRUE(SetCommState(h, &dcb));
        CloseHandle(h);
    }

    OpenPort(ctx, port);
    ASSERT_TRUE(state.port.held());
    EXPECT_EQ(state.port.portName, port);

    // Wine reads these back from the terminal itself.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(static_cast<HANDLE>(line().nativeHandle()), &dcb)) << GetLastError();
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    EXPECT_FALSE(dcb.fParity);
    EXPECT_FALSE(dcb.fOutX) << "no XON/XOFF on output";
    EXPECT_FALSE(dcb.fInX) << "no XON/XOFF on input";
    EXPECT_FALSE(dcb.fOutxCtsFlow) << "no CTS flow control";
    EXPECT_FALSE(dcb.fOutxDsrFlow);
    EXPECT_NE(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
    EXPECT_NE(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_HANDSHAKE));
    EXPECT_FALSE(dcb.fNull) << "NUL bytes pass";
    EXPECT_FALSE(dcb.fErrorChar);
    EXPECT_FALSE(dcb.fAbortOnError);
}

TEST_F(Win32SerialLineTest, APortIsHeldExclusivelyAndAFailedOpenSaysWhy)
{
    OpenError error;
    auto first = Win32SerialLine::open(port, error);
    ASSERT_NE(first, nullptr) << error.text;
    EXPECT_EQ(error.kind, OpenFailure::None);
    EXPECT_EQ(Win32SerialLine::open(port, error), nullptr) << "second open while held";
    EXPECT_EQ(error.kind, OpenFailure::InUse) << error.text;
    EXPECT_FALSE(error.text.empty());
    first.reset();
    EXPECT_NE(Win32SerialLine::open(port, error), nullptr) << "open again after closing: " << error.text;

    EXPECT_EQ(Win32SerialLine::open("", error), nullptr);
    EXPECT_EQ(error.kind, OpenFailure::NotFound);
    EXPECT_EQ(Win32SerialLine::open("COM98", error), nullptr);
    EXPECT_EQ(error.kind, OpenFailure::NotFound) << error.text;
    EXPECT_NE(error.text.find("error"), std::string::npos) << error.text;
}

TEST(Win32OpenFailureTest, SystemErrorsAreNamedByWhatTheUserCanDo)
{
    struct Case {
        DWORD error;
        OpenFailure kind;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, OpenFailure::NotFound}, {ERROR_PATH_NOT_FOUND, OpenFailure::NotFound},
        {ERROR_ACCESS_DENIED, OpenFailure::InUse},  // Windows' word for a port another program holds
        {ERROR_SHARING_VIOLATION, OpenFailure::InUse}, {ERROR_GEN_FAILURE, OpenFailure::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(ClassifyWin32OpenFailure(c.error), c.kind);
    }
}

TEST_F(Win32SerialLineTest, CommandsExchangeRealBytes)
{
    ASSERT_EQ(SimPort::command("status 0x47").rfind("ok", 0), 0u);
    OpenPort(ctx, port);
    ASSERT_TRUE(state.port.held());
    EXPECT_EQ(QueryStatus(ctx), 0x47);

    Bytes result;
    ReadBlock(ctx, 73, 4, result);
    EXPECT_EQ(result, (Bytes{'V', 'K', '4', '7'}));
    ReadBlock(ctx, 0, 128, result);
    const std::vector<std::uint8_t> before = SimPort::eeprom();
    ASSERT_EQ(before.size(), 128u);
    EXPECT_EQ(result, Bytes(before.begin(), before.end()));

    // NUL and the XON/XOFF characters go through unchanged both ways.
    const Bytes page{0x00, 0x11, 0x13, 0x0D, 0x0A, 0xFF, 0x7F, 0x80};
    EXPECT_EQ(WritePage(ctx, 16, page), WriteOutcome::Acknowledged);
    const std::vector<std::uint8_t> after = SimPort::eeprom();
    ASSERT_EQ(after.size(), 128u);
    EXPECT_THAT(std::vector<std::uint8_t>(after.begin() + 16, after.begin() + 24),
                ElementsAre(0x00, 0x11, 0x13, 0x0D, 0x0A, 0xFF, 0x7F, 0x80));
    ReadBlock(ctx, 16, 8, result);
    EXPECT_EQ(result, page);

    ASSERT_EQ(SimPort::command("ack 0").rfind("ok", 0), 0u);
    EXPECT_EQ(WritePage(ctx, 24, Bytes{1}), WriteOutcome::Refused);

    PulseOutput(ctx, 2, 20);
    EXPECT_THAT(host.warnings, IsEmpty());
    EXPECT_TRUE(state.port.held());
}

TEST_F(Win32SerialLineTest, CountingWaitingAndDiscardingInput)
{
    OpenPort(ctx, port);
    ASSERT_TRUE(state.port.held());
    SerialLine& l = *state.port.handle;

    // Two status queries without a discard between them: two bytes to wait for.
    ASSERT_TRUE(l.write(kStatusFrame));
    ASSERT_TRUE(l.write(kStatusFrame));
    const auto t0 = Clock::now();
    l.waitForInput(2, 10000);
    const auto waitedMs = MsSince(t0);
    std::uint32_t waiting = 0;
    ASSERT_TRUE(l.bytesWaiting(waiting));
    EXPECT_EQ(waiting, 2u);
    EXPECT_LT(waitedMs, 5000) << "the wait ends when the bytes are in, not at its limit";

    EXPECT_EQ(l.read(1), Bytes{sim::DeviceModel::kDefaultStatus});
    ASSERT_TRUE(l.bytesWaiting(waiting));
    EXPECT_EQ(waiting, 1u);
    l.discardInput();
    ASSERT_TRUE(l.bytesWaiting(waiting));
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(l.read(4), Bytes{});

    // Bytes still in the driver are dropped too, not only those a wait took.
    ASSERT_TRUE(l.write(ReadFrame(0, 32)));
    l.waitForInput(1, 5000);
    l.discardInput();
    ASSERT_TRUE(l.bytesWaiting(waiting));
    EXPECT_LT(waiting, 32u);

    // A silent device: the wait takes its whole time, no less.
    ASSERT_EQ(SimPort::command("silent on").rfind("ok", 0), 0u);
    l.discardInput();
    ASSERT_TRUE(l.write(kStatusFrame));
    const auto t1 = Clock::now();
    l.waitForInput(1, 300);
    EXPECT_GE(MsSince(t1), 300);
    ASSERT_TRUE(l.bytesWaiting(waiting));
    EXPECT_EQ(waiting, 0u);
}

TEST_F(Win32SerialLineTest, AScanFindsTheDeviceThroughTheEnvironment)
{
    qputenv("VK47_PORTS", QByteArray("COM98;") + QByteArray::fromStdString(port));
    ScanForDevice(ctx);
    EXPECT_EQ(state.port.portName, port);
    EXPECT_THAT(state.portList, Contains("COM98"));
}

TEST_F(Win32SerialLineTest, TheRegistryListsTheMappedPortAndAScanFindsIt)
{
    qunsetenv("VK47_PORTS");
    std::vector<std::string> names;
    ASSERT_TRUE(ListSystemPorts(names));
    EXPECT_THAT(names, Contains(port));

    // Every other port Wine lists is a silent stand-in: probed, not taken.
    ScanForDevice(ctx);
    EXPECT_EQ(state.port.portName, port);
    EXPECT_THAT(state.portList, Contains(port));
    EXPECT_TRUE(
        std::is_sorted(state.portList.begin(), state.portList.end(),
                       [&](const std::string& a, const std::string& b) { return ports.compareNames(a, b) < 0; }));
    EXPECT_THAT(host.warnings, IsEmpty());
}

TEST_F(Win32SerialLineTest, AValueTooLongForItsRoomEndsTheRegistryListing)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ | KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    const std::string tooLong(300, 'X');
    ASSERT_EQ(RegSetValueExA(key, "\\Device\\Vk47TestTooLong", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(tooLong.c_str()), static_cast<DWORD>(tooLong.size() + 1)),
              ERROR_SUCCESS);
    std::vector<std::string> names;
    const bool listed = ListSystemPorts(names);
    RegDeleteValueA(key, "\\Device\\Vk47TestTooLong");
    RegCloseKey(key);

    EXPECT_FALSE(listed);
    // Values come in the order they were made: the ports before the long one count.
    EXPECT_THAT(names, Contains(port));
    EXPECT_THAT(names, ::testing::Not(Contains(tooLong)));
}

TEST_F(Win32SerialLineTest, AHungUpDeviceFailsByTheTimeLimitsWithoutSpinning)
{
    OpenPort(ctx, port);
    ASSERT_EQ(QueryStatus(ctx), sim::DeviceModel::kDefaultStatus);
    ASSERT_NO_FATAL_FAILURE(SimPort::hangUp());

    const auto wall0 = Clock::now();
    const double cpu0 = ProcessCpuMs();
    EXPECT_EQ(QueryStatus(ctx), kStatusNoReply);
    Bytes result{7};
    const ReadResult read = ReadBlock(ctx, 73, 4, result);
    EXPECT_EQ(WritePage(ctx, 0, Bytes(8, 0)), WriteOutcome::NoReply);
    const double cpuMs = ProcessCpuMs() - cpu0;
    const auto wallMs = MsSince(wall0);

    EXPECT_EQ(result, Bytes{7});
    EXPECT_EQ(read, ReadResult::FalseCommunication);
    EXPECT_TRUE(state.port.held()) << "a held port is not re-validated";
    EXPECT_TRUE(line().lost()) << "the line knows that its port is gone";
    EXPECT_GT(wallMs, 50 + 500 + 500);
    // Spinning would burn about as much CPU as wall time.
    EXPECT_LT(cpuMs, 0.25 * static_cast<double>(wallMs)) << "cpu " << cpuMs << " ms of " << wallMs << " ms";

    // As under a message box: nothing but the event loop runs for two seconds.
    const auto wall1 = Clock::now();
    const double cpu1 = ProcessCpuMs();
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    const double idleCpuMs = ProcessCpuMs() - cpu1;
    const auto idleWallMs = MsSince(wall1);
    EXPECT_LT(idleCpuMs, 0.1 * static_cast<double>(idleWallMs)) << "cpu " << idleCpuMs << " ms of " << idleWallMs;

    // The adapter is plugged back in: the next scan takes it again.
    ASSERT_TRUE(SimPort::waitUntilBack());
    EXPECT_EQ(QueryStatus(ctx), kStatusNoReply) << "the old handle stays dead";
    ScanForDevice(ctx);
    EXPECT_EQ(state.port.portName, port);
    EXPECT_EQ(QueryStatus(ctx), sim::DeviceModel::kDefaultStatus);
}

TEST(Win32VersionResourceTest, TheToolCarriesItsFileVersion)
{
    const std::string exe = std::string("Z:") + VK47_CONFIG_EXE;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u) << exe << ": error " << GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_NE(fixed, nullptr);
    const std::string version =
        std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
        std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(version, VK47_FILE_VERSION);
}

}  // namespace
