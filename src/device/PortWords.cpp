/*
 * Words a port's adapter for the user, and explains a missing adapter when brltty may be the
 * cause.
 */
#include "device/PortWords.h"

#include <algorithm>
#include <cstdio>

namespace vk47 {

std::string UsbIdText(std::uint16_t id)
{
    // Four digits and the terminator fit: 0x0403 becomes "0403", its leading zero kept.
    char b[8];
    std::snprintf(b, sizeof b, "%04x", static_cast<unsigned>(id));
    return b;
}

std::string PortDescriptionText(const PortDescription& d)
{
    std::vector<std::string> parts;
    if (!d.description.empty()) parts.push_back(d.description);
    // Many drivers name the maker in the description too: once is enough.
    if (!d.manufacturer.empty() && d.description.find(d.manufacturer) == std::string::npos) {
        parts.push_back(d.manufacturer);
    }
    if (d.vendorId || d.productId) {
        parts.push_back("USB " + (d.vendorId ? UsbIdText(*d.vendorId) : std::string("????")) + ":" +
                        (d.productId ? UsbIdText(*d.productId) : std::string("????")));
    }
    if (!d.serialNumber.empty()) parts.push_back("serial number " + d.serialNumber);
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
    return text;
}

std::optional<std::string> TakenAdapterNote(PortSystem& ports, const std::vector<std::string>& listed)
{
    const std::vector<std::string> takers = ports.portTakers();
    // Tested first, so that no port is described unless brltty is among the takers.
    if (std::find(takers.begin(), takers.end(), "brltty") == takers.end()) return std::nullopt;
    for (const std::string& name : listed) {
        // A single port with a USB vendor id shows that an adapter is listed, which rules the note
        // out. An empty list passes through to the note.
        if (ports.describe(name).vendorId) return std::nullopt;
    }
    return std::string("no USB serial adapter is listed, and brltty is running: it may have taken the adapter, as it "
                       "takes some (CH340 and CP210x among them) for braille displays. Without a braille display, "
                       "remove brltty and plug the adapter in again");
}

}  // namespace vk47
