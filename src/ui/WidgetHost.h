#pragma once

#include "platform/QtHost.h"

namespace vk47 {

// The window's host: messages are modal boxes over the active window, and
// between the slices of a wait the window repaints and answers the desktop.
class WidgetHost : public QtHost {
public:
    void warning(const std::string& text, const std::string& title) override;
    void error(const std::string& text, const std::string& title) override;
    bool ask(const std::string& text, const std::string& title) override;
    // Processes the window system's events that are not user input: paints,
    // exposes, the desktop's pings. Keys and clicks stay queued and are
    // handled afterwards, in order; the program's own timers (the poll timer
    // among them) wait for their next interval, so that none of them reaches
    // the device in the middle of an exchange.
    void betweenSlices() override;
    bool slicesWaits() const override { return true; }

    // The program is closing: the box that is open goes away, and no further
    // box is shown.
    void dismissBoxes();

private:
    std::uint32_t lastService_ = 0;
    bool servicing_ = false;
    bool dismissed_ = false;
};

// How often betweenSlices looks after the window at most.
inline constexpr std::uint32_t kServiceEveryMs = 10;

}  // namespace vk47
