/*
 * Puts byte buffers on disk, either under a new numbered name or over a given path, and hands
 * failures back as text for the caller to show.
 */
#include "station/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

namespace vk47::station {

KeptFile KeepNewFile(const std::string& dir, const std::string& base, const Bytes& bytes)
{
    KeptFile kept;
    if (!QDir().mkpath(QString::fromStdString(dir))) {
        kept.error = "cannot make the folder " + dir;
        return kept;
    }
    // At most 999 names are tried, the last being base-999.bin; after that the caller gets an
    // error instead of an endless search.
    for (int n = 1; n < 1000; ++n) {
        const std::string name = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".bin";
        const QString path = QDir(QString::fromStdString(dir)).filePath(QString::fromStdString(name));
        QFile f(path);
        // NewOnly: made here, or taken already (by another run a moment ago too).
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Opening can fail for other reasons than a taken name, such as a missing right. Only
            // an existing file leads to the next number; the rest end the search here.
            if (QFileInfo::exists(path)) continue;
            kept.error = "cannot write " + path.toStdString() + ": " + f.errorString().toStdString();
            return kept;
        }
        const auto size = static_cast<qint64>(bytes.size());
        // The flush brings a buffered write error, such as a full disk, out while the partial file
        // can still be removed.
        if (f.write(reinterpret_cast<const char*>(bytes.data()), size) != size || !f.flush()) {
            kept.error = "cannot write " + path.toStdString() + ": " + f.errorString().toStdString();
            f.close();
            f.remove();
            return kept;
        }
        kept.path = path.toStdString();
        return kept;
    }
    kept.error = "no free name for " + base + " in " + dir;
    return kept;
}

std::optional<std::string> SaveFile(const std::string& path, const Bytes& bytes)
{
    QSaveFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !f.commit()) {
        return f.errorString().toStdString();
    }
    return std::nullopt;
}

}  // namespace vk47::station
