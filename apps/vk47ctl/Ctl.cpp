#include "Ctl.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QString>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "ConsoleHost.h"
#include "CtlValues.h"
#include "device/ConfigBlock.h"
#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "device/TagProgramming.h"
#include "device/TagRecord.h"
#include "platform/QtPortSystem.h"
#include "version.h"

namespace vk47::ctl {

namespace {

constexpr const char* kProgram = "vk47ctl";
// The production loop polls as the window does.
constexpr int kPollHeldMs = 500;
constexpr int kPollSearchingMs = 3000;
constexpr int kStopCheckMs = 50;  // how soon a wait notices Ctrl+C
const Bytes kProductCode{'V', 'K', '4', '7'};
constexpr std::uint8_t kProductCheckAddress = 73;
constexpr const char* kLogHeader =
    "time,port,serial,product,old resolution,old edge separation,old direction,"
    "new resolution,new edge separation,new direction,result";

volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnStop(int)
{
    g_stop = 1;
}

struct UsageError {
    std::string text;
};

struct Options {
    std::string port;
    bool json = false;
    std::string command;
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
    // restore
    std::string file;
    bool force = false;
};

bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void Out(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void Err(const std::string& line)
{
    std::fputs((std::string(kProgram) + ": " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

void OutJson(const QJsonObject& o)
{
    Out(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
}

std::string Hex2(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

std::string HexBytes(const Bytes& bytes, const char* separator)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        out += (i > 0 ? separator : "") + std::string(b);
    }
    return out;
}

std::string IsoDate(const std::array<std::uint8_t, 4>& dayBytes)
{
    const CivilDate d = DateFromDayNumber(DayNumberFromBytes(dayBytes));
    if (d.year < 1 || d.year > 9999) return "invalid date";
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
    return b;
}

std::string Latin1ToUtf8(const std::string& s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

// A setting as the window's selector shows it, or its code when it has no item.
std::string ResolutionText(const MemoryImage& m, int index)
{
    if (index >= 0) return kResolutionItems[static_cast<std::size_t>(index)];
    return "code " + Hex2(m.ConfigBlock[kResolutionByte] & kResolutionMask) + " (no item)";
}

std::string EdgeText(const MemoryImage& m, int index)
{
    if (index >= 0) return kEdgeSeparationItems[static_cast<std::size_t>(index)];
    const unsigned field =
        static_cast<unsigned>((m.ConfigBlock[kEdgeHighByte] & kEdgeHighMask) << 8) | m.ConfigBlock[kEdgeLowByte];
    char b[32];
    std::snprintf(b, sizeof b, "field 0x%04X (no item)", field);
    return b;
}

struct Settings {
    std::string resolution;
    std::string edge;
    std::string direction;
    std::string text() const { return resolution + ", " + edge + ", " + direction; }
};

Settings SettingsOf(const MemoryImage& m)
{
    const ConfigurationIndexes ix = DecodeConfiguration(m);
    return {ResolutionText(m, ix.resolution), EdgeText(m, ix.edgeSeparation),
            kDirectionItems[static_cast<std::size_t>(ix.direction)]};
}

// "page 5/16" on stderr while writing, for a person watching a terminal.
std::function<void(std::size_t, std::size_t)> PageProgress(bool shown)
{
    if (!shown) return {};
    return [](std::size_t page, std::size_t pages) {
        std::fprintf(stderr, "\rpage %zu/%zu", page + 1, pages);
        std::fflush(stderr);
    };
}

// A programming run's result in words and as the exit status.
std::pair<std::string, int> Outcome(ProgramResult result)
{
    switch (result) {
    case ProgramResult::Done:
        return {"done", kExitDone};
    case ProgramResult::ReadFailed:
        return {"read failed", kExitReadFailed};
    case ProgramResult::Cancelled:
        return {"backup failed", kExitFile};
    case ProgramResult::WriteRejected:
        return {"write refused", kExitWriteRefused};
    case ProgramResult::NotResponding:
        return {"no reply", kExitNoReply};
    case ProgramResult::VerifyFailed:
        break;
    }
    return {"verify failed", kExitVerifyFailed};
}

bool SaveFile(const std::string& path, const Bytes& bytes, std::string& error)
{
    QSaveFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !f.commit()) {
        error = f.errorString().toStdString();
        return false;
    }
    return true;
}

QString CsvField(const std::string& s)
{
    QString f = QString::fromStdString(s);
    if (f.contains(QLatin1Char(',')) || f.contains(QLatin1Char('"')) || f.contains(QLatin1Char('\n'))) {
        f.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        f = QLatin1Char('"') + f + QLatin1Char('"');
    }
    return f;
}

// What a probe found on a port.
struct PortState {
    enum Kind { Device, NoAnswer, NotAccepted, OpenFailed };
    std::string name;
    Kind kind = OpenFailed;
    std::uint8_t status = 0;
    OpenError error;

    std::string text() const
    {
        switch (kind) {
        case Device:
            return "programming device (status " + Hex2(status) + ")";
        case NoAnswer:
            return "no answer";
        case NotAccepted:
            return "status " + Hex2(status) + " not accepted";
        case OpenFailed:
            break;
        }
        std::string why = OpenFailureName(error.kind);
        if (error.kind == OpenFailure::Other && !error.text.empty()) why += ": " + error.text;
        return why;
    }
    QString state() const
    {
        switch (kind) {
        case Device:
            return QStringLiteral("device");
        case NoAnswer:
            return QStringLiteral("no answer");
        case NotAccepted:
            return QStringLiteral("not accepted");
        case OpenFailed:
            break;
        }
        return QString::fromLatin1(OpenFailureName(error.kind));
    }
};

// One encoder's programming, for the line, the JSON object and the log.
struct Programmed {
    std::string port;
    std::string serial;
    std::string product;
    Settings before;
    Settings after;
    std::string result;
    int exit = kExitDone;
};

class Session {
public:
    explicit Session(const Options& o) : o_(o)
    {
        BuildCrc8Table(state_.crc8Table);
        ResetMemoryImage(state_.memory);
    }

    int run()
    {
        if (o_.command == "ports") return ports();
        if (o_.command == "read") return read();
        if (o_.command == "prog") return o_.repeat ? repeat() : prog();
        if (o_.command == "tag") return tag();
        return restore();
    }

private:
    const Options& o_;
    SharedState state_;
    ConsoleHost host_;
    QtPortSystem ports_;
    DeviceContext ctx_{state_, host_, ports_};

    std::string port() const { return state_.port.portName; }

    void complain(const std::string& op, const std::string& message)
    {
        Err(op + (port().empty() ? "" : " on " + port()) + ": " + message);
    }

    // The core's own messages, one line each; a verification failure names
    // the first differing address with both values.
    void report(const std::string& op, const std::optional<Mismatch>& mismatch = std::nullopt)
    {
        for (std::string m : host_.take()) {
            if (mismatch && (m == kMsgVerificationError || m == kMsgDataCorrupted)) {
                m = DescribeMismatch(m.c_str(), *mismatch, "written", "read");
            }
            complain(op, m);
        }
    }

    PortState probe(const std::string& name, bool keep)
    {
        PortState s;
        s.name = name;
        OpenPort(ctx_, name);
        if (!state_.port.held()) {
            if (!state_.openFailures.empty()) s.error = state_.openFailures.back().error;
            return s;
        }
        s.status = QueryStatus(ctx_);
        if (s.status > kStatusRejectedUpTo) {
            s.kind = PortState::Device;
            if (!keep) ClosePort(ctx_);
            return s;
        }
        ClosePort(ctx_);
        state_.port.portName.clear();
        s.kind = s.status == kStatusNoReply ? PortState::NoAnswer : PortState::NotAccepted;
        return s;
    }

    std::vector<std::string> listed()
    {
        std::vector<std::string> names;
        ListSerialPorts(ctx_, names);
        return names;
    }

    // Holds the named port, or the first listed one that answers. Quiet
    // for the production loop, which only tries again.
    int connect(const std::string& op, bool quiet = false)
    {
        if (!o_.port.empty()) {
            const PortState s = probe(o_.port, true);
            host_.take();
            if (s.kind == PortState::Device) return kExitDone;
            if (!quiet) Err(op + ": no programming device on " + o_.port + ": " + s.text());
            return kExitNoDevice;
        }
        const std::vector<std::string> names = listed();
        if (!host_.take().empty() && !quiet) Err(op + ": the serial ports cannot be listed");
        std::string seen;
        for (const std::string& name : names) {
            const PortState s = probe(name, true);
            host_.take();
            if (s.kind == PortState::Device) return kExitDone;
            seen += (seen.empty() ? "" : "; ") + name + ": " + s.text();
        }
        if (!quiet) {
            Err(op + ": no programming device answers" +
                (names.empty() ? std::string(": no serial port is listed (name one with --port or VK47_PORTS)")
                               : " on any listed port (" + seen + ")"));
        }
        return kExitNoDevice;
    }

    int ports()
    {
        const std::vector<std::string> names = listed();
        if (!host_.take().empty()) Err("ports: the serial ports cannot be listed");
        QJsonArray list;
        for (const std::string& name : names) {
            const PortState s = probe(name, false);
            host_.take();
            if (o_.json) {
                QJsonObject p{{"name", QString::fromStdString(name)}, {"state", s.state()}};
                if (s.kind != PortState::OpenFailed) p.insert(QStringLiteral("status"), s.status);
                if (s.kind == PortState::OpenFailed)
                    p.insert(QStringLiteral("reason"), QString::fromStdString(s.error.text));
                list.append(p);
            } else {
                Out(name + "  " + s.text());
            }
        }
        if (o_.json) OutJson({{"command", "ports"}, {"ports", list}});
        return kExitDone;
    }

    QJsonObject identification(const MemoryImage& m)
    {
        const Settings s = SettingsOf(m);
        return {{"port", QString::fromStdString(port())},
                {"product", QString::fromStdString(Latin1ToUtf8(ProductNameText(m)))},
                {"version", QString::fromStdString(VersionText(m))},
                {"serial", QString::fromStdString(Latin1ToUtf8(SerialNumberText(m)))},
                {"manufactured", QString::fromStdString(IsoDate(m.ManufactureDate))},
                {"lastChanged", QString::fromStdString(IsoDate(m.LastChanged))},
                {"resolution", QString::fromStdString(s.resolution)},
                {"edgeSeparation", QString::fromStdString(s.edge)},
                {"direction", QString::fromStdString(s.direction)},
                {"tagFormat", m.TagFormat},
                {"crcOk", ConfigBlockSealed(state_.crc8Table, m.ConfigBlock)},
                {"signature",
                 QString::fromStdString(HexBytes(Bytes(m.DeviceSignature.begin(), m.DeviceSignature.end()), ""))}};
    }

    int read()
    {
        if (const int e = connect("read")) return e;
        Bytes memory;
        if (!ReadMemory(ctx_, &memory)) {
            report("read");
            return kExitReadFailed;
        }
        int exit = kExitDone;
        std::string error;
        if (!o_.save.empty() && !SaveFile(o_.save, memory, error)) {
            complain("read", "cannot save " + o_.save + ": " + error);
            exit = kExitFile;
        }
        const MemoryImage& m = state_.memory;
        QJsonObject o = identification(m);
        if (o_.json) {
            o.insert(QStringLiteral("command"), QStringLiteral("read"));
            o.insert(QStringLiteral("memory"), QString::fromStdString(HexBytes(memory, "")));
            OutJson(o);
            return exit;
        }
        const Bytes signature(m.DeviceSignature.begin(), m.DeviceSignature.end());
        std::string printable;
        for (const std::uint8_t b : signature) printable += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
        const Settings s = SettingsOf(m);
        Out("port:             " + port());
        Out("product name:     " + o.value(QStringLiteral("product")).toString().toStdString());
        Out("version:          " + VersionText(m));
        Out("serial number:    " + o.value(QStringLiteral("serial")).toString().toStdString());
        Out("manufactured:     " + IsoDate(m.ManufactureDate));
        Out("last changed:     " + IsoDate(m.LastChanged));
        Out("resolution:       " + s.resolution);
        Out("edge separation:  " + s.edge);
        Out("direction:        " + s.direction);
        Out("tag format:       " + std::to_string(m.TagFormat));
        Out(std::string("configuration:    ") + (ConfigBlockSealed(state_.crc8Table, m.ConfigBlock)
                                                     ? "CRC ok"
                                                     : "CRC fails: the block may be partly written"));
        Out("signature:        " + printable + " (" + HexBytes(signature, " ") + ")");
        return exit;
    }

    // Reads the attached encoder, programs the given settings into it and
    // says how it went.
    Programmed programOne()
    {
        Programmed p;
        p.port = port();
        if (!ReadMemory(ctx_, nullptr)) {
            report("prog");
            p.result = "read failed";
            p.exit = kExitReadFailed;
            return p;
        }
        MemoryImage& m = state_.memory;
        p.serial = Latin1ToUtf8(SerialNumberText(m));
        p.product = Latin1ToUtf8(ProductNameText(m));
        p.before = SettingsOf(m);
        if (o_.resolution) EncodeResolution(m, *o_.resolution);
        if (o_.edge) EncodeEdgeSeparation(m, *o_.edge);
        if (o_.direction) EncodeDirection(m, *o_.direction);
        p.after = SettingsOf(m);

        ProgramOptions options(Selections{o_.resolution.has_value(), o_.edge.has_value(), o_.direction.has_value()});
        if (!o_.backup.empty()) {
            options.beforeWrite = [this](const Bytes& before) {
                std::string error;
                if (SaveFile(o_.backup, before, error)) return true;
                complain("prog", "cannot save the backup " + o_.backup + ": " + error + "; nothing written");
                return false;
            };
        }
        const bool progress = StderrIsTerminal();
        options.progress = PageProgress(progress);
        ProgramReport r;
        const ProgramResult result = ProgramConfiguration(
            ctx_, [this](Bytes& b) { return ReadMemory(ctx_, &b); }, options, &r);
        if (progress) std::fputs("\n", stderr);
        report("prog", r.mismatch);
        std::tie(p.result, p.exit) = Outcome(result);
        return p;
    }

    void say(const Programmed& p)
    {
        if (o_.json) {
            const auto settings = [](const Settings& s) {
                return QJsonObject{{"resolution", QString::fromStdString(s.resolution)},
                                   {"edgeSeparation", QString::fromStdString(s.edge)},
                                   {"direction", QString::fromStdString(s.direction)}};
            };
            OutJson({{"command", "prog"},
                     {"port", QString::fromStdString(p.port)},
                     {"serial", QString::fromStdString(p.serial)},
                     {"product", QString::fromStdString(p.product)},
                     {"old", settings(p.before)},
                     {"new", settings(p.after)},
                     {"result", QString::fromStdString(p.result)},
                     {"exitCode", p.exit}});
            return;
        }
        if (p.serial.empty() && p.product.empty() && p.exit == kExitReadFailed) {
            Out(p.port + ": " + p.result);
            return;
        }
        Out(p.serial + " " + p.product + ": " + p.before.text() + " -> " + p.after.text() + ": " + p.result);
    }

    int prog()
    {
        if (const int e = connect("prog")) return e;
        const Programmed p = programOne();
        say(p);
        return p.exit;
    }

    // Waits up to ms milliseconds; false when Ctrl+C asked to stop.
    static bool rest(int ms)
    {
        for (int waited = 0; waited < ms && g_stop == 0; waited += kStopCheckMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStopCheckMs));
        }
        return g_stop == 0;
    }

    // The product check of the poll cycle: the device answers and the
    // encoder's code is VK47. Drops a port whose device stopped answering.
    bool vk47Attached()
    {
        if (QueryStatus(ctx_) < kStatusKeepPort) {
            ClosePort(ctx_);
            state_.port.portName.clear();
            host_.take();
            return false;
        }
        Bytes code;
        ReadBlock(ctx_, kProductCheckAddress, static_cast<std::uint8_t>(kProductCode.size()), code);
        host_.take();
        return code == kProductCode;
    }

    int repeat()
    {
        QFile log(QString::fromStdString(o_.log));
        if (!o_.log.empty()) {
            if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
                Err("prog: cannot open the log " + o_.log + ": " + log.errorString().toStdString());
                return kExitFile;
            }
            if (log.size() == 0) log.write(QByteArray(kLogHeader) + '\n');
            log.flush();
        }
        // Ctrl+C ends the loop at its next wait, never in the middle of a write.
        std::signal(SIGINT, OnStop);
        std::signal(SIGTERM, OnStop);
        const bool chatty = StderrIsTerminal();
        if (chatty) Err("prog: waiting for an encoder (Ctrl+C ends)");
        while (g_stop == 0) {
            if (!state_.port.held() && connect("prog", true) != kExitDone) {
                rest(kPollSearchingMs);
                continue;
            }
            if (!vk47Attached()) {
                rest(kPollHeldMs);
                continue;
            }
            const Programmed p = programOne();
            say(p);
            if (log.isOpen()) {
                const QStringList row{QDateTime::currentDateTime().toString(Qt::ISODate),
                                      CsvField(p.port),
                                      CsvField(p.serial),
                                      CsvField(p.product),
                                      CsvField(p.before.resolution),
                                      CsvField(p.before.edge),
                                      CsvField(p.before.direction),
                                      CsvField(p.after.resolution),
                                      CsvField(p.after.edge),
                                      CsvField(p.after.direction),
                                      CsvField(p.result)};
                log.write(row.join(QLatin1Char(',')).toUtf8() + '\n');
                log.flush();
            }
            if (chatty) Err("prog: waiting for the encoder to be detached");
            while (rest(kPollHeldMs) && state_.port.held() && vk47Attached()) {}
            if (chatty && g_stop == 0) Err("prog: waiting for an encoder (Ctrl+C ends)");
        }
        return kExitDone;
    }

    int tag()
    {
        if (const int e = connect("tag")) return e;
        MemoryImage& m = state_.memory;
        m.TagFormat = kTagFormat2;
        m.ProductName = *o_.name;
        m.ProductVersion = *o_.version;
        m.SerialNumber = *o_.serial;
        const std::int32_t today = DayNumberFromDate(host_.today());
        m.ManufactureDate = DayNumberBytes(o_.date.value_or(today));
        m.LastChanged = DayNumberBytes(today);
        TagReport r;
        WriteTag(ctx_, &r);
        report("tag", r.mismatch);
        int exit = kExitDone;
        std::string result = "done";
        if (r.written.outcome == WriteOutcome::NoReply) {
            exit = kExitNoReply;
            result = "no reply";
        } else if (r.written.outcome == WriteOutcome::Refused) {
            exit = kExitWriteRefused;
            result = "write refused";
        } else if (!r.readBackOk || r.mismatch) {
            exit = kExitVerifyFailed;
            result = "verify failed";
        }
        QJsonObject o = identification(m);
        if (o_.json) {
            for (const char* key : {"resolution", "edgeSeparation", "direction", "crcOk", "signature"})
                o.remove(QLatin1String(key));
            o.insert(QStringLiteral("command"), QStringLiteral("tag"));
            o.insert(QStringLiteral("result"), QString::fromStdString(result));
            o.insert(QStringLiteral("exitCode"), exit);
            OutJson(o);
        } else {
            Out(o.value(QStringLiteral("product")).toString().toStdString() + " " + VersionText(m) + " " +
                o.value(QStringLiteral("serial")).toString().toStdString() + ", made " + IsoDate(m.ManufactureDate) +
                ": " + result);
        }
        return exit;
    }

    int restore()
    {
        QFile f(QString::fromStdString(o_.file));
        if (!f.open(QIODevice::ReadOnly)) {
            Err("restore: cannot read " + o_.file + ": " + f.errorString().toStdString());
            return kExitFile;
        }
        const QByteArray data = f.read(static_cast<qint64>(kMemorySize) + 1);
        if (data.size() != static_cast<qsizetype>(kMemorySize) || !f.atEnd()) {
            Err("restore: " + o_.file + " holds " + std::to_string(f.size()) + " bytes, not the " +
                std::to_string(kMemorySize) + " of an encoder's memory");
            return kExitFile;
        }
        const Bytes image(data.begin(), data.end());
        if (const int e = connect("restore")) return e;
        Bytes current;
        if (!ReadMemoryBytes(ctx_, current)) {
            report("restore");
            return kExitReadFailed;
        }
        const Bytes fileSignature(image.begin() + kSignatureAddress, image.end());
        const Bytes encoderSignature(current.begin() + kSignatureAddress, current.end());
        if (fileSignature != encoderSignature && !o_.force) {
            complain("restore", o_.file + " is another encoder's image (signature " + HexBytes(fileSignature, " ") +
                                    ", this encoder's " + HexBytes(encoderSignature, " ") +
                                    "); nothing written (--force writes it all the same)");
            return kExitRestoreRefused;
        }
        state_.port.handle->discardInput();
        const bool progress = StderrIsTerminal();
        const PagesWritten w = WritePages(ctx_, 0, image, PageProgress(progress));
        if (progress) std::fputs("\n", stderr);
        const std::string partly = w.acknowledged > 0 ? std::string(" ") + kMsgPartlyWritten : "";
        if (w.outcome == WriteOutcome::NoReply) {
            complain("restore", kMsgNotResponding + partly);
            return kExitNoReply;
        }
        if (w.outcome == WriteOutcome::Refused) {
            complain("restore", kMsgWriteUnsuccessful + partly);
            return kExitWriteRefused;
        }
        Bytes after;
        if (!ReadMemoryBytes(ctx_, after)) {
            report("restore");
            complain("restore", std::string(kMsgVerificationError) + ": the memory could not be read back");
            return kExitVerifyFailed;
        }
        if (const auto m = FirstMismatch(image, after)) {
            report("restore", m);
            complain("restore", DescribeMismatch(kMsgVerificationError, *m, "written", "read"));
            return kExitVerifyFailed;
        }
        if (o_.json) {
            OutJson({{"command", "restore"},
                     {"port", QString::fromStdString(port())},
                     {"file", QString::fromStdString(o_.file)},
                     {"result", "done"},
                     {"exitCode", kExitDone}});
        } else {
            Out("restored " + o_.file + " on " + port() + ": done");
        }
        return kExitDone;
    }
};

// --- the command line -----------------------------------------------------

class Arguments {
public:
    explicit Arguments(const std::vector<std::string>& args) : args_(args) {}

    bool done() const { return i_ >= args_.size(); }
    // The next word; an option written --name=value is split in two.
    std::string next()
    {
        std::string a = args_[i_++];
        if (a.rfind("--", 0) == 0) {
            if (const auto eq = a.find('='); eq != std::string::npos) {
                pending_ = a.substr(eq + 1);
                a.resize(eq);
            }
        }
        return a;
    }
    std::string value(const std::string& option)
    {
        if (pending_) {
            std::string v = *pending_;
            pending_.reset();
            if (v.empty()) throw UsageError{option + " needs a value"};
            return v;
        }
        if (done()) throw UsageError{option + " needs a value"};
        std::string v = args_[i_++];
        if (v.empty()) throw UsageError{option + " needs a value"};
        return v;
    }
    void noValue(const std::string& option)
    {
        if (pending_) throw UsageError{option + " takes no value"};
    }

private:
    const std::vector<std::string>& args_;
    std::size_t i_ = 0;
    std::optional<std::string> pending_;
};

template <typename T>
T Must(const std::optional<T>& v, const std::string& option, const std::string& text, const std::string& choices)
{
    if (!v) throw UsageError{option + ": '" + text + "' is not " + choices};
    return *v;
}

Options Parse(const std::vector<std::string>& args, bool& help, bool& version)
{
    Options o;
    Arguments a(args);
    while (!a.done()) {
        const std::string w = a.next();
        if (w == "--help" || w == "-h") {
            a.noValue(w);
            help = true;
        } else if (w == "--version" && o.command == "tag") {  // the product's version, not ours
            const std::string v = a.value(w);
            o.version = Must(ParseVersion(v), w, v, "a version of three characters: digit, separator, digit (1.0)");
        } else if (w == "--version") {
            a.noValue(w);
            version = true;
        } else if (w == "--port") {
            o.port = a.value(w);
        } else if (w == "--json") {
            a.noValue(w);
            o.json = true;
        } else if (w == "--save" && o.command == "read") {
            o.save = a.value(w);
        } else if (w == "--resolution" && o.command == "prog") {
            const std::string v = a.value(w);
            o.resolution = Must(ParseResolution(v), w, v, "a resolution: " + ResolutionChoices());
        } else if (w == "--edge" && o.command == "prog") {
            const std::string v = a.value(w);
            o.edge = Must(ParseEdgeSeparation(v), w, v, "an edge separation: " + EdgeSeparationChoices());
        } else if (w == "--direction" && o.command == "prog") {
            const std::string v = a.value(w);
            o.direction = Must(ParseDirection(v), w, v, "a direction: " + DirectionChoices());
        } else if (w == "--backup" && o.command == "prog") {
            o.backup = a.value(w);
        } else if (w == "--repeat" && o.command == "prog") {
            a.noValue(w);
            o.repeat = true;
        } else if (w == "--log" && o.command == "prog") {
            o.log = a.value(w);
        } else if (w == "--name" && o.command == "tag") {
            const std::string v = a.value(w);
            o.name = Must(ParseProductName(v), w, v, "a product name of 4 printable Latin-1 characters");
        } else if (w == "--serial" && o.command == "tag") {
            const std::string v = a.value(w);
            o.serial = Must(ParseSerialNumber(v), w, v, "a serial number of 6 printable Latin-1 characters");
        } else if (w == "--date" && o.command == "tag") {
            const std::string v = a.value(w);
            o.date = Must(ParseIsoDate(v), w, v, "a date YYYY-MM-DD");
        } else if (w == "--force" && o.command == "restore") {
            a.noValue(w);
            o.force = true;
        } else if (w.rfind("-", 0) == 0) {
            throw UsageError{"unknown option '" + w + "'" + (o.command.empty() ? "" : " for " + o.command)};
        } else if (o.command.empty()) {
            if (w != "ports" && w != "read" && w != "prog" && w != "tag" && w != "restore") {
                throw UsageError{"unknown command '" + w + "'"};
            }
            o.command = w;
        } else if (o.command == "restore" && o.file.empty()) {
            o.file = w;
        } else {
            throw UsageError{"unexpected '" + w + "'"};
        }
    }
    return o;
}

}  // namespace

std::string HelpText()
{
    return std::string("Usage: ") + kProgram + R"( [--port NAME] [--json] COMMAND [OPTIONS]

Drives the VK47 programming device and the encoder behind it from the
command line, through the same procedures as the vk47-config window. It
prints and never asks: messages go to stderr, one line each, results to
stdout.

Options for every command:
  --port NAME       use this port; it must answer the status query. Without
                    it the listed ports are probed in the tool's sorted order
                    and the first that answers is used.
  --json            print each result as one JSON object on a line
  --help            this text
  --version         the program's version (after tag: the product's)

Commands:
  ports             every listed port and what it is: a programming device
                    (with its status), no answer, a status not accepted,
                    permission denied, in use or locked, not found, cannot be
                    opened. Why the window says "No programming device".
      vk47ctl ports
  read [--save FILE]
                    read the whole memory and print the identification, the
                    settings as the window names them, the tag format, whether
                    the configuration block's CRC holds, and the signature;
                    --save writes the 128 bytes to FILE, for restore.
      vk47ctl read --save encoder-A00042.bin
      vk47ctl --json read
  prog [--resolution R] [--edge E] [--direction D] [--backup FILE]
                    program the configuration as PROG does: both reads must
                    agree, the settings merge into the encoder's block, sealed
                    with its CRC, today as the last change, all 16 pages
                    acknowledged, read back and verified byte for byte. A
                    setting not given keeps the encoder's. R: a resolution's
                    code or count (10B, 1024); E: microseconds (0.12, 0.5, 1,
                    2, 4, with or without us); D: positive or negative; case
                    is ignored. --backup saves the memory as read, before the
                    first page is written.
      vk47ctl prog --resolution 1024 --edge 1us --direction positive
  prog ... --repeat [--log FILE]
                    the production loop: wait for an encoder with the product
                    code VK47, program it, print one line (serial number, old
                    and new settings, result), wait until it is detached, go
                    on with the next until Ctrl+C, which ends between encoders,
                    never in a write. --log appends each line to FILE as CSV.
      vk47ctl prog --resolution 10B --repeat --log line3.csv
  tag --name N --version V --serial S [--date YYYY-MM-DD]
                    write the identification tag as the tag editor does: a
                    name of 4 characters, a version of digit, separator, digit,
                    a serial number of 6 characters, the manufacture date
                    (default today); every byte is read back and compared.
      vk47ctl tag --name VK47 --version 1.0 --serial A00042 --date 2025-03-10
  restore FILE [--force]
                    write a saved 128-byte image back, all 16 pages, read back
                    and verified. Refused when the image's signature (bytes
                    120..127) is not the encoder's, unless --force.
      vk47ctl restore encoder-A00042.bin

Ports: on Windows those the system lists; elsewhere the serial ports Qt
finds. VK47_PORTS, when set, names exactly the ports to use, separated by
':' (';' on Windows).

Exit status:
  0  done
  1  usage error
  2  no programming device (none answers, or --port fails: the message says why)
  3  the memory could not be read
  4  a page write was refused
  5  the device stopped answering during a write
  6  verification failed
  7  a file could not be read or written, or has the wrong size
  8  restore refused: the image is another encoder's
)";
}

int Run(const std::vector<std::string>& args)
{
    Options o;
    bool help = false;
    bool version = false;
    try {
        o = Parse(args, help, version);
        if (help) {
            std::fputs(HelpText().c_str(), stdout);
            return kExitDone;
        }
        if (version) {
            Out(std::string(kProgram) + " " + VK47_VERSION + "\n" + VK47_VERSION_NOTICE);
            return kExitDone;
        }
        if (o.command.empty()) throw UsageError{"no command (ports, read, prog, tag or restore)"};
        if (o.command == "tag" && (!o.name || !o.version || !o.serial)) {
            throw UsageError{"tag needs --name, --version and --serial"};
        }
        if (o.command == "restore" && o.file.empty()) throw UsageError{"restore needs a FILE"};
        if (!o.log.empty() && !o.repeat) throw UsageError{"--log belongs to prog --repeat"};
        if (o.repeat && !o.backup.empty()) throw UsageError{"--backup names one file: not with --repeat"};
    } catch (const UsageError& e) {
        Err(e.text + " (see " + std::string(kProgram) + " --help)");
        return kExitUsage;
    }
    Session session(o);
    return session.run();
}

}  // namespace vk47::ctl
