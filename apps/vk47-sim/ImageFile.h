#pragma once

// The EEPROM image file of vk47-sim: exactly 128 raw bytes, address order.

#include <array>
#include <cstdint>
#include <string>

namespace vk47::sim {

using EepromImage = std::array<std::uint8_t, 128>;

enum class LoadResult { Loaded, Missing, Failed };

// Reads the image at path. Missing when there is no file there; Failed with
// a reason when it cannot be read or does not hold exactly 128 bytes.
LoadResult LoadImage(const std::string& path, EepromImage& image, std::string& error);

// Replaces the file at path with image: a temporary file in the same folder,
// renamed over the old one, so that a reader or a kill at any moment finds
// either the old image or the new one, never a mix.
bool SaveImage(const std::string& path, const EepromImage& image, std::string& error);

}  // namespace vk47::sim
