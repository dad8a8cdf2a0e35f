#include "platform/DemoImageStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace vk47 {

namespace {

std::string Text(const QString& s)
{
    return s.toStdString();
}

}  // namespace

QString StateFolder()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericStateLocation);
#elif defined(Q_OS_WIN)
    // %LOCALAPPDATA%: kept for the user on this machine, not roamed.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    // Qt before 6.7 knows no state location; the XDG rule, as scripts/run follows it.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
#endif
    return base + QStringLiteral("/vk47-config");
}

DemoImageStore::DemoImageStore(QString folder) : folder_(std::move(folder)) {}

DemoImageStore::~DemoImageStore() = default;

QString DemoImageStore::imagePath() const
{
    return folder_ + QStringLiteral("/eeprom.bin");
}

OpenError DemoImageStore::claim()
{
    if (!QDir().mkpath(folder_)) {
        return {OpenFailure::Other, "cannot create the folder " + Text(QDir::toNativeSeparators(folder_))};
    }
    lock_ = std::make_unique<QLockFile>(folder_ + QStringLiteral("/demo.lock"));
    // Only the lock of a program that has ended is taken over, however old:
    // a window may hold the device all day.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        return {};
    }
    const QLockFile::LockError why = lock_->error();
    qint64 pid = 0;
    QString host;
    QString program;
    lock_->getLockInfo(&pid, &host, &program);
    lock_.reset();
    if (why == QLockFile::LockFailedError) {
        return {OpenFailure::InUse, "the demo device is held by " + Text(program.isEmpty() ? QStringLiteral("another program") : program) +
                                        (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string())};
    }
    if (why == QLockFile::PermissionError) {
        return {OpenFailure::PermissionDenied, "cannot write in " + Text(QDir::toNativeSeparators(folder_))};
    }
    return {OpenFailure::Other, "cannot lock the demo device in " + Text(QDir::toNativeSeparators(folder_))};
}

void DemoImageStore::release()
{
    lock_.reset();  // unlocks
}

std::optional<sim::Eeprom> DemoImageStore::load(std::string& error)
{
    error.clear();
    QFile file(imagePath());
    if (!file.exists()) {
        return std::nullopt;
    }
    sim::Eeprom image{};
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
        error = "cannot read " + Text(QDir::toNativeSeparators(imagePath()));
        return std::nullopt;
    }
    // One byte more than fits tells an oversized file from a whole image.
    const QByteArray bytes = file.read(static_cast<qint64>(image.size()) + 1);
    if (static_cast<std::size_t>(bytes.size()) != image.size()) {
        error = Text(QDir::toNativeSeparators(imagePath())) + " is not an EEPROM image of 128 bytes";
        return std::nullopt;
    }
    std::copy(bytes.begin(), bytes.end(), image.begin());
    return image;
}

bool DemoImageStore::save(const sim::Eeprom& image, std::string& error)
{
    // Replaced whole: a reader, or a program killed in the middle, finds the
    // old image or the new one, never a mix.
    QDir().mkpath(folder_);
    QSaveFile file(imagePath());
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size())) !=
            static_cast<qint64>(image.size()) ||
        !file.commit()) {
        error = "cannot save " + Text(QDir::toNativeSeparators(imagePath())) + ": " + Text(file.errorString());
        return false;
    }
    return true;
}

}  // namespace vk47
