// Many seeded runs of every procedure that writes an encoder (programming,
// the tag write, restore) on the virtual line and clock, each with faults
// drawn at random, and one rule for all of them: done with exactly the
// intended memory; or failed with nothing written and the memory unchanged;
// or failed saying that the memory may be partly written (a verification
// failure says the memory is not as meant, once every page was written).
//
// A failing run names its seed and its faults; VK47_FAULT_SEED=N runs that
// seed alone, VK47_FAULT_RUNS=N runs more seeds.

#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Virtual.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/SerialLink.h"
#include "device/TagProgramming.h"
#include "device/TagRecord.h"

using namespace vk47;
using namespace vk47::test;

namespace {

using Memory = std::array<std::uint8_t, 128>;

enum class Kind {
    BitError,  // one bit of the next read of an address is flipped on the line
    Drop,      // a frame gets no reply (a page is then not stored)
    Late,      // a reply comes late, sometimes past the limit
    LostAck,   // the next page stored gets no acknowledgement
    Refuse,    // a page is refused
    Away,      // the encoder is away for a span of frames: reads give 0xFF, pages are refused
    Echo,      // from a frame on, every byte sent comes back
};

struct Fault {
    Kind kind = Kind::Drop;
    int frame = 0;  // the frame (counted from 0 in the run) at which it strikes
    int span = 1;   // Away: how many frames
    std::uint8_t address = 0;
    std::uint8_t mask = 0;
    std::uint64_t delayUs = 0;
};

std::string Describe(const std::vector<Fault>& faults)
{
    std::ostringstream out;
    if (faults.empty()) out << "no faults";
    for (const Fault& f : faults) {
        out << "\n  frame " << f.frame << ": ";
        switch (f.kind) {
        case Kind::BitError:
            out << "bit error at address " << int(f.address) << " mask " << int(f.mask);
            break;
        case Kind::Drop:
            out << "no reply";
            break;
        case Kind::Late:
            out << "reply late by " << f.delayUs / 1000 << " ms";
            break;
        case Kind::LostAck:
            out << "the next stored page's acknowledgement lost";
            break;
        case Kind::Refuse:
            out << "page refused";
            break;
        case Kind::Away:
            out << "encoder away for " << f.span << " frames";
            break;
        case Kind::Echo:
            out << "echo from here on";
            break;
        }
    }
    return out.str();
}

std::vector<Fault> DrawFaults(std::mt19937& rng, int frames)
{
    std::vector<Fault> faults;
    const int count = static_cast<int>(rng() % 4);  // a quarter of the runs have none
    bool bitError = false;
    for (int i = 0; i < count; ++i) {
        Fault f;
        f.kind = static_cast<Kind>(rng() % 7);
        // The same wrong bit in both reads would be written back as read:
        // two agreeing reads are the guard, so one bit error per run.
        if (f.kind == Kind::BitError && std::exchange(bitError, true)) f.kind = Kind::Drop;
        f.frame = static_cast<int>(rng() % static_cast<unsigned>(frames));
        // An encoder absent through both reads and the check, and plugged in
        // in the instant before the first page, cannot be told from an
        // erased one: the spans stay shorter than the ten reads before it.
        f.span = 1 + static_cast<int>(rng() % 8);
        if (f.kind == Kind::Away && rng() % 2 == 0) {
            // Often whole reads of four frames: away for one read, or both.
            f.frame = 4 * static_cast<int>(rng() % 3) % frames;
            f.span = 4 * (1 + static_cast<int>(rng() % 2));
        }
        f.address = static_cast<std::uint8_t>(rng() % 128);
        f.mask = static_cast<std::uint8_t>(1u << (rng() % 8));
        const std::uint64_t delaysMs[] = {100, 499, 501, 700};
        f.delayUs = delaysMs[rng() % 4] * 1000;
        faults.push_back(f);
    }
    return faults;
}

// The device with the faults of one run, struck as the frames arrive.
struct FaultyDevice {
    sim::DeviceModel model;
    std::vector<Fault> faults;
    int frame = 0;

