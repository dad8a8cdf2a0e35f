/*
 * Builds the shared state, the platform services and the forms, then runs the Qt event loop until
 * the program ends.
 */
#include <QApplication>

#include "app/Main_VK47_Config.h"
#include "dialogs/COM_List.h"
#include "platform/QtHost.h"
#include "platform/QtPortSystem.h"
#include "state/Spremenljivke_VK47_Config.h"

#if __has_include("dialogs/TagPodatki.h")
#include "dialogs/TagPodatki.h"
#define VK47_HAS_TAG_EDITOR 1
#endif

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VK47_Configurator"));

    vk47::SharedState state;
    vk47::QtHost host;
    vk47::QtPortSystem ports;
    vk47::DeviceContext ctx{state, host, ports};

    vk47::TForm1 form1(state, host, ports);
    vk47::TForm2 form2(ctx, &form1);
    // The forms refer to each other, so this link can be set only once both exist. Locals are
    // destroyed in reverse order, form1 after the others.
    form1.Form2 = &form2;
#ifdef VK47_HAS_TAG_EDITOR
    vk47::TForm3 form3(ctx, &form1);
    form1.Form3 = &form3;
#endif
    form1.show();
    return app.exec();
}
