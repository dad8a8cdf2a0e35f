#pragma once

// The files vk47ctl reads and writes: memory images and backups.

#include <optional>
#include <string>

#include "seams/Bytes.h"

namespace vk47::ctl {

// A memory image as read from a file, or why it could not be.
struct ImageFile {
    Bytes bytes;
    std::string error;  // empty when read
};

// Reads a memory image of exactly `size` bytes. Anything but a regular file
// (a FIFO, a directory, a device) is refused before it is opened, and the
// open itself never waits for a writer.
ImageFile ReadImageFile(const std::string& path, std::size_t size);

// A file kept beside others: where it went, or why it could not be made.
struct KeptFile {
    std::string path;
    std::string error;  // empty when kept
};
// Writes the bytes into a new file in dir named base + ".bin" (base-2.bin,
// base-3.bin, ... when that name is taken): an existing file is never
// overwritten. The folder is made when missing.
KeptFile KeepNewFile(const std::string& dir, const std::string& base, const Bytes& bytes);

// Writes the bytes whole or not at all (a temporary file renamed into place):
// nothing when saved, else why not.
std::optional<std::string> SaveFile(const std::string& path, const Bytes& bytes);

}  // namespace vk47::ctl
