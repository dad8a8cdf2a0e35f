/*
 * Reads the encoder's 128 bytes over the serial port, works out the bytes that a settings change,
 * tag or clone must leave there, writes the pages and reads them back to compare. A write goes
 * through two agreeing reads, the plan, the caller's hooks, an identity check, the pages and the
 * read-back; a failure or refusal at one step returns before the next. WriteResult gathers the
 * outcome along the way, with the memory read beforehand, the content sent and the first differing
 * byte. ProgramConfiguration updates the shared MemoryImage, while RestoreMemory works on raw
 * bytes and leaves it alone.
 */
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
        // Ends at address 128 and not at the end of the vector, so a longer buffer still gives the
        // eight bytes 120..127.
        id.signature.assign(memory.begin() + kSignatureAddress, memory.begin() + kMemorySize);
    }
    return id;
}

// The signature is asked for only after the product code arrived, and the identity is filled only
// when both reads are done. A failed read therefore leaves it empty, with r.read telling how the
// last read tried went.
IdentityRead ReadIdentity(DeviceContext& d)
{
    IdentityRead r;
    ReadBytes code = ReadBlock(d, kProductCheckAddress, kProductCheckLength);
    r.read = code.result;
    if (!code.done()) {
        return r;
    }
    ReadBytes signature = ReadBlock(d, static_cast<std::uint8_t>(kSignatureAddress), kSignatureLength);
    r.read = signature.result;
    if (signature.done()) {
        r.identity = {std::move(code.bytes), std::move(signature.bytes)};
    }
    return r;
}

