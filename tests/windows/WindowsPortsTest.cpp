// Ports as Windows lists them, and vk47ctl's text as Windows takes it, under
// Wine: Bluetooth ports in the registry's list are left to be named, and
// vk47ctl writes UTF-8 bytes to a pipe and wide characters to a console.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ConsoleText.h"
#include "Ctl.h"
#include "SimPort.h"
#include "device/PortDiscovery.h"
#include "platform/QtPortSystem.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char* kSerialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The real port system, with every open it is asked for written down.
class RecordingPorts : public PortSystem {
public:
    OpenedPort open(const std::string& name) override
    {
        opened.push_back(name);
        return real.open(name);
    }
    PortNames list() override { return real.list(); }
    int compareNames(const std::string& a, const std::string& b) override { return real.compareNames(a, b); }
    PortDescription describe(const std::string& name) override { return real.describe(name); }
    std::vector<std::string> portTakers() override { return real.portTakers(); }

    QtPortSystem real;
    std::vector<std::string> opened;
};

struct Value {
    std::string name;
    std::string data;
};

std::vector<Value> SerialCommValues()
{
    std::vector<Value> values;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
    for (DWORD index = 0;; ++index) {
        char name[256];
        char data[256];
        DWORD nameSize = sizeof name;
        DWORD dataSize = sizeof data;
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &dataSize) !=
            ERROR_SUCCESS) {
            break;
        }
        values.push_back({std::string(name, nameSize), std::string(data, dataSize > 0 ? dataSize - 1 : 0)});
    }
    RegCloseKey(key);
    return values;
}

bool SetValue(const std::string& name, const std::string& data)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
    const LONG rc = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                   static_cast<DWORD>(data.size() + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

void DeleteValue(const std::string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
}

// Two ports of the registry's list made Bluetooth ports, as Windows names
// them (\Device\BthModem<n>): a silent port that Wine lists (COM1, which the
// sandbox covers with a silent terminal), its value renamed, and a second
// one with nothing behind it. The list is as it was afterwards.
class BluetoothPortsTest : public SimPortFixture {
protected:
    std::vector<std::string> bluetooth;

    void SetUp() override
    {
        SimPortFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        qunsetenv("VK47_PORTS");  // the registry's list itself
        for (const Value& v : SerialCommValues()) {
            if (v.data != port && renamed_.name.empty()) renamed_ = v;
        }
        if (!renamed_.name.empty()) {
            DeleteValue(renamed_.name);
            ASSERT_TRUE(SetValue("\\Device\\BthModem0", renamed_.data));
            bluetooth.push_back(renamed_.data);
        }
        ASSERT_TRUE(SetValue("\\Device\\BthModem1", "COM9"));
        bluetooth.push_back("COM9");
    }
    void TearDown() override
    {
        DeleteValue("\\Device\\BthModem0");
        DeleteValue("\\Device\\BthModem1");
        if (!renamed_.name.empty()) SetValue(renamed_.name, renamed_.data);
        SimPortFixture::TearDown();
    }

    std::vector<std::string> bluetoothOpened(const RecordingPorts& recorded) const
    {
        std::vector<std::string> hit;
        for (const std::string& name : recorded.opened) {
            if (std::find(bluetooth.begin(), bluetooth.end(), name) != bluetooth.end()) hit.push_back(name);
        }
        return hit;
    }

private:
    Value renamed_;
};

TEST_F(BluetoothPortsTest, TheScansAndTheSearchNeverOpenThem)
{
    const PortNames listed = ListSystemPorts();
    for (const std::string& b : bluetooth) {
        EXPECT_THAT(listed.names, Contains(b));
        EXPECT_THAT(listed.bluetooth, Contains(b));
    }
    EXPECT_THAT(listed.bluetooth, Not(Contains(port)));

    RecordingPorts recording;
    DeviceContext scanning{state, host, recording};
    // Start-up and the poll cycle scan; the port button lists those that answer.
    ScanForDevice(scanning);
    EXPECT_EQ(state.port.portName, port);
    const AnsweringPorts answering = ListAnsweringPorts(scanning);
    EXPECT_THAT(answering.names, ElementsAre(port));
    EXPECT_THAT(recording.opened, Contains(port));
    EXPECT_THAT(bluetoothOpened(recording), ::testing::IsEmpty());
    ClosePort(scanning);

    // vk47ctl: listed and marked, not opened; its search passes them by;
    // named, one is opened.
    std::vector<std::string> out;
    std::vector<std::string> err;
    ctl::Console console;
    console.out = [&out](const std::string& line) { out.push_back(line); };
    console.err = [&err](const std::string& line) { err.push_back(line); };
    recording.opened.clear();
    EXPECT_EQ(ctl::Run({"ports"}, ctl::Environment{host, recording, console}), 0);
    for (const std::string& b : bluetooth) {
        EXPECT_THAT(out, Contains(b + "  Bluetooth port: not probed (name it with --port to try it)"));
    }
    EXPECT_THAT(out, Contains(port + "  programming device (status 0x80)"));
    EXPECT_THAT(bluetoothOpened(recording), ::testing::IsEmpty());

    EXPECT_EQ(ctl::Run({"read"}, ctl::Environment{host, recording, console}), 0);
    EXPECT_THAT(bluetoothOpened(recording), ::testing::IsEmpty());

    const std::string named = bluetooth.front();
    err.clear();
    EXPECT_EQ(ctl::Run({"--port", named, "read"}, ctl::Environment{host, recording, console}), 2);
    EXPECT_THAT(bluetoothOpened(recording), ElementsAre(named));
    EXPECT_THAT(err, ElementsAre(HasSubstr("no programming device on " + named)));
}

class ConsoleTextTest : public SimPortFixture {};

// Redirected to a pipe (as to a file), vk47ctl's text stays UTF-8 bytes:
// a script reads µ as C2 B5, whatever the console's code page.
TEST_F(ConsoleTextTest, Vk47ctlWritesUtf8BytesToAPipe)
{
    QProcess ctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VK47_PORTS"), QString::fromStdString(port));
    ctl.setProcessEnvironment(env);
    ctl.start(QStringLiteral("Z:") + QStringLiteral(VK47CTL_EXE), {QStringLiteral("read")});
    ASSERT_TRUE(ctl.waitForFinished(60000)) << ctl.errorString().toStdString();
    const QByteArray out = ctl.readAllStandardOutput();
    EXPECT_EQ(ctl.exitCode(), 0) << ctl.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("edge separation:  1 \xC2\xB5s (1 MHz)")) << out.toStdString();
}

