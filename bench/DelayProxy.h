#pragma once

// A TCP forwarder that puts a network between a client and a server on this
// machine: every chunk read from one side reaches the other only after a
// fixed delay (5 ms each way: a 10 ms round trip), in order, without holding
// up the chunks behind it. It counts round trips: the client's turn (its
// chunks since the server last spoke) answered by the server, so a statement
// sent and answered is one however the driver splits its bytes, and a
// goodbye that waits for nothing is none. Traced, it also keeps what each
// of the client's turns sent, as
// PostgreSQL's messages (Parse with its SQL, Bind, Execute, Sync...), to
// show what the round trips are made of. Linux only (plain sockets, one
// thread a connection).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vk47::bench {

class DelayProxy {
public:
    using Clock = std::chrono::steady_clock;

    // Forwards 127.0.0.1:port() to 127.0.0.1:targetPort.
    DelayProxy(int targetPort, std::chrono::microseconds oneWay) : target_(targetPort), delay_(oneWay)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        socklen_t size = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 16) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            throw std::runtime_error("the delaying proxy cannot listen");
        }
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~DelayProxy()
    {
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);  // wakes accept()
        acceptor_.join();
        ::close(listen_);
        std::lock_guard lock(mutex_);
        for (std::thread& t : connections_) t.join();
    }
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    int port() const { return port_; }
    // Round trips so far, over every connection.
    std::uint64_t roundTrips() const { return roundTrips_; }
    // Connections accepted so far.
    std::uint64_t connections() const { return accepted_; }
    // Keeps a line for each turn from now on: what the client sent in it.
    void trace(bool on)
    {
        std::lock_guard lock(traceMutex_);
        tracing_ = on;
    }
    // The turns' lines kept so far, and forgets them.
    std::vector<std::string> takeTrace()
    {
        std::lock_guard lock(traceMutex_);
        return std::exchange(trace_, {});
    }

private:
    struct Pending {
        Clock::time_point due;
        std::string bytes;
    };

    static sockaddr_in Loopback(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    static void NoDelay(int fd)
    {
        // The proxy's own small writes must not wait for an acknowledgement.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    static bool WriteAll(int fd, const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The frontend messages in a chunk of PostgreSQL's protocol: their type
    // letters, with the start of the SQL of a Parse or a Query.
    static std::string Messages(const char* data, std::size_t size)
    {
        std::string out;
        std::size_t at = 0;
        while (at + 5 <= size) {
            const char type = data[at];
            const auto* l = reinterpret_cast<const unsigned char*>(data + at + 1);
            const std::size_t length = (std::size_t{l[0]} << 24) | (std::size_t{l[1]} << 16) | (l[2] << 8) | l[3];
            if (type < 'A' || type > 'z' || length < 4) return out + "(startup)";
            out += type;
            if (type == 'P' || type == 'Q') {
                std::size_t sql = at + 5;
                if (type == 'P') sql += std::string(data + sql, strnlen(data + sql, size - sql)).size() + 1;
                if (sql < size) out += "[" + std::string(data + sql, strnlen(data + sql, std::min<std::size_t>(size - sql, 60))) + "] ";
            }
            at += 1 + length;
        }
        return out;
    }

    void acceptLoop()
    {
        for (;;) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (stop_) {
                if (client >= 0) ::close(client);
                return;
            }
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            ++accepted_;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(int client)
    {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = Loopback(target_);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            return;
        }
        NoDelay(client);
        NoDelay(server);
        std::deque<Pending> toServer, toClient;
        bool open = true;
        bool serverSpoke = true;  // a client's first chunk starts a turn
        bool clientWaits = false; // the client's turn is not answered yet
        char buffer[65536];
        while (!stop_) {
            // Deliver what is due, then sleep until the next is, or a side sends.
            const auto now = Clock::now();
            for (auto* q : {&toServer, &toClient}) {
                while (!q->empty() && q->front().due <= now) {
                    if (!WriteAll(q == &toServer ? server : client, q->front().bytes)) open = false;
                    q->pop_front();
                }
            }
            if (!open && toServer.empty() && toClient.empty()) break;
            Clock::time_point next = now + std::chrono::milliseconds(50);
            for (auto* q : {&toServer, &toClient}) {
                if (!q->empty() && q->front().due < next) next = q->front().due;
            }
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now);
            const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                                   static_cast<long>(wait.count() % 1000000000)};
            pollfd fds[2] = {{client, static_cast<short>(open ? POLLIN : 0), 0},
                             {server, static_cast<short>(open ? POLLIN : 0), 0}};
            if (::ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) break;
            for (int i = 0; i < 2 && open; ++i) {
                if (fds[i].revents == 0) continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    // One side closed: what is under way is delivered, then both close.
                    open = false;
                    break;
                }
                const bool fromClient = i == 0;
                if (fromClient) {
                    std::lock_guard lock(traceMutex_);
                    if (tracing_ && serverSpoke) trace_.emplace_back();
                    if (tracing_ && !trace_.empty()) trace_.back() += Messages(buffer, static_cast<std::size_t>(n));
                }
                if (!fromClient && clientWaits) ++roundTrips_;
                clientWaits = fromClient;
                serverSpoke = !fromClient;
                (fromClient ? toServer : toClient)
                    .push_back({Clock::now() + delay_, std::string(buffer, static_cast<std::size_t>(n))});
            }
        }
        ::close(server);
        ::close(client);
    }

    int target_;
    std::chrono::microseconds delay_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> roundTrips_{0};
    std::atomic<std::uint64_t> accepted_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::mutex traceMutex_;
    bool tracing_ = false;
    std::vector<std::string> trace_;
};

}  // namespace vk47::bench
