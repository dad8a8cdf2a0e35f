/*
 * Turns the program's arguments into a CommandLine and answers those that need no window. One
 * option table feeds both the parser and the help text, so the two list the same names.
 * ParseCommandLine prints nothing: it records what was asked or what is wrong, and Answered turns
 * that into output and an exit status. It runs twice in a normal start, first on the raw arguments
 * through AnswerHelpOrVersion, then on what QApplication has left of them.
 */
#include "WindowOptions.h"

#include <cctype>
#include <cstdio>
#include <utility>
#include <sstream>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include "version.h"

namespace vk47::window {

namespace {

QString Q(const char* s)
{
    return QString::fromLatin1(s);
}

// A new row is accepted by the parser and shown in the help at once, but its value reaches the
// program only when ParseCommandLine also copies it into a CommandLine field.
const std::vector<OptionSpec> kOptions = {
    {"demo", nullptr,
     "run against a programming device and encoder simulated inside the program, with a panel of their faults: "
     "no port and no hardware needed"},
    {"log", "WHERE",
     "where the records of PROG and the tag writes go (else VK47_LOG): a CSV file, an SQLite database (.sqlite, "
     ".db) or a PostgreSQL URL (postgresql://user@host:port/db)"},
    {"station", "NAME", "the station the records name (default: the host name)"},
    {"operator", "NAME", "the operator the records name and the status bar shows (default: the login name)"},
    {"profile", "FILE",
     "open the station window for the production line instead: one tile per programming device, the settings and "
     "what else the profile names (with --demo: four simulated devices)"},
    {"help", nullptr, "this text"},
    {"version", nullptr, "the program's version"},
};

constexpr std::size_t kColumn = 20;
constexpr std::size_t kWidth = 78;

// Text wrapped at kWidth from kColumn on.
std::string Wrapped(const std::string& text, std::size_t column)
{
    // Reading word by word turns any run of white space in the text into one space or a line
    // break.
    std::istringstream words(text);
    std::string out;
    for (std::string w; words >> w;) {
        // The space before the word counts too: at column 70 a word of 7 letters ends at 78 and
        // stays, one of 8 wraps. The first test keeps a word too long for any line from leaving an
        // empty line before it.
        if (column > kColumn && column + 1 + w.size() > kWidth) {
            out += "\n" + std::string(kColumn, ' ');
            column = kColumn;
        } else if (column > kColumn) {
            out += ' ';
            ++column;
        }
        out += w;
        column += w.size();
    }
    return out;
}

#ifdef _WIN32
// The window program has no console: a prompt that started it lends its own,
// unless the output goes to a file or a pipe already.
void UseParentConsole()
{
    // One attempt serves the whole run; later prints go straight to the streams.
    static bool tried = false;
    if (tried) return;
    tried = true;
    if (_get_osfhandle(_fileno(stdout)) >= 0 && _get_osfhandle(_fileno(stderr)) >= 0) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // Only a stream without a handle is reopened, so with stdout sent to a file and stderr not,
    // the file still gets its output.
    if (_get_osfhandle(_fileno(stdout)) < 0) (void)std::freopen("CONOUT$", "w", stdout);
    if (_get_osfhandle(_fileno(stderr)) < 0) (void)std::freopen("CONOUT$", "w", stderr);
}
#endif

void Print(std::FILE* stream, const std::string& text)
{
#ifdef _WIN32
    UseParentConsole();
#endif
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

}  // namespace

const std::vector<OptionSpec>& OptionTable()
{
    return kOptions;
}

CommandLine ParseCommandLine(const QStringList& arguments)
{
    CommandLine line;
    QCommandLineParser parser;
    // Makes -demo mean --demo. Qt's default would read it as the short options d, e, m and o.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionSpec& o : kOptions) {
        QStringList names{Q(o.name)};
        if (std::string(o.name) == "help") names.prepend(QStringLiteral("h"));
        // Giving the option a value name is what makes the parser expect a value; without one it
        // is a flag.
        parser.addOption(o.valueName != nullptr ? QCommandLineOption(names, QString(), Q(o.valueName))
                                                : QCommandLineOption(names));
    }
    // parse() reports a fault by its result, where process() would print and end the program
    // itself. The result is looked at only after help and version.
    const bool parsed = parser.parse(arguments);
    // Asked for, they win over the rest of the line, as vk47ctl's do.
    line.help = parser.isSet(QStringLiteral("help"));
    line.version = parser.isSet(QStringLiteral("version"));
    if (line.help || line.version) return line;
    if (!parsed) {
        std::string text = parser.errorText().toStdString();
        // Fits Qt's sentence into the usage line that Answered builds: "Unknown option 'x'."
        // becomes "unknown option 'x'".
        if (!text.empty() && text.back() == '.') text.pop_back();
        if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
        line.usage = text;
        return line;
    }
    if (!parser.positionalArguments().isEmpty()) {
        line.usage = "unexpected '" + parser.positionalArguments().first().toStdString() + "'";
        return line;
    }
    line.demo = parser.isSet(QStringLiteral("demo"));
    // Pairs each option that takes a value with the field it fills, so that all four pass the same
    // checks.
    for (const auto& [name, field] : {std::pair<const char*, std::string*>{"log", &line.log},
                                      {"station", &line.station},
                                      {"operator", &line.operatorName},
                                      {"profile", &line.profile}}) {
        if (!parser.isSet(Q(name))) continue;
        *field = parser.value(Q(name)).toStdString();
        // An empty value, as in --log=, is refused. So an empty field later means that the option
        // was not given, which is how the callers choose their defaults.
        if (field->empty()) {
            line.usage = std::string("--") + name + " needs a value";
            return line;
        }
    }
    return line;
}

std::string HelpText()
{
    std::string options;
    for (const OptionSpec& o : kOptions) {
        std::string head = std::string("  --") + o.name;
        if (o.valueName != nullptr) head += std::string(" ") + o.valueName;
        // At least one space must part the option from its text. "  --operator NAME" has 17
        // characters and gets 3 spaces; a head of 20 or more would put its text on the next line.
        if (head.size() + 1 <= kColumn) {
            options += head + std::string(kColumn - head.size(), ' ');
        } else {
            options += head + "\n" + std::string(kColumn, ' ');
        }
        options += Wrapped(o.help, kColumn) + "\n";
    }
    return std::string(R"(Usage: vk47-config [OPTIONS]

The VK47 Configurator window: reads, programs and tags VK47 magnetic
encoders through their serial programming device, and verifies every byte
it writes. F1 in the window shows the user guide.

Options:
)") + options +
           R"(
Qt's own options (-platform, -style, ...) work as in every Qt program.
VK47_PORTS, when set, names exactly the ports to use, separated by ':'
(';' on Windows). The command line for scripts is vk47ctl.
)";
}

std::string VersionText()
{
    return std::string("vk47-config ") + VK47_VERSION + "\n" + VK47_VERSION_NOTICE + "\n";
}

void PrintOut(const std::string& text)
{
    Print(stdout, text);
}

void PrintError(const std::string& text)
{
    Print(stderr, text);
}

std::optional<int> AnswerHelpOrVersion(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine line = ParseCommandLine(arguments);
    // A usage fault is dropped here: the raw line still holds Qt's own options, such as -platform,
    // which this parser does not know. The parse after QApplication reports the real ones.
    if (!line.help && !line.version) return std::nullopt;
    return Answered(line);
}

// The order decides: help goes before the version when both are asked for, and both before a usage
// error. The first two give status 0, the error 1.
std::optional<int> Answered(const CommandLine& line)
{
    if (line.help) {
        PrintOut(HelpText());
        return 0;
    }
    if (line.version) {
        PrintOut(VersionText());
        return 0;
    }
    if (line.usage) {
        PrintError("vk47-config: " + *line.usage + " (see vk47-config --help)\n");
        return 1;
    }
    return std::nullopt;
}

}  // namespace vk47::window
