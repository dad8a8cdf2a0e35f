#include "device/MemoryProcedures.h"

#include <algorithm>

#include "device/ConfigBlock.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"

namespace vk47 {

bool ReadMemory(DeviceContext& d, Bytes* received)
{
    PortConnection& port = d.state.port;
    if (port.portName.empty() || !port.held()) {
        d.host.warning(kMsgPortNotValid, kTitleError);
        return false;
    }
    port.handle->discardInput();
    // The answers pile up in the input queue: each wait is for the running
    // total. Once one wait has timed out, the later ones end at their first count.
    bool timedOut = false;
    std::uint32_t waiting = 0;
    for (std::uint32_t i = 0; i < kMemorySize / kReadChunk; ++i) {
        const std::uint32_t wanted = kReadChunk * (i + 1);
        port.handle->write(ReadFrame(static_cast<std::uint8_t>(kReadChunk * i), kReadChunk));
        const std::uint32_t start = d.host.tick();
        for (;;) {
            const bool counted = CountWaiting(port);
            waiting = port.commStatus.inQueue;
            const std::uint32_t elapsed = d.host.tick() - start;
            d.host.pause(kReadCheckPauseMs);
            if (elapsed > kBlockLimitMs) {
                timedOut = true;
            }
            if (timedOut || waiting >= wanted) {
                break;
            }
            SleepForInput(d, start, kBlockLimitMs, counted, wanted);
        }
    }
    if (waiting != kMemorySize) {
        d.host.warning(kMsgFalseCommunication, kTitleError);
        return false;
    }
    Bytes bytes = port.handle->read(kMemorySize);
    if (bytes.size() != kMemorySize) {
        d.host.warning(kMsgFalseCommunication, kTitleError);
        return false;
    }
    MemoryImage& image = d.state.memory;
    std::copy_n(bytes.begin(), image.ConfigBlock.size(), image.ConfigBlock.begin());
    std::copy_n(bytes.begin() + kSignatureAddress, image.DeviceSignature.size(), image.DeviceSignature.begin());
    DecodeTag(image, bytes);
    if (received != nullptr) {
        *received = std::move(bytes);
    }
    return true;
}

Bytes ProgramImage(const MemoryImage& image, const Bytes& readBefore)
{
    // Start from what the encoder held, so that the areas the tool has no
    // use for are written back unchanged.
    Bytes content = readBefore;
    content.resize(kMemorySize, 0x00);
    std::copy(image.ConfigBlock.begin(), image.ConfigBlock.end(), content.begin());
    const auto tag = FullTagImage(image);
    std::copy(tag.begin(), tag.end(), content.begin() + kTagAddress);
    std::copy(image.DeviceSignature.begin(), image.DeviceSignature.end(), content.begin() + kSignatureAddress);
    return content;
}

ProgramResult ProgramConfiguration(DeviceContext& d, const ReadBack& readBack)
{
    MemoryImage& image = d.state.memory;
    ConfigBlockBytes expectedBlock = image.ConfigBlock;

    Bytes before;
    if (!ReadMemory(d, &before)) {
        d.host.warning(kMsgReadError, kTitleError);
        return ProgramResult::ReadFailed;
    }

    image.ConfigBlock = MergeSelection(image.ConfigBlock, expectedBlock);
    expectedBlock[kConfigCrcByte] = SealConfigBlock(d.state.crc8Table, image.ConfigBlock);
    image.LastChanged = DayNumberBytes(DayNumberFromDate(d.host.today()));
    image.Checksum = TagChecksum(image);
    const auto expectedSignature = image.DeviceSignature;

    const Bytes content = ProgramImage(image, before);
    for (std::size_t p = 0; p < kPageCount; ++p) {
        const auto first = content.begin() + static_cast<std::ptrdiff_t>(p * kPageSize);
        const Bytes page(first, first + kPageSize);
        switch (WritePage(d, static_cast<std::uint8_t>(p * kPageSize), page)) {
        case WriteOutcome::NoReply:
            d.host.warning(kMsgNotResponding, kTitleError);
            return ProgramResult::NotResponding;
        case WriteOutcome::Refused:
            d.host.warning(kMsgWriteUnsuccessful, kTitleError);
            return ProgramResult::WriteRejected;
        case WriteOutcome::Acknowledged:
            break;
        }
    }

    Bytes after;
    const bool readBackOk = readBack(after);
    // The selection as the operator made it, and the signature, must have
    // landed; and every byte written must read back as written.
    const bool same = readBackOk && image.DeviceSignature == expectedSignature &&
                      image.ConfigBlock == expectedBlock && after == content;
    if (!same) {
        d.host.warning(kMsgVerificationError, kTitleError);
        return ProgramResult::VerifyFailed;
    }
    return ProgramResult::Done;
}

}  // namespace vk47
