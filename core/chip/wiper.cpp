#include "wiper.h"

#include "port_lines.h"

#include <algorithm>

namespace {

std::string hex(int byte)
{
    static const char digits[] = "0123456789ABCDEF";
    return {'0', 'x', digits[(byte >> 4) & 15], digits[byte & 15]};
}

// A clean result says nothing about the line; anything else, or a 0 that a
// line held low would also give, is looked at again with the bus at rest.
bool wantsRestCheck(bool clean, bool readZero)
{
    return (!clean || readZero) && portlines::isOpen();
}

// "the chip did not answer (no acknowledge of the ...)".
portlines::Cause chipDidNotAnswer(const portlines::Cause &byte)
{
    return portlines::Cause{"the chip did not answer (no acknowledge of ", "le circuit n'a pas répondu (pas d'acquittement "}
        + byte + portlines::Cause{")", ")"};
}

// The bus idle long enough for a CTS reported late to show the idle line.
void rest(const BusUnit &bus)
{
    bus.BusIdle();
    DELAYUS(kLongestLagUs);
}

// Whether a chip acknowledges the write address at `at`. A first answer
// counts when it comes twice more, each after a rest, with the reserved
// address unanswered between: a CTS reported late reads the line of an
// earlier moment, which a rest makes the idle line.
bool answers(const BusUnit &bus, ChipAddress at)
{
    const auto answersAfterRest = [&bus](ChipAddress chip) {
        rest(bus);
        return ProbeAddress(bus, chip);
    };
    return ProbeAddress(bus, at) && answersAfterRest(at) && !(rest(bus), ReservedAddressAnswers(bus))
        && answersAfterRest(at);
}

// The pins of a chip other than `chip` that acknowledges its write address,
// or -1.
int otherAnsweringPins(const BusUnit &bus, ChipAddress chip)
{
    for (int pins = 0; pins < 8 && portlines::isOpen(); ++pins)
        if (pins != chip.pins && answers(bus, ChipAddress{pins}))
            return pins;
    return -1;
}

} // namespace

std::uint8_t commandFor(Pot pot)
{
    switch (pot) {
    case Pot::One: return 0xAA;
    case Pot::Both: return 0xAF;
    default: return 0xA9;
    }
}

WiperResult SetWiperAndConfirm(const BusUnit &bus, int position)
{
    return SetWiperAndConfirm(bus, position, ChipAddress{}, Pot::Zero);
}

WiperResult SetWiperAndConfirm(const BusUnit &bus, int position, ChipAddress chip, Pot pot)
{
    WiperResult r;
    portlines::timeCritical([&] {
        bus.BusStart();
        r.acknowledged[0] = bus.BusWriteByte(chip.writeAddress());
        r.acknowledged[1] = bus.BusWriteByte(commandFor(pot));
        r.acknowledged[2] = bus.BusWriteByte(static_cast<std::uint8_t>(position & 0xFF));
        bus.BusStop();
        bus.BusStart();
        r.acknowledged[3] = bus.BusWriteByte(chip.readAddress());
        r.confirmed = bus.BusReadByte();
        if (pot != Pot::Zero) {
            bus.BusAckRead();
            r.confirmedPot1 = bus.BusReadByte();
            if (pot == Pot::One)
                r.confirmed = r.confirmedPot1;
        }
        bus.BusEndRead();
    });
    return r;
}

bool isConfirmed(const WiperResult &r, int position, Pot pot)
{
    const int value = position & 0xFF;
    return r.chipAnswered() && !r.dataLineLow && r.freedAfter == 0 && r.confirmed == value
        && (pot != Pot::Both || r.confirmedPot1 == value);
}

