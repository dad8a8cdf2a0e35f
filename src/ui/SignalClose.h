#pragma once

// SIGINT, SIGTERM and SIGHUP (Ctrl+C in the terminal that started the
// window, kill, a logout) as a Qt signal on the window's thread, so that the
// program can close cleanly instead of dying with the port held. Nothing on
// Windows, where a window program gets no such signals.

#include <QObject>

class QSocketNotifier;

namespace vk47 {

class SignalClose : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; one instance per program.
    explicit SignalClose(QObject* parent = nullptr);
    ~SignalClose() override;

    // The first signal received so far, 0 if none.
    int received() const { return received_; }

signals:
    // For each signal, on the window's thread, whenever it processes events.
    void requested(int signalNumber);

private:
    void readPipe();
    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};

}  // namespace vk47
