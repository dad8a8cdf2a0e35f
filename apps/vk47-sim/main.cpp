// vk47-sim: the programming device and a VK47 encoder on a pseudo-terminal.
// Prints the terminal's port path as its first line, then serves the device
// until "quit" on standard input or SIGINT, SIGTERM or SIGHUP. End of
// standard input does not stop it: it usually runs in the background.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "DeviceModel.h"
#include "ImageFile.h"
#include "PtyServer.h"
#include "SimCommands.h"
#include "version.h"

using namespace vk47::sim;

namespace {

// As vk47ctl: 1 a usage error; 2 the device (here: its terminal) is not there.
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;
constexpr std::size_t kMaxLine = 4096;  // a longer "line" is not a command
constexpr int kTrimIntervalMs = 5000;   // how often the model's frame log is emptied

const char* const kProgram = "vk47-sim";

// The defaults are a run without arguments. ParseOptions refuses empty values, so an empty path
// here can only mean that the option was not given: no image file, or no link.
struct Options {
    std::string eepromPath;
    // Unsigned because ParseNumber writes one; the limit of 0xFF in ParseOptions is what makes the
    // later cast to one byte lossless.
    unsigned status = DeviceModel::kDefaultStatus;
    bool noEncoder = false;
    bool wireTiming = false;
    std::string linkPath;
    bool help = false;
    bool version = false;
};

// Words of text in lines of at most width columns, each line indented.
std::string Wrap(const std::string& text, std::size_t indent, std::size_t width)
{
    std::string out;
    std::string line(indent, ' ');
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(start, end - start);
        // The 1 is the space before the word. At width 78 a line of 70 columns still takes a word
        // of 7 (70 + 1 + 7 = 78), while a word of 8 starts a new line. A word wider than the width
        // gets a line of its own, since a line holding only the indent is not broken.
        if (line.size() > indent && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.assign(indent, ' ');
        }
        // Two spaces in a row give an empty word, which is dropped so that the output has single
        // spaces.
        if (!word.empty()) {
            line += (line.size() > indent ? " " : "") + word;
        }
        start = end + 1;
    }
    return out + line + "\n";
}

void PrintHelp()
{
    char defaultStatus[8];
    std::snprintf(defaultStatus, sizeof defaultStatus, "0x%02X", DeviceModel::kDefaultStatus);
    std::printf(
        "Usage: %s [options]\n"
        "\n"
        "Simulates the VK47 programming device with an encoder attached, on a\n"
        "pseudo-terminal. The first line of output is the terminal's port path;\n"
        "open it as the serial port (on this system: VK47_PORTS=<path> vk47-config).\n"
        "Runs until the quit command or SIGINT, SIGTERM or SIGHUP; the end of\n"
        "standard input does not stop it.\n"
        "\n"
        "Options:\n"
        "  --eeprom FILE     keep the 128-byte EEPROM image in FILE: created with the\n"
        "                    default image when missing, saved after every\n"
        "                    acknowledged page write (replaced whole, so a kill loses\n"
        "                    nothing). A FILE of another size is refused, not touched.\n"
        "                    Without it the default image lives in memory only.\n"
        "  --status N        the status byte (default %s; the tool accepts 4 and more)\n"
        "  --no-encoder      the device answers, but no encoder is attached\n"
        "  --wire-timing     replies take the wire time of 19200 baud, 8 data bits and\n"
        "                    2 stop bits (%llu us a byte), page writes %llu ms more\n"
        "  --link PATH       also make PATH a symbolic link to the port (replacing an\n"
        "                    old link, never a file); removed on exit\n"
        "  --help            this text\n"
        "  --version         the version of vk47-sim\n"
        "Option values may also be given as --option=VALUE.\n"
        "\n"
        "Commands on standard input, one a line, each answered with one line that\n"
        "starts with \"ok\" or with \"error:\" (then nothing changed):\n"
        "%s"
        "Numbers are decimal or hexadecimal with 0x (0x1F). Blank lines are ignored.\n"
        "\n"
        "Inputs the protocol does not cover:\n"
        "%s",
        kProgram, defaultStatus, static_cast<unsigned long long>(DeviceModel::kByteTimeUs),
        static_cast<unsigned long long>(DeviceModel::kPageWriteUs / 1000), CommandSummary().c_str(),
        Wrap(DeviceModel::unusualInputRules(), 2, 78).c_str());
}

