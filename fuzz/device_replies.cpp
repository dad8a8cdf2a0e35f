// The device's replies: every procedure that talks to the programming device
// (the reads, PROG, the clone, the tag write, restore, the poll cycle's and
// the loop's checks, port discovery) against fake devices that answer as the script
// says. Besides no crash and no hang:
// - no page frame follows a page whose acknowledgement was refused or
//   missing;
// - PROG and restore send no page before two whole reads that agree and the
//   check of product code and signature against them;
// - what PROG writes outside the tool's own fields is what the agreed reads
//   gave; restore writes the image; a clone writes the saved encoder's
//   settings and product and keeps this one's serial number and date;
// - Done only when the pages read back as written, and then the device's
//   memory holds what was written (unless the line lied on the read-back);
// - a failure before the first page leaves the memory and the image as they were;
// - a device that answers everything rightly and in time (Behaviour::Honest)
//   gets every procedure done.
//
// Script: a header (behaviour, sliced waits, the tick near its wrap, today,
// the ports and whether one is held), up to four procedures by number, then
// whatever the devices and the procedures take as they go.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "DeviceModel.h"
#include "FakeDevice.h"
#include "Script.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "device/TagProgramming.h"
#include "device/TagRecord.h"

using namespace vk47;
using namespace vk47::fuzz;

namespace {

// Builds fake ports from the script, runs one to four procedures on them and judges each by the
// port's own log and memory. The entry point reads the header and starts Run, whose go calls setUp
// and then run for each procedure number. run notes the state before a call, makes it and checks
// the outcome, passing every write on to checkWrite. Ports, shared state and the script's position
// carry over, so a procedure starts from whatever the one before it left.
const char* const kNames[] = {"ttyUSB0", "ttyUSB1", "COM10", "COM2", "com3", "/dev/ttyACM0", "ttyusb0", "x"};

// A script byte modulo kProcedures picks the entry, so 33 gives 33 % 17 = 16, kClone. Inserting or
// reordering entries changes what existing inputs do. The writes from kProgWindow to kRestore must
// also stay at 1 to 4, because checkWrite uses them as indexes into its table of names; kClone
// lies outside that table and is named separately.
enum Procedure {
    kReadMemory,
    kProgWindow,  // the window's PROG: selectors on the image read before
    kProgCtl,     // vk47ctl's prog: settings given, the image not read
    kWriteTag,
    kRestore,
    kQueryStatus,
    kDeviceAnswers,
    kCheckProduct,
    kCheckAttachment,
    kVk47Attached,
    kProbePort,
    kScan,
    kListAnswering,
    kSelectPort,
    kReadBlock,
    kPulse,
    kClone,  // vk47ctl clone and the window's: another encoder's settings and product, this one's identity
    kProcedures
};

// With VK47_FUZZ_TRACE set, each procedure and how it ended.
void Say(const char* what, int outcome)
{
    // The environment is looked up once, at the first call, and the answer holds for the rest of
    // the process.
    static const bool on = std::getenv("VK47_FUZZ_TRACE") != nullptr;
    if (on) std::fprintf(stderr, "-- %s: %d\n", what, outcome);
}

// Compares field by field, so a field added to MemoryImage has to be added here too, or a failed
// read or PROG could change it unnoticed.
bool SameImage(const MemoryImage& a, const MemoryImage& b)
{
    return a.deviceSignature == b.deviceSignature && a.configBlock == b.configBlock && a.tagFormat == b.tagFormat &&
           a.productName == b.productName && a.productVersion == b.productVersion && a.serialNumber == b.serialNumber &&
           a.manufactureDate == b.manufactureDate && a.lastChanged == b.lastChanged && a.checksum == b.checksum;
}

// The minimum of four bytes also protects the callers, which take the page's address from byte 2
// and its data from byte 4 on.
bool IsPage(const Bytes& frame)
{
    return frame.size() >= 4 && frame[0] == kFrameU && frame[1] == kWriteCommand;
}

bool IsRead(const Bytes& frame, std::uint8_t address, std::uint8_t count)
{
    return frame == ReadFrame(address, count);
}

// Whether a port answers as a programming device should, so that an honest
// run must succeed on it.
bool Dependable(const FakePort& p, Behaviour b)
{
    // Honest behaviour is not enough by itself: an honest world can still hold ports that are
    // absent, in use or silent, or whose byte count fails now and then, and no success can be
    // demanded of those.
    return b == Behaviour::Honest && p.kind == PortKind::Device && p.countFailsEvery == 0;
}

class Run {
public:
    Run(Script& script, std::uint8_t header)
        : header_(header)
        , script_(script)
        , world_(script, (header & 0x01) != 0 ? Behaviour::Honest : Behaviour::Scripted)
    {
    }

    void go();

private:
    // Looked up by name at each call, since a procedure may close the port or take another one.
    // Null means that no port is held.
    FakePort* held() { return state_.port.held() ? world_.port(state_.port.portName) : nullptr; }
    bool honestHeld()
    {
        FakePort* p = held();
        return p != nullptr && Dependable(*p, world_.behaviour);
    }

