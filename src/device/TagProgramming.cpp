#include "device/TagProgramming.h"

#include "device/MemoryProcedures.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"

namespace vk47 {

WriteResult WriteTag(DeviceContext& d, const MemoryImage& tag, const EncoderIdentity& typedFor,
                     const TagWriteOptions& options)
{
    WriteResult r;
    const auto image = FullTagImage(tag);
    if (!d.state.port.held()) {
        r.result = ProgramResult::PortNotValid;
        r.read = ReadResult::PortNotValid;
        return r;
    }
    if (options.beforeWrite && !options.beforeWrite()) {
        r.result = ProgramResult::Cancelled;
        return r;
    }
    // Another encoder plugged in since the tag was typed would lose its own.
    if (!CheckIdentityBeforeWrite(d, typedFor, r)) {
        return r;
    }
    d.state.port.handle->discardInput();
    if (!r.takePages(WritePages(d, static_cast<std::uint8_t>(kTagAddress), image, options.progress))) {
        return r;
    }
    if (options.verifying) {
        options.verifying();
    }
    // Every byte written is read back, the last date byte and the checksum too.
    const ReadBytes readBack =
        ReadBlock(d, static_cast<std::uint8_t>(kTagAddress), static_cast<std::uint8_t>(image.size()));
    r.read = readBack.result;
    if (!readBack.done()) {
        r.result = ProgramResult::VerifyFailed;
        return r;
    }
    r.mismatch = FirstMismatch(Bytes(image.begin(), image.end()), readBack.bytes);
    if (r.mismatch) {
        r.mismatch->address += kTagAddress;  // an EEPROM address, as everywhere
        r.compared = Compared::WrittenRead;
        d.host.note(DescribeMismatch("tag verification failed", *r.mismatch, "written", "read"));
        r.result = ProgramResult::VerifyFailed;
        return r;
    }
    r.result = ProgramResult::Done;
    return r;
}

}  // namespace vk47
