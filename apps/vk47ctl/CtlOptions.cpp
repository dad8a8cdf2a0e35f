/*
 * Turns vk47ctl's argument list into a CommandLine and writes its help texts, both from one table
 * of commands. ParseCommandLine reads the line in two passes: a first parser takes the program's
 * options up to the command's name, then ParseCommand builds a second parser from that command's
 * table entry and hands the outcome to the entry's take function. Both passes fill the same
 * CommandLine, so options given before and after the name add up. The take functions check values
 * and combinations and throw UsageError at the first fault; ParseCommandLine catches it and keeps
 * its text in usage.
 */
#include "CtlOptions.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "CtlCommands.h"
#include "station/Values.h"

namespace vk47::ctl {

namespace {

// Latin-1 maps one byte to one character, which is exact for the ASCII option names and fixed
// words passed here. What the user typed does not come this way: ParseCommandLine converts the
// arguments as UTF-8.
QString Q(const char* s)
{
    return QString::fromLatin1(s);
}

// Gives UTF-8, the counterpart of the fromStdString in ParseCommandLine, so a file or operator
// name with non-ASCII characters comes back as it was typed.
std::string S(const QString& s)
{
    return s.toStdString();
}

// The options every command takes, before or after its name.
const OptionSpec kCommonOptions[] = {
    {"port", "NAME",
     "use this port; it must answer the status query. Without it the listed ports are probed in the tool's sorted "
     "order and the first that answers is used. prog --repeat takes it more than once: one loop per port."},
    {"json", nullptr, "print the result as one JSON object on a line, on failure too (result, exitCode, message)"},
    {"demo-encoders", "N",
     "the demo device (the port demo) has N encoders for the production loop: each is detached once it is written, "
     "the next attached, and the loop ends after the last"},
    {"help", nullptr, "this text; after a command's name (or as vk47ctl help COMMAND), that command's alone"}};
// The program's version; tag's --version is the product's.
const OptionSpec kVersionOption = {"version", nullptr, "the program's version"};
// The most encoders the demo device supplies one after another.
constexpr int kMaxDemoEncoders = 1000;

// Declares one option of a table to Qt's parser. The description is left empty because the help is
// not Qt's: OptionEntry prints the table's help text itself.
void AddOption(QCommandLineParser& p, const OptionSpec& o)
{
    QStringList names{Q(o.name)};
    // Makes -h a second name of --help. Qt keeps both names on one option, so isSet("help") is
    // true for either. The std::string compares the text; comparing the two char pointers would
    // not.
    if (std::string(o.name) == "help") names.prepend(Q("h"));
    // A null valueName marks a flag. For Qt a value name is what makes an option take the next
    // word as its value, so a value option declared without one would leave that word behind as a
    // positional argument.
    if (o.valueName != nullptr) {
        p.addOption(QCommandLineOption(names, QString(), Q(o.valueName)));
    } else {
        p.addOption(QCommandLineOption(names));
    }
}

// Gives a parser what both passes share. --version is left to the callers, since tag declares an
// option of that name which takes a value.
QCommandLineParser& Prepared(QCommandLineParser& p)
{
    // With this mode -json means --json; Qt's default would read it as the short options j, s, o
    // and n. The early search for --json in ParseCommandLine accepts both spellings for the same
    // reason.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionSpec& o : kCommonOptions) AddOption(p, o);
    return p;
}

// Parses the words and turns Qt's complaint into a UsageError in this program's style. An empty
// command means the first pass, where no command's name is known yet.
void ParseOrThrow(QCommandLineParser& p, const QStringList& words, const std::string& command)
{
    // Qt takes the first word of the list as the program's name and skips it, so one is put in
    // front; without it the user's first argument would be lost. parse() reports a fault to the
    // caller, where process() would print it and end the program.
    if (!p.parse(QStringList{Q("vk47ctl")} + words)) {
        std::string text = S(p.errorText());
        // Qt's texts are whole sentences. "Unknown option 'foo'." loses its full stop here and its
        // capital on the next line, and becomes "unknown option 'foo' for prog".
        if (!text.empty() && text.back() == '.') text.pop_back();
        // The cast to unsigned char is needed: tolower is undefined for a negative char, which a
        // byte outside ASCII may be.
        if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
        throw UsageError{text + (command.empty() ? "" : " for " + command)};
    }
}

// A value given: not empty.
std::optional<std::string> Value(const QCommandLineParser& p, const char* name)
{
    // Not given is no fault here; the caller keeps the field's default. The name must be one the
    // parser at hand declares, or Qt prints a warning and reports it as not set.
    if (!p.isSet(Q(name))) return std::nullopt;
    // Qt gives the last value of an option that was repeated, so --lot A --lot B means B. --port
    // is the one option whose earlier values are looked at too, in TakeCommon.
    const std::string v = S(p.value(Q(name)));
    // Refusing the empty value here lets the take functions use empty() on a field to mean that
    // the option was not given.
    if (v.empty()) throw UsageError{std::string("--") + name + " needs a value"};
    return v;
}

// Unwraps what a Parse function made of an option's text, or throws. The choices complete the
// phrase "is not", so they have to begin with an article: "--date: 'May' is not a date
// YYYY-MM-DD".
template <typename T>
T Must(const std::optional<T>& v, const std::string& option, const std::string& text, const std::string& choices)
{
    if (!v) throw UsageError{option + ": '" + text + "' is not " + choices};
    return *v;
}

// Where the records of a write go, the station, operator and lot they
// name, and the folder of its backups.
void TakeRecording(const QCommandLineParser& p, CommandLine& c)
{
    // An option not given leaves its field untouched. The command's table entry must declare these
    // five names, which WithRecording does for prog, tag, restore and clone.
    if (const auto v = Value(p, "log")) c.options.log = *v;
    if (const auto v = Value(p, "station")) c.options.station = *v;
    if (const auto v = Value(p, "operator")) c.options.operatorName = *v;
    if (const auto v = Value(p, "lot")) c.options.lot = *v;
    if (const auto v = Value(p, "backup-dir")) c.options.backupDir = *v;
}

// A tag's fields but its serial number: tag's, and the loop's with --serials.
void TakeTagFields(const QCommandLineParser& p, CommandLine& c)
{
    Options& o = c.options;
    // The name is parsed here, while the line is read, so a text that cannot be a product name
    // ends as a usage error before the command runs.
    if (const auto v = Value(p, "name"))
        o.name = Must(ParseProductName(*v), "--name", *v, "a product name of 4 printable Latin-1 characters");
    // The former name comes second, so when tag is given both, the value of --version replaces
    // that of --product-version.
    for (const char* name : {"product-version", "version"}) {
        // This test keeps prog working as well. There --version is a flag without a value, and
        // calling Value on it when set would complain of a missing value; ParseCommand returns
        // before this point when prog's flag is set, so for prog the test is false.
        if (!p.isSet(Q(name))) continue;
        if (const auto v = Value(p, name)) {
            o.version = Must(ParseVersion(*v), std::string("--") + name, *v,
                             "a version of three characters: digit, separator, digit (1.0)");
        }
    }
    // The date stays unset when not given, and neither TakeTag nor TakeProg demands one, unlike
    // the name and the version.
    if (const auto v = Value(p, "date")) o.date = Must(ParseIsoDate(*v), "--date", *v, "a date YYYY-MM-DD");
}

// Runs twice for a line with a command: once on the program's part and once on the command's. It
// therefore only adds ports or sets what was given, and never puts a field back to its default.
void TakeCommon(const QCommandLineParser& p, CommandLine& c)
{
    // Value looks at the last --port alone. The loop below goes through all of them, so it also
    // finds an empty one that came earlier, as in --port= --port A.
    if (const auto port = Value(p, "port")) {
        // Given more than once: a station of several programming devices
        // (prog --repeat alone takes that).
        for (const QString& v : p.values(Q("port"))) {
            if (v.isEmpty()) throw UsageError{"--port needs a value"};
            // The list may already hold ports from before the command's name, so --port A prog
            // --port A is refused too. A port named twice would otherwise get two loops in gang.
            if (std::find(c.options.ports.begin(), c.options.ports.end(), S(v)) != c.options.ports.end())
                throw UsageError{"--port " + S(v) + " is named twice"};
            c.options.ports.push_back(S(v));
        }
        // port holds a name only while there is exactly one. With --port A prog --port B, the
        // first pass sets it to A and the second, now with two in ports, empties it again.
        c.options.port = c.options.ports.size() == 1 ? *port : std::string();
    }
    if (const auto n = Value(p, "demo-encoders")) {
        // toInt sets the flag to false for text that is not wholly a number, such as 12x, and for
        // one too large for an int. The returned 0 alone would not tell these from a typed 0.
        bool number = false;
        const int count = QString::fromStdString(*n).toInt(&number);
        if (!number || count < 1 || count > kMaxDemoEncoders)
            throw UsageError{"--demo-encoders: '" + *n + "' is not a number 1.." + std::to_string(kMaxDemoEncoders)};
        c.options.demoEncoders = count;
    }
    // Set to true but not cleared: --json may stand before the command's name, and the second
    // pass, which does not see it there, must leave it on.
    if (p.isSet(Q("json"))) c.options.json = true;
    if (p.isSet(Q("help"))) c.help = true;
}

// Each command's own words.

void TakeNothing(const QCommandLineParser&, const std::vector<std::string>&, CommandLine&) {}

// The path is taken as it stands; whether the file can be written shows when the command runs.
void TakeRead(const QCommandLineParser& p, const std::vector<std::string>&, CommandLine& c)
{
    if (const auto v = Value(p, "save")) c.options.save = *v;
}

// A label template and the printer it goes to: both or neither.
void TakeLabel(const QCommandLineParser& p, CommandLine& c)
{
    if (const auto v = Value(p, "label")) c.options.label = *v;
    if (const auto v = Value(p, "printer")) c.options.printer = *v;
    // The two empty() results differ exactly when one of the options is missing. TakeLabelCommand
    // builds on this: once it knows that a label is named, a printer is named as well.
    if (c.options.label.empty() != c.options.printer.empty()) throw UsageError{"--label and --printer go together"};
}

// Takes prog's options and then checks how they combine. The order matters: a check reads fields
// filled before it, by TakeCommon (ports), TakeRecording (backupDir) and TakeTagFields (name,
// version, date). It sees the command line alone; a profile is loaded later, by Commands.
void TakeProg(const QCommandLineParser& p, const std::vector<std::string>&, CommandLine& c)
{
    Options& o = c.options;
    if (const auto v = Value(p, "resolution"))
        o.resolution = Must(ParseResolution(*v), "--resolution", *v, "a resolution: " + ResolutionChoices());
    if (const auto v = Value(p, "edge"))
        o.edge = Must(ParseEdgeSeparation(*v), "--edge", *v, "an edge separation: " + EdgeSeparationChoices());
    if (const auto v = Value(p, "direction"))
        o.direction = Must(ParseDirection(*v), "--direction", *v, "a direction: " + DirectionChoices());
    if (const auto v = Value(p, "backup")) o.backup = *v;
    TakeRecording(p, c);
    o.repeat = p.isSet(Q("repeat"));
    o.force = p.isSet(Q("force"));
    // The loop would name the same file for encoder after encoder. --backup-dir makes a file for
    // each and may be used with --repeat.
    if (o.repeat && !o.backup.empty()) throw UsageError{"--backup names one file: not with --repeat (--backup-dir)"};
    if (!o.backup.empty() && !o.backupDir.empty()) throw UsageError{"--backup or --backup-dir, not both"};
    // The loop's tags: a serial number an encoder, the rest the same for all.
    if (const auto v = Value(p, "serials")) o.serials = *v;
    // rfind with position 0 looks at the start of the text only, so this asks whether serials
    // begins with next:. A list file whose own name begins that way can be given as ./next:...
    // instead.
    if (o.serials.rfind("next:", 0) == 0) {
        // Five characters, next:, are dropped, so next:A leaves A. serials itself keeps the whole
        // text: loop tests that it is not empty before it demands a store that can reserve
        // numbers, and then sees from serialRange that there is no list to open.
        const std::string prefix = o.serials.substr(5);
        o.serialRange = ParseSerialPrefix(prefix);
        if (!o.serialRange) {
            throw UsageError{"--serials next:PREFIX: '" + prefix +
                             "' is not a prefix of 1 to 5 printable Latin-1 characters (next:A gives A00001, A00002, ...)"};
        }
    }
    TakeTagFields(p, c);
    // Any one of the three fields counts as a wish for a tag, so even a lone --date is refused by
    // the check after next when there is no --serials.
    const bool tagged = o.name || o.version || o.date;
    if (!o.serials.empty() && !o.repeat) throw UsageError{"--serials belongs to prog --repeat"};
    if (tagged && o.serials.empty()) throw UsageError{"--name, --product-version and --date go with --serials"};
    // An encoder's tag needs a name and a version besides its serial number. They are the same for
    // the whole run and so must be on the line; the date may be left out.
    if (!o.serials.empty() && (!o.name || !o.version)) {
        throw UsageError{"--serials needs --name and --product-version"};
    }
    // With --force an encoder is programmed whatever its product code reads. The loop takes
    // whichever encoder is attached next, so this choice is kept to single runs.
    if (o.repeat && o.force) throw UsageError{"--force programs one encoder: not with --repeat"};
    TakeLabel(p, c);
    if (const auto v = Value(p, "profile")) o.profile = *v;
    // --ports is an option of its own and takes the one word all. A port's name here is refused
    // with a hint at --port, rather than read as a list.
    if (const auto v = Value(p, "ports")) {
        if (*v != "all") throw UsageError{"--ports: '" + *v + "' is not all (name ports one by one with --port)"};
        // ports was filled by TakeCommon, from before and after the command's name, so vk47ctl
        // --port A prog --ports all is caught as well.
        if (!o.ports.empty()) throw UsageError{"--ports all or --port, not both"};
        o.allPorts = true;
    }
    // One --port without --repeat passes, as does one with it. More than one, or all, is what
    // makes loop hand over to gang, and loop is the production loop that --repeat asks for.
    if ((o.allPorts || o.ports.size() > 1) && !o.repeat) {
        throw UsageError{"several programming devices at once belong to prog --repeat"};
    }
}

// Both actions take exactly one FILE. The table's limit of two words has already refused a third,
// so the size test here finds lines that are too short.
void TakeProfile(const QCommandLineParser& p, const std::vector<std::string>& positional, CommandLine& c)
{
    // The size is tested first, so positional[0] is not read from an empty list.
    if (positional.size() != 2 || (positional[0] != "check" && positional[0] != "from-encoder"))
        throw UsageError{"profile needs check FILE or from-encoder FILE"};
    c.options.profileAction = positional[0];
    c.options.profile = positional[1];
    // The same option name as tag's, but another field and no check of its length: this names the
    // profile, not a product.
    if (const auto v = Value(p, "name")) c.options.profileName = *v;
    if (!c.options.profileName.empty() && c.options.profileAction != "from-encoder")
        throw UsageError{"--name belongs to profile from-encoder"};
}

// Writes one encoder's tag, so unlike prog it takes the serial number itself and demands it
// together with the name and the version.
void TakeTag(const QCommandLineParser& p, const std::vector<std::string>&, CommandLine& c)
{
    Options& o = c.options;
    TakeTagFields(p, c);
    // The note goes into warnings instead of being thrown, so the old spelling still runs the
    // command. TakeTagFields has already taken its value.
    if (p.isSet(Q("version"))) {
        c.warnings.push_back("tag --version is now --product-version; --version will go in the next release");
    }
    if (const auto v = Value(p, "serial"))
        o.serial = Must(ParseSerialNumber(*v), "--serial", *v, "a serial number of 6 printable Latin-1 characters");
    TakeRecording(p, c);
    o.force = p.isSet(Q("force"));
    // version may have come from either spelling. The date is not asked for, since tag has a
    // default for it.
    if (!o.name || !o.version || !o.serial) throw UsageError{"tag needs --name, --product-version and --serial"};
}

// The table allows one positional word at most, so front() is the whole list. The test for an
// empty file at the end covers both a missing word and an empty one given as "".
void TakeRestore(const QCommandLineParser& p, const std::vector<std::string>& positional, CommandLine& c)
{
    if (!positional.empty()) c.options.file = positional.front();
    TakeRecording(p, c);
    c.options.force = p.isSet(Q("force"));
    if (c.options.file.empty()) throw UsageError{"restore needs a FILE"};
}

// Like restore, with yes besides. Without it the command is still valid: clone then reads,
// compares and shows the change, and refuses just before the first page.
void TakeClone(const QCommandLineParser& p, const std::vector<std::string>& positional, CommandLine& c)
{
    if (!positional.empty()) c.options.file = positional.front();
    TakeRecording(p, c);
    c.options.force = p.isSet(Q("force"));
    c.options.yes = p.isSet(Q("yes"));
    if (c.options.file.empty()) throw UsageError{"clone needs a FILE"};
}

// The sides are kept as typed. What each one is, the word encoder, a profile or an image file, is
// decided in Commands::diff and loadSide, so a wrong path is a file error there and no usage error
// here.
void TakeDiff(const QCommandLineParser&, const std::vector<std::string>& positional, CommandLine& c)
{
    if (positional.size() != 2) throw UsageError{"diff needs two sides: an image file or encoder, each"};
    c.options.firstSide = positional[0];
    c.options.secondSide = positional[1];
}

void TakeReport(const QCommandLineParser& p, const std::vector<std::string>&, CommandLine& c)
{
    Options& o = c.options;
    // Pairs each option with the field it fills, so one loop serves all six. The pair is const but
    // the string it points to is not, which is what lets the loop assign through field.
    for (const auto& [name, field] : {std::pair<const char*, std::string*>{"serial", &o.reportSerial},
                                      {"lot", &o.reportLot},
                                      {"since", &o.reportSince},
                                      {"until", &o.reportUntil},
                                      {"pdf", &o.pdf},
                                      {"log", &o.log}}) {
        if (const auto v = Value(p, name)) *field = *v;
    }
    // Each comparison gives 0 or 1, so the sum counts the selections named. --lot with --since
    // gives 2 and no selection gives 0; both are refused. Value let no empty text through, so not
    // empty means given.
    const int given = !o.reportSerial.empty() + !o.reportLot.empty() + !o.reportSince.empty();
    if (given != 1) throw UsageError{"report needs one of --serial, --lot and --since"};
    // Together with the check above this refuses --until with --serial or --lot: since is then
    // empty, because just one of the three was given.
    if (!o.reportUntil.empty() && o.reportSince.empty()) throw UsageError{"--until goes with --since"};
    if (o.pdf.empty()) throw UsageError{"report needs --pdf FILE"};
}

// Shares reportSerial with the report command, since both look up one unit's last write in the
// record store. station names the station in the reprint's record.
void TakeLabelCommand(const QCommandLineParser& p, const std::vector<std::string>&, CommandLine& c)
{
    if (const auto v = Value(p, "serial")) c.options.reportSerial = *v;
    if (const auto v = Value(p, "log")) c.options.log = *v;
    if (const auto v = Value(p, "station")) c.options.station = *v;
    TakeLabel(p, c);
    // The printer needs no test of its own: TakeLabel has thrown already if it was missing while
    // the label was there.
    if (c.options.reportSerial.empty() || c.options.label.empty())
        throw UsageError{"label needs --serial, --label and --printer"};
}

// Takes at most one way to select an encoder or a time, and two filters that can be added to it or
// stand alone.
void TakeHistory(const QCommandLineParser& p, const std::vector<std::string>&, CommandLine& c)
{
    Options& o = c.options;
    int given = 0;
    for (const auto& [name, field] : {std::pair<const char*, std::string*>{"serial", &o.historySerial},
                                      {"signature", &o.historySignature},
                                      {"since", &o.historySince}}) {
        if (const auto v = Value(p, name)) {
            *field = *v;
            // Counts the selections as they are taken: --serial with --since makes 2 and is
            // refused below, while --lot by itself leaves 0 and passes because a filter is there.
            ++given;
        }
    }
    // lot and operatorName are the fields that the writing commands fill with what to record; here
    // they say which records to show.
    if (const auto v = Value(p, "lot")) o.lot = *v;
    if (const auto v = Value(p, "operator")) o.operatorName = *v;
    if (given > 1) throw UsageError{"history takes one of --serial, --signature and --since"};
    if (given == 0 && o.lot.empty() && o.operatorName.empty()) {
        throw UsageError{"history needs one of --serial, --signature and --since, or --lot or --operator"};
    }
    if (const auto v = Value(p, "log")) o.log = *v;
}

// The store may be left out on the line, as VK47_LOG can name it; so nothing is demanded here.
void TakeStore(const QCommandLineParser& p, const std::vector<std::string>&, CommandLine& c)
{
    if (const auto v = Value(p, "log")) c.options.log = *v;
}

// Every write command names where its records go, the station, the
// operator and the lot, and where the memory as read before each write is kept.
const std::vector<OptionSpec> kRecordingOptions = {
    {"log", "WHERE",
     "where each write's record goes (else VK47_LOG): a CSV file, an SQLite database (.sqlite, .db) or a "
     "PostgreSQL URL (postgresql://user@host:port/db; the password from PGPASSWORD or ~/.pgpass). The store is "
     "opened before any encoder is touched: one that cannot be opened or written stops the command with exit "
     "status 7 and nothing written. Each write's record is stored before its first page and its outcome after: "
     "no encoder is written unrecorded."},
    {"station", "NAME", "the station the records name (default: the host name)"},
    {"operator", "NAME", "the operator the records name (default: the login name)"},
    {"lot", "TEXT", "the work order or lot the records name"},
    {"backup-dir", "DIR",
     "keep the memory as read before each write in DIR, one file per encoder, named by serial number, signature "
     "and time, never overwritten; its path goes into the record"}};

// The command's own options stay in front, which is the order its help lists them in.
// kRecordingOptions must be defined above kCommands: both are filled at program start in the order
// they stand, and the table copies from the first.
std::vector<OptionSpec> WithRecording(std::vector<OptionSpec> options)
{
    options.insert(options.end(), kRecordingOptions.begin(), kRecordingOptions.end());
    return options;
}

// An entry gives, in order: the name, its options, the most positional words, the take function,
// the Commands method to run, a flag that is true for the four commands that write an encoder
// (prog, tag, restore, clone), and the usages. An option added here must also be read in the take
// function, or it is accepted without effect. The order of the entries is the order of the help
// and of the list in the "no command" message.
const std::vector<CommandSpec> kCommands = {
    {"ports",
     {},
     0,
     TakeNothing,
     &Commands::ports,
     false,
     {{"ports",
       "every listed port and what it is: a programming device (with its status), no answer, a status not "
       "accepted, permission denied (with the device's group), in use (by whom) or locked, not found, cannot be "
       "opened; below it what the system knows of the adapter (description, maker, USB ids, serial number, its "
       "lasting /dev/serial/by-id name). Bluetooth ports are listed, not probed. Why the window says \"No "
       "programming device\".",
       {"vk47ctl ports"}}}},
    {"read",
     {{"save", "FILE", "write the 128 bytes read to FILE, for restore"}},
     0,
     TakeRead,
     &Commands::read,
     false,
     {{"read [--save FILE]",
       "read the whole memory twice (the reads must agree byte for byte) and print the identification, the "
       "settings as the window names them, the tag format, whether the configuration block's CRC holds, and the "
       "signature; for a memory that is not a VK47's, the product code found instead of settings and CRC. --save "
       "writes the 128 bytes to FILE, for restore.",
       {"vk47ctl read --save encoder-A00042.bin", "vk47ctl --json read"}}}},
    {"prog",
     WithRecording({{"resolution", "R", "a resolution's code or count (10B, 1024); not given: the encoder's"},
                    {"edge", "E",
                     "an edge separation in microseconds (0.12, 0.5, 1, 2, 4, with or without us); not given: the "
                     "encoder's"},
                    {"direction", "D", "positive or negative; not given: the encoder's"},
                    {"backup", "FILE", "save the memory as read to FILE before the first page is written"},
                    {"force", nullptr, "program it even when its product code does not read VK47"},
                    {"repeat", nullptr, "the production loop: one encoder after another until Ctrl+C"},
                    {"serials", "FILE",
                     "with --repeat: each encoder's serial number, one a line, from FILE or standard input (-); "
                     "or next:PREFIX, the next free number of the record store's range (next:A: A00001..A99999)"},
                    {"name", "N", "with --serials: the tag's product name, 4 characters"},
                    {"product-version", "V", "with --serials: the tag's version, digit, separator, digit (1.0)"},
                    {"date", "YYYY-MM-DD", "with --serials: the tag's manufacture date (default: today)"},
                    {"label", "TEMPLATE", "a label for each unit that passes, from this template (JSON)"},
                    {"printer", "NAME", "with --label: the printer (a CUPS queue, a Windows printer)"},
                    {"profile", "FILE",
                     "the settings, and the tag, serial numbers, lot and label it names, from this profile; options "
                     "that contradict it are refused"},
                    {"ports", "all", "with --repeat: a loop on every listed port where a programming device answers"}}),
     0,
     TakeProg,
     &Commands::prog,
     true,
     {{"prog [--resolution R] [--edge E] [--direction D] [--backup FILE] [--force]",
       "program the configuration as PROG does: both reads must agree, the settings merge into the encoder's "
       "block, sealed with its CRC, today as the last change, all 16 pages acknowledged, read back and verified "
       "byte for byte. A setting not given keeps the encoder's. R: a resolution's code or count (10B, 1024); E: "
       "microseconds (0.12, 0.5, 1, 2, 4, with or without us); D: positive or negative; case is ignored. --backup "
       "saves the memory as read, before the first page is written. Only an encoder whose product code reads VK47 "
       "is programmed, unless --force.",
       {"vk47ctl prog --resolution 1024 --edge 1us --direction positive"}},
      {"prog ... --repeat",
       "the production loop: wait for an encoder with the product code VK47, program it, print one line (serial "
       "number, old and new settings, result), wait until it is detached, go on with the next until Ctrl+C, which "
       "ends between encoders, never in a write. Each encoder's record goes to the store that --log or VK47_LOG "
       "names; a record that cannot be stored ends the loop before the next encoder. It ends with one summary line "
       "(encoders done, failed, serial numbers refused), and exits with 130 after Ctrl+C, 0 when its serial "
       "numbers ran out.",
       {"vk47ctl prog --resolution 10B --repeat --log line3.csv"}},
      {"prog ... --repeat --serials FILE|-|next:PREFIX --name N --product-version V [--date YYYY-MM-DD]",
       "the loop gives each encoder its identification tag too, in the same write as the settings and verified with "
       "them: the next serial number from FILE, one a line, or from standard input (-), as a barcode scanner types "
       "it; it waits for a serial number and an encoder, in either order, and says which. With next:PREFIX the "
       "store gives each encoder the next free number of the range PREFIX00001.. (next:A: A00001 to A99999), and "
       "no list is needed. Each serial number is reserved for its encoder in the record store before the first "
       "page, atomically across the stations that share the store (an SQLite database or PostgreSQL; a CSV log "
       "cannot reserve): one reserved for or given to another encoder, or one the tag cannot take, is refused and "
       "the next one taken. The end of FILE ends the loop after its last encoder.",
       {"vk47ctl prog --resolution 10B --repeat --log line3.sqlite --serials - --name VK47 --product-version 1.0",
        "vk47ctl prog --repeat --log postgresql://line3@db/records --serials next:A --name VK47 --product-version 1.0"}},
      {"prog ... --label TEMPLATE --printer NAME",
       "print a label for each unit that passes (verified), on the printer of that name (a CUPS queue, a Windows "
       "printer): the template's texts of the unit's serial number, product name and version and manufacture "
       "date, and the serial number as a DataMatrix code. Each print is recorded; a label that fails is said and "
       "recorded, and the unit stays done.",
       {"vk47ctl prog --resolution 10B --repeat --log line3.sqlite --label unit-label.json --printer zebra-line3"}},
      {"prog --profile FILE [--repeat] ...",
       "take the settings from the profile FILE (vk47ctl profile check FILE shows them), and what else it names: "
       "the tag's product name and version, where serial numbers come from (a scanner: standard input; a list "
       "file; or the store's range), the lot and the label. An option that contradicts the profile is refused; "
       "one it leaves open may be given. Every record names the profile and its hash.",
       {"vk47ctl prog --profile line3.vk47profile --repeat --log line3.sqlite"}},
      {"prog ... --repeat --port A --port B ... | --ports all",
       "one loop per programming device, each on its own (a device that stops answering, or whose encoder fails, "
       "never stops the others), all on one record store; each result line begins with its device's port (JSON "
       "lines carry it as port), and one summary line counts them all. With a scanner (--serials -) each scanned "
       "line goes to the device that waits for one, the one that has waited longest first, and stderr says which; "
       "from a list each device takes the next. Ctrl+C ends them all between encoders.",
       {"vk47ctl prog --profile line3.vk47profile --repeat --port /dev/ttyUSB0 --port /dev/ttyUSB1 --log line3.sqlite",
        "vk47ctl prog --resolution 10B --repeat --ports all --log line3.sqlite"}}}},
    {"tag",
     WithRecording({{"name", "N", "the product name, 4 characters"},
                    {"product-version", "V", "the product's version, digit, separator, digit (1.0)"},
                    {"version", "V", "the former name of --product-version, until the next release"},
                    {"serial", "S", "the serial number, 6 characters"},
                    {"date", "YYYY-MM-DD", "the manufacture date (default: today)"},
                    {"force", nullptr, "tag it even when its product code is another product's"}}),
     0,
     TakeTag,
     &Commands::tag,
     true,
     {{"tag --name N --product-version V --serial S [--date YYYY-MM-DD] [--force]",
       "write the identification tag as the tag editor does: a name of 4 characters, a version of digit, "
       "separator, digit, a serial number of 6 characters, the manufacture date (default today); every byte is "
       "read back and compared. Written only into the encoder read at the start (its product code and signature "
       "are read again just before the first page), and only when its product code reads VK47 or its memory is "
       "erased, unless --force. (tag --version V still works, with a note, until the next release.)",
       {"vk47ctl tag --name VK47 --product-version 1.0 --serial A00042 --date 2025-03-10"}}}},
    {"restore",
     WithRecording({{"force", nullptr, "restore it even when the image's signature is another encoder's"}}),
     1,
     TakeRestore,
     &Commands::restore,
     true,
     {{"restore FILE [--force]",
       "write a saved 128-byte image back, all 16 pages, read back and verified. FILE must be a regular file of "
       "128 bytes. Refused when the image's signature (bytes 120..127) is not the encoder's, unless --force.",
       {"vk47ctl restore encoder-A00042.bin"}}}},
    {"clone",
     WithRecording({{"yes", nullptr, "write: without it, clone shows what it would change and writes nothing"},
                    {"force", nullptr, "write it even when the attached encoder's product code does not read VK47"}}),
     1,
     TakeClone,
     &Commands::clone,
     true,
     {{"clone FILE [--yes] [--force]",
       "configure the attached encoder like the one saved in FILE (a 128-byte image of a VK47, as read --save "
       "makes it), for a replacement: the settings of its configuration block and the product name and version "
       "of its tag; the attached encoder keeps its own serial number, manufacture date, signature and its own "
       "bits of the block. It shows what will change and writes only with --yes, as prog writes: two agreeing "
       "reads, the check just before the first page, every byte verified. Only an encoder whose product code "
       "reads VK47 is written, unless --force.",
       {"vk47ctl clone shipped-A00042.bin", "vk47ctl clone shipped-A00042.bin --yes --log line3.sqlite"}}}},
    {"diff",
     {},
     2,
     TakeDiff,
     &Commands::diff,
     false,
     {{"diff A B",
       "compare two memories field by field: each side an image file or encoder (the attached encoder, read twice, "
       "the reads agreeing). Every field decoded side by side with its raw bytes, those that differ marked with *: "
       "identification, settings as the window names them, the encoder's own bits of the configuration block, its "
       "CRC, the tag's format, dates and checksum, the signature; bytes outside every field that differ by their "
       "address. One side may be a profile (*.vk47profile, *.json): the other side as prog --profile would write "
       "it. Exit status 0 when equal, 9 when they differ.",
       {"vk47ctl diff shipped-A00042.bin encoder", "vk47ctl --json diff before.bin after.bin",
        "vk47ctl diff encoder line3.vk47profile"}}}},
    {"profile",
     {{"name", "NAME", "from-encoder: the profile's name (default: VK47 and the settings)"}},
     2,
     TakeProfile,
     &Commands::profile,
     false,
     {{"profile check FILE",
       "read the profile FILE and check it whole: every fault on a line of its own with its line in the file and "
       "its field; a sound profile prints its name, content hash (SHA-256 of its canonical form, which every record "
       "of a write that followed it carries), settings and what else it names. Exit status 0 when sound, 7 when not.",
       {"vk47ctl profile check line3.vk47profile"}},
      {"profile from-encoder FILE [--name NAME]",
       "make a profile of the attached encoder's settings (two agreeing reads) and save it as FILE, a new file: "
       "the settings written by prog --profile FILE are then the ones this encoder holds.",
       {"vk47ctl profile from-encoder line3.vk47profile --name \"VK47 1024 line 3\""}}}},
    {"history",
     {{"serial", "S", "the records of the encoder with this serial number, before or after a tag write"},
      {"signature", "HEX", "the records of the encoder with this signature (16 hex digits, any case)"},
      {"since", "DATE", "every record since DATE (YYYY-MM-DD, or a date and time)"},
      {"lot", "TEXT", "only the records of this work order or lot"},
      {"operator", "NAME", "only the records of this operator"},
      {"log", "WHERE", "the record store to read (else VK47_LOG)"}},
     0,
     TakeHistory,
     &Commands::history,
     false,
     {{"history (--serial S | --signature HEX | --since DATE) [--lot TEXT] [--operator NAME] [--log WHERE]",
       "every record of the encoder with that serial number (before or after a tag write) or that signature (bytes "
       "120..127 as hex digits, any case, spaces allowed), or every record since DATE (YYYY-MM-DD, or a date and "
       "time), oldest first, from the store that --log or VK47_LOG names: what was done to an encoder, when, where, "
       "by whom and whether it verified; a write whose outcome never came says \"outcome unknown\". --lot and "
       "--operator keep the records of that lot or operator (either may stand alone). --json gives every field of "
       "each record. Rows of a CSV log that cannot be read are named by their line and passed over (exit status 7).",
       {"vk47ctl history --serial A00042 --log line3.sqlite", "vk47ctl --json history --since 2026-12-01",
        "vk47ctl history --lot WO-4711 --log line3.sqlite"}}}},
    {"label",
     {{"serial", "S", "the unit's serial number"},
      {"label", "TEMPLATE", "the label's template (JSON)"},
      {"printer", "NAME", "the printer (a CUPS queue, a Windows printer)"},
      {"log", "WHERE", "the record store that holds the unit's write and takes the reprint's record (else VK47_LOG)"},
      {"station", "NAME", "the station the reprint's record names (default: the host name)"}},
     0,
     TakeLabelCommand,
     &Commands::label,
     false,
     {{"label --serial S --label TEMPLATE --printer NAME [--log WHERE]",
       "print the label of the unit with that serial number again, from its last write in the record store, and "
       "record the reprint.",
       {"vk47ctl label --serial A00042 --label unit-label.json --printer zebra-line3 --log line3.sqlite"}}}},
    {"report",
     {{"serial", "S", "the certificate of the unit with this serial number"},
      {"lot", "L", "the report of the lot L"},
      {"since", "DATE", "the report of every record since DATE (YYYY-MM-DD, or a date and time)"},
      {"until", "DATE", "with --since: up to DATE (a bare date: to the end of that day)"},
      {"pdf", "FILE", "the PDF to write"},
      {"log", "WHERE", "the record store to read (else VK47_LOG)"}},
     0,
     TakeReport,
     &Commands::report,
     false,
     {{"report --serial S --pdf FILE [--log WHERE]",
       "a one-page certificate of the unit with that serial number, as PDF, from its last write in the record "
       "store that ended verified: identification, settings written, date and time, station, operator, tool, "
       "verified, the hash of the memory written, and the serial number as a DataMatrix code. A4 or Letter as "
       "the locale measures.",
       {"vk47ctl report --serial A00042 --pdf A00042.pdf --log line3.sqlite"}},
      {"report (--lot L | --since DATE [--until DATE]) --pdf FILE [--log WHERE]",
       "the report of a lot, or of every record in a span of time (DATE as for history; --until up to that "
       "moment, or to the end of that day for a bare date): units, first-pass yield, failures by kind, a chart of the units per "
       "hour and the list of units with their last outcome.",
       {"vk47ctl report --since 2026-12-17 --until 2026-12-18 --pdf day.pdf --log line3.sqlite"}}}},
    {"store",
     {{"log", "WHERE", "the record store to make ready and check (else VK47_LOG)"}},
     0,
     TakeStore,
     &Commands::store,
     false,
     {{"store [--log WHERE]",
       "open the record store for writing, as a write would: make its schema, or bring a store of an older "
       "version up to this tool's in place, and check that it takes records from this user (for PostgreSQL this "
       "role's rights). Run once by a database's owner before the stations, whose roles then need no more than "
       "INSERT and SELECT; on a station it checks the store before the line starts.",
       {"vk47ctl store --log postgresql://owner@db/records"}}}},
};

// Lists the names for the usage error that follows a line without a command.
std::string CommandNames()
{
    std::string names;
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        // Nothing goes before the first name, " or " before the last and a comma before the
        // others: "ports, read, ..., report or store".
        names += (i == 0 ? "" : i + 1 == kCommands.size() ? " or " : ", ") + std::string(kCommands[i].name);
    }
    return names;
}

// The second pass, over the words after the command's name. Too many positional words are refused
// here for all commands alike; too few are left to the take function, which can say what is
// missing.
void ParseCommand(const CommandSpec& spec, const QStringList& words, CommandLine& c)
{
    QCommandLineParser p;
    Prepared(p);
    // A fresh parser with this command's options alone, so an option of another command is unknown
    // here: diff --yes ends with Qt's complaint and " for diff".
    for (const OptionSpec& o : spec.options) AddOption(p, o);
    // tag's --version is the product's; every other command's is the program's.
    const bool ownVersion = std::any_of(spec.options.begin(), spec.options.end(),
                                        [](const OptionSpec& o) { return std::string(o.name) == "version"; });
    // The flag is added just where the name is free. It takes no value, while tag's own --version
    // does and has been declared by the loop above.
    if (!ownVersion) p.addOption(QCommandLineOption(Q("version")));
    ParseOrThrow(p, words, spec.name);
    TakeCommon(p, c);
    if (c.help) c.helpCommand = spec.name;
    // Without the test of ownVersion, tag --version 1.0 would be taken for a question about the
    // program's version and no tag would be written.
    if (!ownVersion && p.isSet(Q("version"))) c.version = true;
    // The return comes before the take function, so prog --help works without the options prog
    // would demand. A word the parser does not know is still an error, as the parsing came first.
    if (c.version || c.help) return;  // asked for, they win over the rest of the line

    std::vector<std::string> positional;
    for (const QString& w : p.positionalArguments()) positional.push_back(S(w));
    // positional[spec.positional] is the first word over the limit. restore a.bin b.bin allows 1,
    // so index 1 names b.bin in the message.
    if (positional.size() > spec.positional) throw UsageError{"unexpected '" + positional[spec.positional] + "'"};
    spec.take(p, positional, c);
}

// Text wrapped at width, every line after the first indented.
std::string Wrapped(const std::string& text, std::size_t indent, std::size_t firstColumn, std::size_t width)
{
    // Reading word by word treats any run of blanks or line breaks in the text as one gap, so the
    // result depends on width alone and not on how the text was laid out.
    std::istringstream words(text);
    std::string out;
    std::size_t column = firstColumn;
    for (std::string w; words >> w;) {
        // column > indent means the line already holds a word. The 1 is the blank before the new
        // word: at column 70 and width 78 a word of 7 still fits (78) and one of 8 starts a new
        // line (79). A word too long for any line is put whole on a line of its own, for at its
        // start the first test is false.
        if (column > indent && column + 1 + w.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += w;
        column += w.size();
    }
    return out;
}

// Serves both as the column where an entry's text starts and as the indent of its further lines.
// With kWidth at 78 that leaves 58 characters of text on a line.
constexpr std::size_t kColumn = 20;
constexpr std::size_t kWidth = 78;

// A head in the first column and its text from kColumn on, wrapped; a head
// too wide for the column puts the text on the next line.
std::string Entry(const std::string& head, const std::string& text)
{
    std::string out = head;
    // The 1 keeps at least one blank between head and text. "  --demo-encoders N" has 19
    // characters and just fits; "  --product-version V" has 21, so its text begins on the next
    // line.
    if (head.size() + 1 <= kColumn) {
        out += std::string(kColumn - head.size(), ' ');
    } else {
        out += "\n" + std::string(kColumn, ' ');
    }
    return out + Wrapped(text, kColumn, kColumn, kWidth) + "\n";
}

std::string OptionEntry(const OptionSpec& o)
{
    std::string head = std::string("  --") + o.name;
    if (o.valueName != nullptr) head += std::string(" ") + o.valueName;
    // A null help must not reach the std::string parameter, as building a string from a null
    // pointer is undefined; an empty text prints the head alone.
    return Entry(head, o.help != nullptr ? o.help : "");
}

// A command's usages, each with its description and examples.
std::string UsageEntries(const CommandSpec& c)
{
    std::string out;
    for (const Usage& u : c.usages) {
        out += Entry(std::string("  ") + u.synopsis, u.description);
        // Examples are not wrapped, however long, so that a command can be copied from the
        // terminal as one line.
        for (const char* example : u.examples) out += std::string("      ") + example + "\n";
    }
    return out;
}

}  // namespace

const std::vector<CommandSpec>& CommandTable()
{
    return kCommands;
}

// Matches the name exactly, case included, and gives null for an unknown one. The pointer leads
// into kCommands, which is const and lasts as long as the program, so callers may keep it and must
// not delete it.
const CommandSpec* FindCommand(const std::string& name)
{
    const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                                 [&name](const CommandSpec& c) { return name == c.name; });
    return it == kCommands.end() ? nullptr : &*it;
}

