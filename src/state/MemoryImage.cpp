/*
 * Clears a caller's image in place; the full reset builds on the identification clearing.
 */
#include "state/MemoryImage.h"

namespace vk47 {

void ClearIdentification(MemoryImage& image)
{
    image.productName = {};
    image.productVersion = {};
    image.serialNumber = {};
    image.manufactureDate = {};
    image.lastChanged = {};
}

void ResetMemoryImage(MemoryImage& image)
{
    image.tagFormat = 0;
    ClearIdentification(image);
    // Read from a fresh image, so the default is written down only once.
    image.deviceSignature = MemoryImage{}.deviceSignature;
}

}  // namespace vk47
