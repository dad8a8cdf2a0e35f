#pragma once

// The vk47-sim program as a user runs it, for tests that drive it through
// its options and commands, and files of bytes.

#include <string>

#include <QProcess>
#include <QStringList>

#include "seams/Bytes.h"

namespace vk47::test {

constexpr int kDeadlineMs = 10000;  // generous: the machine is shared

Bytes DefaultImage();
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
// "ok A6 3C ..." back to bytes.
Bytes ParseDump(const std::string& line);

// Sends sig to a running child; one that has ended has id 0, and kill(0)
// would hit this test's own process group (every test ctest runs with it).
void SignalProcess(const QProcess& process, int sig);

// One run of the simulator program.
class Sim {
public:
    ~Sim();

    // Starts the program; the first line it prints is the port.
    bool start(const QStringList& args);
    // The next line of standard output, empty when none came in time.
    std::string readLine();
    // A command on standard input, and its one-line reply.
    std::string command(const std::string& line);
    // The 128 bytes of its EEPROM now.
    Bytes memory();

    bool finished();
    bool endedCleanly();
    void signal(int sig);

    QProcess process;
    std::string port;
};

}  // namespace vk47::test