[[noreturn]] void UsageError(const std::string& message)
{
    std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, message.c_str(), kProgram);
    std::exit(kExitUsage);
}

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        // Splits at the first '=' only, so --eeprom=a=b names the file "a=b". Arguments without
        // the leading "--" are left whole.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inlineValue = true;
        }
        // Takes the text after '=' or else the next argument, moving i on so that the loop does
        // not read the value as an option. The next argument is taken whatever it looks like:
        // "--eeprom --link" names a file "--link".
        const auto takeValue = [&]() -> std::string {
            if (!inlineValue) {
                if (i + 1 >= argc) {
                    UsageError(arg + " needs a value");
                }
                value = argv[++i];
            }
            if (value.empty()) {
                UsageError(arg + " needs a non-empty value");
            }
            return value;
        };
        const auto noValue = [&] {
            if (inlineValue) {
                UsageError(arg + " takes no value");
            }
        };

        if (arg == "--help" || arg == "-h") {
            noValue();
            o.help = true;
        } else if (arg == "--version") {
            noValue();
            o.version = true;
        } else if (arg == "--eeprom") {
            o.eepromPath = takeValue();
        } else if (arg == "--status") {
            const std::string v = takeValue();
            if (!ParseNumber(v, 0xFF, o.status)) {
                UsageError("--status: '" + v + "' is not a number 0..255");
            }
        } else if (arg == "--no-encoder") {
            noValue();
            o.noEncoder = true;
        } else if (arg == "--wire-timing") {
            noValue();
            o.wireTiming = true;
        } else if (arg == "--link") {
            o.linkPath = takeValue();
        } else {
            // Uses argv[i] and not arg, which has lost any "=value" by now.
            UsageError("unknown option '" + std::string(argv[i]) + "'");
        }
    }
    return o;
}

// The image file, resolved so that saving replaces a linked file and not
// the link. Loads it, or creates it with the default image.
bool PrepareImage(std::string& path, DeviceModel& model, std::string& error)
{
    char resolved[PATH_MAX];
    // Fails for a file that does not exist yet; the path then stays as given and LoadImage
    // decides. The path is changed in place because main hands it on to the later saves.
    if (::realpath(path.c_str(), resolved) != nullptr) {
        path = resolved;
    }
    EepromImage image{};
    switch (LoadImage(path, image, error)) {
    case LoadResult::Loaded:
        model.eeprom = image;
        return true;
    // The file is created at once, so a place that cannot be written ends the start-up here and
    // not at the first page write.
    case LoadResult::Missing:
        model.eeprom = DeviceModel::defaultImage();
        return SaveImage(path, model.eeprom, error);
    case LoadResult::Failed:
        break;
    }
    return false;
}

bool CreateLink(const std::string& link, const std::string& target, std::string& error)
{
    struct stat st {};
    // lstat looks at the link itself. stat would follow it, and a link to a port that is gone
    // would look as if nothing were there.
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = link + " exists and is not a symbolic link";
            return false;
        }
        // Left behind by a simulator that was killed.
        ::unlink(link.c_str());
    }
    // Fails if the name still exists, so an unlink that did not work above is reported here.
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        error = "cannot create the link " + link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Removes the link only while it still leads to this simulator's port.
void RemoveLink(const std::string& link, const std::string& target)
{
    // readlink does not end its text with a null byte, hence the string built from n.
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    // Another simulator started with the same --link may have replaced the link in the meantime;
    // its link must stay.
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target) {
        ::unlink(link.c_str());
    }
}

// Global because a signal handler gets no context. OnSignal writes to [1] and the main loop polls
// [0], which turns a signal into ordinary input.
int g_signalPipe[2] = {-1, -1};

