#pragma once

// Writing the identification tag alone.

#include "device/DeviceContext.h"
#include "device/MemoryProcedures.h"
#include "device/Results.h"
#include "device/SerialLink.h"

namespace vk47 {

// Writes the tag of the MemoryImage (format-2 layout with a fresh checksum)
// to addresses 72..93 in three pages and reads all of it back. Done when
// every byte read back as written; VerifyFailed when the read-back failed
// (read names why) or differed (mismatch, an EEPROM address); NotResponding
// or WriteRejected when a page stopped it; PortNotValid with no port held
// (nothing sent). The image's Checksum is left as it is.
WriteResult WriteTag(DeviceContext& d);

}  // namespace vk47
