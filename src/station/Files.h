#pragma once

// The files the tools write: memory images and backups.

#include <optional>
#include <string>

#include "platform/ImageFile.h"
#include "seams/Bytes.h"

namespace vk47::station {

// Memory images: the platform's reader, which the window shares.
using vk47::ImageFile;
using vk47::ReadImageFile;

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

}  // namespace vk47::station
