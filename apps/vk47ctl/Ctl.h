#pragma once

// vk47ctl: the programming device and the encoder from the command line,
// through the same procedures as the window. It prints, it never asks.

#include <string>
#include <vector>

#include "CtlCommands.h"

namespace vk47::ctl {

// Runs the command line (without the program's name) and gives the exit code.
int Run(const std::vector<std::string>& args);
// The same with the world given: tests run it on a virtual line and clock.
int Run(const std::vector<std::string>& args, Environment env);

}  // namespace vk47::ctl