// An empty sequence counts as erased too, since no byte in it differs from 0xFF.
bool Erased(const Bytes& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

bool Erased(const EncoderIdentity& identity)
{
    return Erased(identity.productCode) && Erased(identity.signature);
}

ReadBytes ReadMemoryBytes(DeviceContext& d)
{
    PortConnection& port = d.state.port;
    if (!port.held()) {
        return {ReadResult::PortNotValid, {}};
    }
    // Leftover bytes would count towards the running totals below and shift each address in the
    // block read at the end.
    port.handle->discardInput();
    // The answers pile up in the input queue: each wait is for the running
    // total. Once one wait has timed out, the later ones end at their first count.
    bool timedOut = false;
    std::uint32_t waiting = 0;
    for (std::uint32_t i = 0; i < kMemorySize / kReadChunk; ++i) {
        // The totals are 32, 64, 96 and 128, for frames that start at addresses 0, 32, 64 and 96.
        // If the last answer never comes, waiting stays at 96, the wait times out and the size
        // check below gives FalseCommunication.
        const std::uint32_t wanted = kReadChunk * (i + 1);
        port.handle->write(ReadFrame(static_cast<std::uint8_t>(kReadChunk * i), kReadChunk));
        const Deadline limit(d.host, kBlockLimitMs);
        for (;;) {
            const bool counted = CountWaiting(port);
            waiting = port.commStatus.inQueue;
            // Taken before the pause, so the limit is judged on the time at which the bytes were
            // counted, and bytes that arrive during the pause are seen by the next count.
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
    // Both counts must be 128: waiting is the one from before the last pause, inQueue the one just
    // taken.
    if (waiting != kMemorySize || port.commStatus.inQueue != kMemorySize) {
        return {ReadResult::FalseCommunication, {}};
    }
    Bytes received = port.handle->read(kMemorySize);
    if (received.size() != kMemorySize) {
        return {ReadResult::FalseCommunication, {}};
    }
    return {ReadResult::Done, std::move(received)};
}

// The two reads are compared here, but a difference still returns Done, with mismatch set and
// memory empty. Callers must test done() or mismatch, not result alone.
AgreedRead ReadMemoryTwice(DeviceContext& d)
{
    AgreedRead r;
    ReadBytes first = ReadMemoryBytes(d);
    r.result = first.result;
    if (!first.done()) {
        return r;
    }
    const ReadBytes second = ReadMemoryBytes(d);
    r.result = second.result;
    if (!second.done()) {
        return r;
    }
    r.mismatch = FirstMismatch(first.bytes, second.bytes);
    if (!r.mismatch) {
        r.memory = std::move(first.bytes);
    }
    return r;
}

// Needs the full 128 bytes: the copies do not check the length, and the signature is taken from
// address 120 onwards.
void TakeMemory(MemoryImage& image, const Bytes& bytes)
{
    std::copy_n(bytes.begin(), image.configBlock.size(), image.configBlock.begin());
    std::copy_n(bytes.begin() + kSignatureAddress, image.deviceSignature.size(), image.deviceSignature.begin());
    DecodeTag(image, bytes);
}

ReadBytes ReadMemory(DeviceContext& d)
{
    ReadBytes read = ReadMemoryBytes(d);
    if (read.done()) {
        TakeMemory(d.state.memory, read.bytes);
    }
    return read;
}

Bytes ProgramImage(const MemoryImage& image, const Bytes& readBefore)
{
    // Start from what the encoder held, so that the areas the tool has no
    // use for are written back unchanged.
    Bytes content = readBefore;
    // Pads a short memory with zeros, or cuts a long one, so that the copies below have room and
    // the result is always 128 bytes.
    content.resize(kMemorySize, 0x00);
    // The block and the tag go in as the image holds them. Sealing the block and renewing the
    // checksum must be done before, as PlanProgram does.
    std::copy(image.configBlock.begin(), image.configBlock.end(), content.begin());
    const auto tag = FullTagImage(image);
    std::copy(tag.begin(), tag.end(), content.begin() + kTagAddress);
    std::copy(image.deviceSignature.begin(), image.deviceSignature.end(), content.begin() + kSignatureAddress);
    return content;
}

std::string DescribeMismatch(const char* what, const Mismatch& m, const char* first, const char* second)
{
    // A longer text is cut at 159 characters, which leaves room for the terminating zero.
    char line[160];
    std::snprintf(line, sizeof line, "%s: address %zu %s 0x%02X, %s 0x%02X", what, m.address, first, m.expected, second,
                  m.actual);
    return line;
}

std::optional<Mismatch> FirstMismatch(const Bytes& expected, const Bytes& actual)
{
    const std::size_t n = std::max(expected.size(), actual.size());
    for (std::size_t a = 0; a < n; ++a) {
        // A byte past the end of one side counts as -1, which differs from every real value, 0xFF
        // included. For four bytes against none the result is address 0, with the absent side
        // given as 0xFF after the cast.
        const int e = a < expected.size() ? expected[a] : -1;
        const int v = a < actual.size() ? actual[a] : -1;
        if (e != v) {
            return Mismatch{a, static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(v)};
        }
    }
    return std::nullopt;
}

namespace {

// Two reads that agree byte for byte into r.before; otherwise ReadFailed.
bool ReadTwice(DeviceContext& d, WriteResult& r)
{
    AgreedRead agreed = ReadMemoryTwice(d);
    r.read = agreed.result;
    if (agreed.result != ReadResult::Done) {
        // A port that is not valid keeps its own result; the other read failures become
        // ReadFailed, with the detail left in r.read.
        r.result = agreed.result == ReadResult::PortNotValid ? ProgramResult::PortNotValid : ProgramResult::ReadFailed;
        return false;
    }
    if (agreed.mismatch) {
        r.mismatch = agreed.mismatch;
        r.compared = Compared::TwoReads;
        d.host.note(DescribeMismatch("the two reads before writing differ", *agreed.mismatch, "first", "then"));
        r.result = ProgramResult::ReadFailed;
        return false;
    }
    r.before = std::move(agreed.memory);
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
        d.host.note(DescribeMismatch("verification failed", *r.mismatch, "written", "read"));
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
            // FirstMismatch counts from the start of the part, so the part's address is added:
            // offset 3 in the signature becomes memory address 123.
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

ProgramPlan PlanProgram(const MemoryImage& image, const Bytes& before, const ProgramOptions& options, CivilDate today)
{
    ProgramPlan plan;
    MemoryImage& next = plan.next;
    next = image;
    // Puts the encoder's block, signature and tag over the copy of the image. From here on
    // next.configBlock is the encoder's, which is why the operator's selection is taken from image
    // and not from next.
    TakeMemory(next, before);
    // The operator's choice; only its selection bits are taken (below).
    ConfigBlockBytes selection = image.configBlock;
    Selections chosen = options.chosen;
    // settingsFrom wins over settings, and both win over the image's block. A clone takes all
    // three settings, whatever options.chosen says.
    if (options.settingsFrom) {
        selection = *options.settingsFrom;
        chosen = Selections{};
    } else if (options.settings) {
        // The caller did not read the encoder: its settings go onto the block
        // just read.
        MemoryImage chosenImage = next;
        const ChosenSettings& s = *options.settings;
        if (s.resolution) EncodeResolution(chosenImage, *s.resolution);
        if (s.edgeSeparation) EncodeEdgeSeparation(chosenImage, *s.edgeSeparation);
        if (s.direction) EncodeDirection(chosenImage, *s.direction);
        selection = chosenImage.configBlock;
        chosen = Selections{s.resolution.has_value(), s.edgeSeparation.has_value(), s.direction.has_value()};
    }

    next.configBlock = MergeSelection(next.configBlock, selection, chosen);
    // Must follow the merge, since the CRC covers the bytes that the merge changes.
    SealConfigBlock(next.configBlock);
    // A full tag takes precedence over a product. With neither, the tag fields stay as TakeMemory
    // decoded them, and only the last change and the checksum are renewed.
    if (options.tag) {
        next.tagFormat = kTagFormat2;
        next.productName = options.tag->productName;
        next.productVersion = options.tag->productVersion;
        next.serialNumber = options.tag->serialNumber;
        next.manufactureDate = DayNumberBytes(options.tag->manufactureDate);
    } else if (options.product) {
        next.tagFormat = kTagFormat2;
        next.productName = options.product->productName;
        next.productVersion = options.product->productVersion;
    }
    next.lastChanged = DayNumberBytes(DayNumberFromDate(today));
    // Comes after every other field is set, so that the checksum belongs to the tag as it will be
    // written.
    next.checksum = TagChecksum(next);
    plan.content = ProgramImage(next, before);
    return plan;
}

// The saved memory must be all 128 bytes, as TakeMemory requires. Its CRC byte is not carried
// over, because PlanProgram merges only selection bits and seals the result again.
ProgramOptions CloneOptions(const Bytes& saved)
{
    MemoryImage like;
    TakeMemory(like, saved);
    ProgramOptions options;
    options.settingsFrom = like.configBlock;
    options.product = ProductFields{like.productName, like.productVersion};
    return options;
}

WriteResult ProgramConfiguration(DeviceContext& d, const ReadBack& readBack, const ProgramOptions& options)
{
    WriteResult r;
    MemoryImage& image = d.state.memory;

    if (!ReadTwice(d, r)) {
        return r;
    }
    // A tag's serial number chosen for the encoder the reads gave.
    ProgramOptions planned = options;
    if (planned.tag && planned.serialFor) {
        const auto given = planned.serialFor(r.before);
        if (!given) {
            r.result = ProgramResult::Cancelled;
            return r;
        }
        planned.tag->serialNumber = *given;
    }
    // The image changes only once the write is sure to begin.
    ProgramPlan plan = PlanProgram(image, r.before, planned, d.host.today());
    const MemoryImage& next = plan.next;
    r.content = std::move(plan.content);
    const Bytes& content = r.content;

    if (options.beforeWrite && !options.beforeWrite(r.before)) {
        r.result = ProgramResult::Cancelled;
        return r;
    }
    if (options.beginWrite && !options.beginWrite(r.before, content)) {
        r.result = ProgramResult::Cancelled;
        return r;
    }
    if (!CheckBeforeWrite(d, r)) {
        return r;
    }
    // A stop at a page leaves the image as it was: what the encoder now holds
    // is for the caller to read again, not for the image to guess.
    if (!r.takePages(WritePages(d, 0, content, options.progress))) {
        return r;
    }
    // Set before the read-back, which by default goes through ReadMemory and refreshes this same
    // image. If that read fails, the image keeps what was written.
    image = next;
    if (options.verifying) {
        options.verifying();
    }

    // Verified against what was sent, as read back from this encoder: the
    // image's bits outside the selection came from whatever it held before
    // (another encoder, none) and are not what was written.
    const ReadBytes readBytes = readBack ? readBack() : ReadMemory(d);
    r.read = readBytes.result;
    if (r.read != ReadResult::Done) {
        r.result = ProgramResult::VerifyFailed;
        return r;
    }
    // Compared with content and not with image, which the read-back may have replaced by now.
    r.mismatch = FirstMismatch(content, readBytes.bytes);
    if (r.mismatch) {
        r.compared = Compared::WrittenRead;
        r.result = ProgramResult::VerifyFailed;
        NoteVerification(d, r);
        return r;
    }
    r.result = ProgramResult::Done;
    return r;
}

WriteResult RestoreMemory(DeviceContext& d, const Bytes& image, const WriteHooks& hooks)
{
    WriteResult r;
    // Checked before any read, so a backup of the wrong length never reaches the port.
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
    if (hooks.beginWrite && !hooks.beginWrite(r.before, r.content)) {
        r.result = ProgramResult::Cancelled;
        return r;
    }
    // The order matters: the pages are written only if the identity check passed, and either
    // failure has its outcome in r.
    if (!CheckBeforeWrite(d, r) || !r.takePages(WritePages(d, 0, image, hooks.progress))) {
        return r;
    }
    if (hooks.verifying) {
        hooks.verifying();
    }
    // ReadMemoryBytes and not ReadMemory, since the latter would fill the shared MemoryImage.
    const ReadBytes after = ReadMemoryBytes(d);
    r.read = after.result;
    if (!after.done()) {
        r.result = ProgramResult::VerifyFailed;
        return r;
    }
    r.mismatch = FirstMismatch(image, after.bytes);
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
