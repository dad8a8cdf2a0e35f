/*
 * Stands between Qt's messages and the handler installed before it: Route() passes the vk47.
 * categories on untouched, lets other messages out only as debug lines of the serial log, and adds
 * the last of their texts to a fatal one.
 */
#include "platform/QtMessages.h"

#include <mutex>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "platform/SerialLog.h"

namespace vk47 {

namespace {

// How many of Qt's last warnings a fatal message carries.
constexpr qsizetype kWarningsKept = 3;

QtMessageHandler g_previous = nullptr;
std::mutex g_mutex;  // messages come from any thread
QStringList g_lastWarnings;

void Route(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const QLatin1String category(context.category != nullptr ? context.category : "default");
    if (category.startsWith(QLatin1String("vk47."))) {
        g_previous(type, context, text);
        return;
    }
    if (type == QtFatalMsg) {
        QString said = text;
        {
            const std::lock_guard<std::mutex> lock(g_mutex);
            if (!g_lastWarnings.isEmpty()) said += QStringLiteral(" (before it: ") + g_lastWarnings.join(QStringLiteral("; ")) + QLatin1Char(')');
        }
        g_previous(type, context, said);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        // Kept whatever its type and even while the log is off, so that a fatal message can still
        // tell what came before; a fourth text pushes out the first.
        g_lastWarnings.append(text.simplified());
        while (g_lastWarnings.size() > kWarningsKept) g_lastWarnings.removeFirst();
    }
    if (lcSerial().isDebugEnabled()) {
        const QMessageLogContext ours(context.file, context.line, context.function, lcSerial().categoryName());
        g_previous(QtDebugMsg, ours, QStringLiteral("Qt (") + category + QStringLiteral("): ") + text);
    }
}

}  // namespace

void RouteQtMessages()
{
    // A second call would get Route back as the previous handler, and Route would then call itself
    // without end.
    g_previous = qInstallMessageHandler(Route);
}

}  // namespace vk47