namespace {

// The exchange, timed, and the rest check where its result asks for one.
WiperResult exchangeAndLook(const BusUnit &bus, int position, ChipAddress chip, Pot pot)
{
    const auto start = std::chrono::steady_clock::now();
    WiperResult r = SetWiperAndConfirm(bus, position, chip, pot);
    r.exchangeTime = std::chrono::steady_clock::now() - start;
    const bool readZero = r.confirmed == 0 || (pot == Pot::Both && r.confirmedPot1 == 0);
    if (wantsRestCheck(isConfirmed(r, position, pot), readZero)) {
        const BusAtRest atRest = LookAtBusAtRest(bus);
        r.dataLineLow = atRest.low;
        r.freedAfter = atRest.freedAfter;
    }
    return r;
}

} // namespace

WiperResult SetWiperChecked(const BusUnit &bus, int position, ChipAddress chip, Pot pot)
{
    WiperResult r = exchangeAndLook(bus, position, chip, pot);
    // The first try went to a chip still busy with an old transfer: once
    // more. A chip that saw the START acknowledges its write address, and
    // then every byte. One that missed it (it held the line low through
    // the START, left in its acknowledge when its port went away) takes
    // the address for another byte and answers only the read address
    // after; its write address answers once the bus has rested, which a
    // CTS reported late (that too reads the acknowledges wrong) does not.
    const int first = r.firstUnacknowledged();
    const bool outOfStep = r.acknowledged[0] && first < 4 && !r.dataLineLow;
    const bool missedStart = !r.acknowledged[0] && r.acknowledged[3] && !r.dataLineLow && portlines::isOpen()
        && (rest(bus), answers(bus, chip));
    if ((r.freedAfter > 0 || outOfStep || missedStart) && portlines::isOpen()) {
        const int freed = r.freedAfter;
        r = exchangeAndLook(bus, position, chip, pot);
        r.madeAgain = true;
        r.freedBefore = freed;
        r.outOfStep = first;
    }
    if (!r.acknowledged[0] && !r.dataLineLow && portlines::isOpen())
        r.otherPins = otherAnsweringPins(bus, chip);
    return r;
}

BusAtRest LookAtBusAtRest(const BusUnit &bus)
{
    bus.BusIdle();
    if (CTS() == 1)
        return {};
    DELAYUS(kLongestLagUs);
    if (CTS() == 1)
        return {};
    const int pulses = bus.BusClear();
    return {pulses < 0, pulses};
}

bool DataLineStaysLow(const BusUnit &bus)
{
    return LookAtBusAtRest(bus).low;
}

/* clock high, data high -> clock high, data high */
std::pair<int, int> DataPathReads()
{
    RTS(0);
    DTR(0);
    DELAYUS(10);
    const int low = CTS();
    DTR(1);
    DELAYUS(10);
    const int released = CTS();
    RTS(1);
    return {low, released};
}

portlines::Cause dataLineLowCause()
{
    return {"the data line stays low while released (no power on the interface, cable not connected, "
            "the line shorted low, or the CTS wire not connected)",
            "la ligne de données reste à 0 une fois relâchée (interface non alimentée, câble non branché, "
            "ligne en court-circuit à 0 ou fil de CTS non branché)"};
}

portlines::Cause busFreedCause(int freedAfter)
{
    if (freedAfter < 0)
        return {"; nine clock pulses and a STOP did not free it",
                " ; neuf impulsions d'horloge et un STOP ne l'ont pas libérée"};
    const std::string n = std::to_string(freedAfter);
    const std::string s = freedAfter > 1 ? "s" : "";
    return {"the data line was held low, as by a chip left in the middle of a read; " + n + " clock pulse" + s
                + " and a STOP freed the bus",
            "la ligne de données était tenue à 0, comme par un circuit laissé en pleine lecture ; " + n
                + " impulsion" + s + " d'horloge et un STOP ont libéré le bus"};
}

