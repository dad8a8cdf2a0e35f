#pragma once

// The records of the window's writes: the store they go to, the station and
// the operator they name, whether recording is on, and each write's record
// in two steps, as vk47ctl keeps them: begun just before the first page (no
// encoder is written whose record cannot be stored), its outcome after. A
// tag's serial number is reserved for the encoder in the store first, as
// the production loop reserves it. What fails is said in a box titled
// "RECORDS" (a serial number another encoder holds, in an error box), and
// the window's status bar shows why records cannot be stored meanwhile.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/MemoryProcedures.h"
#include "device/Results.h"
#include "records/Store.h"
#include "seams/Host.h"
#include "state/SharedState.h"
#include "ui/ResultBoxes.h"

namespace vk47 {

inline constexpr const char* kTitleRecords = "RECORDS";

class WindowRecords {
public:
    WindowRecords(Host& host, PortSystem& ports);
    ~WindowRecords();
    WindowRecords(const WindowRecords&) = delete;
    WindowRecords& operator=(const WindowRecords&) = delete;

    // Where the records go (empty: nowhere) and the station they name
    // (empty: the host name). Opened at once; a store that fails is said.
    void setStore(const std::string& setting, const std::string& station);
    const std::string& setting() const { return setting_; }
    const std::string& station() const { return station_; }
    // The operator the records name (empty: the login name).
    void setOperator(const std::string& name);
    const std::string& operatorName() const { return operator_; }

    // What the next writes follow (a profile loaded, or the saved image of a
    // clone), by name and content hash; both empty: the operator's own choice.
    struct Source {
        std::string name;
        std::string hash;
    };
    void setSource(Source source) { profile_ = std::move(source); }
    const Source& source() const { return profile_; }

    bool recording() const { return recording_; }
    void setRecording(bool on);
    // Why records cannot be stored now; empty when they can (or recording is off).
    const std::string& failure() const { return failure_; }
    // Told whenever failure() may have changed.
    std::function<void()> changed;

    // Before a write: the store is open, or opened again now, or recording
    // is off. False: the operator was told, and no write starts.
    bool ready();

    // PROG (or a clone), just before its first page: the record of the write begun.
    // False: it could not be stored (said in a box); nothing may be written.
    bool beginProgram(const std::string& port, const Bytes& before, const Bytes& content,
                      records::Operation operation = records::Operation::Prog);
    // The outcome of a PROG (declined: the operator said No to another
    // product's memory), with the words of its boxes; a PROG that never
    // began gets its record whole.
    void endProgram(const std::string& port, const WriteResult& written, bool declined, const std::vector<Box>& boxes,
                    records::Operation operation = records::Operation::Prog);
    // The store while it is open (a certificate reads its records); null when
    // recording is off or the store failed.
    records::Store* store() const { return recording_ ? store_.get() : nullptr; }

    // A tag write, just before its first page: the tag's serial number
    // reserved for the encoder it was typed for (identity), then the record
    // of the write begun. found: the encoder's memory as the window read it
    // (empty when it shows none). False: a box said why; nothing may be written.
    bool beginTag(const std::string& port, const MemoryImage& tag, const EncoderIdentity& identity, const Bytes& found);
    void endTag(const std::string& port, const WriteResult& written, bool declined, const MemoryImage& tag,
                const EncoderIdentity& identity, const Bytes& found, const std::vector<Box>& boxes);

private:
    records::Record newRecord(const std::string& port);
    // Stores the outcome of the write begun, or the record whole; a record
    // the store does not take is shown whole, and writes wait for the store.
    void keep(records::Record record, const std::vector<Box>& boxes);
    void failed(const std::string& error, const std::string& what);

    Host& host_;
    PortSystem& ports_;
    std::string setting_;
    std::string station_;
    std::string operator_;
    Source profile_;
    std::unique_ptr<records::Store> store_;
    bool recording_ = false;
    std::string failure_;
    // The write under way: its record once begun, and the serial number
    // reserved for it by this write.
    records::Record record_;
    bool begun_ = false;
    std::string reservedSerial_;
    std::string reservedFor_;
    std::string refusal_;  // why the tool refused the write (a serial number another's); empty: it did not
};

}  // namespace vk47
