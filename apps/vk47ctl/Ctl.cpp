/*
 * Turns an argument list into an exit code. The overload without an environment builds the real
 * host, ports and console and hands them to the other one. That one parses the line, prints the
 * parser's warnings and answers usage errors, help and version itself; what is left goes to
 * Commands. With --json a usage error is told twice, in words on stderr and as JSON on stdout.
 */
#include "Ctl.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <QJsonDocument>
#include <QJsonObject>

#include "ConsoleHost.h"
#include "ConsoleText.h"
#include "CtlCommands.h"
#include "CtlOptions.h"
#include "CtlReport.h"
#include "CtlSignals.h"
#include "DemoLine.h"
#include "platform/DemoImageStore.h"
#include "platform/QtPortSystem.h"
#include "version.h"

namespace vk47::ctl {

namespace {

bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void Write(std::FILE* f, const std::string& text)
{
    WriteText(f, text);
}

Console StandardConsole()
{
    Console c;
    c.out = [](const std::string& line) { Write(stdout, line + "\n"); };
    c.err = [](const std::string& line) { Write(stderr, "vk47ctl: " + line + "\n"); };
    // Left empty when stderr is redirected; Commands tests for that, so a log file gets no page
    // counts with carriage returns.
    if (StderrIsTerminal()) c.progress = [](const std::string& text) { Write(stderr, text); };
    return c;
}

}  // namespace

int Run(const std::vector<std::string>& args, Environment env)
{
    const Console& console = env.console;
    const CommandLine line = ParseCommandLine(args);
    for (const std::string& w : line.warnings) console.err(w);
    if (line.usage) {
        Result r;
        r.command = line.options.command;
        r.outcome = Outcome::Usage;
        r.message = *line.usage + " (see vk47ctl --help)";
        console.err(r.message);
        if (line.options.json) console.out(JsonLine(r));
        return r.exitCode();
    }
    if (line.help) {
        const CommandSpec* command = FindCommand(line.helpCommand);
        std::string help = command != nullptr ? CommandHelpText(*command) : HelpText();
        help.pop_back();  // the console ends the line
        console.out(help);
        return kExitDone;
    }
    if (line.version) {
        if (line.options.json) {
            QJsonObject o = JsonOf(Result{});
            o.insert(QStringLiteral("version"), QStringLiteral(VK47_VERSION));
            console.out(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
        } else {
            console.out(std::string("vk47ctl ") + VK47_VERSION);
            console.out(VK47_VERSION_NOTICE);
        }
        return kExitDone;
    }
    if (line.options.demoEncoders > 0 && env.demo != nullptr) {
        // Once the last encoder has gone the loop ends, as at the end of
        // its serial numbers.
        env.demo->supplyEncoders(line.options.demoEncoders, EndLoop);
    }
    // console refers into env, so it must not be used after this move.
    Commands commands(line.options, std::move(env));
    return commands.run();
}

int Run(const std::vector<std::string>& args)
{
    ConsoleHost host;
    QtPortSystem system;
    // The port demo: the simulated device of vk47-config --demo, opened by
    // its name only, so that no scan of the ports ever finds it.
    sim::SteadyDemoClock clock;
    DemoImageStore store;
    // The clock and the store are declared before the device that is given them, so they are
    // destroyed after it.
    sim::DemoDevice demo(clock, &store);
    sim::DemoPortSystem ports(system, demo, false);
    return Run(args, Environment{host, ports, StandardConsole(), {}, &demo});
}

}  // namespace vk47::ctl
