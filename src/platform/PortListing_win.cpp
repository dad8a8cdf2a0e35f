#include <windows.h>

#include <setupapi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>

#include <QString>

#include "platform/QtPortSystem.h"

namespace vk47 {

namespace {

// The registry names a Bluetooth serial port's device \Device\BthModem<n>.
bool IsBluetoothDevice(const char* valueName)
{
    static const char kPrefix[] = "\\Device\\BthModem";
    return _strnicmp(valueName, kPrefix, sizeof kPrefix - 1) == 0;
}

// The setup classes whose devices can be serial ports: Ports (COM and LPT)
// and Modem (USB CDC devices often register as modems).
const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const GUID kModemClass = {0x4d36e96d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string Utf8(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

std::wstring DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                           sizeof buffer - sizeof(wchar_t), nullptr) ||
        type != REG_SZ) {
        return {};
    }
    return buffer;
}

// The COM name a port device was given, from its device key.
std::wstring PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::wstring(buffer) : std::wstring();
}

// The four hexadecimal digits after a tag such as VID_ in a device's
// instance id.
std::optional<std::uint16_t> HexAfter(const std::wstring& id, const wchar_t* tag)
{
    const std::size_t at = id.find(tag);
    if (at == std::wstring::npos) return std::nullopt;
    const std::wstring digits = id.substr(at + std::wcslen(tag), 4);
    if (digits.size() != 4) return std::nullopt;
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(digits.c_str(), &end, 16);
    if (end != digits.c_str() + 4) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A USB device's serial number, as its instance id carries it:
// USB\VID_0403&PID_6001\A600XYZ, or FTDI's FTDIBUS\VID_0403+PID_6001+A600XYZA\0000
// (whose last letter names the chip's port). Windows makes up an id with
// '&' in it for a device without a serial number: that is none.
std::string SerialNumberOf(const std::wstring& id)
{
    if (id.rfind(L"USB\\", 0) == 0) {
        const std::wstring last = id.substr(id.find_last_of(L'\\') + 1);
        return last.find(L'&') == std::wstring::npos ? Utf8(last) : std::string();
    }
    if (id.rfind(L"FTDIBUS\\", 0) == 0) {
        const std::size_t first = id.find(L'+');
        const std::size_t second = first == std::wstring::npos ? first : id.find(L'+', first + 1);
        if (second == std::wstring::npos) return {};
        std::wstring serial = id.substr(second + 1, id.find(L'\\', second) - second - 1);
        if (serial.size() > 1) serial.pop_back();
        return Utf8(serial);
    }
    return {};
}

}  // namespace

// The serial ports that Windows knows: one value per port under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, whose data is the port name and whose
// name is the device's.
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
        if (IsBluetoothDevice(valueName)) {
            listed.bluetooth.push_back(listed.names.back());
        }
    }
    RegCloseKey(key);
    return listed;
}

// What the Device Manager knows of the port: its description, maker, and
// for a USB adapter the ids and the serial number from its instance id.
PortDescription DescribeSystemPort(const std::string& name)
{
    PortDescription d;
    const std::wstring wanted = QString::fromStdString(name).toStdWString();
    for (const GUID& deviceClass : {kPortsClass, kModemClass}) {
        const HDEVINFO set = SetupDiGetClassDevsW(&deviceClass, nullptr, nullptr, DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE) continue;
        bool found = false;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD index = 0; !found && SetupDiEnumDeviceInfo(set, index, &device); ++index) {
            if (_wcsicmp(PortNameOf(set, device).c_str(), wanted.c_str()) != 0) continue;
            found = true;
            d.description = Utf8(DeviceProperty(set, device, SPDRP_DEVICEDESC));
            d.manufacturer = Utf8(DeviceProperty(set, device, SPDRP_MFG));
            wchar_t id[512] = {};
            if (SetupDiGetDeviceInstanceIdW(set, &device, id, sizeof id / sizeof id[0] - 1, nullptr)) {
                const std::wstring instance = id;
                d.vendorId = HexAfter(instance, L"VID_");
                d.productId = HexAfter(instance, L"PID_");
                d.serialNumber = SerialNumberOf(instance);
            }
        }
        SetupDiDestroyDeviceInfoList(set);
        if (found) break;
    }
    return d;
}

}  // namespace vk47
