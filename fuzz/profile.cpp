// A profile file: any bytes. Loading never crashes and either gives a profile
// or faults, each naming the file; a profile loaded is saved as text that
// loads again as the same profile (the same hash), and its hash is the one of
// its canonical form.

#include <cstdint>
#include <string>

#include <QByteArray>
#include <QString>

#include "Script.h"
#include "station/Profile.h"

using namespace vk47;
using namespace vk47::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const station::LoadedProfile loaded = station::ProfileFromText(text, "fuzz.vk47profile", QStringLiteral("/srv"));
    VK47_FUZZ_CHECK(loaded.profile.has_value() == loaded.errors.empty(), "a profile with faults, or neither");
    for (const std::string& fault : loaded.errors) {
        VK47_FUZZ_CHECK(fault.rfind("fuzz.vk47profile: ", 0) == 0, "a fault that names no file");
        VK47_FUZZ_CHECK(fault.find('\n') == std::string::npos, "a fault of more than one line");
    }
    if (!loaded.profile) return 0;
    const station::Profile& p = *loaded.profile;
    VK47_FUZZ_CHECK(p.hash == station::ProfileHash(p), "a hash that is not its canonical form's");
    const station::LoadedProfile again =
        station::ProfileFromText(station::ProfileText(p), "again.vk47profile", QStringLiteral("/srv"));
    VK47_FUZZ_CHECK(again.profile.has_value(), "a profile saved does not load again");
    VK47_FUZZ_CHECK(again.profile->hash == p.hash, "a profile saved loads as another");
    return 0;
}
