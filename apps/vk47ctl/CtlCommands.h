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
#include "station/Profile.h"
#include "station/Programmer.h"
#include "station/Serials.h"
#include "station/Wording.h"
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
    int profile();

    const Options& options() const { return o_; }
    Environment& environment() { return env_; }

private:
    int loop();
    // The production loop on several programming devices at once.
    int gang(std::unique_ptr<SerialSource> serials);
    // Prints the result and gives its exit code.
    int finish(const Result& r);
    // The record store that --log or VK47_LOG names, opened for writing
    // before any port is touched, or for reading: false with r saying why.
    // No store named: recording is off, and true.
    bool openStore(records::Access access, Result& r);
    // What every unit of this run gets, from the options.
    Job job();
    // prog --profile: the profile loaded, its settings and what else it
    // names taken into the options; false with r saying why (a fault of
    // the profile, an option that contradicts it).
    bool takeProfile(Result& r);
    bool connect(Result& r) { return programmer_.connect(r); }
    bool held() const { return programmer_.held(); }
    std::string port() const { return programmer_.port(); }

    // A side of diff: the attached encoder (two agreeing reads) or an image
    // file, into memory; false with r saying why.
    bool loadSide(const std::string& side, Bytes& memory, Result& r);
    // A side of diff that names a profile: the other side's memory as prog
    // --profile would write it; false with r saying why (the profile's faults).
    bool profileSide(const std::string& side, const Bytes& other, Bytes& memory, Result& r);

    // Stores a label's record with r's exit code; a record not stored turns
    // r into a store failure that carries it whole.
    void storeLabelRecord(records::Record record, Result& r);
    // The template of --label, loaded once before the first encoder.
    bool loadLabel(Result& r);
    // How a unit's label is printed: through the paper layer, on --printer.
    LabelPrinter labelPrinter();

    std::function<void(std::size_t, std::size_t)> pageProgress();
    void endProgress();
    void endWrite(const WriteResult& w, std::optional<Outcome> stopped, Remedy remedy, Result& r);

    Options o_;  // the command line's, completed by a profile
    std::optional<Profile> profile_;
    Environment env_;
    bool progressShown_ = false;  // a page's progress is on the line
    std::unique_ptr<records::Store> store_;
    std::shared_ptr<paper::LabelTemplate> label_;
    Programmer programmer_;
    SharedState& state_;
    DeviceContext& ctx_;
};

}  // namespace vk47::ctl
