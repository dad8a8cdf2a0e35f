#pragma once

// An X desktop for the window benchmarks: Xvfb on a display of its own, and
// a second X client that pings a program's window with _NET_WM_PING and
// times each answer. The window answers a ping only when its event loop
// runs, so the slowest answer is the longest time a desktop would have seen
// it frozen. Linux with X11 only.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>

#include <QProcess>
#include <xcb/xcb.h>

namespace vk47::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Unwinds to main, whose destructors stop every process started.
[[noreturn]] inline void Fail(const std::string& why)
{
    throw std::runtime_error(why);
}

inline std::unique_ptr<QProcess> Start(const QString& program, const QStringList& args,
                                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->start(program, args);
    if (!p->waitForStarted(5000)) Fail("cannot start " + program.toStdString());
    return p;
}

inline void Stop(QProcess& p)
{
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
}

// The X client that pings the window.
class Pinger {
public:
    explicit Pinger(const std::string& display)
    {
        int screenNumber = 0;
        for (int attempt = 0;; ++attempt) {
            c_ = xcb_connect(display.c_str(), &screenNumber);
            if (!xcb_connection_has_error(c_)) break;
            xcb_disconnect(c_);
            if (attempt == 50) Fail("cannot connect to " + display);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
        root_ = it.data->root;
        protocols_ = atom("WM_PROTOCOLS");
        ping_ = atom("_NET_WM_PING");
        pid_ = atom("_NET_WM_PID");
        // Qt sends its answers to the root window, for the clients that
        // listen there for structure changes.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~Pinger() { xcb_disconnect(c_); }
    Pinger(const Pinger&) = delete;
    Pinger& operator=(const Pinger&) = delete;

    // The mapped top-level window of the process, once it has one.
    bool find(qint64 processId)
    {
        window_ = 0;
        auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        if (tree == nullptr) return false;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attrs = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
            const bool viewable = attrs != nullptr && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attrs);
            auto* prop = xcb_get_property_reply(c_, xcb_get_property(c_, 0, children[i], pid_, XCB_ATOM_CARDINAL, 0, 1),
                                                nullptr);
            const bool ours = prop != nullptr && xcb_get_property_value_length(prop) == 4 &&
                              *static_cast<std::uint32_t*>(xcb_get_property_value(prop)) == processId;
            std::free(prop);
            if (viewable && ours) {
                window_ = children[i];
                break;
            }
        }
        std::free(tree);
        return window_ != 0;
    }
    xcb_window_t window() const { return window_; }

    // Pings one after the other until `until` returns true or the time is up;
    // returns the slowest answer in milliseconds (an unanswered ping counts
    // up to the end).
    double longestFreeze(double maxMs, const std::function<bool()>& until = {})
    {
        const auto end = Clock::now() +
                         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(maxMs));
        double longest = 0;
        while (Clock::now() < end && !(until && until())) {
            const auto sent = Clock::now();
            send(++serial_);
            const bool answered = awaitAnswer(serial_, end);
            longest = std::max(longest, Ms(Clock::now() - sent));
            if (!answered) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return longest;
    }

    // One ping: the time its answer took in milliseconds, or nothing when
    // none came by `end`.
    std::optional<double> ping(Clock::time_point end)
    {
        const auto sent = Clock::now();
        send(++serial_);
        if (!awaitAnswer(serial_, end)) return std::nullopt;
        return Ms(Clock::now() - sent);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        auto* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::string(name).size()), name), nullptr);
        if (r == nullptr) Fail(std::string("no atom ") + name);
        const xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    }
    void send(std::uint32_t serial)
    {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window_;
        ev.type = protocols_;
        ev.data.data32[0] = ping_;
        ev.data.data32[1] = serial;  // stands for the time stamp
        ev.data.data32[2] = window_;
        xcb_send_event(c_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_flush(c_);
    }
    bool awaitAnswer(std::uint32_t serial, Clock::time_point end)
    {
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                bool match = false;
                if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                    const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
                    match = m->data.data32[0] == ping_ && m->data.data32[1] == serial;
                }
                std::free(e);
                if (match) return true;
            }
            const double left = Ms(end - Clock::now());
            if (left <= 0) return false;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min(left, 50.0)) + 1);
        }
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
    xcb_atom_t protocols_ = 0, ping_ = 0, pid_ = 0;
    std::uint32_t serial_ = 0;
};

struct Desktop {
    std::unique_ptr<QProcess> xvfb;
    std::string display;
};

inline Desktop StartXvfb()
{
    Desktop d;
    // Xvfb picks a free display and writes its number to standard output.
    d.xvfb = Start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!d.xvfb->waitForReadyRead(10000)) Fail("Xvfb did not start");
    d.display = ":" + d.xvfb->readLine().trimmed().toStdString();
    return d;
}

}  // namespace vk47::bench
