#include <memory>

#include <QApplication>
#include <QTimer>

#include "platform/QtPortSystem.h"
#include "records/StoreSetting.h"
#include "state/SharedState.h"
#include "ui/DemoMode.h"
#include "ui/MainWindow.h"
#include "ui/SignalClose.h"
#include "ui/UiStyle.h"
#include "ui/WidgetHost.h"
#include "version.h"

namespace {

// The value of --name VALUE or --name=VALUE among the arguments, or empty.
// The window takes what it knows and leaves the rest (Qt's own options).
std::string ArgumentValue(const QStringList& args, const QString& name)
{
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == name && i + 1 < args.size()) return args[i + 1].toStdString();
        if (args[i].startsWith(name + QLatin1Char('='))) return args[i].mid(name.size() + 1).toStdString();
    }
    return {};
}

// What a shell expects of a program that a signal ended.
int SignalExitCode(int signalNumber)
{
    return 128 + signalNumber;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(vk47::kTitleApplication));
    // A Wayland desktop finds the window's entry and icon by this name: the
    // desktop entry is installed as <application id>.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral(VK47_APP_ID));
    vk47::InstallHintTiming();
    // Before the start-up scan, which holds a port.
    vk47::SignalClose closer;

    vk47::SharedState state;
    vk47::WidgetHost host;
    vk47::QtPortSystem systemPorts;
    // --demo: a simulated device inside the program, as one more port.
    std::unique_ptr<vk47::DemoMode> demo;
    if (vk47::DemoMode::Requested(QApplication::arguments())) {
        demo = std::make_unique<vk47::DemoMode>(systemPorts);
    }
    vk47::PortSystem& ports = demo ? demo->ports() : systemPorts;

    vk47::MainWindow window(state, host, ports);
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
    QTimer::singleShot(0, &window, [&window] {
        // Where the records of its writes go: --log, else VK47_LOG; none
        // without either. A store that fails is said over the window.
        const QStringList args = QCoreApplication::arguments();
        window.setRecordStore(vk47::records::ChosenStore(ArgumentValue(args, QStringLiteral("--log"))),
                              ArgumentValue(args, QStringLiteral("--station")));
        window.scanAtStart();
    });
    return app.exec();
}
