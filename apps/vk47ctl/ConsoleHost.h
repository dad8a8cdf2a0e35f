#pragma once

#include <string>
#include <vector>

#include "CtlCommands.h"
#include "platform/QtHost.h"

namespace vk47::ctl {

// The command line's host: what the core would show in a box is kept, one
// line each, for the command to word on stderr with the operation and the
// port in front of it.
class ConsoleHost : public QtHost, public Messages {
public:
    void warning(const std::string& text, const std::string& title) override;
    void error(const std::string& text, const std::string& title) override;

    std::vector<std::string> take() override;

private:
    std::vector<std::string> messages_;
};

}  // namespace vk47::ctl
