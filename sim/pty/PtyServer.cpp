#include "PtyServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace vk47::sim {

PtyServer::PtyServer(DeviceModel& model) : model_(model), epoch_(std::chrono::steady_clock::now()) {}

PtyServer::~PtyServer()
{
    stop();
}

std::uint64_t PtyServer::nowUs() const
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - epoch_).count());
}

bool PtyServer::start(std::string& error)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[128] = {};
    if (ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    portPath_ = name;
    // Raw bytes both ways, whatever the program that opens it sets or restores.
    slaveKeeper_ = open(name, O_RDWR | O_NOCTTY);
    if (slaveKeeper_ >= 0) {
        termios tio{};
        if (tcgetattr(slaveKeeper_, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(slaveKeeper_, TCSANOW, &tio);
        }
    }
    if (pipe(wakePipe_) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(wakePipe_[0], F_SETFL, O_NONBLOCK);
    // A child process that inherited the master or the keeper would keep the
    // terminal alive, and the program on the port would never see hangUp().
    for (int fd : {master_, slaveKeeper_, wakePipe_[0], wakePipe_[1]}) {
        if (fd >= 0) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    running_ = true;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void PtyServer::wake()
{
    if (wakePipe_[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] auto n = write(wakePipe_[1], &c, 1);
    }
}

void PtyServer::stop()
{
    if (running_.exchange(false)) {
        wake();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (int* fd : {&master_, &slaveKeeper_, &wakePipe_[0], &wakePipe_[1]}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void PtyServer::hangUp()
{
    if (running_.exchange(false)) {
        wake();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    // The keeper goes first: with no other slave open, closing the master
    // hangs up the program that holds the port.
    for (int* fd : {&slaveKeeper_, &master_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void PtyServer::withModel(const std::function<void(DeviceModel&)>& f)
{
    std::lock_guard lock(mutex_);
    f(model_);
}

void PtyServer::serve()
{
    // Wake on time: the default slack of the kernel's timers would delay
    // every reply by tens of microseconds.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::uint8_t buffer[512];
    while (running_) {
        // Replies leave on the microsecond, as a wire would deliver them.
        std::uint64_t timeoutUs = 1000000;
        {
            std::lock_guard lock(mutex_);
            if (!outgoing_.empty()) {
                const std::uint64_t now = nowUs();
                const std::uint64_t due = outgoing_.front().atUs;
                timeoutUs = due <= now ? 0 : std::min<std::uint64_t>(due - now, 1000000);
            }
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        const timespec timeout{static_cast<time_t>(timeoutUs / 1000000), static_cast<long>(timeoutUs % 1000000) * 1000};
        ppoll(fds, 2, &timeout, nullptr);
        if (fds[1].revents & POLLIN) {
            while (read(wakePipe_[0], buffer, sizeof buffer) > 0) {}
        }
        std::lock_guard lock(mutex_);
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                auto replies = model_.receive(Bytes(buffer, buffer + n), nowUs());
                for (auto& e : replies) {
                    auto pos = std::upper_bound(outgoing_.begin(), outgoing_.end(), e.atUs,
                                                [](std::uint64_t t, const Emission& x) { return t < x.atUs; });
                    outgoing_.insert(pos, std::move(e));
                }
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Nobody holds the port (only possible without the keeper): idle a little.
            usleep(10000);
        }
        const std::uint64_t now = nowUs();
        while (!outgoing_.empty() && outgoing_.front().atUs <= now) {
            const Bytes& b = outgoing_.front().bytes;
            [[maybe_unused]] auto n = write(master_, b.data(), b.size());
            outgoing_.pop_front();
        }
    }
}

}  // namespace vk47::sim
