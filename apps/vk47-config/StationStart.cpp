/*
 * Runs the production-line window from a profile to its exit status. The profile is loaded first,
 * since nothing else can go on without it; then the command line, the stored settings and the port
 * system, real or simulated, are gathered into one Setup, from which the window is built. After
 * that the event loop has control until the window closes or a signal arrives through closer.
 */
#include "StationStart.h"

#include <memory>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include "DemoStation.h"
#include "platform/DemoImageStore.h"
#include "platform/QtPortSystem.h"
#include "records/StoreSetting.h"
#include "station/Profile.h"
#include "ui/SignalClose.h"
#include "ui/StationWindow.h"
#include "ui/WindowSettings.h"

namespace vk47 {

namespace {

// The demo's devices.
constexpr int kDemoDevices = 4;

}  // namespace

int RunStation(const window::CommandLine& line, QtPortSystem& systemPorts, SignalClose& closer)
{
    const station::LoadedProfile loaded = station::LoadProfile(line.profile);
    if (!loaded.profile) {
        QString faults;
        for (const std::string& fault : loaded.errors) {
            window::PrintError("vk47-config: " + fault + "\n");
            faults += QString::fromStdString(fault) + QLatin1Char('\n');
        }
        QMessageBox::critical(nullptr, QString::fromLatin1(kTitleStation),
                              QStringLiteral("The profile cannot be used:\n\n") + faults);
        return 1;
    }
    // Where records go: --log, else VK47_LOG, else the window's settings; the
    // demo keeps its own, in its state folder when none is named.
    WindowSettings settings(line.demo);
    const StoredSettings stored = settings.load();
    StationWindow::Setup setup;
    setup.profile = *loaded.profile;
    setup.store = records::ChosenStore(line.log);
    // A stored place counts only while recordWrites is on. With it off, store stays empty, which
    // in a demo selects the demo's own file below.
    if (setup.store.empty() && stored.recordWrites) setup.store = stored.store;
    setup.stationName = line.station.empty() ? stored.station : line.station;
    setup.operatorName = line.operatorName.empty() ? stored.operatorName : line.operatorName;
    // The clock and the demo are declared before the window, so they are destroyed after it: setup
    // carries bare pointers into the demo.
    sim::SteadyDemoClock clock;
    std::unique_ptr<sim::DemoStation> demo;
    if (line.demo) {
        demo = std::make_unique<sim::DemoStation>(clock, kDemoDevices);
        for (std::size_t i = 0; i < demo->size(); ++i) setup.ports.push_back(demo->name(i));
        setup.portSystem = demo.get();
        setup.demo = demo.get();
        if (setup.store.empty()) {
            QDir().mkpath(StateFolder());
            setup.store = QDir(StateFolder()).filePath(QStringLiteral("demo-station.sqlite")).toStdString();
        }
    } else {
        setup.portSystem = &systemPorts;
    }
    StationWindow window(setup);
    int exitCode = 0;
    QObject::connect(&closer, &SignalClose::requested, &window, [&window, &exitCode](int signalNumber) {
        // The shell's convention for a program ended by a signal: SIGTERM, 15, gives 143.
        exitCode = 128 + signalNumber;
        window.close();
    });
    window.show();
    // The zero timer fires once exec() runs, so start() finds a window already shown and a working
    // event loop.
    QTimer::singleShot(0, &window, [&window] { window.start(); });
    const int status = QApplication::exec();
    return exitCode != 0 ? exitCode : status;
}

}  // namespace vk47
