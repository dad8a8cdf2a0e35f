#pragma once

// Writing the identification tag alone.

#include <functional>

#include "device/DeviceContext.h"
#include "device/MemoryProcedures.h"
#include "device/Results.h"
#include "device/SerialLink.h"

namespace vk47 {

struct TagWriteOptions {
    // The last word before the check and the first page; false stops the
    // write there (Cancelled, nothing written).
    std::function<bool()> beforeWrite;
    // Told before each page is written (page 0..pages-1), and before the
    // read-back.
    std::function<void(std::size_t page, std::size_t pages)> progress;
    std::function<void()> verifying;
};

// Writes the tag of `tag` (format-2 layout with a fresh checksum) to
// addresses 72..93 in three pages and reads all of it back, but only into
// the encoder it was typed for: just before the first page the product code
// and the signature are read again and must be those of typedFor (else
// ReadFailed with checkFailed, nothing written). Done when every byte read
// back as written; VerifyFailed when the read-back failed (read names why) or
// differed (mismatch, an EEPROM address); NotResponding or WriteRejected when
// a page stopped it; PortNotValid with no port held (nothing sent). Neither
// `tag` nor the MemoryImage is changed.
WriteResult WriteTag(DeviceContext& d, const MemoryImage& tag, const EncoderIdentity& typedFor,
                     const TagWriteOptions& options = {});

}  // namespace vk47