    void setUp();
    void run(std::uint8_t procedure);
    // image is what the write had to carry: the file for a restore, the saved encoder for a clone,
    // the tag alone (counted from kTagAddress) for a tag write, and nothing for the two PROGs.
    // cancelled means that the result Cancelled is allowed, not that it is required. port is the
    // one held before the call, and logFrom is the length of its log at that time.
    void checkWrite(const WriteResult& r, Procedure kind, FakePort* port, std::size_t logFrom,
                    const Memory& truthBefore, const MemoryImage& imageBefore, const Bytes& image, bool cancelled);

    std::uint8_t header_;
    Script& script_;
    FakeWorld world_;
    SharedState state_;
    // Stays below state_ and world_, because members are constructed in the order of declaration
    // and this one is given both, along with the host inside world_.
    DeviceContext ctx_{state_, world_.host, world_};
};

// The order of the script reads is the input's format: a read added or moved shifts the meaning of
// every byte after it. Header 0x51, for example, means an honest world (0x01), 1 + (5 & 3) = 2
// ports, and the first of them opened at the start (0x40).
void Run::setUp()
{
    world_.host.sliced = (header_ & 0x02) != 0;
    if ((header_ & 0x04) != 0) world_.clock.tickBase = 0xFFFFFFFFu - script_.u16();  // wraps within a minute
    // The three values are taken without a range check, so the procedures can meet a today that is
    // no real date, such as month 0 or day 255.
    if ((header_ & 0x08) != 0) {
        world_.host.todayDate.year = script_.u16();
        world_.host.todayDate.month = script_.u8();
        world_.host.todayDate.day = script_.u8();
    }
    const int count = 1 + ((header_ >> 4) & 3);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t b = script_.u8();
        std::string name = kNames[script_.u8() % std::size(kNames)];
        // Ports are looked up by name, so a name that is already taken gets the port's index
        // appended: a second "COM2" at index 1 becomes "COM21".
        if (world_.port(name) != nullptr) name += std::to_string(i);
        // The low three bits pick the kind. Four of the eight slots are devices, so about half the
        // ports can answer, and each other kind has one slot.
        static const PortKind kinds[] = {PortKind::Device,           PortKind::Device, PortKind::Device,
                                         PortKind::Device,           PortKind::Absent, PortKind::InUse,
                                         PortKind::PermissionDenied, PortKind::Silent};
        FakePort& p = world_.add(name, kinds[b & 7]);
        p.device.eeprom = sim::DeviceModel::defaultImage();
        if ((b & 0x08) != 0) {
            // The copy goes by the number of bytes received, so if the script runs short the rest
            // of the default image stays in place.
            const Bytes m = script_.bytes(128);
            std::copy(m.begin(), m.end(), p.device.eeprom.begin());
        }
        const std::uint8_t status = script_.u8();
        p.device.status = status == 0 ? sim::DeviceModel::kDefaultStatus : status;
        // Needs bits 4 and 5 both set; the top two bits then give 2 to 5. With b = 0x70 it is 2 +
        // 1 = 3.
        if ((b & 0x30) == 0x30) p.countFailsEvery = 2 + (b >> 6);
    }
    // The first port may be of a kind that cannot be opened. The run then starts with no port
    // held, which is how the procedures' answers without a port get tried.
    if ((header_ & 0x40) != 0) OpenPort(ctx_, world_.ports().front()->name);
}

void Run::go()
{
    setUp();
    const int count = 1 + script_.u8() % 4;
    // All the numbers are read before the first procedure runs. Read one at a time, they would
    // depend on how many script bytes the procedure before had used.
    std::vector<std::uint8_t> procedures;
    for (int i = 0; i < count; ++i) procedures.push_back(script_.u8());
    for (const std::uint8_t p : procedures) run(p);
}

