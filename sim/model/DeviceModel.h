#pragma once

// A model of the programming device and the VK47 encoder behind it: the
// encoder's 128-byte EEPROM, the device's status byte, and the replies to the
// status query, the pulse frames, block reads and page writes. Pure C++ with
// no clock of its own: the caller passes the time at which bytes arrive and
// gets back the replies with the times at which they are complete on the
// wire. The unit tests run it on a virtual clock, vk47-sim in real time.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "seams/Bytes.h"

namespace vk47::sim {

// A reply, or one byte of it, available to the host from atUs on.
struct Emission {
    std::uint64_t atUs = 0;
    Bytes bytes;
};

class DeviceModel {
public:
    // One byte with a start bit, 8 data bits and 2 stop bits at 19200 baud.
    static constexpr std::uint64_t kByteTimeUs = 573;
    // How long the encoder's EEPROM takes to store a page, with wire timing.
    static constexpr std::uint64_t kPageWriteUs = 5000;
    static constexpr std::uint8_t kDefaultStatus = 0x80;

    std::array<std::uint8_t, 128> eeprom{};

    // Knobs. Everything a real device could do differently.
    std::uint8_t status = kDefaultStatus;  // answer to the status query
    bool encoderAttached = true;           // without an encoder reads give 0xFF, writes are refused
    std::uint8_t ack = 0x01;               // acknowledgement of page writes; 0 refuses them
    bool silent = false;                   // no reply at all, as an unplugged adapter
    bool wireTiming = false;               // bytes take kByteTimeUs each, pages kPageWriteUs
    std::uint64_t replyDelayUs = 0;        // extra latency before every reply
    int refusePageAt = -1;                 // a page write at this address is answered with 0
    std::uint32_t extraReadBytes = 0;      // bytes appended to every read reply
    // Addresses whose next read returns the byte XORed with the mask (0xFF
    // inverts it, a single bit is a line's bit error); once each.
    std::map<std::uint8_t, std::uint8_t> corruptNextRead;
    bool echo = false;  // every byte received comes straight back, as an adapter with local echo
    // The next dropReplies frames of the kind get no reply.
    enum class FrameKind { Any, Status, Read, Write };
    std::uint32_t dropReplies = 0;
    FrameKind dropKind = FrameKind::Any;
    // Worn cells: page writes are acknowledged but leave these bytes as they were.
    std::set<std::uint8_t> weakCells;
    // The next lostAcks page writes are stored but get no acknowledgement, as
    // when the reply is lost on the line after the EEPROM took the page.
    std::uint32_t lostAcks = 0;
    // The next awayReads block reads give 0xFF bytes, as when the encoder is
    // unplugged for a moment or its connector bounces; then it is back.
    std::uint32_t awayReads = 0;

    // Optional script for a frame: return true to replace the model's own
    // answer with what it put into replies (times relative to frameDoneUs).
    std::function<bool(const Bytes& frame, std::vector<Emission>& replies)> frameHook;
    // Called after an acknowledged page write changed the EEPROM.
    std::function<void()> onEepromWritten;

    // Observation: every complete frame received, in order.
    std::vector<Bytes> frames;
    std::uint32_t pageWrites = 0;

    // Bytes from the host that arrive at nowUs. Returns the replies that the
    // complete frames among them cause.
    std::vector<Emission> receive(const Bytes& data, std::uint64_t nowUs);

    // The image of a configured VK47: format-2 tag, sealed configuration
    // block, and filler in the areas the tool does not use.
    static std::array<std::uint8_t, 128> defaultImage();

    // A one-line description of how inputs outside the protocol are answered.
    static std::string unusualInputRules();

private:
    Bytes pending_;               // bytes of an incomplete frame
    std::uint64_t rxFreeUs_ = 0;  // when the host-to-device wire is idle
    std::uint64_t txFreeUs_ = 0;  // when the device-to-host wire is idle

    void handleFrame(const Bytes& frame, std::uint64_t doneUs, std::vector<Emission>& out);
    // Not "emit": Qt defines that as a macro, and Qt code includes this header.
    void schedule(const Bytes& reply, std::uint64_t readyUs, std::vector<Emission>& out);
    Bytes readBytes(std::uint8_t address, std::uint8_t count);
    std::uint8_t writePage(std::uint8_t address, const Bytes& data);
    static std::size_t frameLength(const Bytes& pending);
};

}  // namespace vk47::sim
