#pragma once

// The programming device and its encoder inside a program, for the demo mode:
// the simulator's DeviceModel at wire timing on a clock of its own, the
// encoder's EEPROM kept by a store between runs, and the knobs that the demo
// panel turns (the simulator's commands). Pure C++: the programs give it a
// real clock and a store in the user's state folder, the tests virtual ones.

#include <array>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DeviceModel.h"
#include "seams/Host.h"

namespace vk47::sim {

using Eeprom = std::array<std::uint8_t, 128>;

// Microseconds for the demo device: real time in the programs, a test's
// virtual time in the tests.
class DemoClock {
public:
    virtual ~DemoClock() = default;
    virtual std::uint64_t nowUs() = 0;
    // Returns at nowUs() >= us, at once when that has passed.
    virtual void sleepUntilUs(std::uint64_t us) = 0;
};

// The steady clock, counted from its construction.
class SteadyDemoClock : public DemoClock {
public:
    SteadyDemoClock();
    std::uint64_t nowUs() override;
    void sleepUntilUs(std::uint64_t us) override;

private:
    std::int64_t epochNs_;
};

// Where the encoder's EEPROM lives between runs, and who holds the device:
// like a real port, one program at a time.
class DemoStore {
public:
    virtual ~DemoStore() = default;
    // Takes the device for this program; InUse (with the reason) when another
    // program holds it.
    virtual OpenError claim() = 0;
    virtual void release() = 0;
    // The stored image; nothing when there is none yet, or when it cannot be
    // used (error says why).
    virtual std::optional<Eeprom> load(std::string& error) = 0;
    // Replaces the stored image whole; false with a reason.
    virtual bool save(const Eeprom& image, std::string& error) = 0;
};

class DemoDevice {
public:
    // How long a swap leaves the device without an encoder: one poll of the
    // window sees it go before the other one comes.
    static constexpr std::uint64_t kSwapGapUs = 1'000'000;
    // The production loop's supply: an encoder is detached this long after
    // its last page write (its line printed), the next attached this long
    // after that.
    static constexpr std::uint64_t kFeedDetachUs = 500'000;
    static constexpr std::uint64_t kFeedAttachUs = 500'000;
    // The read that glitchRead disturbs: the first configuration byte, one
    // bit, so that the block's CRC fails and the resolution reads otherwise.
    static constexpr std::uint8_t kGlitchAddress = 0;
    static constexpr std::uint8_t kGlitchMask = 0x01;

    // Without a store the default image lives in memory only.
    explicit DemoDevice(DemoClock& clock, DemoStore* store = nullptr);

    DemoClock& clock() { return clock_; }
    // The model, for the knobs that the panel does not turn.
    DeviceModel& model() { return model_; }
    const Eeprom& eeprom() const { return model_.eeprom; }

    // The line's side: opening takes the device from the store (the image
    // another program may have written since), closing lets it go.
    OpenError claim();
    void release();
    bool claimed() const { return locked([this] { return claimed_; }); }
    // Bytes from the host at nowUs; the replies with their times. What was
    // due by then (a swap's second half, the supply's next step) happens first.
    std::vector<Emission> receive(const Bytes& data, std::uint64_t nowUs);

    // The panel's actions: the simulator's attach and detach, another
    // encoder swapped in, silent on or off, ack 0 or 1, loseack, corrupt.
    void setAttached(bool attached);
    // Detaches the encoder now and attaches another (the next serial number,
    // its own signature and settings) kSwapGapUs later.
    void swapEncoder();
    void setSilent(bool silent);
    void setRefusingPages(bool refusing);
    // The next page write is stored but its acknowledgement is lost.
    void loseAcknowledgement();
    // The next read of kGlitchAddress gets one bit wrong.
    void glitchRead();

    // For the production loop: the encoder attached now and count - 1 more,
    // each detached once it has been written and the next attached after
    // it; whenDone runs once the last has gone.
    void supplyEncoders(int count, std::function<void()> whenDone);

    // One of several demo devices side by side: the encoders it attaches
    // carry mark in their signature, so that no two devices' encoders share one.
    void setSignatureSeries(std::uint8_t mark);
    // What the panel shows.
    bool attached() const { return locked([this] { return model_.encoderAttached; }); }
    bool silent() const { return locked([this] { return model_.silent; }); }
    bool refusingPages() const { return locked([this] { return model_.ack == 0; }); }
    bool acknowledgementToLose() const { return locked([this] { return model_.lostAcks > 0; }); }
    bool readToGlitch() const
    {
        return locked([this] { return model_.corruptNextRead.count(kGlitchAddress) > 0; });
    }
    // A swap or the supply will attach an encoder shortly.
    bool encoderComing() const { return locked([this] { return attachAtUs_.has_value(); }); }
    // The attached encoder's serial number as its tag holds it.
    std::string serialNumber() const;
    // Told when something the panel shows has changed on its own.
    std::function<void()> onChange;
    // The last failure of the store, for the panel; empty when none.
    const std::string& storeError() const { return storeError_; }

    // The memory of the encoder that follows this one: the next serial
    // number, a signature of its own and other settings, its block sealed
    // and its tag summed.
    static Eeprom NextEncoder(const Eeprom& current);

private:
    template <typename F>
    std::invoke_result_t<F> locked(F f) const
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        return f();
    }
    void runDue(std::uint64_t nowUs);
    void attachNext();
    void changed();
    void save();

    // A station's loop talks to the device on its own thread while the
    // window turns its knobs: one at a time.
    mutable std::recursive_mutex mutex_;
    DemoClock& clock_;
    DemoStore* store_;
    DeviceModel model_;
    bool claimed_ = false;
    std::string storeError_;
    // The stored image could not be taken (not an image of 128 bytes, not
    // readable): it is the user's file, and is never written over.
    bool storedRefused_ = false;
    std::optional<std::uint64_t> attachAtUs_;  // an encoder comes then
    // The supply of encoders, while one runs.
    int supplyLeft_ = 0;  // encoders still to come after the attached one
    std::function<void()> supplyDone_;
    std::optional<std::uint64_t> lastWriteUs_;  // of the attached encoder
    std::optional<std::uint8_t> series_;        // setSignatureSeries
    unsigned seriesCount_ = 0;
};

}  // namespace vk47::sim