void Run::run(std::uint8_t procedure)
{
    ++world_.clock.procedure;
    FakePort* port = held();
    // Taken before the call, because the procedure may change all of it. The log keeps growing
    // through the run, so its length now marks where this procedure's events begin. Whether the
    // port is honest is also settled now, as the call may let go of it.
    const std::size_t logFrom = port != nullptr ? port->device.log.size() : 0;
    const Memory truthBefore = port != nullptr ? port->device.eeprom : Memory{};
    const MemoryImage imageBefore = state_.memory;
    const bool honest = honestHeld();

    switch (static_cast<Procedure>(procedure % kProcedures)) {
    case kReadMemory: {
        const ReadBytes read = ReadMemory(ctx_);
        const ReadResult r = read.result;
        const Bytes& received = read.bytes;
        Say("ReadMemory", static_cast<int>(r));
        if (r == ReadResult::Done) {
            VK47_FUZZ_CHECK(port != nullptr && received.size() == 128, "ReadMemory: done without 128 bytes");
            const LineEvent& last = port->device.log.back();
            // The bytes are held against the line's log, not the device's memory, since a scripted
            // device may send something other than what it stores. The honest case below compares
            // with the memory as well.
            VK47_FUZZ_CHECK(last.kind == LineEvent::Read && last.bytes == received,
                            "ReadMemory: done with bytes that were not the last read");
            VK47_FUZZ_CHECK(
                std::equal(state_.memory.configBlock.begin(), state_.memory.configBlock.end(), received.begin()),
                "ReadMemory: the image's block is not the memory read");
        } else {
            VK47_FUZZ_CHECK(SameImage(state_.memory, imageBefore), "ReadMemory: a failed read changed the image");
        }
        if (honest) {
            VK47_FUZZ_CHECK(r == ReadResult::Done, "ReadMemory: an honest device was not read");
            VK47_FUZZ_CHECK(std::equal(received.begin(), received.end(), port->device.eeprom.begin()),
                            "ReadMemory: an honest device's memory was read wrong");
        }
        break;
    }
    case kProgWindow: {
        // The selectors, as the window's operator sets them on the image.
        const std::uint8_t which = script_.u8();
        // The ranges go one past each end on purpose: -1 to 21 for resolutions 0 to 20, -1 to 5
        // for edge separations 0 to 4, and -1 to 2 for directions 0 and 1.
        EncodeResolution(state_.memory, script_.u8() % 23 - 1);
        EncodeEdgeSeparation(state_.memory, script_.u8() % 7 - 1);
        EncodeDirection(state_.memory, script_.u8() % 4 - 1);
        const MemoryImage chosenImage = state_.memory;
        // Compared after the selectors were set, so a selector that altered the block makes this
        // false as well. Success is demanded of an honest device only when these 15 bytes still
        // equal the device's; byte 15 of the block is not looked at.
        const bool fromThisEncoder =
            port != nullptr &&
            std::equal(chosenImage.configBlock.begin(), chosenImage.configBlock.begin() + 15, truthBefore.begin());
        ProgramOptions options(Selections{(which & 1) != 0, (which & 2) != 0, (which & 4) != 0});
        const bool cancel = (which & 8) != 0;
        // The hook answers no, which has to stop the procedure before its first page. checkWrite
        // is told, so that it accepts Cancelled as a result.
        if (cancel) options.beforeWrite = [](const Bytes&) { return false; };
        const WriteResult r = ProgramConfiguration(ctx_, {}, options);
        checkWrite(r, kProgWindow, port, logFrom, truthBefore, chosenImage, {}, cancel);
        if (honest && !cancel && fromThisEncoder) {
            VK47_FUZZ_CHECK(r.done(), "PROG: an honest device was not programmed");
        }
        break;
    }
    case kProgCtl: {
        const std::uint8_t which = script_.u8();
        ProgramOptions options;
        ChosenSettings s;
        if ((which & 1) != 0) s.resolution = script_.u8() % 23 - 1;
        if ((which & 2) != 0) s.edgeSeparation = script_.u8() % 7 - 1;
        if ((which & 4) != 0) s.direction = script_.u8() % 4 - 1;
        options.settings = s;
        const bool cancel = (which & 8) != 0;
        if (cancel) options.beforeWrite = [](const Bytes&) { return false; };
        const WriteResult r = ProgramConfiguration(ctx_, {}, options);
        checkWrite(r, kProgCtl, port, logFrom, truthBefore, imageBefore, {}, cancel);
        // Unlike the window's PROG, this has no condition on the image: the settings come with the
        // options, so an honest device has to be programmed whatever the image held, and even when
        // a setting is missing or out of range.
        if (honest && !cancel) VK47_FUZZ_CHECK(r.done(), "prog: an honest device was not programmed");
        break;
    }
    case kClone: {
        // A saved encoder: the default image with the script's settings and
        // product, or any bytes at all.
        const auto image = sim::DeviceModel::defaultImage();
        Bytes saved(image.begin(), image.end());
        const std::uint8_t how = script_.u8();
        if ((how & 1) != 0) {
            const Bytes b = script_.bytes(128);
            std::copy(b.begin(), b.end(), saved.begin());
        } else {
            // Bytes 0, 2, 4 and 5 are those the selection masks in checkWrite apply to, and 77 is
            // the first byte of the product version. The saved encoder thus differs from the
            // default in things a clone has to carry over.
            saved[0] = script_.u8();
            saved[2] = script_.u8();
            saved[4] = script_.u8();
            saved[5] = script_.u8();
            saved[77] = script_.u8();
        }
        ProgramOptions options = CloneOptions(saved);
        const bool cancel = (how & 2) != 0;
        if (cancel) options.beforeWrite = [](const Bytes&) { return false; };
        const WriteResult r = ProgramConfiguration(ctx_, {}, options);
        checkWrite(r, kClone, port, logFrom, truthBefore, imageBefore, saved, cancel);
        if (honest && !cancel) VK47_FUZZ_CHECK(r.done(), "clone: an honest device was not programmed");
        break;
    }
    case kWriteTag: {
        MemoryImage& m = state_.memory;
        // Of the 256 values, 240 give the known format. The other 16 take one more script byte and
        // use it as the format, whatever it is.
        m.tagFormat = script_.u8() < 0xF0 ? kTagFormat2 : script_.u8();
        const Bytes b = script_.bytes(20);
        // Filled with zeros to the full 20 bytes, because the copies below use fixed offsets (4 +
        // 2 + 6 + 4 + 4 = 20) and would read past the end of a short script's bytes.
        Bytes f(20, 0);
        std::copy(b.begin(), b.end(), f.begin());
        std::copy_n(f.begin(), 4, m.productName.begin());
        std::copy_n(f.begin() + 4, 2, m.productVersion.begin());
        std::copy_n(f.begin() + 6, 6, m.serialNumber.begin());
        std::copy_n(f.begin() + 12, 4, m.manufactureDate.begin());
        std::copy_n(f.begin() + 16, 4, m.lastChanged.begin());
        // Made before the write, because m is the live image in state_ and not a copy. What the
        // device should receive is thereby fixed before WriteTag runs.
        const auto tag = FullTagImage(m);
        // Typed for the encoder attached now (the device's own memory), or,
        // as the script says, for another one: then nothing may be written.
        const bool typedForThis = port != nullptr && script_.u8() < 0xE0;
        Bytes typedFor = port != nullptr ? Bytes(truthBefore.begin(), truthBefore.end()) : Bytes(128, 0xFF);
        // One flipped bit in the signature is enough to make the identity another encoder's. An
        // honest device must then get no page at all.
        if (!typedForThis) typedFor[kSignatureAddress] ^= 0x01;
        const WriteResult r = WriteTag(ctx_, m, IdentityIn(typedFor));
        checkWrite(r, kWriteTag, port, logFrom, truthBefore, m, Bytes(tag.begin(), tag.end()), false);
        if (honest && typedForThis) VK47_FUZZ_CHECK(r.done(), "tag: an honest device did not take the tag");
        if (honest && !typedForThis) {
            VK47_FUZZ_CHECK(r.pagesSent == 0, "tag: written into another encoder than it was typed for");
        }
        break;
    }
    case kRestore: {
        // Another image, or the encoder's own with a few bytes changed.
        Bytes image(truthBefore.begin(), truthBefore.end());
        const std::uint8_t how = script_.u8();
        if ((how & 1) != 0) {
            const Bytes b = script_.bytes(128);
            std::copy(b.begin(), b.end(), image.begin());
        } else {
            // Changes up to three bytes: how = 6 gives 3 % 4 = 3. The right side of the assignment
            // is evaluated first, so the new value comes from the script before its address.
            for (int i = 0; i < (how >> 1) % 4; ++i) image[script_.u8() % 128] = script_.u8();
        }
        if ((how & 0x80) != 0) image.resize(script_.u8() % 200);  // a file of another size
        const bool cancel = (how & 0x40) != 0;
        WriteHooks hooks;
        if (cancel) hooks.beforeWrite = [](const Bytes&) { return false; };
        const WriteResult r = RestoreMemory(ctx_, image, hooks);
        // An image of the wrong size counts as cancelled, because RestoreMemory may refuse it with
        // that result though no hook said no. The resize above can also land on 128 again, and
        // then the usual rules apply.
        checkWrite(r, kRestore, port, logFrom, truthBefore, imageBefore, image, cancel || image.size() != 128);
        if (honest && !cancel && image.size() == 128) {
            VK47_FUZZ_CHECK(r.done(), "restore: an honest device was not restored");
        }
        break;
    }
    case kQueryStatus:
    case kDeviceAnswers: {
        const bool query = procedure % kProcedures == kQueryStatus;
        // Just one of the two procedures is called, so the log's last event belongs to it. The
        // other variable holds a filler that the checks below, all split by query, do not read.
        const std::uint8_t status = query ? QueryStatus(ctx_) : 0;
        const bool answers = query ? false : DeviceAnswers(ctx_);
        if (query && port == nullptr) VK47_FUZZ_CHECK(status == kStatusNoPort, "QueryStatus: no port, yet a status");
        if (query && port != nullptr && status != kStatusNoReply) {
            const LineEvent& last = port->device.log.back();
            // A failed count keeps the one before: a second byte may then go unseen.
            VK47_FUZZ_CHECK(last.kind == LineEvent::Read && last.bytes == Bytes{status} &&
                                (last.leftAfter == 0 || port->countFailsEvery != 0),
                            "QueryStatus: a status that was not the one byte read");
        }
        if (honest) {
            if (query) VK47_FUZZ_CHECK(status == port->device.status, "QueryStatus: an honest status was not heard");
            if (!query) {
                // The limit differs from discovery's: a held port answers from kStatusKeepPort up,
                // while ProbePort and the scan accept a status above kStatusRejectedUpTo.
                VK47_FUZZ_CHECK(answers == (port->device.status >= kStatusKeepPort),
                                "DeviceAnswers: an honest status was judged wrong");
            }
        }
        break;
    }
    case kCheckProduct: {
        const ProductCheck c = CheckProduct(ctx_);
        if (c.read == ReadResult::Done) {
            VK47_FUZZ_CHECK(c.code.size() == 4 && c.vk47 == (c.code == kProductCode),
                            "CheckProduct: the code and its verdict disagree");
        } else {
            VK47_FUZZ_CHECK(c.code.empty() && !c.vk47, "CheckProduct: a failed read gave a code");
        }
        if (honest) {
            VK47_FUZZ_CHECK(c.read == ReadResult::Done &&
                                std::equal(c.code.begin(), c.code.end(), truthBefore.begin() + kProductCheckAddress),
                            "CheckProduct: an honest device's code was not read");
        }
        break;
    }
    case kCheckAttachment:
    case kVk47Attached: {
        const bool attached = procedure % kProcedures == kVk47Attached;
        // The right verdict is worked out from the memory as it was before the call. Without a
        // port these values mean nothing, but they are used only under honest, which requires one.
        const bool vk47 = std::equal(kProductCode.begin(), kProductCode.end(), truthBefore.begin() + 73);
        const std::uint8_t status = port != nullptr ? port->device.status : 0;
        if (attached) {
            const bool yes = Vk47Attached(ctx_);
            if (yes) VK47_FUZZ_CHECK(state_.port.held(), "Vk47Attached: yes without a port");
            if (honest) {
                VK47_FUZZ_CHECK(yes == (vk47 && status >= kStatusKeepPort),
                                "Vk47Attached: an honest device was judged wrong");
            }
        } else {
            const Attachment a = CheckAttachment(ctx_);
            Say("CheckAttachment", static_cast<int>(a));
            if (a == Attachment::DeviceGone) {
                VK47_FUZZ_CHECK(!state_.port.held() && state_.port.portName.empty(),
                                "CheckAttachment: a device gone, and its port still held");
            }
            if (a == Attachment::Vk47) VK47_FUZZ_CHECK(state_.port.held(), "CheckAttachment: a VK47 without a port");
            if (honest) {
                // The status has no say in this verdict. An honest device with a low status must
                // still be told by its product code and not reported gone, whereas Vk47Attached
                // needs both the code and the status.
                VK47_FUZZ_CHECK(a == (vk47 ? Attachment::Vk47 : Attachment::NoVk47),
                                "CheckAttachment: an honest device was judged wrong");
            }
        }
        break;
    }
    case kProbePort:
    case kSelectPort: {
        // Any port of the world may be the target, held or not. setUp adds at least one, so the
        // modulo has no zero to divide by.
        FakePort& target = *world_.ports()[script_.u8() % world_.ports().size()];
        // A silent port opens like a device and then gives no answer, so ProbePort must not report
        // it as NotOpened.
        const bool openable = target.kind == PortKind::Device || target.kind == PortKind::Silent;
        if (procedure % kProcedures == kProbePort) {
            const PortProbe p = ProbePort(ctx_, target.name);
            if (p.result == ProbeResult::Accepted) {
                VK47_FUZZ_CHECK(
                    state_.port.held() && state_.port.portName == target.name && p.status > kStatusRejectedUpTo,
                    "ProbePort: accepted without holding the port");
            } else {
                VK47_FUZZ_CHECK(!state_.port.held(), "ProbePort: a rejected port is still held");
            }
            VK47_FUZZ_CHECK((p.result == ProbeResult::NotOpened) == !openable, "ProbePort: open or not, wrongly told");
            if (Dependable(target, world_.behaviour)) {
                VK47_FUZZ_CHECK((p.result == ProbeResult::Accepted) == (target.device.status > kStatusRejectedUpTo),
                                "ProbePort: an honest device was judged wrong");
            }
        } else {
            SelectPort(ctx_, target.name);
            // For a port that cannot be opened this demands that nothing is held afterwards, even
            // if another port was held before the call.
            VK47_FUZZ_CHECK(state_.port.held() == openable, "SelectPort: the port is held or not, wrongly");
            if (openable) VK47_FUZZ_CHECK(state_.port.portName == target.name, "SelectPort: another name held");
        }
        break;
    }
    case kScan: {
        const ScanResult s = ScanForDevice(ctx_);
        Say("ScanForDevice found", s.found);
        if (s.found) {
            VK47_FUZZ_CHECK(state_.port.held() && std::find(state_.portList.begin(), state_.portList.end(),
                                                            state_.port.portName) != state_.portList.end(),
                            "ScanForDevice: found, but holds no listed port");
        }
        if (world_.behaviour == Behaviour::Honest) {
            // The first port in the sorted list whose device answers is the one.
            const FakePort* first = nullptr;
            // A device whose count fails now and then may be accepted or passed over, so the
            // outcome cannot be foretold. The loop stops at the first dependable port that
            // answers, so such a device matters only when it is listed before that one.
            bool unsure = false;
            for (const std::string& name : state_.portList) {
                const FakePort* p = world_.port(name);
                if (p->kind == PortKind::Device && p->countFailsEvery != 0) unsure = true;
                if (Dependable(*p, world_.behaviour) && p->device.status > kStatusRejectedUpTo) {
                    first = p;
                    break;
                }
            }
            if (!unsure) {
                VK47_FUZZ_CHECK(s.found == (first != nullptr), "ScanForDevice: an honest device was not found");
                if (first != nullptr) {
                    VK47_FUZZ_CHECK(state_.port.portName == first->name, "ScanForDevice: not the first answering port");
                }
            }
        }
        break;
    }
    case kListAnswering: {
        const AnsweringPorts a = ListAnsweringPorts(ctx_);
        // The search resumes behind the last match, so the names must follow the list's order
        // without repeats. With the list A, B, C, the names A, C pass; C, A fail, because the
        // search for A starts at 3.
        std::size_t at = 0;
        for (const std::string& name : a.names) {
            const auto it =
                std::find(state_.portList.begin() + static_cast<std::ptrdiff_t>(at), state_.portList.end(), name);
            VK47_FUZZ_CHECK(it != state_.portList.end(), "ListAnsweringPorts: a name out of the list's order");
            at = static_cast<std::size_t>(it - state_.portList.begin()) + 1;
        }
        const FakePort* before = world_.port(a.heldBefore);
        // Nothing is demanded when there is no port of that name, or when it is of a kind that
        // cannot be opened again.
        if (before != nullptr && (before->kind == PortKind::Device || before->kind == PortKind::Silent)) {
            VK47_FUZZ_CHECK(state_.port.held() && state_.port.portName == a.heldBefore,
                            "ListAnsweringPorts: the port held before is not held again");
        }
        if (world_.behaviour == Behaviour::Honest) {
            std::vector<std::string> expected;
            // Every port is asked here and the loop has no early end, so one doubtful device
            // anywhere in the list drops the comparison.
            bool unsure = false;
            for (const std::string& name : state_.portList) {
                const FakePort* p = world_.port(name);
                if (p->kind == PortKind::Device && p->countFailsEvery != 0) unsure = true;
                if (Dependable(*p, world_.behaviour) && p->device.status > kStatusRejectedUpTo)
                    expected.push_back(name);
            }
            if (!unsure) VK47_FUZZ_CHECK(a.names == expected, "ListAnsweringPorts: honest devices missed");
        }
        break;
    }
    case kReadBlock: {
        const std::uint8_t address = script_.u8();
        // Runs from 0 to 139, so it covers an empty read and reads longer than the 128 bytes of
        // memory.
        const std::uint8_t count = static_cast<std::uint8_t>(script_.u8() % 140);
        const ReadBytes read = ReadBlock(ctx_, address, count);
        const ReadResult r = read.result;
        const Bytes& result = read.bytes;
        if (r == ReadResult::Done) {
            VK47_FUZZ_CHECK(result.size() == count, "ReadBlock: done with another count");
        } else {
            VK47_FUZZ_CHECK(result.empty(), "ReadBlock: a failed read gave bytes");
        }
        if (honest) {
            bool same = r == ReadResult::Done;
            // Addresses wrap at 128: a read of 16 bytes from 120 takes 120 to 127 and then 0 to 7.
            // An honest read of count 0 still has to be Done, with no bytes.
            for (std::size_t i = 0; same && i < count; ++i) same = result[i] == truthBefore[(address + i) % 128];
            VK47_FUZZ_CHECK(same, "ReadBlock: an honest device's bytes were not read");
        }
        break;
    }
    case kPulse:
    default:
        // Nothing is compared: the case passes when the call returns, and the next procedure
        // starts from what it left. The second cast makes bytes from 0x80 up negative, so 0xFF is
        // -1.
        PulseOutput(ctx_, static_cast<std::int32_t>(script_.u8() % 4), static_cast<std::int8_t>(script_.u8()));
        break;
    }
}

