/*
 * Runs the tests inside one QApplication, with helpers that measure CPU time and save window
 * pictures.
 */
#include <cerrno>
#include <ctime>

#include <QApplication>
#include <QDir>
#include <QWidget>
#include <gmock/gmock.h>

#include "QtSupport.h"

namespace vk47::test {

double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // 1 s and 500000000 ns give 1500.0.
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void Screenshot(QWidget& window, const char* name)
{
    const QString dir = qEnvironmentVariable("VK47_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        // grab() renders the widget itself, so no visible screen is needed.
        window.grab().save(dir + QLatin1Char('/') + QLatin1String(name));
    }
}

}  // namespace vk47::test

int main(int argc, char** argv)
{
    // Must come before the QApplication, which reads it on construction; a platform the caller
    // chose is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The tests name their ports; none of them may touch the machine's own.
    qputenv("VK47_PORTS", QByteArray());
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
