#include <windows.h>

#include "platform/QtPortSystem.h"

namespace vk47 {

// The serial ports that Windows knows: one value per port under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, whose data is the port name.
PortNames ListSystemPorts()
{
    PortNames listed;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        listed.complete = false;
        return listed;
    }
    for (DWORD index = 0;; ++index) {
        char valueName[256];
        BYTE data[256];
        DWORD nameSize = sizeof valueName;  // both sizes afresh for every value
        DWORD dataSize = sizeof data;
        const LONG rc = RegEnumValueA(key, index, valueName, &nameSize, nullptr, nullptr, data, &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (rc != ERROR_SUCCESS) {
            listed.complete = false;  // a value too long for its room among them
            break;
        }
        // The data less its terminating NUL.
        const DWORD length = dataSize > 0 ? dataSize - 1 : 0;
        listed.names.emplace_back(reinterpret_cast<const char*>(data), length);
    }
    RegCloseKey(key);
    return listed;
}

}  // namespace vk47
