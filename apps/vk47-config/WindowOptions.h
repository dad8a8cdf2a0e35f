#pragma once

// vk47-config's command line: one table of the window's options, from which
// --help is made and by which the line is checked. Qt's own options
// (-platform, -style, ...) are Qt's: QApplication takes them off the line
// before it is checked here.

#include <optional>
#include <string>
#include <vector>

#include <QStringList>

namespace vk47::window {

struct OptionSpec {
    const char* name;       // --name
    const char* valueName;  // null: a flag
    const char* help;
};

// Every option, in the order --help lists them.
const std::vector<OptionSpec>& OptionTable();

struct CommandLine {
    bool help = false;
    bool version = false;
    bool demo = false;
    std::string log;      // --log WHERE: where the records of writes go
    std::string station;  // --station NAME: the station the records name
    std::string operatorName;  // --operator NAME: the operator they name (empty: the login name)
    std::string profile;       // --profile FILE: the station window with this profile
    std::optional<std::string> usage;  // what is wrong with the line, one line
};

// The line as the program got it, the program's name first. --help and
// --version win over anything else on the line, a wrong word included.
CommandLine ParseCommandLine(const QStringList& arguments);

// Help or the version, asked for anywhere on the raw line, printed before
// QApplication exists (which needs a display that --help does not): the exit
// status, or nothing when the line asks for neither.
std::optional<int> AnswerHelpOrVersion(int argc, const char* const* argv);

std::string HelpText();
std::string VersionText();

// Writes text to stdout or stderr; on Windows, where the window program has
// no console of its own, to the console of the prompt that started it.
void PrintOut(const std::string& text);
void PrintError(const std::string& text);

// What main does with the line before any window: prints help, the version
// or the usage error and gives the exit status, or nothing to go on.
std::optional<int> Answered(const CommandLine& line);

}  // namespace vk47::window
