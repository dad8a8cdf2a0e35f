#pragma once

// Support for tests of the real windows on a virtual line and clock.

#include <functional>
#include <memory>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "Virtual.h"
#include "ui/COM_List.h"
#include "ui/Main_VK47_Config.h"

namespace vk47::test {

// A rig whose event processing also runs Qt's events, with the main window
// and the port dialog built on it. The poll timer keeps its state and
// interval, but tests run its handler themselves.
struct UiRig : Rig {
    UiRig()
    {
        host.alsoProcess = [] { QCoreApplication::processEvents(); };
    }

    std::unique_ptr<TForm1> form;
    std::unique_ptr<TForm2> form2;

    TForm1& make()
    {
        form = std::make_unique<TForm1>(state, host, ports);
        QObject::disconnect(form->Timer1, &QTimer::timeout, form.get(), nullptr);
        form->ScanAtStart();
        form2 = std::make_unique<TForm2>(ctx, form.get());
        form->Form2 = form2.get();
        return *form;
    }
    // Shows the main window and gives it the focus, as an operator sees it.
    void showActive()
    {
        form->show();
        form->activateWindow();
        QApplication::setActiveWindow(form.get());
        QCoreApplication::processEvents();
    }
    ~UiRig()
    {
        form2.reset();
        form.reset();
    }
};

// Runs f as soon as events are next processed, which for a modal dialog is
// inside its event loop. Keep the result alive until then: destroying it
// cancels f, so a dialog that never came cannot call into a finished test.
[[nodiscard]] inline std::unique_ptr<QTimer> WhenModal(std::function<void(QWidget* dialog)> f)
{
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [f] { f(QApplication::activeModalWidget()); });
    timer->start(0);
    return timer;
}

}  // namespace vk47::test