portlines::Cause madeAgainCause(const WiperResult &r, ChipAddress chip, Pot pot)
{
    if (!r.madeAgain)
        return {};
    const portlines::Cause again{"; written again", " ; écrit de nouveau"};
    if (r.freedBefore > 0)
        return busFreedCause(r.freedBefore) + again;
    if (r.outOfStep == 0)
        return portlines::Cause{"the chip acknowledged the ", "le circuit a acquitté l'"} + addressName(chip, true)
            + portlines::Cause{" but not the ", " mais pas l'"} + addressName(chip, false)
            + portlines::Cause{", as a chip left in the middle of a transfer does",
                               ", comme un circuit laissé en plein échange"}
            + again;
    const std::string command = hex(commandFor(pot));
    const portlines::Cause bytes[] = {
        {},
        {"the command " + command, "la commande " + command},
        {"the data byte", "la position"},
        portlines::Cause{"the ", "l'"} + addressName(chip, true),
    };
    return portlines::Cause{"the chip acknowledged the ", "le circuit a acquitté l'"} + addressName(chip, false)
        + portlines::Cause{" but not ", " mais pas "} + bytes[std::clamp(r.outOfStep, 1, 3)]
        + portlines::Cause{", as a chip left in the middle of a read does", ", comme un circuit laissé en pleine lecture"}
        + again;
}

portlines::Cause profileInUseCause()
{
    const portlines::LineProfile in = portlines::profile();
    if (!in.anyInverted())
        return {};
    const portlines::Cause lines = in.describe();
    return portlines::Cause{"; the line profile in use (", " ; le profil de lignes utilisé ("} + lines
        + portlines::Cause{") can explain this: potctl detect finds the one the interface needs",
                           ") peut l'expliquer : « Détecter l'interface » trouve celui qu'il faut à l'interface"};
}

portlines::Cause addressName(ChipAddress chip, bool read)
{
    const std::string address = hex(read ? chip.readAddress() : chip.writeAddress()) + " (" + hex(chip.sevenBit()) + ")";
    return read ? portlines::Cause{"read address " + address, "adresse de lecture " + address}
                : portlines::Cause{"write address " + address, "adresse d'écriture " + address};
}

portlines::Cause nextStep(bool dataLineLow, bool addressAcknowledged, int otherPins)
{
    if (const portlines::Cause profile = profileInUseCause();
        (dataLineLow || (!addressAcknowledged && otherPins < 0)) && !profile.en.empty())
        return profile;
    if (!dataLineLow && !addressAcknowledged && otherPins >= 0) {
        const std::string pins = std::to_string(otherPins);
        return {"; a chip answers at pins " + pins + ": potctl scan lists the addresses that answer",
                " ; un circuit répond aux broches " + pins + " : potctl scan liste les adresses qui répondent"};
    }
    if (!dataLineLow && !addressAcknowledged)
        return {"; potctl detect finds out whether the interface inverts a line or reports CTS late",
                " ; « Détecter l'interface » cherche si l'interface inverse une ligne ou donne CTS en retard"};
    if (dataLineLow)
        return {"; potctl check finds out more, and potctl detect whether the interface inverts a line",
                " ; « Détecter l'interface » cherche si l'interface inverse une ligne, "
                "et potctl check en dit plus"};
    return {"; potctl check finds out more",
            " ; « Détecter l'interface » vérifie les lignes de l'interface, et potctl check "
            "en dit plus"};
}

