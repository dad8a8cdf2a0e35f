#pragma once

// One programming device and what a production run writes through it: it
// finds the device, tells whether a VK47 is attached, and programs one unit
// at a time (settings, and with a serial number its tag) under every writing
// rule: two agreeing reads, the check just before the first page, the serial
// number reserved for that encoder in the record store, the record of the
// write begun before the first page and its outcome after, verification.
// vk47ctl's commands and the station's loops share it; each loop has its own,
// on its own thread, with its own line and store connection.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/DeviceContext.h"
#include "device/MemoryProcedures.h"
#include "records/Record.h"
#include "records/Store.h"
#include "seams/Host.h"
#include "state/SharedState.h"
#include "station/Outcome.h"
#include "station/Wording.h"

namespace vk47::station {

// An encoder's programming: who it was, the settings before and after.
struct Programmed {
    std::string serial;
    std::string product;
    // The product code as read; another product's bytes are not settings, so
    // before is then empty.
    Bytes productCode;
    bool vk47 = true;
    bool written = false;  // a page was sent
    records::Settings before;
    records::Settings after;
    std::string newSerial;  // the serial number of the tag written with the settings
    Bytes content;          // the whole memory as written
    std::string signature;  // as 16 hex digits
};

// What one unit's programming did, in the words the command line prints and
// the station window shows.
struct UnitResult {
    // Why the tool refused the unit, when it did (Outcome::Refused).
    enum class Refusal { None, NotVk47, SerialHeld, SerialMalformed, RangeUsedUp };
    Refusal refusal = Refusal::None;
    Outcome outcome = Outcome::Done;
    std::string message;  // why it failed (or what it left behind), one line
    std::string port;
    std::optional<Programmed> programmed;  // once the encoder was read
    // A write's record that the store did not take: printed whole.
    std::optional<records::Record> unstored;
    // The write's record, as stored (or as it would have been), for a front
    // end that counts units; empty when none was made.
    std::optional<records::Record> record;
    // The unit's label: its serial number, the printer, whether it took the
    // label, and why not; a label's record not stored.
    std::string label;
    std::string printer;
    bool labelPrinted = false;
    std::string labelMessage;
    std::optional<records::Record> unstoredLabel;

    int exitCode() const { return ExitCodeOf(outcome); }
    const char* result() const { return Describe(outcome).result; }
};

// What an operator at a station is to do after a unit that did not pass, in
// few words: "may be partly written: attach it again to program it again",
// "serial number held by another encoder", "record not stored: call the line
// engineer" ... Empty for a unit that passed.
std::string StationAdvice(const UnitResult& r);

// What a probe found on a port, and what the system knows of it.
struct PortReport {
    // NotProbed: a Bluetooth port, which only a --port names.
    enum Kind { Device, NoAnswer, NotAccepted, OpenFailed, NotProbed };
    std::string name;
    Kind kind = OpenFailed;
    std::uint8_t status = 0;
    OpenError error;
    bool bluetooth = false;
    PortDescription description;
    std::string text() const;
    std::string state() const;
};

// What a unit's label printer did (the paper layer prints it; the station
// only records it).
struct PrintedLabel {
    std::string serial;
    std::string product;
    bool printed = false;
    std::string why;  // not printed: why
};
using LabelPrinter = std::function<PrintedLabel(const Bytes& content)>;
// The record of one label (Label, or Reprint): the unit it is for, and
// whether the printer took it.
records::Record LabelRecord(records::Record record, records::Operation operation, const PrintedLabel& label,
                            const std::string& signature, const std::string& printer);

// What every unit of a run gets.
struct Job {
    std::string port;  // the programming device's port; empty: the first listed one that answers
    ChosenSettings settings;
    // The tag written with the settings when a serial number is given.
    std::optional<std::array<std::uint8_t, 4>> name;
    std::optional<std::array<std::uint8_t, 2>> version;
    std::optional<std::int32_t> date;  // the manufacture date; empty: today
    // The store's range that serial numbers come from (next:PREFIX); empty: none.
    std::optional<std::string> serialRange;
    bool force = false;  // another product is programmed all the same
    std::string backup;     // one file, the memory as read before the write
    std::string backupDir;  // one new file per encoder
    records::Origin origin;  // tool, station, operator, lot, profile
    // A label for each unit that passes, on this printer; empty: none.
    std::string printer;
    LabelPrinter printLabel;
};

// When a write is told to stop (a signal, the station closing): looked at
// only before a write's first page.
using StopAsked = std::function<bool()>;

class Programmer {
public:
    Programmer(Job job, Host& host, PortSystem& ports, records::Store* store, StopAsked stopAsked);
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    const Job& job() const { return job_; }
    // The job as a front end completes it once its store and label are ready.
    Job& job() { return job_; }
    void setStore(records::Store* store) { store_ = store; }
    DeviceContext& context() { return ctx_; }
    SharedState& state() { return state_; }
    records::Store* store() const { return store_; }
    std::string port() const { return state_.port.portName; }
    bool held() const { return state_.port.held(); }

