/*
 * Carries a signal from the handler to Qt's event loop through a socket pair: the handler writes
 * the signal's number as one byte, the notifier wakes on the other end, and readPipe() turns each
 * byte into requested(). The ends are global because a signal handler gets no object. notifier_
 * stays null when the pair could not be made, and the destructor then has nothing to undo.
 */
#include "ui/SignalClose.h"

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#endif

namespace vk47 {

#ifndef _WIN32
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
int pipeEnds[2] = {-1, -1};  // written by the handler, read on the window's thread

extern "C" void OnSignal(int signalNumber)
{
    // Only what is safe in a signal handler: one write, errno kept.
    const int saved = errno;
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[0], &byte, 1);
    errno = saved;
}

}  // namespace
#endif

SignalClose::SignalClose(QObject* parent) : QObject(parent)
{
#ifndef _WIN32
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeEnds) != 0) {
        return;  // the default handling stays
    }
    // Non-blocking at both ends: a full pipe must not hang the handler, and readPipe() reads until
    // nothing is left.
    for (int fd : pipeEnds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    notifier_ = new QSocketNotifier(pipeEnds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readPipe(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) {
        ::sigaction(s, &action, nullptr);
    }
#endif
}

SignalClose::~SignalClose()
{
#ifndef _WIN32
    if (notifier_ == nullptr) {
        return;
    }
    // The default handling comes back before the ends close, so that a later signal does not write
    // to them.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) {
        ::sigaction(s, &action, nullptr);
    }
    delete notifier_;
    for (int& fd : pipeEnds) {
        ::close(fd);
        fd = -1;
    }
#endif
}

void SignalClose::readPipe()
{
#ifndef _WIN32
    char byte = 0;
    while (::read(pipeEnds[1], &byte, 1) == 1) {
        if (received_ == 0) {
            received_ = byte;
        }
        emit requested(byte);
    }
#endif
}

}  // namespace vk47
