#pragma once

// vk47ctl's text as it leaves the program: UTF-8 bytes to a file or a pipe,
// and to a Windows console as wide characters, which it shows whatever its
// code page (an ANSI or OEM code page would garble µ and the arrows).

#include <cstdio>
#include <string>

namespace vk47::ctl {

// Writes the UTF-8 text to the stream (stdout or stderr) and flushes it.
void WriteText(std::FILE* stream, const std::string& utf8);

}  // namespace vk47::ctl
