#include "state/Spremenljivke_VK47_Config.h"

namespace vk47 {

void ResetMemoryImage(MemoryImage& image)
{
    image.TagFormat = 0;
    image.ProductName = {};
    image.ProductVersion = {};
    image.SerialNumber = {};
    image.ManufactureDate = {};
    image.LastChanged = {};
    image.DeviceSignature = MemoryImage{}.DeviceSignature;
}

}  // namespace vk47
