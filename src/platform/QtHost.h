#pragma once

#include "device/Host.h"

class QWidget;

namespace vk47 {

// Time, events and message boxes of the running application.
class QtHost : public Host {
public:
    std::uint32_t tick() override;
    void pause(std::uint32_t ms) override;
    void processEvents() override;
    void waitForEvents(std::uint32_t maxMs) override;
    void warning(const std::string& text, const std::string& title) override;
    CivilDate today() override;
    void note(const std::string& line) override;
};

}  // namespace vk47
