#pragma once

// Serial numbers for the production loop, one a line: from a file, or from
// standard input as a barcode scanner in keyboard mode types them (a line
// and Enter) while the loop waits for encoders.

#include <memory>
#include <optional>
#include <string>

namespace vk47::station {

class SerialSource {
public:
    virtual ~SerialSource() = default;
    enum class State {
        Line,    // the next serial number
        NotYet,  // none now; one may come
        Ended,   // none will come
    };
    struct Next {
        State state = State::NotYet;
        std::string line;
    };
    // Never waits. Lines are given as typed, trailing white space and a
    // carriage return removed; empty lines are passed over.
    virtual Next next() = 0;
    // A line taken and not used (its loop ended first), for another loop to
    // take; a source that serves one loop drops it.
    virtual void giveBack(std::string line) { (void)line; }
};

// Every line of a file, read at once; nothing with a reason when it cannot be read.
std::unique_ptr<SerialSource> SerialsFromFile(const std::string& path, std::string& error);
// The lines of standard input as they come (a thread reads them).
std::unique_ptr<SerialSource> SerialsFromStandardInput();

}  // namespace vk47::station
