// The exchanges with a DS1803, each built only from a bus unit's
// primitives: write a wiper and read it back, read both wipers, probe an
// address, and look at the bus at rest when an exchange went wrong.
#pragma once

#include "bus_unit.h"
#include "cause.h"
#include "line_profile.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

// Which chip on the bus: its address pins A2..A0, 0 to 7.
struct ChipAddress {
    int pins = 0;

    std::uint8_t writeAddress() const { return std::uint8_t(0x50 | (pins & 7) << 1); } // 0101 A2A1A0 0
    std::uint8_t readAddress() const { return std::uint8_t(writeAddress() | 1); }
    int sevenBit() const { return 0x28 | (pins & 7); }
};

// Which wiper a write sets: commands 0xA9, 0xAA and 0xAF.
enum class Pot { Zero, One, Both };

std::uint8_t commandFor(Pot pot);

struct WiperResult {
    // The wiper written, as read back (pot 0's when both were written).
    std::uint8_t confirmed = 0;
    // Pot 1 as read back, when both were written.
    std::uint8_t confirmedPot1 = 0;
    // Acknowledges of the write address, the command, the data byte and the
    // read address, in that order.
    std::array<bool, 4> acknowledged{};
    // The bus at rest after the exchange: true when the released data line
    // read low. Only looked at after an exchange that did not confirm
    // cleanly (see SetWiperChecked).
    bool dataLineLow = false;
    // Another chip's address pins, when this chip did not acknowledge its
    // write address but one at other pins does; -1 otherwise. Looked for
    // only where the line is not low.
    int otherPins = -1;
    // How long the exchange itself took, the checks after it not counted:
    // the port's own speed shows in it (SetWiperChecked sets it).
    std::chrono::steady_clock::duration exchangeTime{};
    // The rest check found the line held low and freed the bus (BusClear):
    // the clock pulses that took, or -1 when it stayed low; 0 when not tried.
    int freedAfter = 0;
    // SetWiperChecked made the exchange a second time: the first found the
    // chip out of step (a chip left in the middle of a read: the bus held
    // low at rest, or the address acknowledged and a later byte not, which
    // a chip that saw the START never does; or a chip left in its
    // acknowledge, which misses the START: the write address unacknowledged
    // and the read address acknowledged). Says what happened, not
    // whether it worked. What the first try found: `freedBefore`, the
    // pulses that freed the bus after it (0 where the exchange's own clocks
    // did); `outOfStep`, its first unacknowledged byte (4: none).
    bool madeAgain = false;
    int freedBefore = 0;
    int outOfStep = 4;

    bool chipAnswered() const { return firstUnacknowledged() == 4; }

    // Index of the first byte the chip did not acknowledge; 4 when it took all.
    int firstUnacknowledged() const
    {
        int i = 0;
        while (i < 4 && acknowledged[i])
            ++i;
        return i;
    }
};

// Writes potentiometer 0 of the chip at pins 0, then reads it back: START,
// 0x50, 0xA9, the position, STOP, START, 0x51, one byte, end of the read.
// Always runs every step, whatever the chip answers, inside time-critical
// mode. Only the low 8 bits of the position are sent.
WiperResult SetWiperAndConfirm(const BusUnit &bus, int position);

// The same for any chip and wiper. Pot 0 at pins 0 is exactly the exchange
// above; writing pot 1 or both reads both wipers back (pot 0 acknowledged,
// pot 1 not).
WiperResult SetWiperAndConfirm(const BusUnit &bus, int position, ChipAddress chip, Pot pot);

// SetWiperAndConfirm, and where its result is not a clean confirmation of a
// value from 1 to 255 on an open port, the rest check (LookAtBusAtRest);
// where the write address went unacknowledged on a line that is not low,
// the other addresses are probed (otherPins): a chip counts there when it
// answers twice, each time after the bus rested kLongestLagUs, with the
// reserved address unanswered between.
// A data line held low reads as an acknowledge and as 0 bits: without the
// check, writing 0 over it would look confirmed. Where the rest check had
// to free the bus (a chip left in the middle of a read took the exchange),
// the exchange is made once more on the freed bus, and `freedBefore` says
// so: a chip that was only held is then confirmed, not blamed. A good
// exchange never gets there: its line operations are the exchange's alone.
WiperResult SetWiperChecked(const BusUnit &bus, int position, ChipAddress chip = {}, Pot pot = Pot::Zero);

// True when the exchange wrote `position` and the chip confirmed it.
bool isConfirmed(const WiperResult &result, int position, Pot pot = Pot::Zero);

// Why it was not confirmed, in plain words, naming the byte or the values,
// with what the data line read where the chip did not answer or the line
// is low, and ending with the command that finds out more (nextStep):
// empty when it was. `position` is the value written.
portlines::Cause whyNotConfirmed(const WiperResult &result, int position, ChipAddress chip = {},
                                 Pot pot = Pot::Zero);

// The longest an adapter may take to report a change of the data line on
// CTS, as looked for here and by the detection: the longest read delay.
// A lag is usable up to half of it, its read delay being twice the lag.
constexpr int kLongestLagUs = portlines::kMostReadDelay;

