#pragma once

// What /proc tells about a process the benchmarks started: its CPU time and
// the fields of its status file.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <QtGlobal>
#include <unistd.h>

namespace vk47::bench {

// CPU time of a process in milliseconds, to the nanosecond where the kernel
// keeps it: the run time of each of its threads from schedstat. Without
// schedstat, user + system time from stat, which the kernel counts in
// whole clock ticks (10 ms), too coarse for a process that is mostly asleep.
inline double CpuMs(qint64 pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code failed;
    double runNs = 0;
    bool found = false;
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", failed)) {
        std::ifstream f(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (f >> ns) {
            runNs += static_cast<double>(ns);
            found = true;
        }
    }
    if (found) return runNs / 1e6;
    std::ifstream f(proc + "/stat");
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

// The run time of one thread of this process in milliseconds (schedstat);
// -1 when the kernel does not keep it.
inline double ThreadCpuMs(long tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ns = 0;
    return f >> ns ? static_cast<double>(ns) / 1e6 : -1;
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
