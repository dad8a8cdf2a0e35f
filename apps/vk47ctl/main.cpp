// vk47ctl: the command-line tool for production lines and scripts.

#include <string>
#include <vector>

#include <QCoreApplication>

#include "Ctl.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);  // Qt Core only: no display is needed
    const QStringList arguments = QCoreApplication::arguments();
    std::vector<std::string> args;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        args.push_back(arguments.at(i).toStdString());
    }
    return vk47::ctl::Run(args);
}
