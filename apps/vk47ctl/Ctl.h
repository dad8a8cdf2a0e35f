#pragma once

// vk47ctl: the programming device and the encoder from the command line,
// through the same procedures as the window. It prints, it never asks.

#include <string>
#include <vector>

namespace vk47::ctl {

enum ExitCode : int {
    kExitDone = 0,
    kExitUsage = 1,           // a usage error
    kExitNoDevice = 2,        // no programming device answers, or --port fails
    kExitReadFailed = 3,      // the memory could not be read
    kExitWriteRefused = 4,    // a page write was refused
    kExitNoReply = 5,         // the device stopped answering during a write
    kExitVerifyFailed = 6,    // what was written did not read back
    kExitFile = 7,            // a file could not be read or written, or has the wrong size
    kExitRestoreRefused = 8,  // restore of another encoder's image
};

// Runs the command line (without the program's name) and gives the exit code.
int Run(const std::vector<std::string>& args);

std::string HelpText();

}  // namespace vk47::ctl