portlines::Cause whyNotConfirmed(const WiperResult &r, int position, ChipAddress chip, Pot pot)
{
    const int value = position & 0xFF;
    if (isConfirmed(r, value, pot))
        return {};
    const portlines::Cause step = nextStep(r.dataLineLow, r.acknowledged[0], r.otherPins);
    const std::string read = std::to_string(r.confirmed);
    const portlines::Cause lineRead{"; the data line read " + read, " ; la ligne de données a lu " + read};
    // A line that stays low reads 0; a value read before it went low is
    // not named beside it, which would say two things of one line.
    if (r.dataLineLow)
        return dataLineLowCause() + (r.freedAfter < 0 ? busFreedCause(-1) : portlines::Cause{})
            + (r.confirmed == 0 ? lineRead : portlines::Cause{}) + step;
    if (r.freedAfter > 0)
        return busFreedCause(r.freedAfter) + portlines::Cause{": write again", " : écrivez de nouveau"};
    if (!r.chipAnswered()) {
        const std::string command = hex(commandFor(pot));
        const portlines::Cause bytes[] = {
            portlines::Cause{"the ", "de l'"} + addressName(chip, false),
            {"the command " + command, "de la commande " + command},
            {"the data byte", "de la position"},
            portlines::Cause{"the ", "de l'"} + addressName(chip, true),
        };
        return chipDidNotAnswer(bytes[r.firstUnacknowledged()]) + lineRead + step;
    }
    const std::string wanted = std::to_string(value);
    if (pot == Pot::Both) {
        const std::string pots = "pot 0 " + std::to_string(r.confirmed) + ", pot 1 " + std::to_string(r.confirmedPot1);
        return portlines::Cause{"the chip reads back " + pots + " instead of " + wanted,
                                "le circuit relit " + pots + " au lieu de " + wanted}
            + step;
    }
    return portlines::Cause{"the chip reads back " + read + " instead of " + wanted,
                            "le circuit relit " + read + " au lieu de " + wanted}
        + step;
}

WipersRead ReadWipers(const BusUnit &bus, ChipAddress chip)
{
    WipersRead r;
    portlines::timeCritical([&] {
        bus.BusStart();
        r.acknowledged = bus.BusWriteByte(chip.readAddress());
        r.wipers[0] = bus.BusReadByte();
        bus.BusAckRead();
        r.wipers[1] = bus.BusReadByte();
        bus.BusEndRead();
        bus.BusStop();
    });
    if (wantsRestCheck(r.acknowledged, r.wipers[0] == 0 || r.wipers[1] == 0)) {
        const BusAtRest atRest = LookAtBusAtRest(bus);
        r.dataLineLow = atRest.low;
        r.freedAfter = atRest.freedAfter;
    }
    if (!r.acknowledged && !r.dataLineLow && portlines::isOpen())
        r.otherPins = otherAnsweringPins(bus, chip);
    return r;
}

WipersRead ReadWipersChecked(const BusUnit &bus, ChipAddress chip)
{
    // A data line that reads 1 is released and held by nothing: one read
    // says so on a good bus; anything else gets the whole rest check.
    const BusAtRest atRest = CTS() == 1 ? BusAtRest{} : LookAtBusAtRest(bus);
    if (atRest.low) {
        WipersRead r;
        r.acknowledged = true; // not asked: the line alone is the cause
        r.dataLineLow = true;
        r.freedAfter = atRest.freedAfter;
        return r;
    }
    WipersRead r = ReadWipers(bus, chip);
    r.freedBefore = atRest.freedAfter;
    return r;
}

portlines::Cause whyNotRead(const WipersRead &r, ChipAddress chip)
{
    const portlines::Cause step = nextStep(r.dataLineLow, r.acknowledged, r.otherPins);
    if (r.dataLineLow)
        return dataLineLowCause() + (r.freedAfter < 0 ? busFreedCause(-1) : portlines::Cause{}) + step;
    if (r.freedAfter > 0)
        return busFreedCause(r.freedAfter) + portlines::Cause{": read again", " : lisez de nouveau"};
    if (!r.acknowledged)
        return chipDidNotAnswer(portlines::Cause{"the ", "de l'"} + addressName(chip, true)) + step;
    return {};
}

bool ReservedAddressAnswers(const BusUnit &bus)
{
    bool acknowledged = false;
    portlines::timeCritical([&] {
        bus.BusStart();
        acknowledged = bus.BusWriteByte(0xFE);
        bus.BusStop();
    });
    return acknowledged;
}

bool ProbeAddress(const BusUnit &bus, ChipAddress chip)
{
    bool acknowledged = false;
    portlines::timeCritical([&] {
        bus.BusStart();
        acknowledged = bus.BusWriteByte(chip.writeAddress());
        bus.BusStop();
    });
    return acknowledged;
}
