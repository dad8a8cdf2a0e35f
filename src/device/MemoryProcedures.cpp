#include "device/MemoryProcedures.h"

#include <algorithm>
#include <cstdio>

#include "device/SerialLink.h"
#include "device/TagRecord.h"

namespace vk47 {

namespace {

// The page failure's message, with the warning that the memory is now mixed
// when pages before it were written.
std::string PageFailureText(const char* message, std::size_t acknowledged)
{
    std::string text = message;
    if (acknowledged > 0) {
        text += '\n';
        text += kMsgPartlyWritten;
    }
    return text;
}

}  // namespace

bool ReadMemoryBytes(DeviceContext& d, Bytes& bytes)
{
    PortConnection& port = d.state.port;
    if (!port.held()) {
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
        const Deadline limit(d.host, kBlockLimitMs);
        for (;;) {
            const bool counted = CountWaiting(port);
            waiting = port.commStatus.inQueue;
            const std::uint32_t elapsed = limit.elapsed();
            d.host.pause(kReadCheckPauseMs);
            if (limit.exceeded(elapsed)) {
                timedOut = true;
            }
            if (timedOut || waiting >= wanted) {
                break;
            }
            SleepForInput(d, limit, counted, wanted);
        }
    }
    // Counted again after the last pause: bytes still arriving (an echo, a
    // longer reply) mean these are not the memory's 128.
    CountWaiting(port);
    if (waiting != kMemorySize || port.commStatus.inQueue != kMemorySize) {
        d.host.warning(kMsgFalseCommunication, kTitleError);
        return false;
    }
    Bytes received = port.handle->read(kMemorySize);
    if (received.size() != kMemorySize) {
        d.host.warning(kMsgFalseCommunication, kTitleError);
        return false;
    }
    bytes = std::move(received);
    return true;
}

void TakeMemory(MemoryImage& image, const Bytes& bytes)
{
    std::copy_n(bytes.begin(), image.ConfigBlock.size(), image.ConfigBlock.begin());
    std::copy_n(bytes.begin() + kSignatureAddress, image.DeviceSignature.size(), image.DeviceSignature.begin());
    DecodeTag(image, bytes);
}

bool ReadMemory(DeviceContext& d, Bytes* received)
{
    Bytes bytes;
    if (!ReadMemoryBytes(d, bytes)) {
        return false;
    }
    TakeMemory(d.state.memory, bytes);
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

std::string DescribeMismatch(const char* what, const Mismatch& m, const char* first, const char* second)
{
    char line[160];
    std::snprintf(line, sizeof line, "%s: address %zu %s 0x%02X, %s 0x%02X", what, m.address, first, m.expected, second,
                  m.actual);
    return line;
}

std::optional<Mismatch> FirstMismatch(const Bytes& expected, const Bytes& actual)
{
    const std::size_t n = std::max(expected.size(), actual.size());
    for (std::size_t a = 0; a < n; ++a) {
        const int e = a < expected.size() ? expected[a] : -1;
        const int v = a < actual.size() ? actual[a] : -1;
        if (e != v) {
            return Mismatch{a, static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(v)};
        }
    }
    return std::nullopt;
}

ProgramResult ProgramConfiguration(DeviceContext& d, const ReadBack& readBack, const ProgramOptions& options,
                                   ProgramReport* report)
{
    ProgramReport local;
    ProgramReport& r = report != nullptr ? *report : local;
    r = {};
    MemoryImage& image = d.state.memory;
    ConfigBlockBytes expectedBlock = image.ConfigBlock;

    // Everything not chosen is written back as read: a bit error in this read
    // would go into the encoder for good, so it is read twice.
    Bytes before;
    Bytes again;
    if (!ReadMemoryBytes(d, before) || !ReadMemoryBytes(d, again)) {
        d.host.warning(kMsgReadError, kTitleError);
        return ProgramResult::ReadFailed;
    }
    if (const auto m = FirstMismatch(before, again)) {
        r.mismatch = m;
        d.host.note(DescribeMismatch("the two reads before programming differ", *m, "first", "then"));
        d.host.warning(kMsgReadError, kTitleError);
        return ProgramResult::ReadFailed;
    }
    TakeMemory(image, before);
    r.before = before;

    image.ConfigBlock = MergeSelection(image.ConfigBlock, expectedBlock, options.chosen);
    // A setting not chosen is expected to read back as the encoder had it.
    expectedBlock = MergeSelection(expectedBlock, image.ConfigBlock, !options.chosen);
    expectedBlock[kConfigCrcByte] = SealConfigBlock(d.state.crc8Table, image.ConfigBlock);
    image.LastChanged = DayNumberBytes(DayNumberFromDate(d.host.today()));
    image.Checksum = TagChecksum(image);
    const auto expectedSignature = image.DeviceSignature;

    const Bytes content = ProgramImage(image, before);
    if (options.beforeWrite && !options.beforeWrite(before)) {
        return ProgramResult::Cancelled;
    }
    const PagesWritten written = WritePages(d, 0, content, options.progress);
    r.pagesAcknowledged = written.acknowledged;
    switch (written.outcome) {
    case WriteOutcome::NoReply:
        d.host.warning(PageFailureText(kMsgNotResponding, written.acknowledged), kTitleError);
        return ProgramResult::NotResponding;
    case WriteOutcome::Refused:
        d.host.warning(PageFailureText(kMsgWriteUnsuccessful, written.acknowledged), kTitleError);
        return ProgramResult::WriteRejected;
    case WriteOutcome::Acknowledged:
        break;
    }

    Bytes after;
    const bool readBackOk = readBack(after);
    // The selection as the operator made it, and the signature, must have
    // landed; and every byte written must read back as written.
    const bool same = readBackOk && image.DeviceSignature == expectedSignature && image.ConfigBlock == expectedBlock &&
                      after == content;
    if (!same) {
        if (readBackOk) {
            if (const auto m = FirstMismatch(content, after)) {
                r.mismatch = m;
                d.host.note(DescribeMismatch("verification failed", *m, "written", "read"));
            } else {
                // Every byte read back as written, but what was written is not
                // the block expected: the image was not read from this encoder.
                r.mismatch = FirstMismatch(Bytes(expectedBlock.begin(), expectedBlock.end()),
                                           Bytes(content.begin(), content.begin() + kConfigBlockSize));
                if (r.mismatch) {
                    d.host.note(DescribeMismatch("verification failed", *r.mismatch, "expected", "written"));
                }
            }
        }
        d.host.warning(kMsgVerificationError, kTitleError);
        return ProgramResult::VerifyFailed;
    }
    return ProgramResult::Done;
}

}  // namespace vk47