    // Holds the job's port, or the first listed one that answers: false with
    // r saying why not.
    bool connect(UnitResult& r);
    // Probes the named port; keep: hold it when a device answers.
    PortReport probe(const std::string& name, bool keep);
    // The encoder's product code reads VK47 and the device's status keeps
    // the port: one to program. Drops a port whose device stopped answering.
    bool vk47Attached();
    // The product code still reads VK47, without asking the status: the
    // cheap check made while a loop waits for an encoder to go.
    bool vk47StillAttached();
    // Programs the attached encoder with the job's settings, and with its
    // tag when given a serial number (or the next of the store's range).
    // progress: each page as it is written, or nothing.
    UnitResult programOne(std::optional<std::array<std::uint8_t, 6>> serial = std::nullopt,
                          const std::function<void(std::size_t, std::size_t)>& progress = {});
    // The store's range has no free number left: a loop ends.
    bool rangeUsedUp() const { return rangeUsedUp_; }
    // Prints the label of a unit that passed and records it, into the
    // unit's result; a failure is said and never fails the unit. False when
    // its record could not be stored (a loop then stops).
    bool printLabel(UnitResult& unit);

    // The pieces every write is made of, for the commands that write
    // otherwise (tag, restore, clone).
    records::Record newRecord();
    // The held port's adapter for good (its lasting name or USB serial
    // number), asked of the system once a port.
    std::string portIdentity();
    // With the job's backupDir: keeps the memory as read in a new file of
    // that folder and gives its path; one that cannot be kept sets stopped and r.
    std::string keepBackup(const Bytes& before, std::optional<Outcome>& stopped, UnitResult& r);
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
                 std::optional<Outcome>& stopped, UnitResult& r);
    // A reservation whose write wrote nothing is given back; one whose write
    // may have reached the encoder stays with it.
    void settleReservation(const Reservation& reserved, const WriteResult& w, UnitResult& r);
    // Just before the first page: the record of the write begun, into the
    // store; false (stopped, r) when the store does not take it: then
    // nothing is written.
    bool beginRecord(records::Record& record, bool& begun, std::optional<Outcome>& stopped, UnitResult& r);
    // Puts r's outcome and message into the record and stores it (the
    // outcome of the write begun, or the record whole); a record the store
    // does not take turns r into a store failure that carries the record whole.
    void keepRecord(records::Record record, UnitResult& r, bool begun = false);
    // At a write's last moment before its first page: a stop asked for stops
    // it there, with stopped and r saying so.
    bool stoppedHere(std::optional<Outcome>& stopped, UnitResult& r);
    // A write sequence's outcome and line into r; stopped: why its
    // beforeWrite cancelled it, if it did.
    static void endWrite(const WriteResult& w, std::optional<Outcome> stopped, Remedy remedy, UnitResult& r);
    // The station a record names (the host name when the job names none).
    std::string station() const;

private:
    Job job_;
    Host& host_;
    PortSystem& ports_;
    records::Store* store_;
    StopAsked stopAsked_;
    SharedState state_;
    DeviceContext ctx_{state_, host_, ports_};
    std::string identityOf_;  // the port whose identity portIdentity_ is
    std::string portIdentity_;
    bool rangeUsedUp_ = false;
};

// The message of a write that a stop asked for prevented.
extern const char* const kStoppedNothingWritten;

}  // namespace vk47::station
