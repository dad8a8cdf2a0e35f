#pragma once

// Support for tests that run real Qt code: a host with real time and real
// event processing whose warning boxes are recorded instead of shown.

#include <functional>
#include <string>
#include <vector>

#include "Support.h"
#include "platform/QtHost.h"

class QWidget;

namespace vk47::test {

class RecordingQtHost : public QtHost {
public:
    using Warning = test::Warning;
    void warning(const std::string& text, const std::string& title) override { record({text, title}); }
    void error(const std::string& text, const std::string& title) override
    {
        record({text, title, Warning::Icon::Error});
    }
    bool ask(const std::string& text, const std::string& title) override
    {
        record({text, title, Warning::Icon::Question});
        return answer;
    }
    bool answer = false;  // what every question is answered
    void record(const Warning& w)
    {
        warnings.push_back(w);
        if (onWarning) {
            onWarning(warnings.back());
        }
    }
    std::vector<Warning> warnings;
    std::function<void(const Warning&)> onWarning;  // runs while the "box" is open
};

// CPU time of this process in milliseconds, to tell sleeping from spinning.
double ProcessCpuMs();

// Saves a picture of a window as name (a .png) when VK47_SCREENSHOT_DIR
// names a folder, so that a person can look at the windows.
void Screenshot(QWidget& window, const char* name);

}  // namespace vk47::test
