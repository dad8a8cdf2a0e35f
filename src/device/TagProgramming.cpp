#include "device/TagProgramming.h"

#include "device/MemoryProcedures.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"

namespace vk47 {

bool WriteTag(DeviceContext& d, TagReport* report)
{
    TagReport local;
    TagReport& r = report != nullptr ? *report : local;
    r = {};
    const auto image = FullTagImage(d.state.memory);
    PortConnection& port = d.state.port;
    if (!port.held()) {
        r.portHeld = false;
        // The operator must not believe the tag is in the encoder.
        d.host.warning(kMsgPortNotValid, kTitleError);
        return false;
    }
    port.handle->discardInput();
    r.written = WritePages(d, static_cast<std::uint8_t>(kTagAddress), image);
    switch (r.written.outcome) {
    case WriteOutcome::NoReply:
        d.host.warning(kMsgTagNotResponding, kTitleError);
        return false;
    case WriteOutcome::Refused:
        d.host.warning(kMsgWriteUnsuccessful, kTitleError);
        return false;
    case WriteOutcome::Acknowledged:
        break;
    }
    // Every byte written is read back, the last date byte and the checksum too.
    Bytes readBack;
    ReadBlock(d, static_cast<std::uint8_t>(kTagAddress), static_cast<std::uint8_t>(image.size()), readBack);
    r.readBackOk = readBack.size() == image.size();
    if (r.readBackOk) {
        r.mismatch = FirstMismatch(Bytes(image.begin(), image.end()), readBack);
        if (r.mismatch) {
            r.mismatch->address += kTagAddress;  // an EEPROM address, as everywhere
            d.host.note(DescribeMismatch("tag verification failed", *r.mismatch, "written", "read"));
        }
    }
    if (!std::equal(image.begin(), image.end(), readBack.begin(), readBack.end())) {
        d.host.warning(kMsgDataCorrupted, kTitleVerification);
        return true;
    }
    return false;
}

}  // namespace vk47
