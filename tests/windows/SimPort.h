#pragma once

// The simulated programming device for tests of the Windows build under
// Wine: the Linux vk47-sim, served on a pseudo-terminal that Wine maps to a
// COM port, restarted by its runner whenever it ends. scripts/windows sets
// the environment: VK47_SIM_PORT names the COM port, VK47_SIM_COMMANDS the
// pipe that takes the simulator's commands and VK47_SIM_LOG the file in
// which it answers, one line a command (both as Linux paths).

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QtSupport.h"
#include "device/DeviceContext.h"
#include "platform/QtPortSystem.h"

namespace vk47::test {

class SimPort {
public:
    // Empty unless the environment names everything; why in missing().
    static std::string port();
    static std::string missing();

    // Sends one command and returns the simulator's answer ("ok ..." or
    // "error: ..."); empty when none came within timeoutMs.
    static std::string command(const std::string& line, int timeoutMs = 10000);
    // The EEPROM as the simulator holds it now (128 bytes; empty on failure).
    static std::vector<std::uint8_t> eeprom();
    // Ends the simulator and returns once it is gone, so that whoever holds
    // its port sees a hang-up. Its runner starts a fresh one on the same COM
    // port. Fails the test when the simulator does not end.
    static void hangUp();
    // Waits until a simulator answers commands again; false on time-out.
    static bool waitUntilBack(int timeoutMs = 20000);
};

// A test with the simulator on its COM port, which VK47_PORTS names, in its
// default state (replying, encoder attached, status 0x80, acknowledging),
// and the real port system with a host that records warnings.
class SimPortFixture : public ::testing::Test {
protected:
    RecordingQtHost host;
    QtPortSystem ports;
    SharedState state;
    DeviceContext ctx{state, host, ports};
    std::string port;

    void SetUp() override;
    void TearDown() override;
};

}  // namespace vk47::test
