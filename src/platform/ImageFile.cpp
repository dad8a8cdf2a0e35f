/*
 * Reads a file that must hold exactly the given number of bytes, and returns either those bytes or
 * an error text. The name is checked first for clear messages; then the size is tested twice, once
 * as the system reports it and once by what was really read. Both platform branches keep that
 * order, and bytes is filled only after the last check.
 */
#include "platform/ImageFile.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#ifndef _WIN32
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vk47 {

namespace {

std::string SizeError(const std::string& path, long long actual, std::size_t size)
{
    return path + " holds " + std::to_string(actual) + " bytes, not the " + std::to_string(size) +
           " of an encoder's memory";
}

const char* KindOf(const QFileInfo& info)
{
    if (info.isDir()) return "a directory";
    return "not a regular file";
}

}  // namespace

ImageFile ReadImageFile(const std::string& path, std::size_t size)
{
    ImageFile file;
    std::string& error = file.error;
    const QString name = QString::fromStdString(path);
    const QFileInfo info(name);
    // Links are followed: one to a regular file is accepted, while one whose target is gone counts
    // as no such file.
    if (!info.exists()) {
        error = "cannot read " + path + ": no such file";
        return file;
    }
    if (!info.isFile()) {
        error = path + " is " + KindOf(info) + ", not a saved image";
        return file;
    }
#ifndef _WIN32
    // Checked again on what was opened: the name may have been swapped for a
    // FIFO meanwhile, and O_NONBLOCK keeps the open from waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return file;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + " is not a regular file, not a saved image";
        return file;
    }
    if (st.st_size != static_cast<off_t>(size)) {
        ::close(fd);
        error = SizeError(path, static_cast<long long>(st.st_size), size);
        return file;
    }
    // The spare byte shows a file that grew after the size check: for 128 bytes up to 129 are
    // asked for, and getting 129 is an error.
    Bytes data(size + 1);
    std::size_t got = 0;
    // One read may return less than asked, so the loop goes on until the buffer is full or the
    // file ends; a read interrupted by a signal is simply repeated.
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return file;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != size) {
        error = SizeError(path, static_cast<long long>(got), size);
        return file;
    }
    // Drops the spare byte, which was never filled at this point.
    data.resize(size);
    file.bytes = std::move(data);
    return file;
#else
    if (info.size() != static_cast<qint64>(size)) {
        error = SizeError(path, static_cast<long long>(info.size()), size);
        return file;
    }
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
        error = "cannot read " + path + ": " + f.errorString().toStdString();
        return file;
    }
    // Asks for one byte too many here as well, so a file longer than size cannot pass as a whole
    // image.
    const QByteArray data = f.read(static_cast<qint64>(size) + 1);
    if (data.size() != static_cast<qsizetype>(size)) {
        error = SizeError(path, static_cast<long long>(data.size()), size);
        return file;
    }
    file.bytes.assign(data.begin(), data.end());
    return file;
#endif
}

}  // namespace vk47
