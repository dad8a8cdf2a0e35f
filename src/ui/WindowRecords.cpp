/*
 * Keeps a record of each write in two steps: a begin method stores the started record and tells
 * whether the write may go ahead, and the matching end method adds the outcome through keep(). The
 * begin methods do not open the store and return true when none is open, so ready() has to succeed
 * before them. begun_ carries the state between the steps. A storage error goes through failed(),
 * which closes the store, so the next ready() tries to open it again.
 */
#include "ui/WindowRecords.h"

#include <algorithm>
#include <utility>

#include <QString>

#include "device/Messages.h"
#include "device/TagRecord.h"
#include "records/Record.h"

namespace vk47 {

namespace {

const char* const kNothingWritten = "Nothing was written";
const char* const kNoWriteUntilStored =
    "No write starts until records can be stored, or recording is turned off (right-click the status bar).";
const char* const kNoFurtherWriteUntilStored =
    "No further write starts until records can be stored, or recording is turned off (right-click the status bar).";

// A signature that names no encoder: the bytes of an erased memory.
bool BlankSignature(const Bytes& signature)
{
    // An empty signature counts as blank too, since all_of is true for an empty range; a mix of
    // 0xFF and 0x00 does not.
    return std::all_of(signature.begin(), signature.end(), [](std::uint8_t b) { return b == 0xFF; }) ||
           std::all_of(signature.begin(), signature.end(), [](std::uint8_t b) { return b == 0x00; });
}

}  // namespace

WindowRecords::WindowRecords(Host& host, PortSystem& ports) : host_(host), ports_(ports) {}

WindowRecords::~WindowRecords() = default;

void WindowRecords::setStore(const std::string& setting, const std::string& station)
{
    setting_ = setting;
    station_ = station;
    // ready() returns early while a store is open, so the old one must go before the new setting
    // can be opened.
    store_.reset();
    failure_.clear();
    recording_ = !setting.empty();
    // When opening fails, failed() has already called changed.
    if (!recording_ || ready()) {
        if (changed) changed();
    }
}

void WindowRecords::setOperator(const std::string& name)
{
    operator_ = name.empty() ? records::DefaultOperator() : name;
}

// Recording cannot be turned on without a store setting. Turning it off leaves an open store in
// place for later; turning it on opens nothing, which is left to the next ready().
void WindowRecords::setRecording(bool on)
{
    recording_ = on && !setting_.empty();
    if (!recording_) failure_.clear();
    if (changed) changed();
}

bool WindowRecords::ready()
{
    if (!recording_ || store_) return true;
    std::string error;
    store_ = records::OpenStore(setting_, records::Access::Write, error);
    if (store_) {
        failure_.clear();
        if (changed) changed();
        return true;
    }
    failed(error, kNoWriteUntilStored);
    return false;
}

void WindowRecords::failed(const std::string& error, const std::string& what)
{
    store_.reset();  // the next write opens it again, or waits
    // Stays set until a store opens, recording is turned off or setStore() is called.
    failure_ = error;
    host_.warning(error + "\n" + what, kTitleRecords);
    if (changed) changed();
}

records::Record WindowRecords::newRecord(const std::string& port)
{
    if (operator_.empty()) operator_ = records::DefaultOperator();
    records::Record r = records::NewRecord(
        records::Origin{"vk47-config", station_, operator_, {}, profile_.name, profile_.hash}, port);
    r.portIdentity = records::PortIdentityOf(ports_.describe(port));
    return r;
}

bool WindowRecords::beginProgram(const std::string& port, const Bytes& before, const Bytes& content,
                                 records::Operation operation)
{
    record_ = newRecord(port);
    // Stays false unless the store takes the record, so that endProgram() then builds a fresh one
    // instead of finishing one that was never stored.
    begun_ = false;
    reservedSerial_.clear();
    if (!recording_ || !store_) return true;
    records::TakeWriteBegun(record_, operation, before, content);
    std::string error;
    if (store_->begin(record_, error)) {
        begun_ = true;
        return true;
    }
    failed(error, std::string(kNothingWritten) + ".\n" + kNoWriteUntilStored);
    return false;
}

void WindowRecords::endProgram(const std::string& port, const WriteResult& written, bool declined,
                               const std::vector<Box>& boxes, records::Operation operation)
{
    // The write ended before its record was begun, so record_ may still belong to an earlier
    // write.
    if (!begun_) record_ = newRecord(port);
    // Cancelled by the operator's No, or by a record that could not be begun.
    records::TakeWrite(record_, operation, written, declined);
    keep(std::move(record_), boxes);
}

bool WindowRecords::beginTag(const std::string& port, const MemoryImage& tag, const EncoderIdentity& identity,
                             const Bytes& found)
{
    record_ = newRecord(port);
    begun_ = false;
    reservedSerial_.clear();
    refusal_.clear();
    if (!recording_ || !store_) return true;
    // The serial number is one encoder's: reserved for this one, or refused.
    if (store_->reservesSerials() && !BlankSignature(identity.signature)) {
        // An image holding nothing but the serial number is enough for SerialNumberText(). Its
        // bytes are read as Latin-1 and handed to the store as UTF-8, so 0xE9 becomes the two
        // bytes of é.
        MemoryImage m;
        m.serialNumber = tag.serialNumber;
        const std::string latin1 = SerialNumberText(m);
        const std::string serial = QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size())).toStdString();
        const std::string signature = HexBytes(identity.signature, "");
        const records::SerialClaim claim =
            store_->reserveSerial(serial, signature, station_.empty() ? records::DefaultStation() : station_);
        switch (claim.state) {
        case records::SerialClaim::State::Reserved:
            // Only a reservation made by this call is remembered for release; one the encoder had
            // before must outlast a write that wrote nothing.
            if (claim.fresh) {
                reservedSerial_ = serial;
                reservedFor_ = signature;
            }
            break;
        case records::SerialClaim::State::Held:
            // The store itself works, so it stays open and failed() is not called. endTag() counts
            // the kept text as a declined write, and keep() uses it as the message if the boxes
            // give none.
            refusal_ = records::HeldText(claim) + "; nothing written into this encoder: give it another.";
            host_.error(refusal_, kTitleError);
            return false;
        case records::SerialClaim::State::RangeUsedUp:
        case records::SerialClaim::State::Failed:
            // Without an answer about the serial number the write is refused, and the store is
            // closed as after any other storage error.
            failed("cannot tell whether serial number " + serial + " was given before: " + claim.error,
                   std::string(kNothingWritten) + ".\n" + kNoWriteUntilStored);
            return false;
        }
    }
    records::TakeTagWriteBegun(record_, tag, identity, found);
    std::string error;
    if (store_->begin(record_, error)) {
        begun_ = true;
        return true;
    }
    failed(error, std::string(kNothingWritten) + ".\n" + kNoWriteUntilStored);
    return false;
}

