#include "SimPort.h"

#include <windows.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <QByteArray>
#include <QFile>

namespace vk47::test {

namespace {

using Clock = std::chrono::steady_clock;

// A Linux path as Wine shows it: the whole file system is drive Z.
std::string WinePath(const std::string& linuxPath)
{
    return "Z:" + linuxPath;
}

std::string Env(const char* name)
{
    return qEnvironmentVariable(name).toStdString();
}

QByteArray ReadLog()
{
    QFile log(QString::fromStdString(WinePath(Env("VK47_SIM_LOG"))));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

bool Send(const std::string& line)
{
    const std::string path = WinePath(Env("VK47_SIM_COMMANDS"));
    // The runner keeps the pipe open at both ends, so this never blocks.
    const HANDLE pipe = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::string text = line + "\n";
    DWORD written = 0;
    const bool ok =
        WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(pipe);
    return ok;
}

}  // namespace

std::string SimPort::missing()
{
    std::string out;
    for (const char* name : {"VK47_SIM_PORT", "VK47_SIM_COMMANDS", "VK47_SIM_LOG"}) {
        if (Env(name).empty()) {
            out += std::string(out.empty() ? "" : ", ") + name;
        }
    }
    return out.empty() ? out : out + " not set: run these tests through scripts/windows";
}

std::string SimPort::port()
{
    return missing().empty() ? Env("VK47_SIM_PORT") : std::string();
}

std::string SimPort::command(const std::string& line, int timeoutMs)
{
    const qsizetype seen = ReadLog().size();
    if (!Send(line)) {
        return {};
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        // The first whole answer line after what was there before; the port
        // line of a restarted simulator is no answer.
        std::istringstream in(ReadLog().mid(seen).toStdString());
        std::string reply;
        bool whole = false;
        for (std::string l; std::getline(in, l);) {
            whole = !in.eof();
            if (whole && (l.rfind("ok", 0) == 0 || l.rfind("error:", 0) == 0)) {
                return l;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

std::vector<std::uint8_t> SimPort::eeprom()
{
    std::istringstream in(command("dump"));
    std::string word;
    in >> word;
    std::vector<std::uint8_t> bytes;
    while (in >> word) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes.size() == 128 ? bytes : std::vector<std::uint8_t>{};
}

void SimPort::hangUp()
{
    const qsizetype seen = ReadLog().size();
    ASSERT_TRUE(Send("quit"));
    // The runner says so once the simulator, and with it the terminal's
    // other end, is gone.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!ReadLog().mid(seen).contains("\nended:") && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ReadLog().mid(seen).contains("\nended:")) << "the simulator did not end";
}

bool SimPort::waitUntilBack(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (command("help", 1000).rfind("ok", 0) == 0) {
            return true;
        }
    }
    return false;
}

void SimPortFixture::SetUp()
{
    ASSERT_EQ(SimPort::missing(), "");
    port = SimPort::port();
    // A test before this one may have changed the simulator, or ended it.
    ASSERT_TRUE(SimPort::waitUntilBack()) << "no simulator answers";
    for (const char* reset : {"silent off", "attach", "status 0x80", "ack 1"}) {
        ASSERT_EQ(SimPort::command(reset).rfind("ok", 0), 0u) << reset;
    }
    qputenv("VK47_PORTS", QByteArray::fromStdString(port));
}

// Back to no port at all: no test lists the machine's own ports.
void SimPortFixture::TearDown()
{
    qputenv("VK47_PORTS", QByteArray());
}

}  // namespace vk47::test
