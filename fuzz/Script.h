#pragma once

// A fuzzer's input read front to back as a script of decisions. Once it is
// used up every further decision reads as 0, which each target makes the
// plain, well-behaved choice, so that a short input still runs a whole
// procedure.

#include <cstddef>
#include <cstdint>
#include <string>

#include "seams/Bytes.h"

namespace vk47::fuzz {

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    std::size_t left() const { return size_ - at_; }

    std::uint8_t u8() { return empty() ? 0 : data_[at_++]; }
    std::uint16_t u16()
    {
        const std::uint16_t high = u8();
        return static_cast<std::uint16_t>((high << 8) | u8());
    }
    std::uint32_t u32()
    {
        const std::uint32_t high = u16();
        return (high << 16) | u16();
    }
    bool flag() { return (u8() & 1) != 0; }
    // Up to n bytes: fewer when the script ends first.
    Bytes bytes(std::size_t n)
    {
        const std::size_t take = n < left() ? n : left();
        Bytes out(data_ + at_, data_ + at_ + take);
        at_ += take;
        return out;
    }
    // A text of at most max bytes, its length taken first.
    std::string text(std::size_t max)
    {
        const Bytes b = bytes(u8() % (max + 1));
        return std::string(b.begin(), b.end());
    }
    Bytes rest() { return bytes(left()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Stops the run with a message libFuzzer keeps beside the crash file: a
// property of a target does not hold.
[[noreturn]] void Broken(const std::string& what);
#define VK47_FUZZ_CHECK(condition, what) \
    do {                                 \
        if (!(condition)) {              \
            ::vk47::fuzz::Broken(what);  \
        }                                \
    } while (false)

}  // namespace vk47::fuzz
