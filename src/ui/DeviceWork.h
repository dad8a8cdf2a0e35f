#pragma once

// The stretches in which the windows talk to the device. Everything that
// could end the program meanwhile (a signal, a logout) waits for the
// outermost one to end, so that a write sequence always runs to its end.

#include <functional>

namespace vk47 {

class DeviceWork {
public:
    DeviceWork();
    ~DeviceWork();
    DeviceWork(const DeviceWork&) = delete;
    DeviceWork& operator=(const DeviceWork&) = delete;

    // Whether device work runs now (somewhere down the stack).
    static bool running();
    // Runs f now when no device work runs, else once the outermost ends.
    static void whenIdle(std::function<void()> f);
};

// The wait cursor for as long as it lives.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace vk47
