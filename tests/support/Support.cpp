#include "Support.h"

namespace vk47::test {

void PrintTo(const Warning& w, std::ostream* os)
{
    *os << (w.icon == Warning::Icon::Error ? "error box" : "warning box") << " \"" << w.text << "\" titled \""
        << w.title << "\"";
}

}  // namespace vk47::test