// The text on the screen of this process's console, row by row.
std::wstring ConsoleScreen()
{
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::wstring screen;
    if (output != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(output, &info)) {
        for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
            std::vector<wchar_t> cells(static_cast<std::size_t>(info.dwSize.X));
            DWORD read = 0;
            ReadConsoleOutputCharacterW(output, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, row}, &read);
            std::wstring line(cells.data(), read);
            line.erase(line.find_last_not_of(L' ') + 1);
            screen += line + L"\n";
        }
    }
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    return screen;
}

// Runs a command line and waits for it; its exit code, or -1.
long RunAndWait(std::wstring command, DWORD flags)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                        &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD exit = 0;
    GetExitCodeProcess(process.hProcess, &exit);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(exit);
}

// The part of the console test that runs on a console: started by it in a
// process of its own, since Wine gives a console without a window (the only
// kind without a display) only to a process it starts so. It runs vk47ctl on
// its console with an output code page that is not UTF-8, as a Western
// European console's, and writes what the screen shows to the file the
// console test names.
TEST(ConsoleChild, DISABLED_RunsVk47ctlAndReadsTheScreen)
{
    const QString report = qEnvironmentVariable("VK47_CONSOLE_REPORT");
    ASSERT_FALSE(report.isEmpty());
    QFile out(report);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        out.write("no console: error " + QByteArray::number(static_cast<qulonglong>(GetLastError())));
        return;
    }
    SetConsoleOutputCP(850);
    const std::wstring command = L"\"Z:" + QString::fromLatin1(VK47CTL_EXE).toStdWString() + L"\" --port " +
                                 qEnvironmentVariable("VK47_SIM_PORT").toStdWString() + L" read";
    const long exit = RunAndWait(command, 0);
    out.write("exit " + QByteArray::number(static_cast<qlonglong>(exit)) + "\n");
    out.write(QString::fromStdWString(ConsoleScreen()).toUtf8());
}

// To a console vk47ctl writes wide characters, which it shows as they are
// whatever its output code page: µ reads back from the screen as U+00B5.
TEST_F(ConsoleTextTest, OnAConsoleMicroShowsAsItIs)
{
    const QString report = QDir::temp().filePath(QStringLiteral("vk47-console-%1.txt").arg(GetCurrentProcessId()));
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    qputenv("VK47_CONSOLE_REPORT", report.toUtf8());
    const long exit = RunAndWait(L"\"" + std::wstring(self) +
                                     L"\" --gtest_also_run_disabled_tests "
                                     L"--gtest_filter=ConsoleChild.DISABLED_RunsVk47ctlAndReadsTheScreen",
                                 CREATE_NO_WINDOW);
    qunsetenv("VK47_CONSOLE_REPORT");
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the console test did not run: exit " << exit;
    const QString screen = QString::fromUtf8(file.readAll());
    file.close();
    file.remove();
    EXPECT_EQ(exit, 0) << screen.toStdString();
    EXPECT_TRUE(screen.startsWith(QStringLiteral("exit 0\n"))) << screen.toStdString();
    EXPECT_TRUE(screen.contains(QStringLiteral("edge separation:  1 \u00B5s (1 MHz)"))) << screen.toStdString();
}

}  // namespace