    void arm()
    {
        model.frameHook = [this](const Bytes& f, std::vector<sim::Emission>&) { return strike(f); };
    }
    bool strike(const Bytes& f)
    {
        const int i = frame++;
        model.replyDelayUs = 0;
        model.refusePageAt = -1;
        bool away = false;
        bool drop = false;
        for (const Fault& fault : faults) {
            if (fault.kind == Kind::Away && i >= fault.frame && i < fault.frame + fault.span) away = true;
            if (fault.frame != i) continue;
            switch (fault.kind) {
            case Kind::BitError:
                model.corruptNextRead[fault.address] = fault.mask;
                break;
            case Kind::Drop:
                drop = true;
                break;
            case Kind::Late:
                model.replyDelayUs = fault.delayUs;
                break;
            case Kind::LostAck:
                model.lostAcks = 1;
                break;
            case Kind::Refuse:
                if (f[1] == kWriteCommand) model.refusePageAt = f[2];
                break;
            case Kind::Echo:
                model.echo = true;
                break;
            case Kind::Away:
                break;
            }
        }
        model.encoderAttached = !away;
        return drop;  // true: answered by the script, with nothing
    }
};

Memory StartMemory(std::mt19937& rng)
{
    Memory m = sim::DeviceModel::defaultImage();
    // Some runs on an erased encoder, some on one whose block was left unsealed.
    switch (rng() % 4) {
    case 0:
        m.fill(0xFF);
        break;
    case 1:
        m[15] ^= 0x5A;
        break;
    default:
        break;
    }
    return m;
}

// The encoder the tag write of the current run was typed for.
EncoderIdentity tagTypedFor;

// One procedure under test: how it is set up and run on a rig, and how many
// frames a run takes without faults (where the faults are drawn).
struct Procedure {
    const char* name;
    int frames;
    std::function<void(Rig&, std::mt19937&)> prepare;  // fault-free, before the run
    std::function<WriteResult(Rig&)> run;
    std::size_t pages;
};

const Procedure kProcedures[] = {
    {"PROG", 30,
     [](Rig& rig, std::mt19937& rng) {
         ASSERT_EQ(ReadMemory(rig.ctx).result, ReadResult::Done);
         EncodeResolution(rig.state.memory, static_cast<int>(rng() % 21));
         EncodeEdgeSeparation(rig.state.memory, static_cast<int>(rng() % 5));
         EncodeDirection(rig.state.memory, static_cast<int>(rng() % 2));
     },
     [](Rig& rig) { return ProgramConfiguration(rig.ctx); }, 16},
    {"PROG without an earlier read", 30, [](Rig&, std::mt19937&) {},
     [](Rig& rig) {
         ProgramOptions options;
         options.settings = ChosenSettings{7, std::nullopt, 1};
         return ProgramConfiguration(rig.ctx, {}, options);
     },
     16},
    // The production loop's write: settings and a tag in the same pages.
    {"PROG with tag", 30, [](Rig&, std::mt19937&) {},
     [](Rig& rig) {
         ProgramOptions options;
         options.settings = ChosenSettings{3, 2, 0};
         TagFields tag;
         tag.productName = {'V', 'K', '4', '7'};
         tag.productVersion = {'2', '1'};
         tag.serialNumber = {'B', '0', '0', '0', '0', '7'};
         tag.manufactureDate = 46300;
         options.tag = tag;
         return ProgramConfiguration(rig.ctx, {}, options);
     },
     16},
    // The tag is typed for the encoder attached when the editor opened: its
    // identity is read without faults, then checked just before the first page.
    {"tag write", 6,
     [](Rig& rig, std::mt19937& rng) {
         const IdentityRead attached = ReadIdentity(rig.ctx);
         ASSERT_EQ(attached.read, ReadResult::Done);
         tagTypedFor = attached.identity;
         MemoryImage& m = rig.state.memory;
         m.tagFormat = kTagFormat2;
         m.productName = {'V', 'K', '4', '7'};
         m.productVersion = {static_cast<std::uint8_t>(rng() % 10), static_cast<std::uint8_t>(rng() % 10)};
         for (auto& c : m.serialNumber) c = static_cast<std::uint8_t>('0' + rng() % 10);
         m.manufactureDate = DayNumberBytes(45000 + static_cast<std::int32_t>(rng() % 1000));
         m.lastChanged = DayNumberBytes(46373);
     },
     [](Rig& rig) { return WriteTag(rig.ctx, rig.state.memory, tagTypedFor); }, 3},
    {"restore", 30, [](Rig&, std::mt19937&) {},
     [](Rig& rig) {
         const Memory image = sim::DeviceModel::defaultImage();
         Bytes backup(image.begin(), image.end());
         for (std::size_t a = 16; a < 72; ++a) backup[a] = static_cast<std::uint8_t>(a * 7);
         return RestoreMemory(rig.ctx, backup);
     },
     16},
};

// What the procedure writes when nothing goes wrong: the same run on a
// device without faults.
Memory Intended(const Procedure& p, const Memory& start, std::uint32_t seed)
{
    Rig rig;
    sim::DeviceModel model;
    model.eeprom = start;
    rig.ports.add("COM1", &model);
    OpenPort(rig.ctx, "COM1");
    std::mt19937 rng(seed);
    p.prepare(rig, rng);
    const WriteResult r = p.run(rig);
    EXPECT_EQ(r.result, ProgramResult::Done) << p.name << ": the run without faults";
    return model.eeprom;
}

// The rule every run is held to; empty when it holds.
std::string Broken(const WriteResult& r, const Procedure& p, const Memory& start, const Memory& intended,
                   const Memory& now)
{
    if (r.done()) {
        return now == intended ? "" : "done, but the memory is not the intended one";
    }
    if (r.nothingWritten()) {
        return now == start ? "" : "nothing written, it says, but the memory changed";
    }
    if (r.mayBePartlyWritten()) {
        return "";
    }
    if (r.result == ProgramResult::VerifyFailed) {
        return r.pagesAcknowledged == p.pages ? "" : "a verification failure before every page was written";
    }
    return "a result that says nothing of the memory";
}

std::uint32_t EnvNumber(const char* name, std::uint32_t fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : fallback;
}

TEST(RandomFaults, EveryWriteEndsDoneOrUnchangedOrSaysPartlyWritten)
{
    const char* only = std::getenv("VK47_FAULT_SEED");
    const std::uint32_t first = only != nullptr ? EnvNumber("VK47_FAULT_SEED", 0) : 0;
    const std::uint32_t runs = only != nullptr ? 1 : EnvNumber("VK47_FAULT_RUNS", 250);
    int failures = 0;
    for (const Procedure& p : kProcedures) {
        int done = 0;
        int unchanged = 0;
        int partly = 0;
        for (std::uint32_t seed = first; seed < first + runs && failures < 5; ++seed) {
            std::mt19937 rng(seed);
            const Memory start = StartMemory(rng);
            const std::uint32_t prepareSeed = static_cast<std::uint32_t>(rng());
            const std::vector<Fault> faults = DrawFaults(rng, p.frames);
            const Memory intended = Intended(p, start, prepareSeed);

            Rig rig;
            FaultyDevice device;
            device.model.eeprom = start;
            device.model.wireTiming = true;
            rig.ports.add("COM1", &device.model);
            OpenPort(rig.ctx, "COM1");
            std::mt19937 prepareRng(prepareSeed);
            p.prepare(rig, prepareRng);
            const MemoryImage imageBefore = rig.state.memory;
            device.faults = faults;
            device.arm();
            const WriteResult r = p.run(rig);

            std::string broken = Broken(r, p, start, intended, device.model.eeprom);
            if (broken.empty() && (r.result == ProgramResult::ReadFailed || r.result == ProgramResult::Cancelled) &&
                rig.state.memory.configBlock != imageBefore.configBlock) {
                broken = "nothing written, but the image changed";
            }
            if (!broken.empty()) {
                ++failures;
                ADD_FAILURE() << p.name << ", seed " << seed << " (VK47_FAULT_SEED=" << seed
                              << " replays it): " << broken << "; result " << static_cast<int>(r.result)
                              << ", pages sent " << r.pagesSent << ", acknowledged " << r.pagesAcknowledged
                              << "; faults:" << Describe(faults);
            }
            done += r.done();
            unchanged += r.nothingWritten();
            partly += r.mayBePartlyWritten();
        }
        // The faults must reach every outcome, or the rule was barely tried.
        if (only == nullptr) {
            EXPECT_GT(done, 0) << p.name;
            EXPECT_GT(unchanged, 0) << p.name;
            EXPECT_GT(partly, 0) << p.name;
        }
    }
}

}  // namespace