// Takes the arguments without the program's name, since ParseOrThrow adds one. A wrong line gives
// no exception: usage then holds the reason and the other fields what was taken before the fault,
// so a caller has to look at usage before it runs anything.
CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine c;
    QStringList words;
    for (const std::string& a : args) words.append(QString::fromStdString(a));
    // Seen anywhere, --json shapes even the report of a wrong line.
    c.options.json =
        std::any_of(words.begin(), words.end(), [](const QString& w) { return w == Q("--json") || w == Q("-json"); });
    // The json search stands before this block because a fault inside it may come before the
    // parser has reached that option.
    try {
        // The program's options stop at the command's name; what follows is
        // the command's own.
        QCommandLineParser p;
        Prepared(p);
        // From the first word that is no option on, Qt now leaves everything as it is, options
        // too. In --port A prog --repeat --port B the first pass takes port A and keeps prog,
        // --repeat, --port and B for the second. Without this mode --repeat would be unknown here.
        p.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
        p.addOption(QCommandLineOption(Q("version")));
        ParseOrThrow(p, words, "");
        TakeCommon(p, c);
        // Read here and not in TakeCommon, which also runs for tag, where the same name carries
        // the product's version. Before the command's name it means the program's: vk47ctl
        // --version tag asks for that.
        c.version = p.isSet(Q("version"));
        const QStringList rest = p.positionalArguments();
        // Comes before the test for a command, so that --help or --version alone is a complete
        // line.
        if (c.help || c.version) return c;
        if (rest.isEmpty()) throw UsageError{"no command (" + CommandNames() + ")"};
        // The word help is no entry of the table, so it has to be caught before FindCommand, which
        // would not know it.
        if (rest.first() == Q("help")) {
            // help, or help COMMAND: the command's name is checked as any is.
            c.help = true;
            // rest counts the word help itself: help prog makes 2, and a third word is the first
            // one too many.
            if (rest.size() > 2) throw UsageError{"unexpected '" + S(rest[2]) + "' for help"};
            if (rest.size() == 2) {
                const std::string named = S(rest[1]);
                if (FindCommand(named) == nullptr) throw UsageError{"unknown command '" + named + "'"};
                c.helpCommand = named;
            }
            return c;
        }
        const std::string command = S(rest.first());
        const CommandSpec* spec = FindCommand(command);
        if (spec == nullptr) throw UsageError{"unknown command '" + command + "'"};
        // Set before the rest is parsed, so the command is known even when its own options turn
        // out wrong.
        c.options.command = command;
        // mid(1) drops the command's name, which would otherwise count as a positional word. The
        // same c goes on, with the ports and flags of the first pass in it.
        ParseCommand(*spec, rest.mid(1), c);
    } catch (const UsageError& e) {
        c.usage = e.text;
    }
    return c;
}

