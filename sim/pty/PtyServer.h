#pragma once

// Serves a DeviceModel on a pseudo-terminal in real time: what a program
// writes to the terminal's port reaches the model, and the model's replies
// come back at their times. POSIX only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "DeviceModel.h"

namespace vk47::sim {

class PtyServer {
public:
    explicit PtyServer(DeviceModel& model);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Creates the terminal and starts serving. False with a reason on failure.
    bool start(std::string& error);
    // Stops serving and closes the terminal.
    void stop();
    // The path that a program opens, such as /dev/pts/7.
    const std::string& portPath() const { return portPath_; }

    // Runs f with the model locked against the serving thread.
    void withModel(const std::function<void(DeviceModel&)>& f);

    // Closes the device side, as an adapter that is unplugged: the program
    // that holds the port sees a hang-up. The server stops serving.
    void hangUp();

    // Microseconds since the server started, the model's time base.
    std::uint64_t nowUs() const;

private:
    void serve();
    void wake();

    DeviceModel& model_;
    std::mutex mutex_;
    int master_ = -1;
    int slaveKeeper_ = -1;  // keeps the terminal alive between programs
    int wakePipe_[2] = {-1, -1};
    std::string portPath_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::deque<Emission> outgoing_;
    std::chrono::steady_clock::time_point epoch_;
};

}  // namespace vk47::sim
