#pragma once

// The commands that vk47-sim reads on its standard input, one a line, each
// answered with one line: "ok ..." when it took effect, "error: ..." when it
// did not (and then nothing changed).

#include <string>

#include "PtyServer.h"

namespace vk47::sim {

struct CommandReply {
    std::string line;   // without the newline
    bool quit = false;  // the program should end
};

// Runs one input line against the served model. An empty line gets an empty
// reply, which the caller does not print.
CommandReply RunCommand(const std::string& line, PtyServer& server);

// The commands with one line of description each, for --help.
std::string CommandSummary();

// A number in decimal or, with a leading 0x, in hexadecimal; no sign, no
// spaces, at most max. False for anything else.
bool ParseNumber(const std::string& text, unsigned max, unsigned& value);

}  // namespace vk47::sim
