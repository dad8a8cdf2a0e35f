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
    int store();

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
    // tag when the loop gives it a serial number (or takes the next of the
    // store's range for it: --serials next:PREFIX).
    Result programOne(std::optional<std::array<std::uint8_t, 6>> serial = std::nullopt);
    // The store's range has no free number left: the loop ends.
    bool rangeUsedUp() const { return rangeUsedUp_; }

private:
    int loop();
    // Prints the result and gives its exit code.
    int finish(const Result& r);
    // The record store that --log or VK47_LOG names, opened for writing
    // before any port is touched, or for reading: false with r saying why.
    // No store named: recording is off, and true.
    bool openStore(records::Access access, Result& r);
    records::Origin origin() const;
    records::Record newRecord();
    // The held port's adapter for good (its lasting name or USB serial
    // number), asked of the system once a port.
    std::string portIdentity();
    // With --backup-dir: keeps the memory as read in a new file of that
    // folder and gives its path; one that cannot be kept sets stopped and r.
    std::string keepBackup(const Bytes& before, std::optional<Outcome>& stopped, Result& r);
    // A serial number reserved for an encoder by this run.
    struct Reservation {
        std::string serial;  // UTF-8
        std::string signature;
        bool fresh = false;  // this run reserved it: the encoder did not hold it before
    };
    // Reserves the serial number for the encoder (signature) in the store
    // before its first page: false when it is another's (Refused) or the
    // store cannot tell (StoreFailed), with stopped and r saying why.
    bool reserve(const records::SerialClaim& claim, const std::string& signature, Reservation& reserved,
                 std::optional<Outcome>& stopped, Result& r);
    // A reservation whose write wrote nothing is given back; one whose write
    // may have reached the encoder stays with it.
    void settleReservation(const Reservation& reserved, const WriteResult& w, Result& r);
    // Just before the first page: the record of the write begun, into the
    // store; false (stopped, r) when the store does not take it: then
    // nothing is written.
    bool beginRecord(records::Record& record, bool& begun, std::optional<Outcome>& stopped, Result& r);
    // Puts r's outcome and message into the record and stores it (the
    // outcome of the write begun, or the record whole); a record the store
    // does not take turns r into a store failure that carries the record whole.
    void keepRecord(records::Record record, Result& r, bool begun = false);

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
    std::string identityOf_;  // the port whose identity portIdentity_ is
    std::string portIdentity_;
    bool rangeUsedUp_ = false;
    DeviceContext ctx_{state_, env_.host, env_.ports};
};

}  // namespace vk47::ctl
