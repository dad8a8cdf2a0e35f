#pragma once

// Where the demo device keeps its encoder between runs: eeprom.bin in the
// tool's state folder, the 128 bytes in address order as vk47-sim keeps its
// image (on Linux it is the very file of scripts/run's simulator), and a lock
// beside it by which one program at a time holds the device, as a port is
// opened exclusively.

#include <memory>

#include <QString>

#include "DemoDevice.h"

class QLockFile;

namespace vk47 {

// The tool's folder for what it keeps between runs: ${XDG_STATE_HOME:-
// ~/.local/state}/vk47-config on Linux, %LOCALAPPDATA%\vk47-config on Windows.
QString StateFolder();

class DemoImageStore : public sim::DemoStore {
public:
    explicit DemoImageStore(QString folder = StateFolder());
    ~DemoImageStore() override;

    OpenError claim() override;
    void release() override;
    std::optional<sim::Eeprom> load(std::string& error) override;
    bool save(const sim::Eeprom& image, std::string& error) override;

    QString imagePath() const;

private:
    QString folder_;
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace vk47
