// The simulated bus's options ("sim:absent,pins=3"): any option text either
// gives a bus the simulation can build or is refused with a reason in both
// languages; a port's description never fails either way.
#include "fuzz_check.h"
#include "port_lines.h"
#include "sim_backend.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // An empty input stands for plain "sim".
    const std::string options(reinterpret_cast<const char *>(data), size);
    const std::string device = size == 0 ? "sim" : "sim:" + options;
    FUZZ_CHECK(portlines::isSimDevice(device));

    portlines::Cause why;
    const auto parsed = portlines::parseSimOptions(device, why);
    const std::string en = portlines::describeDevice(device, portlines::Language::English);
    const std::string fr = portlines::describeDevice(device, portlines::Language::French);
    if (!parsed) {
        FUZZ_CHECK(!why.en.empty() && !why.fr.empty());
        FUZZ_CHECK(!en.empty() && !fr.empty());
        return 0;
    }
    FUZZ_CHECK(parsed->addressPins >= 0 && parsed->addressPins <= 7);
    const portlines::Cause described = portlines::describeSim(*parsed);
    FUZZ_CHECK(en == described.en && fr == described.fr);
    FUZZ_CHECK(!en.empty() && !fr.empty());
    return 0;
}
