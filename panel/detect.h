// Finding the line profile of the interface on the open port: which lines
// it inverts, and how late CTS follows the data line. Built from line
// operations and a bus unit's primitives only; it never writes a wiper.
#pragma once

#include "bus_unit.h"
#include "cause.h"
#include "line_profile.h"
#include "wiper.h"

#include <optional>
#include <vector>

struct Detection {
    enum class Outcome {
        Found,      // `profile` makes the chip answer and read back the same wipers twice
        NoneWorks,  // no profile does; `cause` says the most likely reason
        PortFailed, // the port is not open, or was lost; `cause` says why
    };
    Outcome outcome = Outcome::NoneWorks;
    portlines::LineProfile profile;       // with Found
    ChipAddress chip;                     // with Found: the chip that answered
    std::vector<portlines::Cause> steps;  // what was tried and what it showed, a line each, in order
    portlines::Cause cause;               // with NoneWorks and PortFailed
};

// Runs on the port that is open now and leaves it open, using the profile
// found (or, when none works, the one it had). `chip` limits the search to
// one chip's address pins; without it, any pins.
Detection DetectInterface(const BusUnit &bus, std::optional<ChipAddress> chip = std::nullopt);
