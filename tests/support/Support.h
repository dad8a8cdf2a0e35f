#pragma once

// What tests at every level share: the record of a message box and
// milliseconds in the virtual clock's microseconds.

#include <cstdint>
#include <ostream>
#include <string>

namespace vk47::test {

// A message box as a host was asked to show it.
struct Warning {
    enum class Icon { Warning, Error, Question };
    std::string text;
    std::string title;
    Icon icon = Icon::Warning;
    friend bool operator==(const Warning&, const Warning&) = default;
};
void PrintTo(const Warning& w, std::ostream* os);

// Microseconds of v milliseconds, for the virtual clock.
constexpr std::uint64_t ms(double v)
{
    return static_cast<std::uint64_t>(v * 1000);
}

}  // namespace vk47::test
