#pragma once

// The shared state of one run: one instance of each record, created by the
// program entry, used only on the UI thread. Plain data; the procedures that
// change it live in device/.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "seams/Host.h"

namespace vk47 {

// The last comm status of the held port: only the count of received bytes
// waiting is used. A refresh that fails keeps the previous count, and nothing
// ever resets it.
struct CommStatus {
    std::uint32_t inQueue = 0;
};

// The one serial connection to the programming device.
struct PortConnection {
    std::unique_ptr<SerialLine> handle;  // null: no port held
    // The held port's name as the port list gives it. Emptied when an open
    // fails and when a probe rejects the port; ClosePort keeps it.
    std::string portName;
    CommStatus commStatus;

    // Whether a port is held: the one test for it. The name alone does not
    // tell, since ClosePort (at shutdown) closes the port and keeps the name.
    bool held() const { return handle != nullptr; }
};

// Serial port names, sorted; refilled by every scan and by the port button.
using PortList = std::vector<std::string>;

// A port that would not open, and why: kept from one listing to the next so
// that the window can tell a user who lacks the right to use a port.
struct PortOpenFailure {
    std::string name;
    OpenError error;
};

// The in-memory copy of the encoder memory's known fields.
struct MemoryImage {
    std::array<std::uint8_t, 8> DeviceSignature{'H', 'X', '6', '2', 'C', '9', 'W', 'P'};
    std::array<std::uint8_t, 16> ConfigBlock{};
    // The tag record in its format-2 layout.
    std::uint8_t TagFormat = 0;
    std::array<std::uint8_t, 4> ProductName{};
    std::array<std::uint8_t, 2> ProductVersion{};  // major, minor
    std::array<std::uint8_t, 6> SerialNumber{};
    std::array<std::uint8_t, 4> ManufactureDate{};  // day number, big-endian
    std::array<std::uint8_t, 4> LastChanged{};      // day number, big-endian
    std::uint8_t Checksum = 0;
};

// CRC-8: x^8 + x^5 + x^2 + x + 1, MSB first, no reflection, no final XOR.
inline constexpr std::uint8_t kCrc8Polynomial = 0x27;

// Entry i is the CRC-8 of the single byte i.
using Crc8Table = std::array<std::uint32_t, 256>;

constexpr Crc8Table MakeCrc8Table()
{
    Crc8Table table{};
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        std::uint32_t reg = i;
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 0x80U) != 0 ? ((reg << 1) ^ kCrc8Polynomial) & 0xFFU : (reg << 1) & 0xFFU;
        }
        table[i] = reg;
    }
    return table;
}

// Computed by the compiler: a constant, not state of the run.
inline constexpr Crc8Table kCrc8Table = MakeCrc8Table();

struct SharedState {
    PortConnection port;
    PortList portList;
    std::vector<PortOpenFailure> openFailures;  // since the last listing
    MemoryImage memory;
    // The one CRC-8 table, named here as the rest of the shared state.
    static constexpr const Crc8Table& crc8Table = kCrc8Table;
    bool PollIdle = false;        // set between poll cycles
    bool AttachReadDone = false;  // the attached encoder's memory has been read
};

// Zeroes ProductName, ProductVersion, SerialNumber, ManufactureDate and
// LastChanged: what the poll cycle clears when the device stops answering or
// the product code does not match. TagFormat and Checksum stay.
void ClearIdentification(MemoryImage& image);

// Zeroes the tag fields and restores the default device signature, as the
// start-up sequence does. The configuration block and the tag checksum stay.
void ResetMemoryImage(MemoryImage& image);

}  // namespace vk47