// The bus at rest, outside time-critical mode: the bus unit's BusIdle, then
// one CTS read, and where that reads 0 another after kLongestLagUs, so that
// a CTS reported late is not taken for a low line. Where it still reads 0,
// the bus is freed as two-wire buses are (BusClear: a chip left in the
// middle of a read holds the line low until it is clocked out), and
// `freedAfter` says how that went.
struct BusAtRest {
    bool low = false;   // the released data line stays low
    int freedAfter = 0; // BusClear's pulses; -1: it stayed low; 0: not needed
};
BusAtRest LookAtBusAtRest(const BusUnit &bus);

// True when the released data line stays low at rest, even once the bus was
// freed: the interface has no power, its cable is not connected, the line
// is shorted, or CTS is not connected.
bool DataLineStaysLow(const BusUnit &bus);

// What the rest check found, in plain words.
portlines::Cause dataLineLowCause();

// The rest check freed the bus: "the data line was held low ...; N clock
// pulses and a STOP freed it". With -1, that nine did not.
portlines::Cause busFreedCause(int freedAfter);

// Why SetWiperChecked made the exchange again (`madeAgain`): "the data
// line was held low ...; N clock pulses and a STOP freed the bus; written
// again", "the chip acknowledged the write address but not the command
// 0xA9, as a chip left in the middle of a read does; written again", or
// "the chip acknowledged the read address but not the write address, as
// a chip left in the middle of a transfer does; written again".
// Empty where it did not.
portlines::Cause madeAgainCause(const WiperResult &result, ChipAddress chip = {}, Pot pot = Pot::Zero);

// Where the profile in use inverts a line, that it may be what is wrong
// ("; the line profile in use (DTR inverted) can explain this: potctl
// detect ..."); empty for a profile that inverts nothing.
portlines::Cause profileInUseCause();

// The data path through the interface, no chip needed: with the clock low,
// so that no chip sees a START or a bit, pull data low and release it,
// reading CTS after each. Returns what CTS read, pulled low then released.
std::pair<int, int> DataPathReads();

struct WipersRead {
    std::array<std::uint8_t, 2> wipers{}; // pot 0, pot 1
    bool acknowledged = false;            // the read address
    bool dataLineLow = false;             // as in WiperResult
    int otherPins = -1;                   // as in WiperResult
    int freedAfter = 0;                   // as in WiperResult
    int freedBefore = 0;                  // ReadWipersChecked freed a held bus first: its pulses
};

// Reads both wipers without writing: START, read address, pot 0 with the
// master's acknowledge, pot 1, not-acknowledge, STOP. Where the address was
// not acknowledged or a wiper reads 0, the rest check follows; where the
// address was not acknowledged on a line that is not low, the probe of the
// other addresses.
WipersRead ReadWipers(const BusUnit &bus, ChipAddress chip);

// The wipers as a reader that reports them needs them: the data line read
// first, and where it does not read 1 (released, held by nothing), the
// rest check (LookAtBusAtRest), which frees a bus that a chip left in the
// middle of a read holds (`freedBefore`); then ReadWipers. Without that,
// such a chip's leftover bits read as plausible wipers with the address
// acknowledged, and nothing after the read can tell. On a good bus that
// is one CTS read more than ReadWipers. Where the line stays low even so,
// nothing is read (`dataLineLow`, `freedAfter` -1).
WipersRead ReadWipersChecked(const BusUnit &bus, ChipAddress chip);

// Why the wipers read are not the chip's, in plain words, ending with the
// command that finds out more: empty when they are.
portlines::Cause whyNotRead(const WipersRead &result, ChipAddress chip);

// True when a chip acknowledges its write address: START, write address,
// STOP. Nothing is written to it.
bool ProbeAddress(const BusUnit &bus, ChipAddress chip);

// The end of the cause of a failed exchange ("; potctl check finds out
// more"): the command that finds out more, by one rule for every exchange.
// `otherPins` are those of another chip that answers, or -1.
//   a profile that inverts a line is in use,     that profile, named, and potctl
//     and the line reads low or the address      detect (profileInUseCause)
//     unacknowledged with no other chip answering
//   the released data line reads low             potctl check (power, cable), and
//                                                potctl detect (an inverted line)
//   the address unacknowledged, a chip answers   potctl scan
//     at `otherPins`
//   the address unacknowledged, no other chip    potctl detect ("Détecter l'interface"
//     answers                                    in the window): a line profile
//   the address acknowledged, the rest not,      potctl check
//     or another value read back
portlines::Cause nextStep(bool dataLineLow, bool addressAcknowledged, int otherPins);

// START, a write to the reserved address 0x7F, STOP. No chip may
// acknowledge it: an acknowledge there is a line that reads low, or a CTS
// that reports an earlier acknowledge late.
bool ReservedAddressAnswers(const BusUnit &bus);

// "write address 0x50 (0x28)", "adresse d'écriture 0x50 (0x28)".
portlines::Cause addressName(ChipAddress chip, bool read);
