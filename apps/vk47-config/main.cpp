#include <memory>

#include <QApplication>
#include <QRect>
#include <QTimer>

#include "platform/QtMessages.h"
#include "platform/QtPortSystem.h"
#include "records/StoreSetting.h"
#include "state/SharedState.h"
#include "ui/DemoMode.h"
#include "ui/MainWindow.h"
#include "ui/SignalClose.h"
#include "ui/UiStyle.h"
#include "ui/WidgetHost.h"
#include "ui/WindowSettings.h"
#include "version.h"
#include "StationStart.h"
#include "WindowOptions.h"

namespace {

// What a shell expects of a program that a signal ended.
int SignalExitCode(int signalNumber)
{
    return 128 + signalNumber;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Before QApplication, which needs a display that --help does not.
    if (const auto exit = vk47::window::AnswerHelpOrVersion(argc, argv)) {
        return *exit;
    }
    vk47::RouteQtMessages();  // Qt's own warnings go to the diagnostic log
    QApplication app(argc, argv);
    // Qt has taken its own options off the line; a word left that is no
    // option of the window's is a usage error, before any window shows.
    const vk47::window::CommandLine line = vk47::window::ParseCommandLine(QApplication::arguments());
    if (const auto exit = vk47::window::Answered(line)) {
        return *exit;
    }
    QApplication::setApplicationName(QString::fromLatin1(vk47::kTitleApplication));
    // A Wayland desktop finds the window's entry and icon by this name: the
    // desktop entry is installed as <application id>.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral(VK47_APP_ID));
    vk47::InstallHintTiming();
    // Before the start-up scan, which holds a port.
    vk47::SignalClose closer;

    vk47::QtPortSystem systemPorts;
    if (!line.profile.empty()) {
        return vk47::RunStation(line, systemPorts, closer);
    }

    vk47::SharedState state;
    vk47::WidgetHost host;
    // --demo: a simulated device inside the program, as one more port.
    std::unique_ptr<vk47::DemoMode> demo;
    if (line.demo) {
        demo = std::make_unique<vk47::DemoMode>(systemPorts);
    }
    vk47::PortSystem& ports = demo ? demo->ports() : systemPorts;

    vk47::MainWindow window(state, host, ports);
    // What the window remembers, the demo apart; the command line and
    // VK47_LOG win over it for this run.
    vk47::WindowSettings settings(line.demo);
    const vk47::StoredSettings stored = settings.load();
    vk47::MainWindow::Overrides overrides;
    overrides.store = vk47::records::ChosenStore(line.log);
    overrides.station = line.station;
    overrides.operatorName = line.operatorName;
    window.setSettings(&settings, overrides);
    if (const auto at = settings.position(); at && vk47::OnAVisibleScreen(QRect(*at, window.frameSize()))) {
        window.move(*at);
    }
    if (demo) {
        demo->attachTo(window);
    }
    QObject::connect(&closer, &vk47::SignalClose::requested, &window, [&](int signalNumber) {
        host.dismissBoxes();
        window.requestClose(SignalExitCode(signalNumber));
    });
    // The window first, then the scan: silent ports must not keep the
    // desktop waiting for a window. The scan's waits let it paint.
    window.show();
    if (demo) {
        demo->showPanel();
    }
    QTimer::singleShot(0, &window, [&window, stored] {
        // Where the records of its writes go: --log, else VK47_LOG, else the
        // settings; none without any. A store that fails is said over the window.
        window.applySettings(stored);
        window.scanAtStart();
    });
    return app.exec();
}
