#pragma once

// One way to wait: a time limit counted from a tick reading. A limit of N ms
// is exceeded when more than N ms have passed, and every difference is taken
// in unsigned 32-bit arithmetic, so that the wrap of the tick does no harm.

#include <cstdint>

#include "seams/Host.h"

namespace vk47 {

// The longest stretch a wait or a pause sleeps before the host may look
// after its window (Host::betweenSlices).
inline constexpr std::uint32_t kSliceMs = 20;

class Deadline {
public:
    // Counts from now.
    Deadline(Host& host, std::uint32_t limitMs) : Deadline(host, host.tick(), limitMs) {}
    // Counts from an earlier tick reading, such as a frame's write.
    Deadline(Host& host, std::uint32_t startTick, std::uint32_t limitMs)
        : host_(host), start_(startTick), limit_(limitMs)
    {
    }

    std::uint32_t elapsed() const { return host_.tick() - start_; }
    bool exceeded() const { return exceeded(elapsed()); }
    // For a reading of elapsed() already taken, when the check must decide
    // on the tick it read together with something else.
    bool exceeded(std::uint32_t elapsedMs) const { return elapsedMs > limit_; }
    // How long to sleep until the first moment at which the limit counts as
    // exceeded; 0 once it is.
    std::uint32_t remaining() const
    {
        const std::uint32_t e = elapsed();
        return exceeded(e) ? 0 : limit_ - e + 1;
    }

private:
    Host& host_;
    std::uint32_t start_;
    std::uint32_t limit_;
};

}  // namespace vk47
