// A file given to vk47ctl restore: any bytes. ReadImageFile takes exactly a
// 128-byte image and gives its bytes; restore then writes it to an encoder
// (a fake device that answers everything rightly) only when its signature
// is the encoder's or with --force, and then the encoder holds the file.
// Otherwise nothing is written. Every run ends in one JSON object.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Ctl.h"
#include "station/Files.h"
#include "DeviceModel.h"
#include "FakeDevice.h"
#include "Script.h"

using namespace vk47;
using namespace vk47::fuzz;

namespace {

// One scratch folder per process, removed at its end.
const std::string& ImagePath()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vk47-fuzz-restore-XXXXXX"));
    static const std::string path = dir.filePath(QStringLiteral("image.bin")).toStdString();
    if (!dir.isValid()) Broken("no scratch folder for the image file");
    return path;
}

// Runs vk47ctl on a fresh fake device; its exit code and the JSON it printed.
int RunCtl(const std::vector<std::string>& args, Memory& eeprom, QJsonObject& json)
{
    const std::uint8_t none = 0;
    Script script(&none, 0);  // replies right and at once
    FakeWorld world(script, Behaviour::Honest);
    FakePort& port = world.add("ttyFUZZ", PortKind::Device);
    port.device.eeprom = eeprom;
    std::vector<std::string> out;
    ctl::Console console;
    console.out = [&out](const std::string& line) { out.push_back(line); };
    console.err = [](const std::string&) {};
    const int exit = ctl::Run(args, ctl::Environment{world.host, world, console});
    VK47_FUZZ_CHECK(out.size() == 1, "restore --json printed other than one line");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out.front()), &error);
    VK47_FUZZ_CHECK(error.error == QJsonParseError::NoError && doc.isObject(), "restore's JSON does not parse");
    json = doc.object();
    VK47_FUZZ_CHECK(json.value(QStringLiteral("exitCode")).toInt(-1) == exit, "restore's JSON names another exit");
    eeprom = port.device.eeprom;
    return exit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = ImagePath();
    {
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) Broken("cannot write the image file");
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    const ImageFile file = ReadImageFile(path, 128);
    const bool read = file.error.empty();
    VK47_FUZZ_CHECK(read == (size == 128), "an image file was taken or refused by its size wrongly");
    if (read) {
        VK47_FUZZ_CHECK(file.bytes == Bytes(data, data + size), "an image file's bytes were read wrongly");
    } else {
        VK47_FUZZ_CHECK(file.bytes.empty(), "a refused image file gave bytes");
    }

    const Memory encoder = sim::DeviceModel::defaultImage();
    Memory eeprom = encoder;
    QJsonObject json;
    const int exit = RunCtl({"--json", "--port", "ttyFUZZ", "restore", path}, eeprom, json);
    const bool same = size == 128 && std::equal(data + 120, data + 128, encoder.begin() + 120);
    if (size != 128) {
        VK47_FUZZ_CHECK(exit == 7 && eeprom == encoder, "restore took a file that is no image");
        return 0;
    }
    if (same) {
        VK47_FUZZ_CHECK(exit == 0 && std::equal(eeprom.begin(), eeprom.end(), data),
                        "restore of this encoder's image did not write it");
        return 0;
    }
    VK47_FUZZ_CHECK(exit == 8 && eeprom == encoder, "restore wrote another encoder's image unasked");
    eeprom = encoder;
    const int forced = RunCtl({"--json", "--port", "ttyFUZZ", "restore", path, "--force"}, eeprom, json);
    VK47_FUZZ_CHECK(forced == 0 && std::equal(eeprom.begin(), eeprom.end(), data), "restore --force did not write");
    return 0;
}