// Only calls write, which is allowed in a signal handler, and restores errno for the code it
// interrupted. A failed write may be ignored: if the pipe is full, it already holds a byte that
// wakes the loop.
extern "C" void OnSignal(int)
{
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

// The pipe has to exist before the handlers are installed, or OnSignal would write to descriptor
// -1.
bool InstallSignals(std::string& error)
{
    if (::pipe(g_signalPipe) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    // Non-blocking, so that the handler cannot hang on a full pipe; close-on-exec, so that a
    // program started from here does not inherit the pipe.
    for (int fd : g_signalPipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(sig, &sa, nullptr);
    }
    // Whoever reads our output may go away (a script that took the port
    // path); the device keeps serving.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

// Flushes after each line because stdout to a pipe is buffered in blocks, and a script would wait
// for its answer. Clearing the error state keeps one failed write, for instance after the reader
// left, from marking the stream for good.
void Say(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    clearerr(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    if (options.help) {
        PrintHelp();
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n%s\n", kProgram, VK47_VERSION, VK47_VERSION_NOTICE);
        return 0;
    }

    std::string error;
    DeviceModel model;
    model.eeprom = DeviceModel::defaultImage();
    std::string imagePath = options.eepromPath;
    if (!imagePath.empty() && !PrepareImage(imagePath, model, error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitFailure;
    }
    // The model is filled in without a lock, which is possible only because the server has not
    // been started yet.
    model.status = static_cast<std::uint8_t>(options.status);
    model.encoderAttached = !options.noEncoder;
    model.wireTiming = options.wireTiming;
    if (!imagePath.empty()) {
        // Runs on the serving thread with the model locked, before the
        // acknowledgement goes out: an acknowledged page is on disk.
        model.onEepromWritten = [&model, imagePath] {
            std::string e;
            if (!SaveImage(imagePath, model.eeprom, e)) {
                std::fprintf(stderr, "%s: %s\n", kProgram, e.c_str());
            }
        };
    }

    // Comes before the server and the link: a signal during the rest of the start-up waits in the
    // pipe, and the loop then ends through the normal clean-up.
    if (!InstallSignals(error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitFailure;
    }
    PtyServer server(model);
    if (!server.start(error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitFailure;
    }
    const std::string port = server.portPath();
    // The link is made before the port is printed, so whoever reads the first line finds the link
    // in place.
    if (!options.linkPath.empty() && !CreateLink(options.linkPath, port, error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        server.stop();
        return kExitFailure;
    }
    Say(port);

    bool stdinOpen = true;
    bool quit = false;
    bool discarding = false;  // inside an overlong line
    std::string pending;
    // Shared by complete lines and by a last line without a newline. Once quit is set, no later
    // reply takes it back.
    const auto runLine = [&](const std::string& line) {
        const CommandReply reply = RunCommand(line, server);
        if (!reply.line.empty()) {
            Say(reply.line);
        }
        quit = quit || reply.quit;
    };

    while (!quit) {
        // poll skips an entry whose descriptor is -1 and reports no events for it. After the end
        // of input only the signal pipe or the timeout wakes the loop; a closed stdin left in the
        // set would wake it without pause.
        pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, kTrimIntervalMs);
        // Runs after every wake-up and not only after a timeout, so steady command input cannot
        // keep the log growing.
        server.withModel([](DeviceModel& m) { m.frames.clear(); });
        if (ready < 0) {
            continue;  // EINTR: the signal pipe says why
        }
        // A signal goes before input that arrived in the same wake-up; those commands are not run.
        if (fds[0].revents & POLLIN) {
            break;
        }
        // Tests for any event, not just POLLIN: a closed pipe may report only POLLHUP, and it
        // takes the read below to notice the end.
        if (fds[1].revents == 0) {
            continue;
        }
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            // End of input (or no input at all): serve on, commands or not.
            stdinOpen = false;
            // A last line without a newline still counts as a command, unless it is the rest of an
            // overlong one.
            if (!pending.empty() && !discarding) {
                runLine(pending);
            }
            pending.clear();
            continue;
        }
        // Stops at quit, so commands after it in the same buffer are dropped.
        for (ssize_t i = 0; i < n && !quit; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                // The overlong line was answered when it passed the limit; its newline only ends
                // the skipping, which keeps it at one answer a line.
                if (discarding) {
                    discarding = false;
                } else {
                    runLine(pending);
                }
                pending.clear();
            } else if (!discarding) {
                pending.push_back(c);
                // A line of exactly 4096 bytes is still run; byte 4097 makes it an error.
                if (pending.size() > kMaxLine) {
                    Say("error: line longer than " + std::to_string(kMaxLine) + " characters ignored");
                    pending.clear();
                    discarding = true;
                }
            }
        }
    }

    if (!options.linkPath.empty()) {
        RemoveLink(options.linkPath, port);
    }
    server.stop();
    return 0;
}
