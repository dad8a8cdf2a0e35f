// What vk47-sim takes from outside: command lines on its standard input and
// frames on its terminal, interleaved as the script says. A command line is
// answered "ok ..." or "error: ..." (then nothing changed), a blank one not
// at all; the model's frames are whole frames; its replies come no earlier
// than the bytes that cause them; its EEPROM changes only by a page write
// it takes.

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "DeviceModel.h"
#include "PtyServer.h"
#include "Script.h"
#include "SimCommands.h"

using namespace vk47;
using namespace vk47::fuzz;
using vk47::sim::DeviceModel;

namespace {

auto Knobs(const DeviceModel& m)
{
    return std::make_tuple(m.eeprom, m.status, m.encoderAttached, m.ack, m.silent, m.wireTiming, m.replyDelayUs,
                           m.refusePageAt, m.extraReadBytes, m.corruptNextRead, m.echo, m.dropReplies, m.dropKind,
                           m.weakCells, m.lostAcks, m.awayReads);
}

bool Blank(const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    return !(in >> word);
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Script script(data, size);
    DeviceModel model;
    model.eeprom = DeviceModel::defaultImage();
    sim::PtyServer server(model);  // not started: the commands only reach its model
    std::uint64_t nowUs = 0;

    while (!script.empty()) {
        if ((script.u8() & 1) == 0) {
            std::string line;
            while (!script.empty()) {
                const char c = static_cast<char>(script.u8());
                if (c == '\n') break;
                line += c;
            }
            const auto before = Knobs(model);
            const sim::CommandReply reply = sim::RunCommand(line, server);
            if (Blank(line)) {
                VK47_FUZZ_CHECK(reply.line.empty() && !reply.quit, "a blank line was answered");
                continue;
            }
            const bool ok = reply.line.rfind("ok", 0) == 0;
            VK47_FUZZ_CHECK(ok || reply.line.rfind("error: ", 0) == 0, "a command answered neither ok nor error");
            VK47_FUZZ_CHECK(reply.line.find('\n') == std::string::npos, "a command answered with two lines");
            if (!ok) VK47_FUZZ_CHECK(Knobs(model) == before, "a command that failed changed the simulator");
            std::istringstream in(line);
            std::string first;
            in >> first;
            VK47_FUZZ_CHECK(reply.quit == (ok && Lower(first) == "quit"), "quit, or not, wrongly");
            continue;
        }
        const Bytes chunk = script.bytes(script.u8() % 40);
        nowUs += script.u16() * 10ull;
        const auto eepromBefore = model.eeprom;
        const std::size_t framesBefore = model.frames.size();
        const std::uint32_t pagesBefore = model.pageWrites;
        for (const sim::Emission& e : model.receive(chunk, nowUs)) {
            VK47_FUZZ_CHECK(e.atUs >= nowUs, "a reply before the bytes that caused it");
            VK47_FUZZ_CHECK(!e.bytes.empty(), "an empty reply");
        }
        bool pageWrite = false;
        for (std::size_t i = framesBefore; i < model.frames.size(); ++i) {
            const Bytes& f = model.frames[i];
            VK47_FUZZ_CHECK(f.size() >= 4 && (f[0] == 0x5A || f[0] == 0x55), "a frame that starts with no command");
            const bool write = f[0] == 0x55 && f[1] == 0xA0;
            VK47_FUZZ_CHECK(f.size() == (write ? 4u + f[3] : 4u), "a frame of the wrong length");
            pageWrite = pageWrite || (write && f[3] <= 8);
        }
        if (model.eeprom != eepromBefore) {
            VK47_FUZZ_CHECK(pageWrite && model.pageWrites > pagesBefore, "the EEPROM changed without a page write");
        }
    }
    return 0;
}
