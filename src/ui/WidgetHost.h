#pragma once

#include "platform/QtHost.h"

namespace vk47 {

// The window's host: messages are modal boxes over the active window.
class WidgetHost : public QtHost {
public:
    void warning(const std::string& text, const std::string& title) override;
    void error(const std::string& text, const std::string& title) override;
};

}  // namespace vk47
