#include "DemoDevice.h"

#include <mutex>

#include <chrono>
#include <utility>
#include <thread>

namespace vk47::sim {

namespace {

// Where the memory holds what the demo looks at and changes; the simulator
// restates the encoder's layout rather than borrowing the tool's.
constexpr std::size_t kBlockLength = 15;       // bytes 0..14, sealed by byte 15
constexpr std::size_t kTagAddress = 72;        // format byte, then the tag
constexpr std::size_t kTagLength = 21;         // 72..92, summed by byte 93
constexpr std::size_t kSerialAddress = 79;     // six characters
constexpr std::size_t kSerialLength = 6;
constexpr std::size_t kSignatureAddress = 120;  // eight characters
constexpr std::uint8_t kTagFormat2 = 2;
constexpr std::uint8_t kResolutionMask = 0x1F;  // byte 0
constexpr std::uint8_t kDirectionBit = 0x20;    // byte 2: set is negative

// The settings of the encoders that follow one another: a resolution code,
// the direction, and the edge separation's low byte (byte 4).
struct Settings {
    std::uint8_t resolution;
    bool negative;
    std::uint8_t edge;
};
constexpr Settings kSettings[] = {
    {6, false, 0x0A},   // 10B (1024), 1 µs
    {7, true, 0x0A},    // 09B (512), negative
    {5, false, 0x04},   // 11B (2048), 0.5 µs
    {20, true, 0x14},   // D50 (500), 2 µs, negative
};

std::uint8_t Crc8(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t r = 0;
    for (std::size_t i = 0; i < size; ++i) {
        r ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            r = static_cast<std::uint8_t>((r & 0x80) ? (r << 1) ^ 0x27 : r << 1);
        }
    }
    return r;
}

bool IsDigit(std::uint8_t c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

SteadyDemoClock::SteadyDemoClock()
    : epochNs_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count())
{
}

std::uint64_t SteadyDemoClock::nowUs()
{
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return static_cast<std::uint64_t>((ns - epochNs_) / 1000);
}

void SteadyDemoClock::sleepUntilUs(std::uint64_t us)
{
    const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(epochNs_)) +
                       std::chrono::microseconds(us);
    std::this_thread::sleep_until(until);
}

DemoDevice::DemoDevice(DemoClock& clock, DemoStore* store) : clock_(clock), store_(store)
{
    model_.eeprom = DeviceModel::defaultImage();
    model_.wireTiming = true;
}

OpenError DemoDevice::claim()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (store_ != nullptr) {
        OpenError held = store_->claim();
        if (held.kind != OpenFailure::None) {
            return held;
        }
        // Another program may have written the encoder since; an image this
        // program could not save is kept rather than thrown away.
        if (storeError_.empty()) {
            std::string error;
            if (const auto stored = store_->load(error)) {
                const bool other = model_.eeprom != *stored;
                model_.eeprom = *stored;
                if (other) changed();  // the panel names the encoder held now
            } else if (error.empty()) {
                save();  // the first run: the default image, as vk47-sim makes it
            } else {
                storeError_ = error;
                storedRefused_ = true;
            }
        }
    }
    claimed_ = true;
    return {};
}

void DemoDevice::release()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (claimed_ && store_ != nullptr) {
        store_->release();
    }
    claimed_ = false;
}

std::vector<Emission> DemoDevice::receive(const Bytes& data, std::uint64_t nowUs)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    runDue(nowUs);
    const std::uint32_t pagesBefore = model_.pageWrites;
    const auto armed = [this] { return std::pair(acknowledgementToLose(), readToGlitch()); };
    const auto armedBefore = armed();
    std::vector<Emission> replies = model_.receive(data, nowUs);
    const bool written = model_.pageWrites != pagesBefore;
    if (written) {
        // Kept before the acknowledgement reaches the tool, as vk47-sim does.
        save();
        lastWriteUs_ = nowUs;
    }
    // A fault that was armed has struck, or a page (of a tag, perhaps) was
    // stored: the panel shows the device as it is now.
    if (written || armed() != armedBefore) {
        changed();
    }
    // The frame log is for tests of the model; a program would only grow it.
    model_.frames.clear();
    return replies;
}

void DemoDevice::runDue(std::uint64_t nowUs)
{
    if (supplyDone_ && model_.encoderAttached && lastWriteUs_ && nowUs >= *lastWriteUs_ + kFeedDetachUs) {
        // Programmed and its line printed: the operator takes it away.
        model_.encoderAttached = false;
        lastWriteUs_.reset();
        if (supplyLeft_ > 0) {
            --supplyLeft_;
            attachAtUs_ = nowUs + kFeedAttachUs;
        } else {
            auto done = std::move(supplyDone_);
            supplyDone_ = nullptr;
            done();
        }
        changed();
    }
    if (attachAtUs_ && nowUs >= *attachAtUs_) {
        attachNext();
    }
}

