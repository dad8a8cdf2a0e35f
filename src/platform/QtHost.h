#pragma once

#include "seams/Host.h"

namespace vk47 {

// Time, events, the local date and the diagnostic log of a running Qt
// program. How a message reaches the user is the program's own: boxes for
// the window, lines on stderr for the command line.
class QtHost : public Host {
public:
    std::uint32_t tick() override;
    void pause(std::uint32_t ms) override;
    void processEvents() override;
    void waitForEvents(std::uint32_t maxMs) override;
    CivilDate today() override;
    void note(const std::string& line) override;
    // Nothing happens between slices: each wait is slept whole.
    void betweenSlices() override {}
    bool slicesWaits() const override { return false; }
    // No box to ask in: the answer is No (a window's host asks).
    bool ask(const std::string& text, const std::string& title) override;
};

}  // namespace vk47
