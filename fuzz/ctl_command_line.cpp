// vk47ctl's command line: the input split at NUL bytes into arguments. A
// line is a usage error, a request for help or the version, or a command
// whose options all hold values the parsers took. --json anywhere makes the
// report JSON, and a usage error, help or version run ends with one line of
// JSON that parses.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>

#include "Ctl.h"
#include "CtlOptions.h"
#include "FakeDevice.h"
#include "Script.h"
#include "device/ConfigBlock.h"
#include "device/TagRecord.h"

using namespace vk47;
using namespace vk47::ctl;
using namespace vk47::fuzz;

// Turns the input into arguments, parses them once directly and checks what came back, then hands
// the same arguments to Run when the line is a usage error, help or version. A line that would run
// a command returns before that call, so nothing is executed for it. The direct parse also
// supplies the expected answer for Run: its usage flag decides between exit code 1 and 0, and the
// JSON line has to carry the same code.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args;
    std::string arg;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg.push_back(static_cast<char>(data[i]));
        }
    }
    // No NUL follows the last argument, so it is pushed here. A closing NUL therefore gives an
    // empty last argument ("a" NUL becomes "a" and ""), while empty input gives no arguments at
    // all.
    if (size > 0) args.push_back(arg);

    const CommandLine line = ParseCommandLine(args);
    // Worked out from the raw arguments, wherever they stand, so the parser has to report the flag
    // even on a line it rejects as a usage error.
    const bool json =
        std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--json" || a == "-json"; });
    VK47_FUZZ_CHECK(line.options.json == json, "--json was not honoured, or honoured without being given");
    if (line.usage) {
        VK47_FUZZ_CHECK(!line.usage->empty(), "a usage error without a word");
    } else if (line.help) {
        VK47_FUZZ_CHECK(line.helpCommand.empty() || FindCommand(line.helpCommand) != nullptr,
                        "help for a command that is not in the table");
    } else if (!line.help && !line.version) {
        const Options& o = line.options;
        VK47_FUZZ_CHECK(FindCommand(o.command) != nullptr, "an unknown command was taken");
        // An option left out is an empty optional and passes. One that was given is an index
        // counted from 0, so resolution 20 passes and 21 does not.
        VK47_FUZZ_CHECK(!o.resolution || (*o.resolution >= 0 && *o.resolution < 21), "a resolution out of range");
        VK47_FUZZ_CHECK(!o.edge || (*o.edge >= 0 && *o.edge < 5), "an edge separation out of range");
        VK47_FUZZ_CHECK(!o.direction || (*o.direction >= 0 && *o.direction < 2), "a direction out of range");
        if (o.command == "tag") {
            VK47_FUZZ_CHECK(o.name && o.version && o.serial, "a tag without its fields");
            for (const std::uint8_t b : *o.name)
                VK47_FUZZ_CHECK(IsTagCharacter(b), "a name's byte is no tag character");
            for (const std::uint8_t b : *o.serial)
                VK47_FUZZ_CHECK(IsTagCharacter(b), "a serial number's byte is no tag character");
            VK47_FUZZ_CHECK((*o.version)[0] <= 9 && (*o.version)[1] <= 9, "a version that is not two digits");
        }
        if (o.command == "restore") VK47_FUZZ_CHECK(!o.file.empty(), "restore without a file");
        if (o.repeat) VK47_FUZZ_CHECK(o.backup.empty() && !o.force, "--repeat with one encoder's options");
        return 0;  // a command would run: not here
    }

    // Nothing reaches a port: the line's own report.
    const std::uint8_t none = 0;
    Script script(&none, 0);
    FakeWorld world(script, Behaviour::Honest);
    std::vector<std::string> out;
    Console console;
    console.out = [&out](const std::string& l) { out.push_back(l); };
    console.err = [](const std::string&) {};
    const int exit = Run(args, Environment{world.host, world, console});
    VK47_FUZZ_CHECK(exit == (line.usage ? 1 : 0), "a usage error, help or version with another exit code");
    VK47_FUZZ_CHECK(world.clock.steps == 0, "a usage error, help or version reached the ports");
    // Help is left out of the one-line check, even when the version is asked for as well.
    if (json && (line.usage || (line.version && !line.help))) {
        VK47_FUZZ_CHECK(out.size() == 1, "a JSON report of other than one line");
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out.front()), &error);
        // An exitCode that is missing or no number reads as -1, which cannot equal the 0 or 1
        // checked above, so it fails too.
        VK47_FUZZ_CHECK(error.error == QJsonParseError::NoError && doc.isObject() &&
                            doc.object().value(QStringLiteral("exitCode")).toInt(-1) == exit,
                        "the JSON report does not parse");
    }
    return 0;
}
