#pragma once

// vk47ctl's command line: one table of commands, each with its options, how
// its words are taken, how it runs and its help. The line is parsed and
// checked before any port is touched; --help, the manual page's commands and
// the command table of docs/vk47ctl.md all follow the table.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QCommandLineParser;

namespace vk47::ctl {

class Commands;

struct Options {
    std::string port;                // the one port named
    std::vector<std::string> ports;  // every --port, in order (prog --repeat: one loop each)
    bool allPorts = false;           // prog --repeat --ports all: a loop on every port that answers
    bool json = false;
    int demoEncoders = 0;  // the demo device's supply of encoders for the loop; 0: none
    std::string command;  // ports, read, prog, tag, restore, clone, diff, history, report, store
    // read
    std::string save;
    // prog
    std::optional<int> resolution;
    std::optional<int> edge;
    std::optional<int> direction;
    std::string backup;
    std::string backupDir;  // prog, tag, restore: one file per encoder
    bool repeat = false;
    std::string serials;  // prog --repeat: a file of serial numbers, - for standard input, or next:PREFIX
    std::optional<std::string> serialRange;  // next:PREFIX: the prefix of the store's range
    // prog, tag, restore, history, store: where records go (else VK47_LOG),
    // and the station, operator (else the login name) and lot named in them;
    // history: the lot and the operator it asks for
    std::string log;
    std::string station;
    std::string operatorName;
    std::string lot;
    // tag, and prog --repeat --serials
    std::optional<std::array<std::uint8_t, 4>> name;
    std::optional<std::array<std::uint8_t, 2>> version;
    std::optional<std::array<std::uint8_t, 6>> serial;
    std::optional<std::int32_t> date;
    // prog, tag, restore
    bool force = false;
    // restore, clone
    std::string file;
    // clone: write only when told so
    bool yes = false;
    // diff: the two sides, each an image file or "encoder"
    std::string firstSide;
    std::string secondSide;
    // report: one unit's certificate, or the report of a lot or a span of time
    std::string reportSerial;
    std::string reportLot;
    std::string reportSince;
    std::string reportUntil;
    std::string pdf;
    // prog, label: a label for each unit that passes, on this printer
    std::string label;
    std::string printer;
    // prog: the profile the settings come from; profile: its file, what to do
    // (check, from-encoder) and the name of one made
    std::string profile;
    std::string profileAction;
    std::string profileName;
    // history: exactly one of them
    std::string historySerial;
    std::string historySignature;
    std::string historySince;
};

struct CommandLine {
    Options options;
    bool help = false;
    std::string helpCommand;  // help for this command alone (vk47ctl help CMD, CMD --help)
    bool version = false;               // the program's version
    std::optional<std::string> usage;   // what is wrong with it, one line
    std::vector<std::string> warnings;  // deprecations: one line each, for stderr
};

// An option of a command: --name, with a value (shown as valueName) or none,
// and what it does, as the command's help shows it.
struct OptionSpec {
    const char* name;
    const char* valueName = nullptr;  // null: a flag
    const char* help = nullptr;
};

// One way to call a command, as --help, the manual page and docs/vk47ctl.md show it.
struct Usage {
    const char* synopsis;     // "read [--save FILE]"
    const char* description;  // one paragraph, wrapped when shown
    std::vector<const char*> examples;
};

// What a command's own words are taken into; throws UsageError.
using TakeOptions = void (*)(const QCommandLineParser& parser, const std::vector<std::string>& positional,
                             CommandLine& line);

struct CommandSpec {
    const char* name;
    std::vector<OptionSpec> options;
    std::size_t positional = 0;  // words after the options (restore's FILE, diff's A and B)
    TakeOptions take;
    int (Commands::*run)();  // prints its result and gives the exit code
    bool writes = false;     // a signal waits until its write has ended
    std::vector<Usage> usages;
};

// Every command, in the order --help lists them.
const std::vector<CommandSpec>& CommandTable();
const CommandSpec* FindCommand(const std::string& name);

// What is wrong with a command line: one line, for stderr and JSON.
struct UsageError {
    std::string text;
};

// --json is honoured even when the rest of the line is wrong, so that a
// usage error is reported as JSON too.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The whole --help text, made from the table.
std::string HelpText();
// One command's usages, options and examples alone (vk47ctl help CMD).
std::string CommandHelpText(const CommandSpec& command);

}  // namespace vk47::ctl
