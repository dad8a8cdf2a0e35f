#pragma once

// Why a serial port cannot be used, as a Linux system shows it: the device
// file's group and whether the user is in it, the processes that hold the
// device open, the lock file Qt's serial port checks. What it finds goes into
// OpenError::detail, the one way it reaches the layers above.
// (PortDiagnosis_linux.cpp; built on Linux only.)

#include <string>
#include <vector>

#include "seams/Host.h"

namespace vk47 {

// What decides the words for a refused permission.
struct PermissionFacts {
    std::string device;          // /dev/ttyUSB0
    std::string owner;           // the file's owner, by name
    std::string group;           // the file's group, by name
    bool groupMayUse = false;    // the group may read and write it (and is not root's)
    bool inGroupNow = false;     // this process has the group
    bool memberOfGroup = false;  // the user is listed in the group
};
std::string PermissionWords(const PermissionFacts& f);

struct PortHolder {
    int pid = 0;
    std::string program;
};

// What decides the words for a port in use or locked.
struct InUseFacts {
    std::vector<PortHolder> holders;  // processes other than this one with the device open
    std::string lockFile;             // the lock file Qt's serial port checks, when there is one
    int lockPid = 0;                  // the process it names; 0: none readable
    bool lockPidRuns = false;
    std::string lockProgram;          // that process's program, while it runs
    std::vector<std::string> takers;  // programs known to take serial ports, running now
};
std::string InUseWords(const InUseFacts& f);

// The detail of a failed open of the device file (a resolved path), read
// from the system now; empty when it shows nothing more than the kind.
std::string DiagnoseOpenFailure(const std::string& device, OpenFailure kind);

// The processes other than this one that hold the device file open, as far
// as /proc lets this user see (another user's descriptors are hidden).
std::vector<PortHolder> ProcessesHolding(const std::string& device);
// The program a process runs, as ps names it (the full name where the
// kernel's is cut short); empty when the process is gone.
std::string ProgramOf(int pid);
// The lock file that Qt's serial port checks for the device file, when one
// exists; empty otherwise.
std::string LockFileOf(const std::string& device);

// The programs known to take serial adapters for themselves (brltty,
// ModemManager) that are running now.
std::vector<std::string> RunningPortTakers();

// The device's link under /dev/serial/by-id, which names the adapter
// whatever socket it is in; empty when there is none.
std::string ByIdName(const std::string& device);

}  // namespace vk47
