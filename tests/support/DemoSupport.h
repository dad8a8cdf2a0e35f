#pragma once

// The demo device on the virtual clock, with a store that lives in memory
// and can be told to fail or to be held by another program.

#include <optional>
#include <string>

#include "DemoDevice.h"
#include "Virtual.h"

namespace vk47::test {

class VirtualDemoClock : public sim::DemoClock {
public:
    explicit VirtualDemoClock(VirtualClock& clock) : clock_(clock) {}
    std::uint64_t nowUs() override { return clock_.nowUs(); }
    void sleepUntilUs(std::uint64_t us) override { clock_.advanceTo(us); }

private:
    VirtualClock& clock_;
};

class MemoryDemoStore : public sim::DemoStore {
public:
    OpenError claim() override
    {
        if (heldElsewhere) return {OpenFailure::InUse, "the demo device is held by vk47ctl (process 4242)"};
        ++claims;
        held = true;
        return {};
    }
    void release() override { held = false; }
    std::optional<sim::Eeprom> load(std::string& error) override
    {
        error = loadError;
        return loadError.empty() ? image : std::nullopt;
    }
    bool save(const sim::Eeprom& saved, std::string& error) override
    {
        if (!saveError.empty()) {
            error = saveError;
            return false;
        }
        image = saved;
        ++saves;
        return true;
    }

    std::optional<sim::Eeprom> image;  // as stored; nothing before the first run
    bool heldElsewhere = false;
    bool held = false;
    std::string loadError;
    std::string saveError;
    int claims = 0;
    int saves = 0;
};

}  // namespace vk47::test
