#pragma once

// How a port is put to a user: what the system knows of its adapter, and
// why no adapter may be listed at all.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seams/Host.h"

namespace vk47 {

// The adapter in one line, from what the system knows of it: "FT232R USB
// UART, FTDI, USB 0403:6001, serial number A600XYZ". Empty when it knows
// nothing. (The lasting name is not part of it: it is a name, and shown as one.)
std::string PortDescriptionText(const PortDescription& d);

// A USB id as lsusb shows it: four lower-case hexadecimal digits.
std::string UsbIdText(std::uint16_t id);

// When none of the listed ports is a USB serial adapter and brltty runs, the
// likely reason: brltty takes common USB serial adapters for braille
// displays. Nothing otherwise. Asks the port system for descriptions.
std::optional<std::string> TakenAdapterNote(PortSystem& ports, const std::vector<std::string>& listed);

}  // namespace vk47