void DemoDevice::attachNext()
{
    attachAtUs_.reset();
    model_.eeprom = NextEncoder(model_.eeprom);
    if (series_) {
        // One of several devices: its encoders' signatures are its own.
        model_.eeprom[kSignatureAddress + 4] = *series_;
        model_.eeprom[kSignatureAddress + 5] = static_cast<std::uint8_t>('A' + seriesCount_++ % 26);
    }
    model_.encoderAttached = true;
    lastWriteUs_.reset();
    save();
    changed();
}

void DemoDevice::setAttached(bool attached)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    attachAtUs_.reset();
    model_.encoderAttached = attached;
    changed();
}

void DemoDevice::swapEncoder()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    model_.encoderAttached = false;
    attachAtUs_ = clock_.nowUs() + kSwapGapUs;
    changed();
}

void DemoDevice::setSilent(bool silent)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    model_.silent = silent;
    changed();
}

void DemoDevice::setRefusingPages(bool refusing)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    model_.ack = refusing ? 0 : 1;
    changed();
}

void DemoDevice::loseAcknowledgement()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    model_.lostAcks = 1;
}

void DemoDevice::glitchRead()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    model_.corruptNextRead[kGlitchAddress] = kGlitchMask;
}

void DemoDevice::supplyEncoders(int count, std::function<void()> whenDone)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    supplyLeft_ = count > 0 ? count - 1 : 0;
    supplyDone_ = std::move(whenDone);
    lastWriteUs_.reset();
    if (!model_.encoderAttached && !attachAtUs_) {
        model_.encoderAttached = true;
    }
}

void DemoDevice::setSignatureSeries(std::uint8_t mark)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    series_ = mark;
    model_.eeprom[kSignatureAddress + 4] = mark;
}

std::string DemoDevice::serialNumber() const
{
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Eeprom& m = model_.eeprom;
    if (m[kTagAddress] != kTagFormat2) {
        return {};
    }
    std::string serial;
    for (std::size_t i = 0; i < kSerialLength && m[kSerialAddress + i] != 0; ++i) {
        serial.push_back(static_cast<char>(m[kSerialAddress + i]));
    }
    return serial;
}

Eeprom DemoDevice::NextEncoder(const Eeprom& current)
{
    Eeprom next = DeviceModel::defaultImage();
    // The serial number counts on from the current one's digits at its end
    // (A00042 is followed by A00043); a memory without one starts a series.
    std::uint8_t* serial = next.data() + kSerialAddress;
    if (current[kTagAddress] == kTagFormat2 && IsDigit(current[kSerialAddress + kSerialLength - 1])) {
        std::copy_n(current.begin() + kSerialAddress, kSerialLength, serial);
    }
    unsigned number = 0;
    for (std::size_t i = kSerialLength; i-- > 0 && IsDigit(serial[i]);) {
        if (serial[i] < '9') {
            ++serial[i];
            break;
        }
        serial[i] = '0';  // carries on to the digit before
    }
    for (std::size_t i = 0; i < kSerialLength; ++i) {
        if (IsDigit(serial[i])) number = number * 10 + static_cast<unsigned>(serial[i] - '0');
    }

    const Settings& s = kSettings[number % std::size(kSettings)];
    next[0] = static_cast<std::uint8_t>((next[0] & ~kResolutionMask) | s.resolution);
    next[2] = static_cast<std::uint8_t>(s.negative ? next[2] | kDirectionBit : next[2] & ~kDirectionBit);
    next[4] = s.edge;
    next[kBlockLength] = Crc8(next.data(), kBlockLength);

    // A signature of its own: its last two characters follow the serial number.
    next[kSignatureAddress + 6] = static_cast<std::uint8_t>('A' + number % 26);
    next[kSignatureAddress + 7] = static_cast<std::uint8_t>('A' + (number / 26) % 26);

    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kTagLength; ++i) {
        sum = static_cast<std::uint8_t>(sum + next[kTagAddress + i]);
    }
    next[kTagAddress + kTagLength] = static_cast<std::uint8_t>(0x100 - sum);
    return next;
}

void DemoDevice::changed()
{
    if (onChange) {
        onChange();
    }
}

void DemoDevice::save()
{
    if (store_ == nullptr || storedRefused_) {
        return;  // the memory stays in this program; storeError() says why
    }
    std::string error;
    if (store_->save(model_.eeprom, error)) {
        storeError_.clear();
    } else {
        storeError_ = error;
        changed();
    }
}

}  // namespace vk47::sim
