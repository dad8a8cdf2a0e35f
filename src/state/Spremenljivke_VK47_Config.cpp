/*
 * Clears a caller's image in place; the full reset includes what the identification clearing does.
 */
#include "state/Spremenljivke_VK47_Config.h"

namespace vk47 {

void ClearIdentification(MemoryImage& image)
{
    image.ProductName = {};
    image.ProductVersion = {};
    image.SerialNumber = {};
    image.ManufactureDate = {};
    image.LastChanged = {};
}

void ResetMemoryImage(MemoryImage& image)
{
    image.TagFormat = 0;
    ClearIdentification(image);
    // Read from a fresh image, so the struct's initialiser stays the one source.
    image.DeviceSignature = MemoryImage{}.DeviceSignature;
}

}  // namespace vk47
