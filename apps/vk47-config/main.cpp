#include <QApplication>

#include "platform/QtPortSystem.h"
#include "state/Spremenljivke_VK47_Config.h"
#include "ui/COM_List.h"
#include "ui/Main_VK47_Config.h"
#include "ui/TagPodatki.h"
#include "ui/UiStyle.h"
#include "ui/WidgetHost.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(vk47::kTitleApplication));
    vk47::InstallHintTiming();

    vk47::SharedState state;
    vk47::WidgetHost host;
    vk47::QtPortSystem ports;
    vk47::DeviceContext ctx{state, host, ports};

    vk47::TForm1 form1(state, host, ports);
    vk47::TForm2 form2(ctx, &form1);
    form1.Form2 = &form2;
    vk47::TForm3 form3(ctx, &form1);
    form1.Form3 = &form3;
    form1.show();
    return app.exec();
}
