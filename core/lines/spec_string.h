// Port spec strings: "com<N>:<baud>,<parity>,<data bits>,<stop bits>".
#pragma once

#include "cause.h"

#include <optional>
#include <string>

namespace portlines {

struct Settings {
    int baud = 9600;
    char parity = 'N'; // N, E, O, M or S
    int dataBits = 8;  // 5 to 8
    int stopBits = 1;  // 1 or 2
};

struct PortSpec {
    int port = 0;      // N of "comN", 1 or more
    Settings settings;
};

// Parses a spec string. Returns nullopt and sets `why` when it is malformed.
std::optional<PortSpec> parseSpec(const std::string &text, Cause &why);

} // namespace portlines
