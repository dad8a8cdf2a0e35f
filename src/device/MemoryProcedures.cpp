#include "device/MemoryProcedures.h"

#include <algorithm>
#include <cstdio>

#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"

namespace vk47 {

EncoderIdentity IdentityIn(const Bytes& memory)
{
    EncoderIdentity id;
    id.productCode = ProductCodeIn(memory);
    if (memory.size() >= kMemorySize) {
        id.signature.assign(memory.begin() + kSignatureAddress, memory.begin() + kMemorySize);
    }
    return id;
}

IdentityRead ReadIdentity(DeviceContext& d)
{
    IdentityRead r;
    r.read = ReadBlock(d, kProductCheckAddress, kProductCheckLength, r.identity.productCode);
    if (r.read == ReadResult::Done) {
        r.read = ReadBlock(d, static_cast<std::uint8_t>(kSignatureAddress), kSignatureLength, r.identity.signature);
    }
    if (r.read != ReadResult::Done) {
        r.identity = {};
    }
    return r;
}

bool Erased(const Bytes& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

bool Erased(const EncoderIdentity& identity)
{
    return Erased(identity.productCode) && Erased(identity.signature);
}

ReadResult ReadMemoryBytes(DeviceContext& d, Bytes& bytes)
{
    PortConnection& port = d.state.port;
    if (!port.held()) {
        return ReadResult::PortNotValid;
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
        return ReadResult::FalseCommunication;
    }
    Bytes received = port.handle->read(kMemorySize);
    if (received.size() != kMemorySize) {
        return ReadResult::FalseCommunication;
    }
    bytes = std::move(received);
    return ReadResult::Done;
}

void TakeMemory(MemoryImage& image, const Bytes& bytes)
{
    std::copy_n(bytes.begin(), image.configBlock.size(), image.configBlock.begin());
    std::copy_n(bytes.begin() + kSignatureAddress, image.deviceSignature.size(), image.deviceSignature.begin());
    DecodeTag(image, bytes);
}

ReadResult ReadMemory(DeviceContext& d, Bytes* received)
{
    Bytes bytes;
    const ReadResult read = ReadMemoryBytes(d, bytes);
    if (read != ReadResult::Done) {
        return read;
    }
    TakeMemory(d.state.memory, bytes);
    if (received != nullptr) {
        *received = std::move(bytes);
    }
    return read;
}

Bytes ProgramImage(const MemoryImage& image, const Bytes& readBefore)
{
    // Start from what the encoder held, so that the areas the tool has no
    // use for are written back unchanged.
    Bytes content = readBefore;
    content.resize(kMemorySize, 0x00);
    std::copy(image.configBlock.begin(), image.configBlock.end(), content.begin());
    const auto tag = FullTagImage(image);
    std::copy(tag.begin(), tag.end(), content.begin() + kTagAddress);
    std::copy(image.deviceSignature.begin(), image.deviceSignature.end(), content.begin() + kSignatureAddress);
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

bool WriteAllPages(DeviceContext& d, std::uint8_t address, std::span<const std::uint8_t> bytes,
                   const std::function<void(std::size_t page, std::size_t pages)>& progress, WriteResult& r)
{
    const PagesWritten written = WritePages(d, address, bytes, progress);
    r.pagesAcknowledged = written.acknowledged;
    r.pagesSent = written.acknowledged + (written.outcome == WriteOutcome::Acknowledged ? 0 : 1);
    switch (written.outcome) {
    case WriteOutcome::NoReply:
        r.result = ProgramResult::NotResponding;
        return false;
    case WriteOutcome::Refused:
        r.result = ProgramResult::WriteRejected;
        return false;
    case WriteOutcome::Acknowledged:
        break;
    }
    return true;
}

namespace {

// Two reads that agree byte for byte into r.before; otherwise ReadFailed.
// Whatever a write keeps as read must not carry a bit error of one read.
bool ReadTwice(DeviceContext& d, WriteResult& r)
{
    Bytes first;
    Bytes second;
    r.read = ReadMemoryBytes(d, first);
    if (r.read == ReadResult::Done) {
        r.read = ReadMemoryBytes(d, second);
    }
    if (r.read != ReadResult::Done) {
        r.result = r.read == ReadResult::PortNotValid ? ProgramResult::PortNotValid : ProgramResult::ReadFailed;
        return false;
    }
    if (const auto m = FirstMismatch(first, second)) {
        r.mismatch = m;
        r.compared = Compared::TwoReads;
        d.host.note(DescribeMismatch("the two reads before writing differ", *m, "first", "then"));
        r.result = ProgramResult::ReadFailed;
        return false;
    }
    r.before = std::move(first);
    return true;
}

// Just before the first page: is the memory still the one the reads gave?
bool CheckBeforeWrite(DeviceContext& d, WriteResult& r)
{
    return CheckIdentityBeforeWrite(d, IdentityIn(r.before), r);
}

void NoteVerification(DeviceContext& d, const WriteResult& r)
{
    if (r.mismatch) {
        d.host.note(DescribeMismatch("verification failed", *r.mismatch,
                                     r.compared == Compared::ExpectedWritten ? "expected" : "written",
                                     r.compared == Compared::ExpectedWritten ? "written" : "read"));
    }
}

}  // namespace

bool CheckIdentityBeforeWrite(DeviceContext& d, const EncoderIdentity& meantFor, WriteResult& r)
{
    const IdentityRead now = ReadIdentity(d);
    if (now.read != ReadResult::Done) {
        r.result = ProgramResult::ReadFailed;
        r.checkFailed = true;
        r.read = now.read;
        d.host.note("the check before writing could not read the memory");
        return false;
    }
    // Compared as the memory holds them, so that a difference names its address.
    const struct {
        const Bytes& then;
        const Bytes& now;
        std::size_t address;
    } parts[] = {{meantFor.productCode, now.identity.productCode, kProductCheckAddress},
                 {meantFor.signature, now.identity.signature, kSignatureAddress}};
    for (const auto& part : parts) {
        if (auto m = FirstMismatch(part.then, part.now)) {
            m->address += part.address;
            r.result = ProgramResult::ReadFailed;
            r.checkFailed = true;
            r.checkFoundErased = Erased(now.identity);
            r.mismatch = m;
            r.compared = Compared::CheckBeforeWrite;
            d.host.note(DescribeMismatch("the memory changed before writing", *m, "read", "now"));
            return false;
        }
    }
    return true;
}

WriteResult ProgramConfiguration(DeviceContext& d, const ReadBack& readBack, const ProgramOptions& options)
{
    WriteResult r;
    MemoryImage& image = d.state.memory;
    ConfigBlockBytes expectedBlock = image.configBlock;
    Selections chosen = options.chosen;

    if (!ReadTwice(d, r)) {
        return r;
    }
    // The image changes only once the write is sure to begin.
    MemoryImage next = image;
    TakeMemory(next, r.before);
    if (options.settings) {
        // The caller did not read the encoder: its settings go onto the block
        // just read.
        MemoryImage chosenImage = next;
        const ChosenSettings& s = *options.settings;
        if (s.resolution) EncodeResolution(chosenImage, *s.resolution);
        if (s.edgeSeparation) EncodeEdgeSeparation(chosenImage, *s.edgeSeparation);
        if (s.direction) EncodeDirection(chosenImage, *s.direction);
        expectedBlock = chosenImage.configBlock;
        chosen = Selections{s.resolution.has_value(), s.edgeSeparation.has_value(), s.direction.has_value()};
    }

    next.configBlock = MergeSelection(next.configBlock, expectedBlock, chosen);
    // A setting not chosen is expected to read back as the encoder had it.
    expectedBlock = MergeSelection(expectedBlock, next.configBlock, !chosen);
    expectedBlock[kConfigCrcByte] = SealConfigBlock(next.configBlock);
    next.lastChanged = DayNumberBytes(DayNumberFromDate(d.host.today()));
    next.checksum = TagChecksum(next);
    const auto expectedSignature = next.deviceSignature;
    r.content = ProgramImage(next, r.before);
    const Bytes& content = r.content;

    if (options.beforeWrite && !options.beforeWrite(r.before)) {
        r.result = ProgramResult::Cancelled;
        return r;
    }
    if (!CheckBeforeWrite(d, r)) {
        return r;
    }
    // A stop at a page leaves the image as it was: what the encoder now holds
    // is for the caller to read again, not for the image to guess.
    if (!WriteAllPages(d, 0, content, options.progress, r)) {
        return r;
    }
    image = next;

    Bytes after;
    r.read = readBack ? readBack(after) : ReadMemory(d, &after);
    // The selection as the operator made it, and the signature, must have
    // landed; and every byte written must read back as written.
    const bool readBackOk = r.read == ReadResult::Done;
    const bool same = readBackOk && image.deviceSignature == expectedSignature && image.configBlock == expectedBlock &&
                      after == content;
    if (same) {
        r.result = ProgramResult::Done;
        return r;
    }
    r.result = ProgramResult::VerifyFailed;
    if (readBackOk) {
        if (const auto m = FirstMismatch(content, after)) {
            r.mismatch = m;
            r.compared = Compared::WrittenRead;
        } else {
            // Every byte read back as written, but what was written is not
            // the block expected: the image was not read from this encoder.
            r.mismatch = FirstMismatch(Bytes(expectedBlock.begin(), expectedBlock.end()),
                                       Bytes(content.begin(), content.begin() + kConfigBlockSize));
            r.compared = Compared::ExpectedWritten;
        }
        NoteVerification(d, r);
    }
    return r;
}

WriteResult RestoreMemory(DeviceContext& d, const Bytes& image, const WriteHooks& hooks)
{
    WriteResult r;
    if (image.size() != kMemorySize) {
        r.result = ProgramResult::Cancelled;
        return r;
    }
    if (!ReadTwice(d, r)) {
        return r;
    }
    r.content = image;
    if (hooks.beforeWrite && !hooks.beforeWrite(r.before)) {
        r.result = ProgramResult::Cancelled;
        return r;
    }
    if (!CheckBeforeWrite(d, r) || !WriteAllPages(d, 0, image, hooks.progress, r)) {
        return r;
    }
    Bytes after;
    r.read = ReadMemoryBytes(d, after);
    if (r.read != ReadResult::Done) {
        r.result = ProgramResult::VerifyFailed;
        return r;
    }
    r.mismatch = FirstMismatch(image, after);
    if (r.mismatch) {
        r.compared = Compared::WrittenRead;
        r.result = ProgramResult::VerifyFailed;
        NoteVerification(d, r);
        return r;
    }
    r.result = ProgramResult::Done;
    return r;
}

}  // namespace vk47
