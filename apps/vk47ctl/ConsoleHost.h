#pragma once

#include <string>
#include <vector>

#include "platform/QtHost.h"

namespace vk47::ctl {

// The command line's host: what the core would show in a box is kept, one
// line each, for the command to print on stderr with the operation and the
// port in front of it. A command that polls drops them instead.
class ConsoleHost : public QtHost {
public:
    void warning(const std::string& text, const std::string& title) override;
    void error(const std::string& text, const std::string& title) override;

    // The messages since the last take, in order.
    std::vector<std::string> take();

private:
    std::vector<std::string> messages_;
};

}  // namespace vk47::ctl
