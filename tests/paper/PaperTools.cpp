/*
 * Runs command-line PDF tools as child processes and turns what they print or draw into values a
 * test can compare. The reading functions go through Run, which finds the tool with PaperTool and
 * hands back its stdout. The two that render a page have pdftoppm write a PNG into a temporary
 * directory, which lasts until the function returns. A tool that cannot be found or does not end
 * in time fails the running test, so MissingPaperTools has to be asked first by a test that wants
 * to skip instead.
 */
#include "PaperTools.h"

#include <algorithm>
#include <cstdlib>

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vk47::test {

namespace {

// Runs a tool to its end (at most two minutes): its stdout.
QByteArray Run(const char* tool, const QStringList& args)
{
    QProcess p;
    p.start(PaperTool(tool), args);
    // False also when the tool never started, as when PaperTool found no path: the test then gets
    // the same failure. The wait after kill() lets the process end before p is destroyed.
    if (!p.waitForFinished(120000)) {
        ADD_FAILURE() << tool << " did not finish";
        p.kill();
        p.waitForFinished();
    }
    return p.readAllStandardOutput();
}

}  // namespace

QString PaperTool(const char* name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

std::string MissingPaperTools(const std::vector<const char*>& names)
{
    std::string missing;
    for (const char* n : names)
        if (PaperTool(n).isEmpty()) missing += (missing.empty() ? "" : ", ") + std::string(n);
    return missing.empty() ? missing : "not installed: " + missing + " (scripts/setup installs them)";
}

std::string PdfText(const QString& pdf)
{
    return QString::fromUtf8(Run("pdftotext", {QStringLiteral("-layout"), pdf, QStringLiteral("-")})).toStdString();
}

int PdfPages(const QString& pdf)
{
    const QString info = QString::fromUtf8(Run("pdfinfo", {pdf}));
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString PdfPageSize(const QString& pdf)
{
    const QString info = QString::fromUtf8(Run("pdfinfo", {pdf}));
    const auto m = QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+ x [0-9.]+)")).match(info);
    return m.hasMatch() ? m.captured(1) : QString();
}

std::vector<std::string> ImageCodes(const QString& image)
{
    // -m: give up after a minute; -N: stop at the first code.
    const QString text = QString::fromUtf8(
        Run("dmtxread", {QStringLiteral("-m"), QStringLiteral("60000"), QStringLiteral("-N1"), image}));
    std::vector<std::string> codes;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) codes.push_back(line.toStdString());
    return codes;
}

namespace {

QImage FirstPage(const QString& pdf, int dpi, const QString& base)
{
    // -singlefile keeps the page number out of the file name, so the PNG is base plus ".png", the
    // name loaded below. If that load fails the image stays null through the conversion, which
    // RenderedDifference tests for.
    Run("pdftoppm", {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), QStringLiteral("1"),
                     QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"), QStringLiteral("-gray"),
                     QStringLiteral("-png"), pdf, base});
    return QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
}

}  // namespace

double RenderedDifference(const QString& a, const QString& b, int dpi)
{
    QTemporaryDir dir;
    QImage first = FirstPage(a, dpi, dir.filePath(QStringLiteral("a")));
    QImage second = FirstPage(b, dpi, dir.filePath(QStringLiteral("b")));
    // A printer rounds the page to whole points and may scale it to fit:
    // both are compared at one size, smoothed, as the eye compares them.
    if (first.isNull() || second.isNull() || std::abs(first.width() - second.width()) > first.width() / 50 ||
        std::abs(first.height() - second.height()) > first.height() / 50) {
        return 1.0;
    }
    // The first page sets the size for both. One 827 pixels wide lets the second be 827 / 50 = 16
    // pixels wider or narrower, and both are then drawn 413 wide.
    const QSize size(first.width() / 2, first.height() / 2);
    first = first.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    second = second.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    for (int y = 0; y < size.height(); ++y) {
        const uchar* p = first.constScanLine(y);
        const uchar* q = second.constScanLine(y);
        for (int x = 0; x < size.width(); ++x) sum += std::abs(p[x] - q[x]);
    }
    // Pages that are black against white in a quarter of their pixels and equal elsewhere give
    // 0.25.
    return sum / (255.0 * size.width() * size.height());
}

std::vector<std::string> PdfCodes(const QString& pdf, int dpi)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("page"));
    Run("pdftoppm", {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), QStringLiteral("1"),
                     QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"), QStringLiteral("-png"),
                     pdf, base});
    return ImageCodes(base + QStringLiteral(".png"));
}

}  // namespace vk47::test
