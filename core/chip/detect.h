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

// How CTS follows the data line on the open port, under its profile: the
// clock held low (as the profile means it) while DTR pulls the data line
// low and releases it a few times, so that no chip sees a START, a STOP or
// a bit. Each change is waited for up to kLongestLagUs (wiper.h), in
// time-critical mode (REALTIME), and timed between hard bounds, so that
// the program's own pauses on a busy machine are not taken for the
// adapter's lag.
struct CtsWatch {
    int released = -1;    // what CTS reads, settled, with the data line released (DTR 1)
    int pulled = -1;      // ... and pulled low (DTR 0)
    bool follows = false; // CTS changed after every change of DTR
    // The longest a change took to show on CTS, of the changes timed
    // truly (see WatchCts); 0 within the bus's own 10 µs wait. A busy
    // machine does not lengthen it.
    int lagUs = 0;
    // The shortest: no read sees a change before it shows, so the adapter's
    // own lag is at most this, whatever else the machine was doing.
    int leastLagUs = 0;

    // CTS reads 0 released and 1 pulled: the interface inverts DTR or CTS.
    bool opposite() const { return follows && released == 0; }
};
CtsWatch WatchCts();

// The read delay for a lag: 0 for none, else twice the lag, rounded up to
// 100 µs, at most portlines::kMostReadDelay.
int readDelayFor(int lagUs);

// A lag whose read delay, twice the lag, can be saved: up to half the
// longest read delay, and a millisecond more, the watch's coarsest step
// between two reads of CTS. Given the watch's leastLagUs, the delay then
// being readDelayFor(lagUs), at most the longest.
bool lagCanBeCovered(int lagUs);

// "300 µs", "1.9 ms".
portlines::Cause lagText(int lagUs);

// Runs on the port that is open now and leaves it open, using the profile
// found (or, when none works, the one it had). `chip` limits the search to
// one chip's address pins; without it, any pins.
Detection DetectInterface(const BusUnit &bus, std::optional<ChipAddress> chip = std::nullopt);
