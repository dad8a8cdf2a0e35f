/*
 * Carries out the text commands that steer the simulated device. RunCommand splits a line into
 * words, finds the first in kCommands and hands all of them to that row's handler. A handler
 * checks its arguments before it goes to the DeviceModel through the server's withModel, so a
 * refused command leaves the model as it was. Each command is answered with a text that begins
 * with "ok " or "error: " and a flag, which Quit alone sets.
 */
#include "SimCommands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

#include "seams/Bytes.h"

namespace vk47::sim {

namespace {

constexpr unsigned kMaxByte = 0xFF;
constexpr unsigned kMaxAddress = 127;
// Caps the counts of drop, loseack and away alike.
constexpr unsigned kMaxDrops = 1000;

// Splits at white space; there is no quoting, and a blank line gives no words.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

std::string Lower(std::string s)
{
    for (char& c : s) {
        // tolower is undefined for a negative char, hence the cast to unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

CommandReply Ok(const std::string& text)
{
    return {"ok " + text, false};
}
CommandReply Error(const std::string& text)
{
    return {"error: " + text, false};
}

// True means go on. On false, reply holds the error that the handler is to return; on true it is
// untouched.
bool NeedsNoArgument(const std::vector<std::string>& words, CommandReply& reply)
{
    if (words.size() > 1) {
        reply = Error(words[0] + " takes no argument");
        return false;
    }
    return true;
}

// The one numeric argument of a command, 0..max.
bool NumberArgument(const std::vector<std::string>& words, unsigned max, unsigned& value, CommandReply& reply)
{
    const std::string range = "0.." + std::to_string(max);
    // The command itself is words[0], so one argument makes two words.
    if (words.size() != 2) {
        reply = Error(words[0] + " needs one number " + range);
        return false;
    }
    if (!ParseNumber(words[1], max, value)) {
        reply = Error("'" + words[1] + "' is not a number " + range + " (decimal or 0x hexadecimal)");
        return false;
    }
    return true;
}

using WordList = std::vector<std::string>;

CommandReply Attach(const WordList& words, PtyServer& server)
{
    CommandReply reply;
    if (!NeedsNoArgument(words, reply)) {
        return reply;
    }
    // Both attach and detach lead here. The word is lowered again because words keeps it as it was
    // typed.
    const bool attached = Lower(words[0]) == "attach";
    server.withModel([&](DeviceModel& m) { m.encoderAttached = attached; });
    return Ok(attached ? "encoder attached" : "encoder detached: reads give 0xFF, page writes are refused");
}

CommandReply Status(const WordList& words, PtyServer& server)
{
    CommandReply reply;
    unsigned n = 0;
    if (!NumberArgument(words, kMaxByte, n, reply)) {
        return reply;
    }
    // NumberArgument has held n to 0..255, so the cast loses nothing.
    server.withModel([&](DeviceModel& m) { m.status = static_cast<std::uint8_t>(n); });
    return Ok("status " + HexValue(n));
}

CommandReply Ack(const WordList& words, PtyServer& server)
{
    CommandReply reply;
    unsigned n = 0;
    if (!NumberArgument(words, kMaxByte, n, reply)) {
        return reply;
    }
    server.withModel([&](DeviceModel& m) { m.ack = static_cast<std::uint8_t>(n); });
    return Ok("ack " + HexValue(n) + (n == 0 ? ": page writes are refused" : ""));
}

// silent and echo: on or off.
CommandReply Switch(const WordList& words, PtyServer& server)
{
    const std::string command = Lower(words[0]);
    // A missing argument or one too many leaves arg empty, which the test below refuses together
    // with any other word.
    const std::string arg = words.size() == 2 ? Lower(words[1]) : "";
    if (arg != "on" && arg != "off") {
        return Error(command + " needs on or off");
    }
    const bool on = arg == "on";
    if (command == "silent") {
        server.withModel([&](DeviceModel& m) { m.silent = on; });
        return Ok(on ? "silent: no replies" : "replying");
    }
    // silent has returned above, so this is echo, the other name the table sends here. A third
    // switch would need a test of its own.
    server.withModel([&](DeviceModel& m) { m.echo = on; });
    return Ok(on ? "echo: every byte sent comes back" : "no echo");
}

CommandReply Drop(const WordList& words, PtyServer& server)
{
    // Both arguments may be left out, and next points at the first word not yet used. "drop 3
    // read" takes 3, then the kind, and ends with next at 3, the number of words. "drop read"
    // finds no number, so n stays 1 and the same word is tried as the kind.
    unsigned n = 1;
    auto kind = DeviceModel::FrameKind::Any;
    std::size_t next = 1;
    if (words.size() > next && ParseNumber(words[next], kMaxDrops, n)) {
        ++next;
    } else if (words.size() > next && std::isdigit(static_cast<unsigned char>(words[next][0]))) {
        // A word that starts with a digit was meant as a count. So 2000, which is over the limit,
        // or 3x is reported as a bad number and not as an unknown kind.
        return Error("'" + words[next] + "' is not a number 1.." + std::to_string(kMaxDrops));
    }
    if (words.size() > next) {
        const std::string k = Lower(words[next]);
        if (k == "status") {
            kind = DeviceModel::FrameKind::Status;
        } else if (k == "read") {
            kind = DeviceModel::FrameKind::Read;
        } else if (k == "write") {
            kind = DeviceModel::FrameKind::Write;
        } else {
            return Error("'" + words[next] + "' is not status, read or write");
        }
        ++next;
    }
    // Catches words left over, and a count of 0, which ParseNumber lets through.
    if (words.size() > next || n == 0) {
        return Error("drop takes a count 1.." + std::to_string(kMaxDrops) + " and a kind status, read or write");
    }
    // Count and kind are set together. They replace what is left of an earlier drop and are not
    // added to it.
    server.withModel([&](DeviceModel& m) {
        m.dropReplies = n;
        m.dropKind = kind;
    });
    // Any adds no word: "drop 3" answers "the next 3 frames get no reply", "drop 1 read" answers
    // "the next 1 read frame gets no reply".
    const char* kindName = kind == DeviceModel::FrameKind::Status  ? " status"
                           : kind == DeviceModel::FrameKind::Read  ? " read"
                           : kind == DeviceModel::FrameKind::Write ? " write"
                                                                   : "";
    return Ok("the next " + std::to_string(n) + kindName + (n == 1 ? " frame gets" : " frames get") + " no reply");
}

CommandReply LoseAck(const WordList& words, PtyServer& server)
{
    unsigned n = 1;
    // ParseNumber runs before the test for 0, so n is the typed count by then. Without an argument
    // n stays 1.
    if (words.size() > 2 || (words.size() == 2 && (!ParseNumber(words[1], kMaxDrops, n) || n == 0))) {
        return Error("loseack takes a count 1.." + std::to_string(kMaxDrops));
    }
    server.withModel([&](DeviceModel& m) { m.lostAcks = n; });
    return Ok("the next " + std::to_string(n) + (n == 1 ? " page write is" : " page writes are") +
              " stored without an acknowledgement");
}

CommandReply Away(const WordList& words, PtyServer& server)
{
    CommandReply reply;
    unsigned n = 0;
    // Unlike drop and loseack, 0 is allowed here: it ends an earlier away before its count has run
    // out.
    if (!NumberArgument(words, kMaxDrops, n, reply)) {
        return reply;
    }
    server.withModel([&](DeviceModel& m) { m.awayReads = n; });
    return Ok(n == 0 ? "block reads give the EEPROM"
                     : "the next " + std::to_string(n) + (n == 1 ? " block read gives" : " block reads give") +
                           " 0xFF bytes");
}

CommandReply Weak(const WordList& words, PtyServer& server)
{
    // The word none is tried before the number, which would refuse it.
    if (words.size() == 2 && Lower(words[1]) == "none") {
        server.withModel([](DeviceModel& m) { m.weakCells.clear(); });
        return Ok("every cell stores what is written");
    }
    CommandReply reply;
    unsigned n = 0;
    if (!NumberArgument(words, kMaxAddress, n, reply)) {
        return reply;
    }
    // Adds to the addresses named before: "weak 5" and then "weak 9" leave both worn until "weak
    // none" clears them.
    server.withModel([&](DeviceModel& m) { m.weakCells.insert(static_cast<std::uint8_t>(n)); });
    return Ok("writes leave address " + std::to_string(n) + " as it is");
}

CommandReply Set(const WordList& words, PtyServer& server)
{
    if (words.size() < 3) {
        return Error("set needs an address 0..127 and at least one byte");
    }
    unsigned address = 0;
    if (!ParseNumber(words[1], kMaxAddress, address)) {
        return Error("'" + words[1] + "' is not an address 0..127 (decimal or 0x hexadecimal)");
    }
    // All bytes are parsed before any is stored, so a bad one at the end of the line does not
    // leave the EEPROM half changed.
    std::vector<std::uint8_t> bytes;
    for (std::size_t w = 2; w < words.size(); ++w) {
        unsigned b = 0;
        if (!ParseNumber(words[w], kMaxByte, b)) {
            return Error("'" + words[w] + "' is not a byte 0..255 (decimal or 0x hexadecimal)");
        }
        bytes.push_back(static_cast<std::uint8_t>(b));
    }
    // Keeps the copy below inside the EEPROM. "set 126 1 2" comes to 128 and fits exactly; "set
    // 127 1 2" comes to 129 and is refused.
    if (address + bytes.size() > kMaxAddress + 1) {
        return Error("the bytes do not fit below address 128");
    }
    server.withModel([&](DeviceModel& m) {
        std::copy(bytes.begin(), bytes.end(), m.eeprom.begin() + address);
        if (m.onEepromWritten) {
            m.onEepromWritten();  // kept in the image file like a write
        }
    });
    return Ok(std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes") + " set from address " +
              std::to_string(address));
}

CommandReply Corrupt(const WordList& words, PtyServer& server)
{
    if (words.size() < 2 || words.size() > 3) {
        return Error("corrupt needs an address 0..127 and an optional mask 1..255");
    }
    unsigned n = 0;
    if (!ParseNumber(words[1], kMaxAddress, n)) {
        return Error("'" + words[1] + "' is not an address 0..127 (decimal or 0x hexadecimal)");
    }
    // Without a mask every bit is inverted: 0x5A would be read as 0xA5.
    unsigned mask = kMaxByte;
    // A mask of 0 is refused, since XOR with 0 would change nothing.
    if (words.size() == 3 && (!ParseNumber(words[2], kMaxByte, mask) || mask == 0)) {
        return Error("'" + words[2] + "' is not a mask 1..255 (decimal or 0x hexadecimal)");
    }
    // Stored by address: marks on different addresses stand side by side, while a second one for
    // the same address replaces its mask.
    server.withModel(
        [&](DeviceModel& m) { m.corruptNextRead[static_cast<std::uint8_t>(n)] = static_cast<std::uint8_t>(mask); });
    return Ok("the next read of address " + std::to_string(n) + " returns the byte XOR " + HexValue(mask));
}

CommandReply Dump(const WordList& words, PtyServer& server)
{
    CommandReply reply;
    if (!NeedsNoArgument(words, reply)) {
        return reply;
    }
    // Takes its type from the model's own field, so the copy follows if that changes. The text is
    // made from the copy, after withModel has returned.
    decltype(DeviceModel::eeprom) image{};
    server.withModel([&](DeviceModel& m) { image = m.eeprom; });
    return {"ok " + HexBytes(image), false};
}

// Declared ahead because kCommands names Help while Help itself walks kCommands.
CommandReply Help(const WordList&, PtyServer&);

CommandReply Quit(const WordList& words, PtyServer&)
{
    CommandReply reply;
    if (!NeedsNoArgument(words, reply)) {
        return reply;
    }
    // The flag is how the caller learns that the simulator is to end; nothing is stopped here.
    return {"ok bye", true};
}

// Each command with its argument form, what it does, and its handler.
struct CommandInfo {
    // Must be in lower case: RunCommand lowers the typed word before it compares.
    const char* name;
    // Empty for a command without arguments, but not null: Help and CommandSummary look at its
    // first character.
    const char* argument;
    const char* description;
    // Gets all the words, the command's own name first, so that one handler can serve two names.
    CommandReply (*run)(const WordList& words, PtyServer& server);
};

// The order here is the order in which Help and CommandSummary list the commands. Two names that
// share a handler are told apart inside it by words[0], so a new name on Attach or Switch needs a
// change there too.
constexpr CommandInfo kCommands[] = {
    {"attach", "", "an encoder is attached: reads give the EEPROM, writes store", Attach},
    {"detach", "", "no encoder: reads give 0xFF bytes, page writes are refused", Attach},
    {"status", "N", "the status byte, 0..255 (the tool accepts 4 and more)", Status},
    {"ack", "N", "the acknowledgement of page writes, 0..255; 0 refuses them", Ack},
    {"silent", "on|off", "on: no reply to anything, as an unplugged adapter", Switch},
    {"echo", "on|off", "on: every byte sent comes straight back, as an adapter with local echo", Switch},
    {"drop", "[N] [status|read|write]", "the next N frames (default 1), of that kind only if named, get no reply",
     Drop},
    {"loseack", "[N]", "the next N page writes (default 1) are stored but their acknowledgement is lost", LoseAck},
    {"away", "N", "the next N block reads give 0xFF bytes, as an encoder unplugged for a moment (0 ends it)", Away},
    {"weak", "ADDR|none", "a worn EEPROM cell: page writes are acknowledged but leave ADDR as it was", Weak},
    {"set", "ADDR BYTE...", "put bytes into the EEPROM from ADDR on, as another encoder would hold them", Set},
    {"corrupt", "ADDR [MASK]", "the next read covering ADDR (0..127) gives that byte XOR MASK (default 0xFF)",
     Corrupt},
    {"dump", "", "the 128 EEPROM bytes in hexadecimal, address 0 first", Dump},
    {"help", "", "the names of the commands", Help},
    {"quit", "", "end the simulator", Quit},
};

CommandReply Help(const WordList&, PtyServer&)
{
    std::string names;
    for (const auto& c : kCommands) {
        names += std::string(names.empty() ? "" : ", ") + c.name + (*c.argument ? std::string(" ") + c.argument : "");
    }
    return Ok("commands: " + names);
}

}  // namespace

// Takes digits alone, or hexadecimal ones after 0x; signs and spaces are refused. value is written
// only on success, and Drop, LoseAck and Corrupt rely on that to keep their defaults.
bool ParseNumber(const std::string& text, unsigned max, unsigned& value)
{
    unsigned base = 10;
    std::size_t i = 0;
    // A bare "0x" has no digits. It fails the length test, is read as decimal and is refused at
    // the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= text.size()) {
        return false;
    }
    unsigned long long v = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned digit;
        if (std::isdigit(c)) {
            digit = c - '0';
        } else if (base == 16 && std::isxdigit(c)) {
            // The decimal digits are dealt with above, so a to f are left here: f gives 5 + 10 =
            // 15.
            digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
        } else {
            return false;
        }
        v = v * base + digit;
        // Tested after each digit, so v is at most max before the next multiplication and a long
        // row of digits cannot overflow it. With max 255, "300" stops at 300, while "0x1F" goes 1,
        // then 1 * 16 + 15 = 31.
        if (v > max) {
            return false;
        }
    }
    value = static_cast<unsigned>(v);
    return true;
}

std::string CommandSummary()
{
    std::string out;
    for (const auto& c : kCommands) {
        std::string head = std::string("  ") + c.name + (*c.argument ? std::string(" ") + c.argument : "");
        // Pads to 18 columns, or by one space when the head is longer. "  attach" grows from 8 to
        // 18, while the head of drop, 30 characters long, becomes 31 and its text starts further
        // right.
        head.resize(std::max<std::size_t>(head.size() + 1, 18), ' ');
        out += head + c.description + "\n";
    }
    return out;
}

CommandReply RunCommand(const std::string& line, PtyServer& server)
{
    const auto words = Words(line);
    if (words.empty()) {
        // A blank line is no error: it gets a default reply.
        return {};
    }
    // Commands match in any case, so "DUMP" works; the error below repeats the word as it was
    // typed.
    const std::string command = Lower(words[0]);
    for (const auto& c : kCommands) {
        if (command == c.name) {
            return c.run(words, server);
        }
    }
    return Error("unknown command '" + words[0] + "' (try help)");
}

}  // namespace vk47::sim
