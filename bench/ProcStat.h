#pragma once

// What /proc tells about a process the benchmarks started: its CPU time and
// the fields of its status file.

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <QtGlobal>
#include <unistd.h>

namespace vk47::bench {

// CPU time (user + system) of a process in milliseconds.
inline double CpuMs(qint64 pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream rest(content.substr(content.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        rest >> field;
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A number from the process's status file ("VmHWM:", "voluntary_ctxt_switches:"); -1 when absent.
inline long StatusField(qint64 pid, const std::string& key)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

}  // namespace vk47::bench
