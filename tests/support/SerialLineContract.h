#pragma once

// What every serial line must do, whatever system it runs on: one body of
// tests for the line of each platform against a simulated device answering
// in real time. Include this in exactly one file of a test program and
// instantiate it with that platform's rig:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Qt, SerialLineContract, PtyRig);
//
// A rig is a ::testing::Test with the members that the tests below use:
//   host, ports, state, ctx   a recording host, the real port system and the
//                             shared state, with VK47_PORTS naming devicePort()
//   devicePort()              the port on which the device answers
//   absentPort()              a name that opens nothing
//   setStatus(s), setAck(a), setSilent(on)
//                             the device's status byte, its acknowledgement
//                             of page writes, and silence
//   eeprom()                  the 128 bytes the encoder holds now
//   hangUp()                  the device end goes, as an adapter pulled out
//   plugBackIn()              and a device answers on devicePort() again

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DeviceModel.h"
#include "QtSupport.h"
#include "device/PortDiscovery.h"
#include "device/SerialLink.h"
#include "platform/SerialLineBase.h"

namespace vk47::test {

namespace contract {

using Clock = std::chrono::steady_clock;

inline long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

}  // namespace contract

template <class LineRig>
class SerialLineContract : public LineRig {
protected:
    // Whether the held port's line knows that its port is gone.
    bool lineLost()
    {
        const auto* line = dynamic_cast<const SerialLineBase*>(this->state.port.handle.get());
        EXPECT_NE(line, nullptr) << "a port is held on a line of this platform";
        return line != nullptr && line->lost();
    }