// Puts the tables' entries into a fixed frame. The signals, the ports and the exit statuses are
// plain text in that frame: a change to a result's exit code has to be made here by hand too.
std::string HelpText()
{
    std::string commands;
    for (const CommandSpec& c : kCommands) commands += UsageEntries(c);
    std::string common;
    for (const OptionSpec& o : kCommonOptions) common += OptionEntry(o);
    // Added by hand, because --version is kept out of kCommonOptions: every option in that list
    // goes into both passes' parsers, where it would take the name that tag needs.
    common += OptionEntry(kVersionOption);
    std::string recording;
    // Printed once for the four writing commands, not under each of them. The usages printed with
    // the commands leave out the single options; CommandHelpText shows those.
    for (const OptionSpec& o : kRecordingOptions) recording += OptionEntry(o);
    return std::string(R"(Usage: vk47ctl [--port NAME] [--json] COMMAND [OPTIONS]
       vk47ctl help [COMMAND]

Drives the VK47 programming device and the encoder behind it from the
command line, through the same procedures as the vk47-config window. It
prints and never asks: messages go to stderr, one line each, results to
stdout.

Options for every command:
)") + common + R"(
Options of the writing commands (prog, tag, restore, clone):
)" + recording + R"(
Commands (vk47ctl help COMMAND shows one with its options):
)" + commands +
           R"(
Ctrl+C, SIGTERM or SIGHUP during a write take effect once its pages are
written and verified; before the first page they stop it with nothing
written. They end the production loop between encoders; it then prints its
summary (encoders done, failed, refused) and exits with 130.

Ports: on Windows those the system lists; elsewhere the serial ports Qt
finds. VK47_PORTS, when set, names exactly the ports to use, separated by
':' (';' on Windows). The port demo is a programming device and encoder
simulated inside vk47ctl, the same as vk47-config --demo shows (its memory
is kept in the user's state folder): --port demo or VK47_PORTS=demo.

Exit status:
    0  done
    1  usage error
    2  no programming device (none answers, or --port fails: the message says why)
    3  the memory could not be read, or two reads of it differ
    4  a page write was refused
    5  the device stopped answering during a write
    6  verification failed
    7  a file or the record store could not be read or written, or the file
       is not a 128-byte image
    8  refused: another encoder's image, or not a VK47 encoder, or clone
       without --yes
    9  diff: the two memories differ
   10  label: the printer did not take the label (in the production loop
       a label that fails never fails the unit)
  130  stopped by a signal: a write before its first page (nothing written),
       or the production loop
)";
}

// The help of one command, for help COMMAND or --help after its name. The recording options appear
// in it for a writing command, since WithRecording made them part of its entry.
std::string CommandHelpText(const CommandSpec& command)
{
    // The dots stand for options or words still to come. ports has neither, so its line ends with
    // the name and the options heading below is left out.
    const bool more = !command.options.empty() || command.positional > 0;
    std::string text = std::string("Usage: vk47ctl [--port NAME] [--json] ") + command.name + (more ? " ..." : "") +
                       "\n\n" + UsageEntries(command);
    if (!command.options.empty()) {
        text += std::string("\nOptions of ") + command.name + ":\n";
        for (const OptionSpec& o : command.options) text += OptionEntry(o);
    }
    // This sentence names the entries of kCommonOptions as fixed text, so an option added to that
    // list has to be added here as well.
    return text + R"(
Every command also takes --port NAME, --json, --demo-encoders N and --help;
vk47ctl --help shows them, every command and the exit status.
)";
}

}  // namespace vk47::ctl
