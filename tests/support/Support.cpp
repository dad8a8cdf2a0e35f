/*
 * Words a recorded message box for GoogleTest's failure output, for example: question "Continue?"
 * titled "PROG".
 */
#include "Support.h"

namespace vk47::test {

void PrintTo(const Warning& w, std::ostream* os)
{
    const char* kind = w.icon == Warning::Icon::Error      ? "error box"
                       : w.icon == Warning::Icon::Question ? "question"
                                                           : "warning box";
    *os << kind << " \"" << w.text << "\" titled \"" << w.title << "\"";
}

}  // namespace vk47::test
