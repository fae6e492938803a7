// The port map's reader and writer (map_text.h): any bytes are either
// refused with a reason in both languages or read whole; a map read gives
// back its very bytes, and saving one entry changes that entry alone. Any
// bytes as a value are written so that they read back the same.
#include "fuzz_check.h"
#include "map_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using portlines::MapField;
using portlines::MapText;

constexpr MapField kFields[] = {MapField::Device, MapField::Invert, MapField::ReadDelay};

// Every entry but port N's device is the same in both maps.
bool othersKept(const MapText &before, const MapText &after, int port)
{
    for (int n = 1; n <= 6; ++n)
        for (const MapField field : kFields)
            if ((n != port || field != MapField::Device) && before.value(n, field) != after.value(n, field))
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);

    // Any bytes as a device name come back as they were.
    if (bytes.find('\0') == std::string::npos) {
        portlines::Cause why;
        const auto value = portlines::readMapValue(portlines::writeMapValue(bytes), why);
        FUZZ_CHECK(value && *value == bytes);
    }

    portlines::Cause why;
    const auto map = MapText::parse(bytes, why);
    if (!map) {
        FUZZ_CHECK(!why.en.empty() && !why.fr.empty());
        return 0;
    }
    FUZZ_CHECK(map->bytes() == bytes);

    // Saving one port's device, then removing it, keeps every other entry.
    const int port = size == 0 ? 1 : 1 + data[0] % 6;
    const std::string device = "/dev/serial/by-id/usb-caf\xe9, \"x\"" + bytes.substr(0, 16);
    MapText changed = *map;
    changed.set(port, MapField::Device, device.find('\0') == std::string::npos ? device : "sim");
    const auto reread = MapText::parse(changed.bytes(), why);
    FUZZ_CHECK(reread);
    FUZZ_CHECK(reread->value(port, MapField::Device) == changed.value(port, MapField::Device));
    FUZZ_CHECK(othersKept(*map, *reread, port));
    changed.set(port, MapField::Device, std::nullopt);
    const auto removed = MapText::parse(changed.bytes(), why);
    FUZZ_CHECK(removed && !removed->value(port, MapField::Device) && othersKept(*map, *removed, port));
    return 0;
}
