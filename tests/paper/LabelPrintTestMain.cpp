// The label tests print through the CUPS server that CTest's fixture started:
// libcups finds it through CUPS_SERVER, which must be set before the first
// printer is asked for. Qt Gui on the offscreen platform; no display.

#include <QFile>
#include <QGuiApplication>
#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    QFile env(QStringLiteral(CUPS_FIXTURE_DIR "/cups.env"));
    if (env.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : env.readAll().split('\n')) {
            if (line.startsWith("server=")) qputenv("CUPS_SERVER", line.mid(7));
        }
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
