// vk47ctl: the command-line tool for production lines and scripts.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>

#include "Ctl.h"
#include "platform/QtMessages.h"

namespace {

// Paper (PDF, labels) needs Qt Gui's fonts and printers; everything else
// runs on Qt Core alone, without loading a platform.
bool NeedsPaper(int argc, char* argv[])
{
    return std::any_of(argv + 1, argv + argc, [](const char* a) {
        const std::string w = a;
        // A profile may name a label.
        return w == "report" || w == "label" || w == "--label" || w.rfind("--label=", 0) == 0 || w == "--profile" ||
               w.rfind("--profile=", 0) == 0;
    });
}

}  // namespace

int main(int argc, char* argv[])
{
    vk47::RouteQtMessages();  // the run's lines are its own: Qt's go to the diagnostic log
    std::unique_ptr<QCoreApplication> app;
    if (NeedsPaper(argc, argv)) {
#ifndef _WIN32
        // No display is needed: nothing is shown.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const QStringList arguments = QCoreApplication::arguments();
    std::vector<std::string> args;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        args.push_back(arguments.at(i).toStdString());
    }
    return vk47::ctl::Run(args);
}