    // Names as VK47_PORTS takes them, with this system's separator.
    static QByteArray PortList(const std::vector<std::string>& names)
    {
        QStringList list;
        for (const std::string& name : names) {
            list << QString::fromStdString(name);
        }
        return list.join(QDir::listSeparator()).toLocal8Bit();
    }
};

TYPED_TEST_SUITE_P(SerialLineContract);

TYPED_TEST_P(SerialLineContract, APortIsHeldExclusivelyAndAFailedOpenSaysWhy)
{
    OpenedPort first = this->ports.open(this->devicePort());
    ASSERT_NE(first.line, nullptr) << first.error.text;
    EXPECT_EQ(first.error.kind, OpenFailure::None);
    EXPECT_NE(dynamic_cast<SerialLineBase*>(first.line.get()), nullptr);
    const OpenedPort second = this->ports.open(this->devicePort());
    EXPECT_EQ(second.line, nullptr) << "second open while held";
    EXPECT_EQ(second.error.kind, OpenFailure::InUse) << second.error.text;
    EXPECT_FALSE(second.error.text.empty());
    first.line.reset();
    const OpenedPort again = this->ports.open(this->devicePort());
    EXPECT_NE(again.line, nullptr) << "open again after closing: " << again.error.text;

    const OpenedPort unnamed = this->ports.open("");
    EXPECT_EQ(unnamed.line, nullptr);
    EXPECT_EQ(unnamed.error.kind, OpenFailure::NotFound);
    const OpenedPort absent = this->ports.open(this->absentPort());
    EXPECT_EQ(absent.line, nullptr);
    EXPECT_EQ(absent.error.kind, OpenFailure::NotFound) << absent.error.text;
    EXPECT_FALSE(absent.error.text.empty());
}

TYPED_TEST_P(SerialLineContract, CommandsExchangeRealBytes)
{
    this->setStatus(0x47);
    OpenPort(this->ctx, this->devicePort());
    ASSERT_TRUE(this->state.port.held());
    EXPECT_EQ(QueryStatus(this->ctx), 0x47);

    EXPECT_EQ(ReadBlock(this->ctx, 73, 4).bytes, (Bytes{'V', 'K', '4', '7'}));
    const Bytes whole = ReadBlock(this->ctx, 0, 128).bytes;
    const std::vector<std::uint8_t> before = this->eeprom();
    ASSERT_EQ(before.size(), 128u);
    EXPECT_EQ(whole, Bytes(before.begin(), before.end()));

    // NUL, the XON/XOFF characters and line ends go through unchanged both ways.
    const Bytes page{0x00, 0x11, 0x13, 0x0D, 0x0A, 0xFF, 0x7F, 0x80};
    EXPECT_EQ(WritePage(this->ctx, 16, page), WriteOutcome::Acknowledged);
    const std::vector<std::uint8_t> after = this->eeprom();
    ASSERT_EQ(after.size(), 128u);
    EXPECT_THAT(std::vector<std::uint8_t>(after.begin() + 16, after.begin() + 24),
                ::testing::ElementsAre(0x00, 0x11, 0x13, 0x0D, 0x0A, 0xFF, 0x7F, 0x80));
    EXPECT_EQ(ReadBlock(this->ctx, 16, 8).bytes, page);

    this->setAck(0);
    EXPECT_EQ(WritePage(this->ctx, 24, Bytes{1}), WriteOutcome::Refused);

    PulseOutput(this->ctx, 2, 20);
    EXPECT_THAT(this->host.warnings, ::testing::IsEmpty());
    EXPECT_TRUE(this->state.port.held());
}

TYPED_TEST_P(SerialLineContract, CountingWaitingAndDiscardingInput)
{
    OpenPort(this->ctx, this->devicePort());
    ASSERT_TRUE(this->state.port.held());
    SerialLine& l = *this->state.port.handle;

    // Two status queries without a discard between them: two bytes to wait for.
    ASSERT_TRUE(l.write(kStatusFrame));
    ASSERT_TRUE(l.write(kStatusFrame));
    const auto t0 = contract::Clock::now();
    l.waitForInput(2, 10000);
    const auto waitedMs = contract::MsSince(t0);
    std::uint32_t waiting = 0;
    ASSERT_TRUE(l.bytesWaiting(waiting));
    EXPECT_EQ(waiting, 2u);
    EXPECT_LT(waitedMs, 5000) << "the wait ends when the bytes are in, not at its limit";

    EXPECT_EQ(l.read(1), Bytes{sim::DeviceModel::kDefaultStatus});
    ASSERT_TRUE(l.bytesWaiting(waiting));
    EXPECT_EQ(waiting, 1u);
    l.discardInput();
    ASSERT_TRUE(l.bytesWaiting(waiting));
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(l.read(4), Bytes{});

    // Bytes still on their way are dropped too, not only those a wait took.
    ASSERT_TRUE(l.write(ReadFrame(0, 32)));
    l.waitForInput(1, 5000);
    l.discardInput();
    ASSERT_TRUE(l.bytesWaiting(waiting));
    EXPECT_LT(waiting, 32u);

    // A silent device: the wait takes its whole time, no less.
    this->setSilent(true);
    l.discardInput();
    ASSERT_TRUE(l.write(kStatusFrame));
    const auto t1 = contract::Clock::now();
    l.waitForInput(1, 300);
    EXPECT_GE(contract::MsSince(t1), 300);
    ASSERT_TRUE(l.bytesWaiting(waiting));
    EXPECT_EQ(waiting, 0u);
}

TYPED_TEST_P(SerialLineContract, ExactlyThePortsThatVk47PortsNamesAreListed)
{
    qputenv("VK47_PORTS", this->PortList({"first-port", "second-port"}));
    PortNames listed = this->ports.list();
    ASSERT_TRUE(listed.complete);
    EXPECT_THAT(listed.names, ::testing::ElementsAre("first-port", "second-port"));
    // Windows drops a variable set to nothing, so a separator alone is the
    // way to name no port there.
    qputenv("VK47_PORTS", this->PortList({"", ""}));
    listed = this->ports.list();
    ASSERT_TRUE(listed.complete);
    EXPECT_THAT(listed.names, ::testing::IsEmpty()) << "a separator alone: no port at all";
}

TYPED_TEST_P(SerialLineContract, AScanFindsTheDeviceThroughTheEnvironment)
{
    qputenv("VK47_PORTS", this->PortList({this->absentPort(), this->devicePort()}));
    ScanForDevice(this->ctx);
    EXPECT_EQ(this->state.port.portName, this->devicePort());
    EXPECT_THAT(this->state.portList, ::testing::Contains(this->absentPort()));
}

TYPED_TEST_P(SerialLineContract, AHungUpDeviceFailsByTheTimeLimitsWithoutSpinning)
{
    OpenPort(this->ctx, this->devicePort());
    ASSERT_EQ(QueryStatus(this->ctx), sim::DeviceModel::kDefaultStatus);
    ASSERT_NO_FATAL_FAILURE(this->hangUp());

    const auto wall0 = contract::Clock::now();
    const double cpu0 = ProcessCpuMs();
    EXPECT_EQ(QueryStatus(this->ctx), kStatusNoReply);
    const ReadBytes afterHangUp = ReadBlock(this->ctx, 73, 4);
    const ReadResult read = afterHangUp.result;
    EXPECT_EQ(WritePage(this->ctx, 0, Bytes(8, 0)), WriteOutcome::NoReply);
    const double cpuMs = ProcessCpuMs() - cpu0;
    const auto wallMs = contract::MsSince(wall0);

    EXPECT_THAT(afterHangUp.bytes, ::testing::IsEmpty());
    EXPECT_EQ(read, ReadResult::FalseCommunication);
    EXPECT_TRUE(this->state.port.held()) << "a held port is not re-validated";
    EXPECT_TRUE(this->lineLost()) << "the line knows that its port is gone";
    EXPECT_GT(wallMs, 50 + 500 + 500);
    // Spinning would burn about as much CPU as wall time.
    EXPECT_LT(cpuMs, 0.25 * static_cast<double>(wallMs)) << "cpu " << cpuMs << " ms of " << wallMs << " ms";

    // As under a message box: nothing but the event loop runs for two seconds.
    const auto wall1 = contract::Clock::now();
    const double cpu1 = ProcessCpuMs();
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    const double idleCpuMs = ProcessCpuMs() - cpu1;
    const auto idleWallMs = contract::MsSince(wall1);
    EXPECT_LT(idleCpuMs, 0.1 * static_cast<double>(idleWallMs)) << "cpu " << idleCpuMs << " ms of " << idleWallMs;

    // The adapter is plugged back in: the next scan takes it again.
    ASSERT_NO_FATAL_FAILURE(this->plugBackIn());
    EXPECT_EQ(QueryStatus(this->ctx), kStatusNoReply) << "the old handle stays dead";
    ScanForDevice(this->ctx);
    EXPECT_EQ(this->state.port.portName, this->devicePort());
    EXPECT_EQ(QueryStatus(this->ctx), sim::DeviceModel::kDefaultStatus);
}

REGISTER_TYPED_TEST_SUITE_P(SerialLineContract, APortIsHeldExclusivelyAndAFailedOpenSaysWhy, CommandsExchangeRealBytes,
                            CountingWaitingAndDiscardingInput, ExactlyThePortsThatVk47PortsNamesAreListed,
                            AScanFindsTheDeviceThroughTheEnvironment, AHungUpDeviceFailsByTheTimeLimitsWithoutSpinning);

}  // namespace vk47::test
