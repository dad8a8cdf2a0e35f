#pragma once

// The serial link to the programming device: the one connection, its frames,
// and the rules by which replies are awaited and judged.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "device/DeviceContext.h"
#include "device/Results.h"
#include "seams/Bytes.h"
#include "seams/Deadline.h"

namespace vk47 {

// Reply limits: a limit of N ms is exceeded when more than N ms have passed
// since the frame was written.
inline constexpr std::uint32_t kStatusLimitMs = 50;    // bounds the status byte of QueryStatus
inline constexpr std::uint32_t kPulseLimitMs = 300;    // bounds the echo of each pulse frame
inline constexpr std::uint32_t kBlockLimitMs = 500;    // bounds a block read and a page acknowledgement
inline constexpr std::uint32_t kReadCheckPauseMs = 5;  // pause after each count of a block-read wait
// After the first status byte the line must stay quiet this long before the
// byte counts as the whole reply: two byte times at 19200 baud with 8 data and
// 2 stop bits (0.573 ms each), rounded up. An echo or a longer reply shows.
inline constexpr std::uint32_t kStatusQuietMs = 2;
// What the scans and the port selection send after connecting.
inline constexpr std::int32_t kPulseCount = 2;
inline constexpr std::int32_t kPulseDwellMs = 20;

inline constexpr std::uint8_t kStatusNoReply = 0;  // not exactly one status byte
inline constexpr std::uint8_t kStatusNoPort = 1;   // nothing held, nothing sent

// Frames.
inline constexpr std::uint8_t kFrameZ = 0x5A;
inline constexpr std::uint8_t kFrameU = 0x55;
inline const Bytes kStatusFrame{kFrameZ, 0x01, 0x00, 0x00};
inline const Bytes kPulseFrameHigh{kFrameZ, 0x10, 0x0F, 0x00};
inline const Bytes kPulseFrameLow{kFrameZ, 0x10, 0x0E, 0x00};
inline constexpr std::uint8_t kReadCommand = 0xA1;
inline constexpr std::uint8_t kWriteCommand = 0xA0;
Bytes ReadFrame(std::uint8_t address, std::uint8_t count);
Bytes WriteFrame(std::uint8_t address, const Bytes& data);

// Holds the named port, closing the one held before (also when the new open
// fails). Success shows as a non-empty port name.
void OpenPort(DeviceContext& d, const std::string& name);
// Closes the held port, if any. The port name is left as it is.
void ClosePort(DeviceContext& d);
// The device's status byte; kStatusNoPort without a port, kStatusNoReply
// unless exactly one byte answered within the limit and nothing followed it.
std::uint8_t QueryStatus(DeviceContext& d);
// Sends the high and the low pulse frame count times, each followed by a
// reply wait and a dwell in which events are processed.
void PulseOutput(DeviceContext& d, std::int32_t count, std::int32_t dwellMs);
// Reads count bytes from address: the bytes when Done. The count is taken
// again after the last pause: a byte that arrived meanwhile means the reply
// was longer than asked for.
ReadBytes ReadBlock(DeviceContext& d, std::uint8_t address, std::uint8_t count);
// Writes up to 8 bytes at address. Precondition: a port is held.
WriteOutcome WritePage(DeviceContext& d, std::uint8_t address, const Bytes& data);

inline constexpr std::size_t kPageSize = 8;

// Writes bytes from address on in pages of at most kPageSize, in order, and
// stops at the first page that is not acknowledged. Each caller reports the
// outcome in its own words.
PagesWritten WritePages(DeviceContext& d, std::uint8_t address, std::span<const std::uint8_t> bytes,
                        const std::function<void(std::size_t page, std::size_t pages)>& progress = {});

// The pieces of a reply wait, shared with the whole-memory read.
// Refreshes the count of waiting bytes and returns whether that worked; a
// failed refresh keeps the last count.
bool CountWaiting(PortConnection& port);
// Sleeps until `wanted` bytes wait, or until the limit is exceeded,
// whichever is first. After a failed count it sleeps one millisecond
// instead, since the count cannot be trusted.
void SleepForInput(DeviceContext& d, const Deadline& limit, bool counted, std::uint32_t wanted);

}  // namespace vk47
