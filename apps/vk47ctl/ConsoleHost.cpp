/*
 * Prints warnings and errors alike as one "vk47ctl: " line on stderr, dropping the box title and
 * turning inner line breaks into spaces.
 */
#include "ConsoleHost.h"

#include <algorithm>
#include <cstdio>

#include "ConsoleText.h"

namespace vk47::ctl {

namespace {

void Line(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    WriteText(stderr, "vk47ctl: " + text + "\n");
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
