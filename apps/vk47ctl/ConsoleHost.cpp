#include "ConsoleHost.h"

#include <algorithm>

namespace vk47::ctl {

namespace {

// A two-line message becomes one line.
std::string OneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

void ConsoleHost::warning(const std::string& text, const std::string&)
{
    messages_.push_back(OneLine(text));
}

void ConsoleHost::error(const std::string& text, const std::string&)
{
    messages_.push_back(OneLine(text));
}

std::vector<std::string> ConsoleHost::take()
{
    std::vector<std::string> out;
    out.swap(messages_);
    return out;
}

}  // namespace vk47::ctl
