#include "detect.h"

#include "port_lines.h"
#include "timing.h"

#include <algorithm>
#include <chrono>

using portlines::Cause;
using portlines::LineProfile;

namespace {

using Clock = std::chrono::steady_clock;

int microsecondsSince(Clock::time_point start)
{
    return int(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// "DTR, CTS inverted", "as wired": the lines of a profile, without its delay.
Cause linesOf(LineProfile profile)
{
    profile.readDelayUs = 0;
    return profile.isDefault() ? Cause{"no line inverted", "aucune ligne inversée"} : profile.describe();
}

Cause txdName(bool inverted)
{
    return inverted ? Cause{"TXD inverted (out of break while powering)", "TXD inversée (hors break pour alimenter)"}
                    : Cause{"TXD as wired (in break while powering)", "TXD telle quelle (en break pour alimenter)"};
}

Cause watchText(const CtsWatch &w)
{
    if (!w.follows) {
        const std::string level = std::to_string(w.released);
        return {"CTS reads " + level + " whatever DTR does", "CTS lit " + level + " quoi que fasse DTR"};
    }
    const Cause sense = w.opposite()
        ? Cause{"CTS reads the opposite of DTR (one of them is inverted)", "CTS lit l'inverse de DTR (l'une des deux est inversée)"}
        : Cause{"CTS follows DTR (both as wired or both inverted)", "CTS suit DTR (les deux telles quelles ou les deux inversées)"};
    const Cause when = w.lagUs == 0
        ? Cause{", within the bus's 10 µs wait", ", dans l'attente de 10 µs du bus"}
        : Cause{", only after ", ", seulement après "} + lagText(w.lagUs);
    return sense + when;
}

// Under the profile in use: the chip that acknowledges its address and reads
// back the same wipers twice, if any. `seen` says what was found.
// `unsteady` is set when a chip acknowledged but read otherwise the second time.
std::optional<ChipAddress> chipThatAnswers(const BusUnit &bus, std::optional<ChipAddress> only, Cause &seen,
                                           bool &unsteady)
{
    TXD(1);
    bus.BusIdle();
    if (ReservedAddressAnswers(bus)) {
        seen = {"even the reserved address 0x7F is acknowledged (CTS reads low)",
                "même l'adresse réservée 0x7F est acquittée (CTS lit 0)"};
        return std::nullopt;
    }
    seen = only ? Cause{"the chip at pins " + std::to_string(only->pins) + " does not answer",
                        "le circuit des broches " + std::to_string(only->pins) + " ne répond pas"}
                : Cause{"no chip answers", "aucun circuit ne répond"};
    for (int pins = 0; pins < 8 && portlines::isOpen(); ++pins) {
        const ChipAddress chip{pins};
        if ((only && only->pins != pins) || !ProbeAddress(bus, chip))
            continue;
        const WipersRead first = ReadWipers(bus, chip);
        const WipersRead second = ReadWipers(bus, chip);
        const std::string at = std::to_string(pins);
        const auto wipers = [](const WipersRead &r) {
            return "pot0=" + std::to_string(r.wipers[0]) + " pot1=" + std::to_string(r.wipers[1]);
        };
        if (first.acknowledged && second.acknowledged && !first.dataLineLow && !second.dataLineLow
            && first.wipers == second.wipers) {
            seen = {"the chip at pins " + at + " answers and reads " + wipers(first) + " twice",
                    "le circuit des broches " + at + " répond et lit " + wipers(first) + " deux fois"};
            return chip;
        }
        unsteady = unsteady || (first.acknowledged && second.acknowledged);
        seen = {"the chip at pins " + at + " acknowledges but reads " + wipers(first) + ", then " + wipers(second),
                "le circuit des broches " + at + " acquitte mais lit " + wipers(first) + ", puis " + wipers(second)};
    }
    return std::nullopt;
}

// A chip left in the middle of a read holds the data line low, and CTS then
// reads one level whatever DTR does. The rest check frees it under each
// sense of DTR and of CTS in turn, the clock and TXD as `base` has them, so
// that it holds whichever the interface inverts; after each freeing, CTS is
// watched again under `base`. Returns the pulses that freed it (nine where
// a late CTS hid it until the STOP) and the watch after it, or, where none
// did, -1 when a try found the line stuck low, else 0.
std::pair<int, std::optional<CtsWatch>> freeHeldBus(const BusUnit &bus, const LineProfile &base)
{
    int freedAfter = 0;
    for (const bool dtr : {base.invertDtr, !base.invertDtr}) {
        for (const bool cts : {base.invertCts, !base.invertCts}) {
            LineProfile sense = base;
            sense.invertDtr = dtr;
            sense.invertCts = cts;
            portlines::useProfile(sense);
            const BusAtRest rest = LookAtBusAtRest(bus);
            portlines::useProfile(base);
            if (!portlines::isOpen())
                return {freedAfter, std::nullopt};
            if (rest.freedAfter == 0)
                continue; // CTS read released under this sense: nothing tried
            // A CTS reported late reads the line low for a while after it
            // is freed: the watch after the pulses tells.
            CtsWatch w = WatchCts();
            if (w.follows)
                return {rest.freedAfter > 0 ? rest.freedAfter : 9, w};
            freedAfter = -1;
        }
    }
    return {freedAfter, std::nullopt};
}

} // namespace

/* clock high, data high -> clock high, data high; the clock low between */
CtsWatch WatchCts()
{
    CtsWatch w;
    RTS(0);
    DTR(1);
    DELAYUS(kLongestLagUs); // whatever CTS still has to report
    w.released = CTS();
    w.pulled = w.released;
    int last = w.released;
    w.follows = true;
    // Each change of DTR is timed between hard bounds: the change shows on
    // CTS after the last read that still saw the old level was made, and
    // before the read that saw the new one returned, counted from before
    // and after DTR changed. A pause of the program anywhere in that only
    // widens the bounds, so a change whose bounds are close together (a
    // fifth of the lag and 50 µs) is timed truly, however busy the machine.
    // Time-critical mode makes such pauses rare; a change whose bounds are
    // wide is made again, up to 24 in all, until six are close. The lag is
    // the longest of those six (an adapter's own lag varies), or, where none
    // came close, the shortest upper bound: no pause makes a bound shorter
    // than the lag.
    int closeOnes = 0;
    int leastUpper = 0;
    for (int change = 0; closeOnes < 6 && change < 24 && w.follows && portlines::isOpen(); ++change) {
        const int level = change % 2 == 0 ? 0 : 1;
        REALTIME(1);
        const Clock::time_point before = Clock::now();
        DTR(level);
        const int changed = microsecondsSince(before);
        DELAYUS(10);
        int started = microsecondsSince(before); // when the read began
        int seen = CTS();
        int lastOld = -1; // when the last read that saw the old level began
        while (seen == last && w.follows) {
            lastOld = started;
            const int now = microsecondsSince(before);
            w.follows = now <= kLongestLagUs;
            // Read often at first, then about ten times per elapsed time.
            // From a tenth of a millisecond on, the pause sleeps: a thread
            // in time-critical mode that spun for the whole of a long lag
            // would keep a core from everything else, the window's thread
            // among them. The read after it is timed all the same.
            const int pause = std::clamp(now / 10, 10, 1000);
            if (pause < 100)
                DELAYUS(pause);
            else
                portlines::sleepMicroseconds(pause);
            started = microsecondsSince(before);
            seen = CTS();
        }
        const int upper = microsecondsSince(before);
        REALTIME(0);
        if (level == 0)
            w.pulled = seen;
        last = seen;
        // Seen at the first read: within the bus's own 10 µs wait.
        const int lag = lastOld < 0 ? 0 : upper;
        const int lower = lastOld < 0 ? 0 : std::max(0, lastOld - changed);
        leastUpper = change == 0 ? lag : std::min(leastUpper, lag);
        if (lag - lower > lag / 5 + 50) {
            w.follows = w.follows && lower <= kLongestLagUs;
            continue;
        }
        w.follows = w.follows && lag <= kLongestLagUs;
        w.leastLagUs = closeOnes == 0 ? lag : std::min(w.leastLagUs, lag);
        w.lagUs = std::max(w.lagUs, lag);
        ++closeOnes;
    }
    DTR(1);
    RTS(1);
    if (closeOnes == 0)
        w.lagUs = w.leastLagUs = leastUpper;
    if (!w.follows)
        w.lagUs = w.leastLagUs = 0;
    return w;
}

bool lagCanBeCovered(int lagUs)
{
    return lagUs <= portlines::kMostReadDelay / 2 + 1000;
}

int readDelayFor(int lagUs)
{
    return lagUs <= 0 ? 0 : std::min((2 * lagUs + 99) / 100 * 100, portlines::kMostReadDelay);
}

Cause lagText(int lagUs)
{
    if (lagUs < 1000)
        return {std::to_string(lagUs) + " µs", std::to_string(lagUs) + " µs"};
    const int tenths = (lagUs + 50) / 100;
    const std::string ms = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    std::string comma = ms;
    comma[comma.find('.')] = ',';
    return {ms + " ms", comma + " ms"};
}

Detection DetectInterface(const BusUnit &bus, std::optional<ChipAddress> chip)
{
    Detection d;
    const auto portLost = [&d] {
        d.outcome = Detection::Outcome::PortFailed;
        d.cause = {portlines::lastError(portlines::Language::English), portlines::lastError(portlines::Language::French)};
        if (d.cause.en.empty())
            d.cause = {"the port is not open", "le port n'est pas ouvert"};
        return d;
    };
    if (!portlines::isOpen())
        return portLost();
    const LineProfile given = portlines::profile();

    // TXD as given first, the other way whenever CTS does not follow DTR,
    // whatever level it reads: an interface without power reads 0 with CTS
    // as wired and 1 with CTS inverted. DTR and CTS are taken as wired
    // here; the clock as given. Where CTS stays at one level, a chip left in
    // the middle of a read may be holding the line: the bus is freed under
    // each sense of DTR and CTS, and watched again.
    LineProfile base;
    std::optional<CtsWatch> watch;
    bool readHigh = false;
    int freedAfter = 0;
    for (const bool txd : {given.invertTxd, !given.invertTxd}) {
        base = LineProfile{.invertRts = given.invertRts, .invertTxd = txd};
        portlines::useProfile(base);
        TXD(1);
        CtsWatch w = WatchCts();
        if (!portlines::isOpen())
            return portLost();
        d.steps.push_back(txdName(txd) + Cause{": ", " : "} + watchText(w));
        if (!w.follows && freedAfter <= 0) {
            const auto [pulses, after] = freeHeldBus(bus, base);
            freedAfter = pulses;
            if (!portlines::isOpen())
                return portLost();
            if (after) {
                d.steps.push_back(busFreedCause(freedAfter));
                w = *after;
                d.steps.push_back(txdName(txd) + Cause{": ", " : "} + watchText(w));
            }
        }
        if (w.follows) {
            watch = w;
            break;
        }
        readHigh = readHigh || w.released != 0;
    }
    if (!watch) {
        portlines::useProfile(given);
        d.cause = readHigh
            ? Cause{"CTS did not follow DTR within 100 ms: an adapter that late, or a cut read-back path (or DTR "
                    "does not reach the data line, or the data line is shorted high); TXD was tried both ways",
                    "CTS n'a pas suivi DTR en 100 ms : adaptateur aussi lent, ou retour des données coupé (ou DTR "
                    "n'atteint pas la ligne de données, ou la ligne de données est en court-circuit à 1) ; TXD "
                    "essayée dans les deux sens"}
            : Cause{"CTS reads 0 whatever DTR does, with TXD either way: no power on the interface, the data line "
                    "shorted low, or the CTS wire not connected",
                    "CTS lit 0 quoi que fasse DTR, avec TXD dans un sens ou dans l'autre : interface non alimentée, "
                    "ligne de données en court-circuit à 0 ou fil de CTS non branché"};
        if (freedAfter < 0)
            d.cause = d.cause + busFreedCause(-1);
        return d;
    }
    if (!lagCanBeCovered(watch->leastLagUs)) {
        portlines::useProfile(given);
        d.cause = Cause{"CTS follows DTR only after ", "CTS ne suit DTR qu'après "} + lagText(watch->leastLagUs)
            + Cause{": its read delay, twice that, would pass the longest a read delay can be (100 ms); an adapter "
                    "that late cannot carry the bus",
                    " : son délai de lecture, le double, dépasserait le plus long possible (100 ms) ; un adaptateur "
                    "aussi lent ne peut pas porter le bus"};
        return d;
    }
    base.readDelayUs = readDelayFor(watch->lagUs);
    if (base.readDelayUs > 0) {
        const std::string us = std::to_string(base.readDelayUs);
        d.steps.push_back({"read delay " + us + " µs (twice the longest lag, rounded up to 100 µs)",
                           "délai de lecture " + us + " µs (deux fois le plus long retard, arrondi à 100 µs)"});
    }

    // Which of DTR and CTS, and the clock's sense: by what makes a chip answer.
    const bool oneInverted = watch->opposite();
    std::vector<std::pair<bool, bool>> pairs = oneInverted ? std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}
                                                           : std::vector<std::pair<bool, bool>>{{false, false}, {true, true}};
    if (pairs[1] == std::pair{given.invertDtr, given.invertCts})
        std::swap(pairs[0], pairs[1]);
    bool unsteady = false;
    for (const bool rts : {given.invertRts, !given.invertRts}) {
        for (const auto &[dtr, cts] : pairs) {
            LineProfile candidate = base;
            candidate.invertDtr = dtr;
            candidate.invertRts = rts;
            candidate.invertCts = cts;
            portlines::useProfile(candidate);
            Cause seen;
            const auto found = chipThatAnswers(bus, chip, seen, unsteady);
            if (!portlines::isOpen())
                return portLost();
            d.steps.push_back(linesOf(candidate) + Cause{": ", " : "} + seen);
            if (found) {
                d.outcome = Detection::Outcome::Found;
                d.profile = candidate;
                d.chip = *found;
                return d;
            }
        }
    }
    portlines::useProfile(given);
    if (unsteady) {
        d.cause = {"a chip acknowledges but reads back other wipers the second time: a noisy line, or CTS "
                   "later than measured",
                   "un circuit acquitte mais relit d'autres positions la seconde fois : ligne perturbée, ou CTS "
                   "plus en retard que mesuré"};
        return d;
    }
    d.cause = chip ? Cause{"nothing acknowledges the ", "rien n'acquitte l'"} + addressName(*chip, false)
            + Cause{" under any line profile: check the chip's power, its clock and data pins, its ground and its "
                    "address pins",
                    ", quel que soit le profil de lignes : vérifiez l'alimentation du circuit, ses broches d'horloge "
                    "et de données, sa masse et ses broches d'adresse"}
                   : Cause{"no chip acknowledges any address (0x28 to 0x2F) under any line profile: check the chip's "
                           "power, its clock and data pins, and its ground",
                           "aucun circuit n'acquitte d'adresse (0x28 à 0x2F), quel que soit le profil de lignes : "
                           "vérifiez l'alimentation du circuit, ses broches d'horloge et de données, et sa masse"};
    return d;
}
