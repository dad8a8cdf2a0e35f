#pragma once

// vk47-config --profile FILE: the station window instead of the main window.

#include "WindowOptions.h"

namespace vk47 {

class QtPortSystem;
class SignalClose;

// Loads the profile (its faults said on stderr and in a box: exit status 1),
// opens the station window on the programming devices that answer (with
// --demo, four simulated ones) and runs it; the exit status.
int RunStation(const window::CommandLine& line, QtPortSystem& systemPorts, SignalClose& closer);

}  // namespace vk47
