#pragma once

// Several simulated programming devices side by side, for the station's demo:
// DEMO1, DEMO2, ... each with its encoders coming one after another (each
// detached once written, the next attached after it), their memories in
// memory only. Each device is opened as a port of its own, by its loop on its
// own thread; the window turns each one's knobs.

#include <memory>
#include <string>
#include <vector>

#include "DemoDevice.h"
#include "seams/Host.h"

namespace vk47::sim {

class DemoStation : public PortSystem {
public:
    // devices: how many (1 to 9).
    DemoStation(DemoClock& clock, int devices);
    ~DemoStation() override;

    std::size_t size() const { return devices_.size(); }
    const std::string& name(std::size_t i) const { return names_[i]; }
    DemoDevice& device(std::size_t i) { return *devices_[i]; }

    OpenedPort open(const std::string& name) override;
    PortNames list() override;
    int compareNames(const std::string& a, const std::string& b) override;
    PortDescription describe(const std::string& name) override;
    std::vector<std::string> portTakers() override { return {}; }

private:
    std::vector<std::unique_ptr<DemoDevice>> devices_;
    std::vector<std::string> names_;
};

}  // namespace vk47::sim
