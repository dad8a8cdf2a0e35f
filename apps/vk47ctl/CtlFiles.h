#pragma once

// The files vk47ctl reads and writes: memory images and backups.

#include <string>

#include "seams/Bytes.h"

namespace vk47::ctl {

// Reads a memory image of exactly `size` bytes. Anything but a regular file
// (a FIFO, a directory, a device) is refused before it is opened, and the
// open itself never waits for a writer. On false, error says why.
bool ReadImageFile(const std::string& path, std::size_t size, Bytes& bytes, std::string& error);

// Writes the bytes whole or not at all (a temporary file renamed into place).
bool SaveFile(const std::string& path, const Bytes& bytes, std::string& error);

}  // namespace vk47::ctl
