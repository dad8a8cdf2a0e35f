#pragma once

// The base of the tests that run the device procedures or the windows on the
// virtual line and clock: a fresh rig (Rig, or UiRig for the windows) and a
// simulated device holding the default encoder image, which each test puts
// on the ports it needs.

#include <string>

#include <gtest/gtest.h>

#include "DeviceModel.h"
#include "Virtual.h"
#include "device/SerialLink.h"

namespace vk47::test {

// A rig and a simulated device holding the default encoder image. Each
// test of a RigFixture has one; a table test makes a fresh one per case.
template <class R = Rig>
struct DeviceRig {
    R rig;
    sim::DeviceModel device;

    DeviceRig() { device.eeprom = sim::DeviceModel::defaultImage(); }
    // The device on a port of that name.
    VirtualPort& attach(const std::string& name) { return rig.ports.add(name, &device); }
    // The device on a port of that name, and that port held.
    VirtualPort& hold(const std::string& name)
    {
        VirtualPort& port = attach(name);
        OpenPort(rig.ctx, name);
        return port;
    }
};

template <class R = Rig>
class RigFixture : public ::testing::Test, protected DeviceRig<R> {
protected:
    using DeviceRig<R>::rig;
    using DeviceRig<R>::device;
};

}  // namespace vk47::test
