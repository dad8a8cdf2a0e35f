// The Win32 serial line on a COM port that Wine maps to the simulator's
// pseudo-terminal: real Win32 calls, real bytes, the simulator answering in
// real time. What every serial line must do is in SerialLineContract.h; here
// is what only this one does.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DeviceModel.h"
#include "QtSupport.h"
#include "SerialLineContract.h"
#include "SimPort.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "platform/QtPortSystem.h"
#include "platform/Win32SerialLine.h"
#include "version.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::Contains;
using ::testing::IsEmpty;

namespace {

// The simulator on its COM port, for the tests every serial line must pass.
class ComRig : public SimPortFixture {
protected:
    std::string devicePort() const { return port; }
    static std::string absentPort() { return "COM98"; }
    static void setStatus(std::uint8_t status) { Command("status " + std::to_string(status)); }
    static void setAck(std::uint8_t ack) { Command("ack " + std::to_string(ack)); }
    static void setSilent(bool on) { Command(on ? "silent on" : "silent off"); }
    static std::vector<std::uint8_t> eeprom() { return SimPort::eeprom(); }
    static void hangUp() { SimPort::hangUp(); }
    static void plugBackIn() { ASSERT_TRUE(SimPort::waitUntilBack()); }

private:
    static void Command(const std::string& line) { ASSERT_EQ(SimPort::command(line).rfind("ok", 0), 0u) << line; }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, SerialLineContract, ComRig);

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

    // The reason keeps the system's own code.
    const OpenedPort absent = Win32SerialLine::open("COM98");
    EXPECT_EQ(absent.line, nullptr);
    EXPECT_EQ(absent.error.kind, OpenFailure::NotFound) << absent.error.text;
    EXPECT_NE(absent.error.text.find("error"), std::string::npos) << absent.error.text;
}

TEST_F(Win32SerialLineTest, TheRegistryListsTheMappedPortAndAScanFindsIt)
{
    qunsetenv("VK47_PORTS");
    const PortNames listed = ListSystemPorts();
    ASSERT_TRUE(listed.complete);
    EXPECT_THAT(listed.names, Contains(port));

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
    const PortNames listed = ListSystemPorts();
    RegDeleteValueA(key, "\\Device\\Vk47TestTooLong");
    RegCloseKey(key);

    EXPECT_FALSE(listed.complete);
    // Values come in the order they were made: the ports before the long one count.
    EXPECT_THAT(listed.names, Contains(port));
    EXPECT_THAT(listed.names, ::testing::Not(Contains(tooLong)));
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
