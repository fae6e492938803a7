// Port parsed strings ("com2:9600,N,8,1"): any text either gives settings a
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
    const auto parsed = portlines::parseSpec(text, why);
    if (!parsed) {
        FUZZ_CHECK(!why.en.empty() && !why.fr.empty());
        return 0;
    }
    const portlines::Settings &s = parsed->settings;
    FUZZ_CHECK(parsed->port >= 1 && parsed->port <= 256);
    FUZZ_CHECK(s.baud >= 1);
    FUZZ_CHECK(std::string("NEOMS").find(s.parity) != std::string::npos);
    FUZZ_CHECK(s.dataBits >= 5 && s.dataBits <= 8);
    FUZZ_CHECK(s.stopBits == 1 || s.stopBits == 2);

    // The spec string the programs make for that port names the same port.
    const auto again = portlines::parseSpec(portlines::specFor(parsed->port), why);
    FUZZ_CHECK(again && again->port == parsed->port);
    return 0;
}
