/*
 * Starts the simulator as a child process and exchanges single lines of text with it, each wait
 * bounded by kDeadlineMs. start has to come first: it takes the first printed line as the port, so
 * that each later command reads its own reply. A read that times out gives an empty string, which
 * start reports as failure and ParseDump turns into no bytes.
 */
#include "SimProcess.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>

#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include "DeviceModel.h"

namespace vk47::test {

Bytes DefaultImage()
{
    const auto image = sim::DeviceModel::defaultImage();
    return Bytes(image.begin(), image.end());
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ParseDump(const std::string& line)
{
    // The first word is dropped unchecked, so "ok A6 3C" gives the two bytes 0xA6 and 0x3C, and an
    // empty line gives none. A later word that does not start as a hex number makes stoul throw.
    std::istringstream in(line);
    std::string word;
    in >> word;
    Bytes out;
    while (in >> word) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return out;
}

Sim::~Sim()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kDeadlineMs);
    }
}

bool Sim::start(const QStringList& args)
{
    process.start(VK47_SIM_PATH, args);
    if (!process.waitForStarted(kDeadlineMs)) {
        return false;
    }
    port = readLine();
    return !port.empty();
}

std::string Sim::readLine()
{
    // One deadline covers the whole loop: output may arrive in pieces without a newline, and each
    // piece ends a wait, so only the remaining time is waited for next.
    QDeadlineTimer deadline(kDeadlineMs);
    while (!process.canReadLine() && !deadline.hasExpired()) {
        if (!process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
    }
    if (!process.canReadLine()) {
        return {};
    }
    return process.readLine().trimmed().toStdString();
}

std::string Sim::command(const std::string& line)
{
    process.write(QByteArray::fromStdString(line + "\n"));
    process.waitForBytesWritten(kDeadlineMs);
    return readLine();
}

Bytes Sim::memory()
{
    return ParseDump(command("dump"));
}

bool Sim::finished()
{
    // The state is asked first because waitForFinished returns false for a process that has
    // already ended.
    return process.state() == QProcess::NotRunning || process.waitForFinished(kDeadlineMs);
}

bool Sim::endedCleanly()
{
    return finished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void SignalProcess(const QProcess& process, int sig)
{
    const auto pid = static_cast<pid_t>(process.processId());
    ASSERT_GT(pid, 0) << process.program().toStdString() << " is not running";
    ::kill(pid, sig);
}

void Sim::signal(int sig)
{
    SignalProcess(process, sig);
}

}  // namespace vk47::test
