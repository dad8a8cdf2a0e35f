#include "ConsoleHost.h"

#include <algorithm>
#include <cstdio>

namespace vk47::ctl {

namespace {

void Line(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::fputs(("vk47ctl: " + text + "\n").c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

void ConsoleHost::warning(const std::string& text, const std::string&)
{
    Line(text);
}

void ConsoleHost::error(const std::string& text, const std::string&)
{
    Line(text);
}

}  // namespace vk47::ctl
