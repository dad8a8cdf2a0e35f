#include "ConsoleText.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <vector>
#endif

namespace vk47::ctl {

namespace {

#ifdef _WIN32
// The stream's console, if it goes to one: a file or a pipe has no console mode.
HANDLE ConsoleOf(std::FILE* stream)
{
    const intptr_t os = _get_osfhandle(_fileno(stream));
    if (os == -1) return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(os);
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) ? handle : nullptr;
}

bool WriteToConsole(HANDLE console, const std::string& utf8)
{
    if (utf8.empty()) return true;
    const int size = static_cast<int>(utf8.size());
    const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (wide <= 0) return false;
    std::vector<wchar_t> text(static_cast<std::size_t>(wide));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), wide);
    DWORD done = 0;
    for (DWORD at = 0; at < static_cast<DWORD>(wide); at += done) {
        if (!WriteConsoleW(console, text.data() + at, static_cast<DWORD>(wide) - at, &done, nullptr) || done == 0) {
            return false;
        }
    }
    return true;
}
#endif

}  // namespace

void WriteText(std::FILE* stream, const std::string& utf8)
{
#ifdef _WIN32
    if (const HANDLE console = ConsoleOf(stream)) {
        std::fflush(stream);  // what went through the stream before comes first
        if (WriteToConsole(console, utf8)) return;
    }
#endif
    std::fputs(utf8.c_str(), stream);
    std::fflush(stream);
}

}  // namespace vk47::ctl