// The properties every write sequence must keep, from what went over its line.
void Run::checkWrite(const WriteResult& r, Procedure kind, FakePort* port, std::size_t logFrom,
                     const Memory& truthBefore, const MemoryImage& imageBefore, const Bytes& image, bool cancelled)
{
    static const char* const kWrites[] = {"", "PROG (window)", "prog (vk47ctl)", "tag", "restore"};
    Say(kind == kClone ? "clone" : kWrites[kind], static_cast<int>(r.result));
    // With no port there is no log to check, only the verdict. A restore may refuse an image of
    // the wrong size before it notices that the port is missing, so both answers are accepted
    // there.
    if (port == nullptr) {
        VK47_FUZZ_CHECK(r.result == ProgramResult::PortNotValid ||
                            (kind == kRestore && image.size() != 128 && r.result == ProgramResult::Cancelled),
                        "a write without a port did not say so");
        return;
    }
    const FakeDevice& device = port->device;
    const std::vector<LineEvent> events(device.log.begin() + static_cast<std::ptrdiff_t>(logFrom), device.log.end());
    std::vector<const LineEvent*> frames;
    std::vector<const LineEvent*> reads;
    // The value events.size() stands for no page. firstPage is used as an index only where at
    // least one page is known to have been sent.
    std::size_t firstPage = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == LineEvent::Frame) frames.push_back(&events[i]);
        if (events[i].kind == LineEvent::Read) reads.push_back(&events[i]);
        if (events[i].kind == LineEvent::Frame && IsPage(events[i].bytes) && firstPage == events.size()) firstPage = i;
    }
    std::size_t pages = 0;
    for (const LineEvent* f : frames) pages += IsPage(f->bytes) ? 1 : 0;
    VK47_FUZZ_CHECK(pages == r.pagesSent, "the pages said to be sent are not the page frames sent");
    VK47_FUZZ_CHECK(r.pagesAcknowledged <= r.pagesSent, "more pages acknowledged than sent");

    // No page after one whose acknowledgement could not be accepted: the first
    // byte to arrive after a page frame is its acknowledgement.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (!IsPage(frames[i]->bytes) || !IsPage(frames[i - 1]->bytes)) continue;
        const std::uint64_t t = frames[i - 1]->atUs;
        // When a frame and a byte share the same microsecond, seq tells which came first. Without
        // it, a byte that arrived just before the frame could pass for its acknowledgement.
        const auto first = std::find_if(device.sent.begin(), device.sent.end(), [&](const Arrival& a) {
            return a.atUs > t || (a.atUs == t && a.seq >= frames[i - 1]->seq);
        });
        // Around the limit the pair is skipped whole, so a zero byte that arrives in this window
        // is not judged either. Outside it, the byte must come before kLimitUs and must not be 0,
        // the refusal.
        if (first != device.sent.end() && first->atUs >= t + kUnsureBeforeUs && first->atUs <= t + kUnsureAfterUs)
            continue;  // the tick's rounding decides
        VK47_FUZZ_CHECK(first != device.sent.end() && first->atUs < t + kLimitUs,
                        "a page was sent after a page that got no acknowledgement in time");
        VK47_FUZZ_CHECK(first->byte != 0, "a page was sent after a page that was refused");
    }

    // What the page frames carried.
    Bytes written(128, 0);
    // Tells a byte that was sent as 0 from one that was not sent, since written starts out all
    // zeros.
    std::vector<bool> sent(128, false);
    for (const LineEvent* f : frames) {
        if (!IsPage(f->bytes)) continue;
        for (std::size_t i = 4; i < f->bytes.size(); ++i) {
            // Byte 2 is the start address and the data begin at byte 4. From address 120, index 4
            // lands on 120 and index 12 would wrap to 0. If an address is sent twice, the later
            // byte counts.
            const std::size_t a = (f->bytes[2] + i - 4) % 128;
            written[a] = f->bytes[i];
            sent[a] = true;
        }
    }

    if (pages > 0 && kind != kWriteTag) {
        // Before the first page: two whole reads that agree, then the check
        // of product code and signature, each reply taken whole.
        std::vector<const LineEvent*> before;
        for (std::size_t i = 0; i < firstPage; ++i)
            if (events[i].kind == LineEvent::Read) before.push_back(&events[i]);
        VK47_FUZZ_CHECK(before.size() >= 4, "a page before two reads and the check");
        std::vector<const Bytes*> asked;
        for (std::size_t i = 0; i < firstPage; ++i)
            if (events[i].kind == LineEvent::Frame) asked.push_back(&events[i].bytes);
        // The two checks must be the last frames before the page, with nothing asked in between.
        // Otherwise another encoder could be attached after the check and receive the page.
        VK47_FUZZ_CHECK(asked.size() >= 10 && IsRead(*asked[asked.size() - 2], kProductCheckAddress, 4) &&
                            IsRead(*asked[asked.size() - 1], kSignatureAddress, 8),
                        "the first page did not follow the check of product code and signature");
        // Counted from the end, since earlier reads may have failed or disagreed and been
        // repeated. With six reads, 2 and 3 are the pair that agreed, 4 is the product code and 5
        // the signature.
        const Bytes& first = before[before.size() - 4]->bytes;
        const Bytes& second = before[before.size() - 3]->bytes;
        const Bytes& code = before[before.size() - 2]->bytes;
        const Bytes& signature = before[before.size() - 1]->bytes;
        VK47_FUZZ_CHECK(first.size() == 128 && second.size() == 128 && code.size() == 4 && signature.size() == 8,
                        "a page before two whole reads and the check");
        VK47_FUZZ_CHECK(first == second, "a page after two reads that differ");
        VK47_FUZZ_CHECK(std::equal(code.begin(), code.end(), first.begin() + 73) &&
                            std::equal(signature.begin(), signature.end(), first.begin() + 120),
                        "a page after a check that found another memory");
        if (port->countFailsEvery == 0) {
            for (std::size_t k = before.size() - 4; k < before.size(); ++k)
                VK47_FUZZ_CHECK(before[k]->leftAfter == 0, "a page after a reply that was too long");
        }
        VK47_FUZZ_CHECK(r.before == first, "the memory said to be read is not the one read");
        if (kind == kRestore) {
            // Judges just the bytes that were sent, because a restore that failed halfway is still
            // held to the image for the pages it did send.
            for (std::size_t a = 0; a < 128; ++a)
                VK47_FUZZ_CHECK(!sent[a] || written[a] == image[a], "restore wrote what the image does not hold");
        } else {
            // Only the selection bits, the CRC, the tag and the signature are the
            // tool's; everything else goes back as read.
            const std::uint8_t masks[15] = {kResolutionMask, 0, kDirectionMask, 0, kEdgeLowMask, kEdgeHighMask};
            for (std::size_t a = 0; a < 128; ++a) {
                if (!sent[a]) continue;
                // Byte 15 and bytes 72 to 93 match no branch, because the tool may change them.
                // They are covered below by the seal and the checksum, once all 128 bytes were
                // sent.
                if (a < 15) {
                    VK47_FUZZ_CHECK((written[a] & ~masks[a]) == (first[a] & ~masks[a]),
                                    "PROG changed a bit of the block that is the encoder's");
                } else if ((a >= 16 && a < 72) || (a >= 94 && a < 120)) {
                    VK47_FUZZ_CHECK(written[a] == first[a], "PROG changed a byte that is the encoder's");
                } else if (a >= 120) {
                    VK47_FUZZ_CHECK(written[a] == first[a], "PROG wrote another signature");
                }
            }
            // The seal, the checksum and r.content cover the whole memory. After a write that
            // stopped early, the zeros of unsent bytes would make them fail for no reason.
            if (std::all_of(sent.begin(), sent.end(), [](bool s) { return s; })) {
                ConfigBlockBytes block;
                std::copy_n(written.begin(), 16, block.begin());
                VK47_FUZZ_CHECK(ConfigBlockSealed(block), "PROG wrote a block that is not sealed");
                // The checksum byte is part of the sum, so the total must be a multiple of 256: if
                // the other bytes add up to 496, it has to be 16.
                unsigned sum = 0;
                for (std::size_t a = 72; a < 94; ++a) sum += written[a];
                VK47_FUZZ_CHECK(sum % 256 == 0, "PROG wrote a tag whose checksum does not add up");
                VK47_FUZZ_CHECK(r.content == written, "PROG wrote other bytes than it says");
                if (kind == kClone) {
                    // The saved encoder's settings and product; this one's serial number and date.
                    MemoryImage like;
                    // Both sets of expected fields come from bytes in hand, the saved image and
                    // the first agreed read. state_.memory would not do, since the PROG may have
                    // changed it by now.
                    TakeMemory(like, image);
                    MemoryImage own;
                    TakeMemory(own, first);
                    const std::uint8_t selection[6] = {kResolutionMask, 0, kDirectionMask, 0, kEdgeLowMask,
                                                       kEdgeHighMask};
                    // Together with the mask check above this settles the whole byte: with a mask
                    // of 0x0F, a saved 0x35 and a device that held 0xA2, the byte written must be
                    // 0xA5.
                    for (std::size_t a = 0; a < 6; ++a) {
                        VK47_FUZZ_CHECK((written[a] & selection[a]) == (image[a] & selection[a]),
                                        "clone did not write the saved encoder's settings");
                    }
                    VK47_FUZZ_CHECK(std::equal(like.productName.begin(), like.productName.end(), written.begin() + 73) &&
                                        std::equal(like.productVersion.begin(), like.productVersion.end(),
                                                   written.begin() + 77),
                                    "clone did not write the saved encoder's product name and version");
                    VK47_FUZZ_CHECK(std::equal(own.serialNumber.begin(), own.serialNumber.end(), written.begin() + 79) &&
                                        std::equal(own.manufactureDate.begin(), own.manufactureDate.end(),
                                                   written.begin() + 85),
                                    "clone did not keep the encoder's serial number and manufacture date");
                }
            }
        }
    }

    if (kind == kWriteTag && pages > 0) {
        for (std::size_t a = 0; a < 128; ++a) {
            // Checked before the next line subtracts kTagAddress, so an address outside the tag is
            // reported and not used as an index into image.
            const bool tag = a >= kTagAddress && a < kTagAddress + kTagImageSize;
            VK47_FUZZ_CHECK(!sent[a] || tag, "the tag write wrote outside the tag");
            if (sent[a]) VK47_FUZZ_CHECK(written[a] == image[a - kTagAddress], "the tag write wrote another tag");
        }
    }

    if (r.result == ProgramResult::ReadFailed || r.result == ProgramResult::Cancelled ||
        r.result == ProgramResult::PortNotValid) {
        VK47_FUZZ_CHECK(pages == 0, "a page was sent by a write that says nothing was written");
        VK47_FUZZ_CHECK(device.eeprom == truthBefore, "the memory changed without a page");
        // The tag write is left out because it passes the live image as imageBefore, and comparing
        // that with itself could not fail.
        if (kind == kProgWindow || kind == kProgCtl || kind == kClone)
            VK47_FUZZ_CHECK(SameImage(state_.memory, imageBefore), "a PROG that wrote nothing changed the image");
    }
    // Holds one way only: a run whose hook would have said no may end sooner for another reason,
    // such as a failed read.
    if (r.result == ProgramResult::Cancelled) VK47_FUZZ_CHECK(cancelled, "cancelled, though nobody said no");
    // A first page refused leaves nothing written, unless the device lied.
    const std::uint64_t liesBefore = events.empty() ? device.lies : events.front().lies;
    if (r.nothingWritten() && device.lies == liesBefore) {
        VK47_FUZZ_CHECK(device.eeprom == truthBefore, "a write says nothing was written, yet a page was stored");
    }

    if (r.done()) {
        const std::size_t expectedPages = kind == kWriteTag ? 3 : 16;
        VK47_FUZZ_CHECK(pages == expectedPages && r.pagesAcknowledged == expectedPages, "done without every page");
        // The read-back: the last bytes read.
        VK47_FUZZ_CHECK(!reads.empty(), "done without a read-back");
        const Bytes& back = reads.back()->bytes;
        const std::size_t from = kind == kWriteTag ? kTagAddress : 0;
        const std::size_t length = kind == kWriteTag ? kTagImageSize : 128;
        // The length comes first because the comparison below runs over back's bytes alone, so a
        // read-back that was cut short could otherwise pass.
        VK47_FUZZ_CHECK(back.size() == length, "done with a read-back of another length");
        VK47_FUZZ_CHECK(std::equal(back.begin(), back.end(), written.begin() + static_cast<std::ptrdiff_t>(from)),
                        "done, though the read-back differs from what was written");
        // A device that told no lie since the first page holds what was
        // written: a page it did not store (a worn cell, a lost frame) shows
        // on the read-back.
        if (device.lies == events[firstPage].lies) {
            VK47_FUZZ_CHECK(std::equal(device.eeprom.begin() + static_cast<std::ptrdiff_t>(from),
                                       device.eeprom.begin() + static_cast<std::ptrdiff_t>(from + length),
                                       written.begin() + static_cast<std::ptrdiff_t>(from)),
                            "done, though the memory does not hold what was written");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Script script(data, size);
    // Read before Run is built, because its constructor needs bit 0 to fix the world's behaviour.
    // The remaining bits are used later, in setUp.
    const std::uint8_t header = script.u8();
    Run run(script, header);
    run.go();
    return 0;
}
