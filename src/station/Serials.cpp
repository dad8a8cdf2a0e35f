#include "station/Serials.h"

#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include <QFile>
#include <QString>
#include <QStringDecoder>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace vk47::station {

namespace {

std::string Trimmed(std::string line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

// A line as UTF-8, whatever the file or terminal it came from wrote: UTF-8
// as it is (a byte-order mark dropped), anything else as Latin-1, which is
// what the tag holds. The same letters give the same serial number.
std::string AsUtf8(std::string line)
{
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(QByteArray::fromStdString(line));
    if (!utf8.hasError()) return line;
    return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())).toStdString();
}

#ifdef _WIN32
// A console types in its input code page (850, 1252, ...): as UTF-8.
std::string FromConsole(const std::string& line)
{
    if (line.empty() || _isatty(_fileno(stdin)) == 0) return line;
    const UINT page = GetConsoleCP();
    const int size = static_cast<int>(line.size());
    const int wide = MultiByteToWideChar(page, 0, line.data(), size, nullptr, 0);
    if (wide <= 0) return line;
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(page, 0, line.data(), size, text.data(), wide);
    return QString::fromStdWString(text).toStdString();
}
#else
std::string FromConsole(const std::string& line)
{
    return line;
}
#endif

class ListedSerials : public SerialSource {
public:
    explicit ListedSerials(std::deque<std::string> lines) : lines_(std::move(lines)) {}
    Next next() override
    {
        if (lines_.empty()) return {State::Ended, {}};
        Next n{State::Line, std::move(lines_.front())};
        lines_.pop_front();
        return n;
    }

private:
    std::deque<std::string> lines_;
};

// A reader thread hands each line over; the loop never waits for one. The
// thread is left to end with the program: a read of a terminal cannot be
// cancelled.
class StreamSerials : public SerialSource {
public:
    StreamSerials()
        : shared_(std::make_shared<Shared>())
    {
        std::thread([shared = shared_] {
            for (std::string line; std::getline(std::cin, line);) {
                line = AsUtf8(FromConsole(Trimmed(line)));
                if (line.empty()) continue;
                const std::lock_guard<std::mutex> lock(shared->mutex);
                shared->lines.push_back(std::move(line));
            }
            const std::lock_guard<std::mutex> lock(shared->mutex);
            shared->ended = true;
        }).detach();
    }
    Next next() override
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        if (!shared_->lines.empty()) {
            Next n{State::Line, std::move(shared_->lines.front())};
            shared_->lines.pop_front();
            return n;
        }
        return {shared_->ended ? State::Ended : State::NotYet, {}};
    }

private:
    struct Shared {
        std::mutex mutex;
        std::deque<std::string> lines;
        bool ended = false;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<SerialSource> SerialsFromFile(const std::string& path, std::string& error)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = "cannot read the serial numbers in " + path + ": " + f.errorString().toStdString();
        return nullptr;
    }
    std::deque<std::string> lines;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        std::string line = AsUtf8(Trimmed(raw.toStdString()));
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return std::make_unique<ListedSerials>(std::move(lines));
}

std::unique_ptr<SerialSource> SerialsFromStandardInput()
{
    return std::make_unique<StreamSerials>();
}

}  // namespace vk47::station
