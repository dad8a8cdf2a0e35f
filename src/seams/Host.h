#pragma once

// The seams through which the core reaches the world: a serial line, the list
// of port names, the millisecond tick, pauses, event processing, warning boxes
// and the local date. src/platform implements them with Qt; the tests with a
// virtual clock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "seams/Bytes.h"

namespace vk47 {

// One open serial port. Every call reports success or failure; no call throws.
class SerialLine {
public:
    virtual ~SerialLine() = default;

    // Drops every byte received and not yet read; output is untouched.
    virtual void discardInput() = 0;
    // Number of received bytes waiting to be read; false when it cannot be
    // told (the caller then keeps the count it had).
    virtual bool bytesWaiting(std::uint32_t& count) = 0;
    // Sends the whole frame; false when it could not be written.
    virtual bool write(const Bytes& frame) = 0;
    // Reads up to count bytes that already wait; never blocks.
    virtual Bytes read(std::size_t count) = 0;
    // Blocks until at least `wanted` received bytes wait, or for at most
    // maxMs milliseconds; returns at once when they already wait. A line that
    // can no longer receive sleeps the whole time. The caller decides from
    // its own check afterwards.
    virtual void waitForInput(std::uint32_t wanted, std::uint32_t maxMs) = 0;
};

// Why a port did not open.
enum class OpenFailure {
    None,              // it opened
    NotFound,          // no such port, or an empty name
    PermissionDenied,  // the user may not use it (on Linux: not in the device's group)
    InUse,             // another program holds it, or a lock file says so
    Other,             // any other reason; see the text
};

struct OpenError {
    OpenError() = default;
    // (A constructor rather than an aggregate, so that a failure made with
    // its kind and text alone needs no word on the detail.)
    OpenError(OpenFailure failure, std::string systemText, std::string shown = {})
        : kind(failure), text(std::move(systemText)), detail(std::move(shown))
    {
    }

    OpenFailure kind = OpenFailure::None;
    std::string text;  // the system's own words, for logs and the command line
    // What the system shows of the cause, in words for the user, beginning
    // with the failure's name: "permission denied: /dev/ttyUSB0 belongs to
    // group dialout; ...", "in use by ModemManager (pid 812)". Empty when it
    // shows nothing more than the kind.
    std::string detail;
};

// How a failure is named to a user.
inline const char* OpenFailureName(OpenFailure kind)
{
    switch (kind) {
    case OpenFailure::None:
        return "opened";
    case OpenFailure::NotFound:
        return "not found";
    case OpenFailure::PermissionDenied:
        return "permission denied";
    case OpenFailure::InUse:
        return "in use or locked";
    case OpenFailure::Other:
        break;
    }
    return "cannot be opened";
}

// How a failure is put to a user: its detail when the system told more,
// else its name.
inline std::string OpenFailureText(const OpenError& error)
{
    return error.detail.empty() ? OpenFailureName(error.kind) : error.detail;
}

// A port that opened, or why it did not.
struct OpenedPort {
    std::unique_ptr<SerialLine> line;  // null: it did not open
    OpenError error;                   // why not
};

// The port names of a listing; complete is false when the listing failed
// part of the way (the names read before still count).
struct PortNames {
    std::vector<std::string> names;
    bool complete = true;
    // Those of names that are Bluetooth serial ports (Windows names them so):
    // they can take seconds to open and are never a programming device, so
    // the automatic scans leave them alone; named by hand they still open.
    std::vector<std::string> bluetooth;
};

// What the system knows of a port, to tell adapters apart; empty where it
// knows nothing (a pseudo-terminal, a port the system does not list).
struct PortDescription {
    std::string description;   // "FT232R USB UART"
    std::string manufacturer;  // "FTDI"
    std::optional<std::uint16_t> vendorId;   // USB
    std::optional<std::uint16_t> productId;  // USB
    std::string serialNumber;                // the USB adapter's own
    // A name that stays with the adapter whichever socket it is plugged into
    // (Linux: its /dev/serial/by-id link).
    std::string lastingName;

    bool empty() const
    {
        return description.empty() && manufacturer.empty() && !vendorId && !productId && serialNumber.empty() &&
               lastingName.empty();
    }
};

// The serial ports of the system. Every function is pure, so that a port
// system built on another (the demo port beside the system's) passes each on.
class PortSystem {
public:
    virtual ~PortSystem() = default;

    // Opens the named port exclusively with the line settings applied
    // (19200 baud, 8 data bits, no parity, 2 stop bits, no flow control,
    // DTR and RTS inactive; failures of the settings are ignored). No line
    // when the port is absent, in use or the name is empty.
    virtual OpenedPort open(const std::string& name) = 0;
    // The known port names in the system's order.
    virtual PortNames list() = 0;
    // Name order for sorting: the user's locale collation, case ignored.
    // Negative, zero or positive.
    virtual int compareNames(const std::string& a, const std::string& b) = 0;
    // What the system knows of the named port; it opens nothing.
    virtual PortDescription describe(const std::string& name) = 0;
    // The programs running now that are known to take serial adapters for
    // themselves (brltty, ModemManager), as their processes are named;
    // empty where the system cannot tell.
    virtual std::vector<std::string> portTakers() = 0;
};

struct CivilDate {
    int year = 1899;
    int month = 12;
    int day = 30;
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Time, events, messages and the local date. Every function is pure, so
// that a host built on another (a wrapper) cannot leave one out unseen.
class Host {
public:
    virtual ~Host() = default;

    // Milliseconds since some start; 32 bits that wrap. Differences are taken
    // in unsigned 32-bit arithmetic.
    virtual std::uint32_t tick() = 0;
    // Sleeps for ms milliseconds without processing user input (a long
    // pause is taken in slices, see betweenSlices).
    virtual void pause(std::uint32_t ms) = 0;
    // Processes the events pending now, once; never blocks.
    virtual void processEvents() = 0;
    // Blocks until an event is pending or maxMs milliseconds have passed,
    // then processes what is pending.
    virtual void waitForEvents(std::uint32_t maxMs) = 0;
    // Called between the slices of every wait and pause, at most every
    // kSliceMs or so while the device link waits. A window's host lets the
    // window system repaint and answer the desktop here, but keeps user input
    // queued for later; other hosts do nothing, so that timing stays exact.
    virtual void betweenSlices() = 0;
    // Whether waits and pauses are taken in slices for betweenSlices. A host
    // that does nothing there sleeps each wait whole: every slice is a
    // wake-up, and wake-ups are what an idle command-line loop costs.
    virtual bool slicesWaits() const = 0;
    // Modal warning box: text, title, warning icon, one OK button.
    virtual void warning(const std::string& text, const std::string& title) = 0;
    // The same with the error icon: the application's own errors.
    virtual void error(const std::string& text, const std::string& title) = 0;
    // Modal question box with Yes and No, No the default (Enter and Escape
    // answer No); true for Yes. A host that cannot ask answers No.
    virtual bool ask(const std::string& text, const std::string& title) = 0;
    // Today's date in the user's local time.
    virtual CivilDate today() = 0;
    // A line for the diagnostic log, which is off unless a user turns it on.
    virtual void note(const std::string& line) = 0;
};

}  // namespace vk47
