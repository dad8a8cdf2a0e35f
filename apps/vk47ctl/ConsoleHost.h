#pragma once

#include <string>

#include "platform/QtHost.h"

namespace vk47::ctl {

// The command line's host. The device procedures report results, which the
// commands word; a box the core would still show becomes a line on stderr.
class ConsoleHost : public QtHost {
public:
    void warning(const std::string& text, const std::string& title) override;
    void error(const std::string& text, const std::string& title) override;
};

}  // namespace vk47::ctl
