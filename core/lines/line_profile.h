// How the interface between the port and the bus treats each line: which
// lines it inverts, and how long to wait before each CTS read where the
// adapter reports CTS late. The default profile is the textbook interface:
// nothing inverted, no wait.
//
// Written forms, as potctl takes them and the port map keeps them:
//   lines inverted: "none", or a comma list of dtr, rts, cts, txd in any
//                   order, each at most once ("dtr,rts,cts");
//   read delay:     microseconds, 0 to kMostReadDelay, digits only.
#pragma once

#include "cause.h"

#include <optional>
#include <string>

namespace portlines {

constexpr int kMostReadDelay = 100000; // 0.1 s before each CTS read

struct LineProfile {
    bool invertDtr = false;
    bool invertRts = false;
    bool invertCts = false;
    bool invertTxd = false;
    int readDelayUs = 0;

    bool isDefault() const { return *this == LineProfile{}; }
    bool anyInverted() const { return invertDtr || invertRts || invertCts || invertTxd; }
    bool operator==(const LineProfile &) const = default;

    // "none", "dtr,rts,cts": the lines inverted, in the written form.
    std::string invertedText() const;

    // "DTR, RTS, CTS": the lines inverted, for people; empty for none.
    std::string invertedNames() const;

    // For people: "as wired" / "aucune ligne inversée" for the default,
    // "DTR, CTS inverted; 300 µs before each CTS read" /
    // "DTR, CTS inversées ; attendre 300 µs avant chaque lecture de CTS".
    Cause describe() const;

    // The options that give this profile to a potctl command:
    // "--invert dtr,cts --read-delay 300"; empty for the default.
    std::string options() const;
};

// Reads the written forms above into `profile`. On refusal returns false
// and sets `why`, naming the text and what is accepted.
bool parseInvertedLines(const std::string &text, LineProfile &profile, Cause &why);
// A read delay is read as every number is (readNumber): "300", "0x12C".
bool parseReadDelay(const std::string &text, LineProfile &profile, Cause &why);

} // namespace portlines
