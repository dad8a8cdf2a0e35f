#pragma once

// Writing the identification tag alone.

#include <optional>

#include "device/DeviceContext.h"
#include "device/MemoryProcedures.h"
#include "device/SerialLink.h"

namespace vk47 {

inline constexpr const char* kMsgTagNotResponding = "COM port is not responding";
inline constexpr const char* kMsgDataCorrupted = "Written data is corrupted";
inline constexpr const char* kTitleVerification = "EEPROM verification error";

// Writes the tag of the MemoryImage (format-2 layout with a fresh checksum)
// to addresses 72..93 in three pages and reads all of it back. True when the
// read-back failed or differed; false otherwise, also when the write stopped
// at a page or no port is held (nothing sent), each with its message. The
// image's Checksum is left as it is.
struct TagReport {
    bool portHeld = true;
    PagesWritten written;              // how far the pages went
    bool readBackOk = false;           // the 22 bytes were read back
    std::optional<Mismatch> mismatch;  // the first byte read back that differs (EEPROM address)
};
bool WriteTag(DeviceContext& d, TagReport* report = nullptr);

}  // namespace vk47
