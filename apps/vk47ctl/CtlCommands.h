#pragma once

// vk47ctl's commands: each finds the programming device, does its work
// through the device procedures and gives one Result.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CtlOptions.h"
#include "CtlReport.h"
#include "CtlSerials.h"
#include "CtlWording.h"
#include "DemoDevice.h"
#include "device/DeviceContext.h"
#include "paper/Label.h"
#include "records/Store.h"
#include "seams/Host.h"
#include "state/SharedState.h"

namespace vk47::ctl {

// What a run talks to: the program's Qt host and ports, or virtual ones.
struct Environment {
    Host& host;
    PortSystem& ports;
    Console console;
    // Where `--serials -` reads from; empty: the program's standard input.
    std::function<std::unique_ptr<SerialSource>()> standardInput = {};
    sim::DemoDevice* demo = nullptr;  // behind the port demo, when there is one
};

// At a write's last moment before its first page: a signal stops it there,
// with stopped and r saying so.
bool StoppedBySignal(std::optional<Outcome>& stopped, Result& r);

class Commands {
public:
    Commands(const Options& options, Environment env);

    // Runs the command of the options, prints its result and gives the exit
    // code. Write commands defer the stop signals first.
    int run();

    // The commands, as the command table runs them: each prints its result
    // and gives the exit code.
    int ports();
    int read();
    int prog();  // one encoder, or the production loop
    int tag();
    int restore();
    int clone();
    int diff();
    int history();
    int report();
    int label();

    // The pieces the production loop is made of.
    const Options& options() const { return o_; }
    Environment& environment() { return env_; }
    bool held() const { return state_.port.held(); }
    // Holds the named port, or the first listed one that answers. Quiet
    // (no message in r) for the production loop, which only tries again.
    bool connect(Result& r);
    // The encoder's product code reads VK47 and the device's status keeps
    // the port: one to program. Drops a port whose device stopped answering.
    bool vk47Attached();
    // The product code still reads VK47, without asking the status: the
    // cheap check made while the loop waits for an encoder to go.
    bool vk47StillAttached();
    // Programs the attached encoder with the options' settings, and with its
    // tag when the loop gives it a serial number.
    Result programOne(std::optional<std::array<std::uint8_t, 6>> serial = std::nullopt);

private:
    int loop();
    // Prints the result and gives its exit code.
    int finish(const Result& r);
    // The record store that --log or VK47_LOG names, opened for writing
    // before any port is touched, or for reading: false with r saying why.
    // No store named: recording is off, and true.
    bool openStore(records::Access access, Result& r);
    records::Record newRecord() const;
    // With --backup-dir: keeps the memory as read in a new file of that
    // folder and gives its path; one that cannot be kept sets stopped and r.
    std::string keepBackup(const Bytes& before, std::optional<Outcome>& stopped, Result& r);
    // Whether the record store holds this serial number for another encoder
    // than the one the memory before is (Refused), or cannot tell
    // (StoreFailed): why, if so.
    struct SerialRefusal {
        Outcome outcome;
        std::string why;
    };
    std::optional<SerialRefusal> serialRefused(const std::array<std::uint8_t, 6>& serial, const Bytes& before);
    // Puts r's outcome and message into the record and stores it; a record
    // the store does not take turns r into a store failure that carries the
    // record whole.
    void keepRecord(records::Record record, Result& r);

    // A side of diff: the attached encoder (two agreeing reads) or an image
    // file, into memory; false with r saying why not.
    bool loadSide(const std::string& side, Bytes& memory, Result& r);

    // prog --label: prints the label of a unit that passed and records it,
    // into the unit's result; a failure is said and never fails the unit.
    // False when its record could not be stored (the loop then stops).
    bool printLabel(Result& unit);
    // Stores a label's record with r's exit code; a record not stored turns
    // r into a store failure that carries it whole.
    void storeLabelRecord(records::Record record, Result& r);
    // The template of --label, loaded once before the first encoder.
    bool loadLabel(Result& r);

    std::string port() const { return state_.port.portName; }
    PortReport probe(const std::string& name, bool keep);
    std::function<void(std::size_t, std::size_t)> pageProgress();
    void endProgress();
    // A write sequence's outcome and line into r; stopped: why its
    // beforeWrite cancelled it, if it did.
    void endWrite(const WriteResult& w, std::optional<Outcome> stopped, Remedy remedy, Result& r);

    const Options& o_;
    Environment env_;
    bool progressShown_ = false;  // a page's progress is on the line
    SharedState state_;
    std::unique_ptr<records::Store> store_;
    std::optional<paper::LabelTemplate> label_;
    DeviceContext ctx_{state_, env_.host, env_.ports};
};

}  // namespace vk47::ctl
