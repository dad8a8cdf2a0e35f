/*
 * Turns incoming bytes into frames, and frames into replies stamped with the time at which they
 * are due. Bytes collect until a frame is complete, which is then recorded and answered from the
 * status byte or the EEPROM image, with the fault knobs applied on the way. Two running times, one
 * for each direction of the wire, carry over between calls, so traffic queues up behind earlier
 * traffic. Nothing here sleeps or locks; callers deliver the emissions at their times.
 */
#include "DeviceModel.h"

#include <algorithm>

namespace vk47::sim {

namespace {

constexpr std::uint8_t kLetterZ = 0x5A;  // status query and pulse frames
constexpr std::uint8_t kLetterU = 0x55;  // EEPROM commands
constexpr std::uint8_t kStatusCommand = 0x01;
constexpr std::uint8_t kPulseCommand = 0x10;
constexpr std::uint8_t kReadCommand = 0xA1;
constexpr std::uint8_t kWriteCommand = 0xA0;
constexpr std::size_t kHeaderLength = 4;
constexpr std::size_t kMaxPageLength = 8;
constexpr std::uint8_t kFillerByte = 0xEE;   // what extra reply bytes hold
constexpr std::uint8_t kOpenBusByte = 0xFF;  // what a read gives without an encoder

// Expects a complete frame, since it reads the first two bytes unchecked. Pulse frames and unknown
// commands match only Any.
bool IsKind(const Bytes& frame, DeviceModel::FrameKind kind)
{
    switch (kind) {
    case DeviceModel::FrameKind::Any:
        return true;
    case DeviceModel::FrameKind::Status:
        return frame[0] == kLetterZ && frame[1] == kStatusCommand;
    case DeviceModel::FrameKind::Read:
        return frame[0] == kLetterU && frame[1] == kReadCommand;
    case DeviceModel::FrameKind::Write:
        return frame[0] == kLetterU && frame[1] == kWriteCommand;
    }
    return false;
}

}  // namespace

std::size_t DeviceModel::frameLength(const Bytes& pending)
{
    if (pending.size() < kHeaderLength) {
        return kHeaderLength;
    }
    if (pending[0] == kLetterU && pending[1] == kWriteCommand) {
        // The fourth byte counts the data that follows: a write of 8 bytes makes a frame of 12,
        // and a count of 0 ends with the header.
        return kHeaderLength + pending[3];
    }
    return kHeaderLength;
}

std::vector<Emission> DeviceModel::receive(const Bytes& data, std::uint64_t nowUs)
{
    std::vector<Emission> out;
    // Bytes handed over while earlier ones are still on the wire start only when those are
    // through.
    std::uint64_t arrivalUs = std::max(nowUs, rxFreeUs_);
    for (std::uint8_t byte : data) {
        if (wireTiming) {
            arrivalUs += kByteTimeUs;
        }
        if (echo) {
            // The adapter's own echo, on the line back as the byte goes out.
            out.push_back({arrivalUs, Bytes{byte}});
        }
        // Resynchronise on the first byte of a frame; anything else is noise.
        if (pending_.empty() && byte != kLetterZ && byte != kLetterU) {
            // An echo has already gone out at this point, so a dropped byte is echoed as well.
            continue;
        }
        pending_.push_back(byte);
        // The expected length is worked out again after each byte, because it is known only once
        // the fourth one is in.
        if (pending_.size() == frameLength(pending_)) {
            Bytes frame;
            // The swap empties pending_ before the frame is handled, so the next byte starts a new
            // frame.
            frame.swap(pending_);
            frames.push_back(frame);
            handleFrame(frame, arrivalUs, out);
        }
    }
    rxFreeUs_ = arrivalUs;
    return out;
}

void DeviceModel::schedule(const Bytes& reply, std::uint64_t readyUs, std::vector<Emission>& out)
{
    if (reply.empty()) {
        return;
    }
    // A reply waits for the previous one to leave the wire. With wire timing and no delay, a
    // 4-byte status query sent at 0 is complete at 4 * 573 = 2292 us, and its one-byte answer is
    // due at 2865 us.
    std::uint64_t t = std::max(readyUs, txFreeUs_);
    if (!wireTiming) {
        out.push_back({t, reply});
        txFreeUs_ = t;
        return;
    }
    for (std::uint8_t byte : reply) {
        t += kByteTimeUs;
        out.push_back({t, Bytes{byte}});
    }
    txFreeUs_ = t;
}

void DeviceModel::handleFrame(const Bytes& frame, std::uint64_t doneUs, std::vector<Emission>& out)
{
    if (frameHook) {
        std::vector<Emission> scripted;
        // The script comes before every other knob. Its replies bypass schedule(), so they neither
        // wait for the wire nor occupy it; if it returns false, whatever it collected is
        // discarded.
        if (frameHook(frame, scripted)) {
            for (auto& e : scripted) {
                out.push_back({doneUs + e.atUs, std::move(e.bytes)});
            }
            return;
        }
    }
    if (silent) {
        return;
    }
    // A frame dropped here is not carried out either: a dropped write leaves the EEPROM unchanged,
    // unlike one counted by lostAcks. While silent is set, the counter does not move.
    if (dropReplies > 0 && IsKind(frame, dropKind)) {
        --dropReplies;
        return;
    }
    const std::uint64_t readyUs = doneUs + replyDelayUs;
    if (frame[0] == kLetterZ) {
        if (frame[1] == kStatusCommand) {
            schedule(Bytes{status}, readyUs, out);
        } else if (frame[1] == kPulseCommand) {
            schedule(Bytes{frame[2]}, readyUs, out);
        }
        return;
    }
    if (frame[1] == kReadCommand) {
        const bool away = awayReads > 0;
        if (away) {
            --awayReads;
        }
        // A read while the encoder is away skips readBytes(), so corruptions planned for its
        // addresses stay pending for a later read.
        Bytes reply = away ? Bytes(frame[3], kOpenBusByte) : readBytes(frame[2], frame[3]);
        reply.insert(reply.end(), extraReadBytes, kFillerByte);
        schedule(reply, readyUs, out);
    } else if (frame[1] == kWriteCommand) {
        Bytes data(frame.begin() + kHeaderLength, frame.end());
        std::uint8_t answer = writePage(frame[2], data);
        // Only an accepted page uses up a lost acknowledgement; a refusal is still answered with
        // 0.
        if (answer != 0 && lostAcks > 0) {
            --lostAcks;  // stored, but the acknowledgement never arrives
            return;
        }
        // Storing time counts only for an accepted page. An 8-byte write sent at 0 with wire
        // timing is in at 12 * 573 = 6876 us, stored at 11876, and its answer is due at 12449.
        schedule(Bytes{answer}, readyUs + (wireTiming && answer != 0 ? kPageWriteUs : 0), out);
    }
}

Bytes DeviceModel::readBytes(std::uint8_t address, std::uint8_t count)
{
    Bytes reply;
    reply.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        // The EEPROM's address counter rolls over at the end of the memory.
        const std::uint8_t a = static_cast<std::uint8_t>((address + i) % eeprom.size());
        std::uint8_t value = encoderAttached ? eeprom[a] : kOpenBusByte;
        if (const auto it = corruptNextRead.find(a); it != corruptNextRead.end()) {
            value = static_cast<std::uint8_t>(value ^ it->second);
            // Erasing the entry makes the error a single one: the stored byte is intact, and the
            // next read returns it correctly.
            corruptNextRead.erase(it);
        }
        reply.push_back(value);
    }
    return reply;
}