void WindowRecords::endTag(const std::string& port, const WriteResult& written, bool declined, const MemoryImage& tag,
                           const EncoderIdentity& identity, const Bytes& found, const std::vector<Box>& boxes)
{
    if (!begun_) record_ = newRecord(port);
    records::TakeTagWrite(record_, written, tag, identity, found, declined || !refusal_.empty());
    // A reservation whose write wrote nothing is given back.
    if (!reservedSerial_.empty() && written.nothingWritten() && store_) {
        // Done before keep(), which closes the store if it cannot take the record.
        std::string error;
        store_->releaseSerial(reservedSerial_, reservedFor_, error);
    }
    reservedSerial_.clear();
    keep(std::move(record_), boxes);
}

void WindowRecords::keep(records::Record record, const std::vector<Box>& boxes)
{
    // Cleared even when nothing gets stored, so that the next write cannot finish this one's
    // record.
    const bool begun = std::exchange(begun_, false);
    if (!recording_ || !store_) return;
    record.result = records::OutcomeWord(record.outcome);
    record.exitCode = 0;  // a window has none
    record.message = BoxesText(boxes);
    if (record.message.empty()) record.message = std::exchange(refusal_, {});
    std::string error;
    // A begun record is completed in place; one that never began is added whole.
    if (begun ? store_->finish(record, error) : store_->append(record, error)) return;
    failed(error, "The record of this write:\n" + records::RecordLine(record) + "\n" + kNoFurtherWriteUntilStored);
}

}  // namespace vk47
