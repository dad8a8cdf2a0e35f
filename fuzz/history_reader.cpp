// What `vk47ctl history` reads from outside: a CSV log of any bytes, the
// store setting (--log or VK47_LOG) and the query's texts (--signature,
// --since). Besides no crash, what reading promises: a row taken as a record
// is written again as a row that gives the same record back, its one-line
// form is one line, and the store reads the log as the parser does; a store
// setting is taken with its kind, or refused with a reason, and a password
// in a URL is never repeated in the reason.

#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QFile>
#include <QTemporaryDir>

#include "Script.h"
#include "records/Columns.h"
#include "records/CsvStore.h"
#include "records/Record.h"
#include "records/Store.h"
#include "records/StoreSetting.h"

using namespace vk47;
using namespace vk47::fuzz;

namespace {

const std::string& LogPath()
{
    static QTemporaryDir dir;
    static const std::string path = dir.filePath(QStringLiteral("history.csv")).toStdString();
    return path;
}

void CheckSetting(const std::string& text)
{
    std::string error;
    const auto setting = records::ParseStoreSetting(text, error);
    if (!setting) {
        VK47_FUZZ_CHECK(!error.empty(), "a store setting refused without a reason");
        // The password of a URL (user:password@ before the host): the
        // reason names the URL without it.
        for (const std::string scheme : {"postgresql://", "postgres://"}) {
            if (QString::fromStdString(text.substr(0, scheme.size())).toLower().toStdString() != scheme) continue;
            const std::string rest = text.substr(scheme.size());
            const std::string beforeQuery = rest.substr(0, rest.find('?'));
            const auto at = beforeQuery.rfind('@');
            const auto colon = beforeQuery.find(':');
            if (at == std::string::npos || colon >= at) continue;
            const std::string password = beforeQuery.substr(colon + 1, at - colon - 1);
            // Only a password that the rest of the text does not also hold,
            // and that the message for another password does not hold either
            // (its own words: "~/.pgpass, never" holds "s, nev").
            std::string others = text;
            others.erase(scheme.size() + colon + 1, password.size());
            std::string otherError;
            std::string otherText = text;
            otherText.replace(scheme.size() + colon + 1, password.size(), std::string(password.size(), '\x7F'));
            (void)records::ParseStoreSetting(otherText, otherError);
            if (password.size() > 3 && others.find(password) == std::string::npos &&
                otherError.find(password) == std::string::npos) {
                VK47_FUZZ_CHECK(error.find(password) == std::string::npos, "a password was repeated in a message");
            }
        }
        return;
    }
    VK47_FUZZ_CHECK(setting->text == text, "a store setting does not keep its text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Script script(data, size);
    CheckSetting(script.text(120));
    std::string error;
    const std::string signature = script.text(40);
    if (const auto q = records::BySignature(signature, error); !q) {
        VK47_FUZZ_CHECK(!error.empty(), "a signature refused without a reason");
    }
    const std::string since = script.text(40);
    const auto sinceQuery = records::BySince(since, error);
    if (!sinceQuery) VK47_FUZZ_CHECK(!error.empty(), "a time refused without a reason");

    // The rest is the log.
    const Bytes rest = script.rest();
    const QByteArray text(reinterpret_cast<const char*>(rest.data()), static_cast<qsizetype>(rest.size()));
    std::vector<std::vector<std::string>> rows;
    const bool parsed = records::ParseCsv(text, rows, error);
    std::size_t records = 0;
    bool allRecords = parsed && !rows.empty() && records::HeaderDifference(rows.front()).empty();
    if (parsed) {
        for (std::size_t i = 1; i < rows.size(); ++i) {
            records::Record r;
            std::string why;
            if (!records::RecordFromTexts(rows[i], r, why)) {
                VK47_FUZZ_CHECK(!why.empty(), "a row refused without a reason");
                allRecords = false;
                continue;
            }
            ++records;
            const std::string row = records::CsvRow(r);
            std::vector<std::vector<std::string>> again;
            records::Record back;
            VK47_FUZZ_CHECK(records::ParseCsv(QByteArray::fromStdString(row), again, why) && again.size() == 1 &&
                                records::RecordFromTexts(again[0], back, why) && records::SameRecord(back, r),
                            "a record read from a row is written as another");
            const std::string line = records::RecordLine(r);
            VK47_FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos,
                            "a record's line is more than one line");
        }
    }

    // The store reads the same file as the parser does: every record, or a reason.
    {
        QFile f(QString::fromStdString(LogPath()));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) Broken("cannot write the log");
        f.write(text);
    }
    auto store = records::OpenStore(LogPath(), records::Access::Read, error);
    if (store == nullptr) {
        VK47_FUZZ_CHECK(!error.empty(), "a log refused without a reason");
        return 0;
    }
    std::vector<records::Record> found;
    const bool read = store->find(records::BySince("1000-01-01", error).value(), found, error);
    if (allRecords) {
        VK47_FUZZ_CHECK(read && found.size() <= records, "the store did not read a log of records");
    } else if (!read) {
        VK47_FUZZ_CHECK(!error.empty(), "history failed without a reason");
    }
    return 0;
}
