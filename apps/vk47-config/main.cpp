#include <QApplication>
#include <QTimer>

#include "platform/QtPortSystem.h"
#include "state/Spremenljivke_VK47_Config.h"
#include "ui/COM_List.h"
#include "ui/Main_VK47_Config.h"
#include "ui/SignalClose.h"
#include "ui/TagPodatki.h"
#include "ui/UiStyle.h"
#include "ui/WidgetHost.h"
#include "version.h"

namespace {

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
    vk47::QtPortSystem ports;
    vk47::DeviceContext ctx{state, host, ports};

    vk47::TForm1 form1(state, host, ports);
    vk47::TForm2 form2(ctx, &form1);
    form1.Form2 = &form2;
    vk47::TForm3 form3(ctx, &form1);
    form1.SetTagEditor(&form3);
    QObject::connect(&closer, &vk47::SignalClose::requested, &form1, [&](int signalNumber) {
        host.dismissBoxes();
        form1.RequestClose(SignalExitCode(signalNumber));
    });
    // The window first, then the scan: silent ports must not keep the
    // desktop waiting for a window. The scan's waits let it paint.
    form1.show();
    QTimer::singleShot(0, &form1, [&form1] { form1.ScanAtStart(); });
    return app.exec();
}