std::uint8_t DeviceModel::writePage(std::uint8_t address, const Bytes& data)
{
    // These checks come before any byte is stored, so a refused page changes nothing. refusePageAt
    // is compared with the start address only, and its default of -1 matches none.
    if (!encoderAttached || ack == 0 || data.size() > kMaxPageLength || static_cast<int>(address) == refusePageAt) {
        return 0;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto a = static_cast<std::uint8_t>((address + i) % eeprom.size());
        // A worn cell keeps its old byte while the page is still acknowledged, so only reading
        // back reveals the difference.
        if (weakCells.count(a) == 0) {
            eeprom[a] = data[i];
        }
    }
    ++pageWrites;
    if (onEepromWritten) {
        onEepromWritten();
    }
    return ack;
}

std::array<std::uint8_t, 128> DeviceModel::defaultImage()
{
    std::array<std::uint8_t, 128> m{};
    // Configuration block: resolution "10B (1024)", edge separation
    // "1 µs (1 MHz)", direction positive, with encoder bits of its own
    // around them; byte 15 is the CRC-8 of bytes 0..14.
    const std::uint8_t block[16] = {0xA6, 0x3C, 0x41, 0x12, 0x0A, 0x80, 0x11, 0x22,
                                    0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x19};
    // The pieces copied and filled from here on join without gaps: 0 to 15, 16 to 71, 72 to 93, 94
    // to 119 and 120 to 127.
    std::copy(std::begin(block), std::end(block), m.begin());
    // Bytes the tool has no use for: a visible pattern that must survive.
    for (std::size_t a = 16; a < 72; ++a) {
        m[a] = static_cast<std::uint8_t>(0x10 + a);
    }
    // Format-2 tag: VK47, version 1.0, serial A00042, made 10 March 2025
    // (day 45726), last changed 1 June 2026 (day 46174), checksum 0x58.
    const std::uint8_t tag[22] = {0x02, 'V', 'K',  '4',  '7',  0x01, 0x00, 'A',  '0',  '0',  '0',
                                  '4',  '2', 0x00, 0x00, 0xB2, 0x9E, 0x00, 0x00, 0xB4, 0x5E, 0x58};
    std::copy(std::begin(tag), std::end(tag), m.begin() + 72);
    for (std::size_t a = 94; a < 120; ++a) {
        m[a] = static_cast<std::uint8_t>(0xC0 + a - 94);
    }
    const char signature[] = "HX62C9WP";
    // Eight characters are copied, leaving out the terminating zero, which would not fit in the
    // image.
    std::copy(signature, signature + 8, m.begin() + 120);
    return m;
}

std::string DeviceModel::unusualInputRules()
{
    // This text describes the behaviour of receive(), handleFrame(), readBytes() and writePage(),
    // and has to change together with them.
    return "Bytes that cannot start a frame ('Z' 0x5A or 'U' 0x55) are dropped (but echoed in echo mode). "
           "Unknown 'Z' and 'U' "
           "commands take 4 bytes and get no reply. Reads and writes roll over from address 127 to 0. "
           "A read of count 0 gets no reply. A page write of more than 8 bytes is taken whole and "
           "refused with 0. Without an encoder, reads give 0xFF bytes and writes are refused with 0.";
}

}  // namespace vk47::sim
