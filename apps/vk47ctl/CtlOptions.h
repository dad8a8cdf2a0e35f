#pragma once

// vk47ctl's command line: the options of the program and of each command,
// parsed and checked before any port is touched.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vk47::ctl {

struct Options {
    std::string port;
    bool json = false;
    std::string command;  // ports, read, prog, tag, restore
    // read
    std::string save;
    // prog
    std::optional<int> resolution;
    std::optional<int> edge;
    std::optional<int> direction;
    std::string backup;
    bool repeat = false;
    std::string log;
    // tag
    std::optional<std::array<std::uint8_t, 4>> name;
    std::optional<std::array<std::uint8_t, 2>> version;
    std::optional<std::array<std::uint8_t, 6>> serial;
    std::optional<std::int32_t> date;
    // prog, tag, restore
    bool force = false;
    // restore
    std::string file;
};

struct CommandLine {
    Options options;
    bool help = false;
    bool version = false;               // the program's version
    std::optional<std::string> usage;   // what is wrong with it, one line
    std::vector<std::string> warnings;  // deprecations: one line each, for stderr
};

// --json is honoured even when the rest of the line is wrong, so that a
// usage error is reported as JSON too.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string HelpText();

}  // namespace vk47::ctl
