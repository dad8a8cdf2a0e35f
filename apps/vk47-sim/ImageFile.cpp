/*
 * Loads and saves the simulator's EEPROM image as a raw file through POSIX calls. Loading accepts
 * a regular file of exactly the image's size and touches the caller's image only once everything
 * has been checked. Saving writes a temporary file beside the target and renames it into place.
 * Failures come back as a result with a text in error, made from errno where a system call gave
 * the reason.
 */
#include "ImageFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vk47::sim {

namespace {

// Reads errno, so call it before close or unlink, which may change it.
std::string Reason(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// write() may take fewer bytes than asked or be interrupted by a signal, so it repeats until all
// are out. On false, errno still tells the reason.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

LoadResult LoadImage(const std::string& path, EepromImage& image, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No file is a result of its own, not a failure: error stays as it was.
        if (errno == ENOENT) {
            return LoadResult::Missing;
        }
        error = Reason("cannot open", path);
        return LoadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        ::close(fd);
        return LoadResult::Failed;
    }
    // One byte more than fits tells an oversized file from a full image.
    std::uint8_t buffer[sizeof(EepromImage) + 1];
    std::size_t total = 0;
    // A read may return less than asked, so it goes on until the end of the file or a full buffer.
    while (total < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + total, sizeof buffer - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = Reason("cannot read", path);
            ::close(fd);
            return LoadResult::Failed;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A longer file stops at total 129 and fails here. The size from fstat must agree with the
    // bytes read as well.
    if (total != image.size() || static_cast<std::size_t>(st.st_size) != image.size()) {
        error = path + " holds " + std::to_string(st.st_size) + " bytes, not an EEPROM image of " +
                std::to_string(image.size()) + " bytes";
        return LoadResult::Failed;
    }
    std::memcpy(image.data(), buffer, image.size());
    return LoadResult::Loaded;
}

bool SaveImage(const std::string& path, const EepromImage& image, std::string& error)
{
    // The process id keeps two simulators that save to the same path from sharing a temporary
    // file.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = Reason("cannot save", path);
        return false;
    }
    // No fsync: the image must survive a kill of the simulator, which the
    // rename guarantees, and an fsync per page could cost more than the
    // tool's 500 ms wait for the acknowledgement on a busy disk.
    const bool written = WriteAll(fd, image.data(), image.size());
    // close() may overwrite the errno that WriteAll left, so it is kept for the message.
    const int savedErrno = errno;
    // close() stands first so that it runs even after a failed write; its own failure counts as a
    // failed save too.
    if (::close(fd) != 0 || !written) {
        errno = written ? errno : savedErrno;
        error = Reason("cannot save", path);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = Reason("cannot save", path);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace vk47::sim
