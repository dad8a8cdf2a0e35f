#pragma once

// A saved memory image read from a file: vk47ctl's restore, clone and diff,
// and the window's comparison and clone.

#include <string>

#include "seams/Bytes.h"

namespace vk47 {

// A memory image as read from a file, or why it could not be.
struct ImageFile {
    Bytes bytes;
    std::string error;  // empty when read
};

// Reads a memory image of exactly `size` bytes. Anything but a regular file
// (a FIFO, a directory, a device) is refused before it is opened, and the
// open itself never waits for a writer.
ImageFile ReadImageFile(const std::string& path, std::size_t size);

}  // namespace vk47
