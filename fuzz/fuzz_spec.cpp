// Port spec strings ("com2:9600,N,8,1"): any text either gives settings a
// port can take or is refused with a reason in both languages.
#include "fuzz_check.h"
#include "port_lines.h"
#include "spec_string.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    portlines::Cause why;
    const auto spec = portlines::parseSpec(text, why);
    if (!spec) {
        FUZZ_CHECK(!why.en.empty() && !why.fr.empty());
        return 0;
    }
    const portlines::Settings &s = spec->settings;
    FUZZ_CHECK(spec->port >= 1 && spec->port <= 256);
    FUZZ_CHECK(s.baud >= 1);
    FUZZ_CHECK(std::string("NEOMS").find(s.parity) != std::string::npos);
    FUZZ_CHECK(s.dataBits >= 5 && s.dataBits <= 8);
    FUZZ_CHECK(s.stopBits == 1 || s.stopBits == 2);

    // The spec string the programs make for that port names the same port.
    const auto again = portlines::parseSpec(portlines::specFor(spec->port), why);
    FUZZ_CHECK(again && again->port == spec->port);
    return 0;
}
