// Any sequence of line operations, on every simulated bus. Invariants: CTS
// reads 0 or 1: what the bus gives back while the port is open, 1 while it
// is closed; and whatever the sequence left on the bus, a STOP and then a
// real transaction, over either bus unit, write the wiper and read it back
// where the chip sits at address pins 0 on a sound line (a second one where
// the chip held the data line through the STOP); with the read-back path
// cut the wiper moves and nothing is confirmed; elsewhere no wiper moves.
// A device unplugged along the way says so and reads as a closed port.
//
// Input: byte 0 picks the bus (low bits) and the bus unit (bit 7), byte 1
// is the value the transaction writes, every byte after it one operation:
// the low 3 bits the operation, the high 5 bits its argument.
#include "fuzz_check.h"
#include "i2c_rs232.h"
#include "i2ccom2.h"
#include "port_lines.h"
#include "sim_backend.h"
#include "wiper.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// What the chip at address pins 0 makes of the transaction.
enum class Chip {
    Confirms, // it is there, on a sound line: written and read back
    HearsOnly, // written, but the read-back path is cut: reads 0xFF, no acknowledge
    Deaf,      // not there, at other pins, or the line is dead: nothing moves
};

struct Variant {
    const char *device;
    Chip chip;
    bool vanishes = false; // the device may be unplugged along the way
};

// Every simulated bus, and faults together. The seed inputs name their bus
// by its place here: add new ones at the end.
constexpr Variant kVariants[] = {
    {"sim", Chip::Confirms},
    {"sim:pins=0", Chip::Confirms},
    {"sim:absent", Chip::Deaf},
    {"sim:pins=1", Chip::Deaf},
    {"sim:pins=4", Chip::Deaf},
    {"sim:pins=7", Chip::Deaf},
    {"sim:stuck-low", Chip::Deaf},
    {"sim:absent,stuck-low", Chip::Deaf},
    {"sim:pins=0,stuck-low", Chip::Deaf},
    {"sim:pins=5,stuck-low", Chip::Deaf},
    {"sim:latency=1", Chip::Confirms},
    {"sim:unpowered", Chip::Deaf},
    {"sim:broken-path", Chip::HearsOnly},
    {"sim:unpowered,broken-path", Chip::Deaf},
    {"sim:unplug-after=5", Chip::Confirms, true},
    {"sim:unplug-after=300", Chip::Confirms, true},
    {"sim:absent,unplug-after=40", Chip::Deaf, true},
};
constexpr std::size_t kVariantCount = sizeof kVariants / sizeof kVariants[0];

const std::string kSpec2 = portlines::specFor(2);

// Levels: mostly 0 and 1, sometimes what a careless caller might pass.
int level(unsigned argument)
{
    return argument < 16 ? int(argument & 1) : int(argument) - 20;
}

void checkCts()
{
    const int read = CTS();
    FUZZ_CHECK(read == 0 || read == 1);
    if (!portlines::isOpen()) {
        FUZZ_CHECK(read == 1);
        return;
    }
    const sim::Bus *bus = portlines::simBusOn(portlines::portNumber());
    FUZZ_CHECK(bus && read == (bus->readBack() ? 1 : 0));
}

void run(unsigned op, unsigned argument)
{
    switch (op) {
    case 0: OPENCOM(portlines::specFor(1 + int(argument % 3)).c_str()); break; // COM1..COM3
    case 1: CLOSECOM(); break;
    case 2: DTR(level(argument)); break;
    case 3: RTS(level(argument)); break;
    case 4: TXD(level(argument)); break;
    case 5: checkCts(); break;
    case 6: REALTIME(level(argument)); break;
    default: DELAYUS(int(argument % 4) - 1); break; // -1 to 2 µs
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every port on the simulated bus; COM2 is set per input.
    setenv("POTPANEL_COM", "sim", 1);
    unsetenv("POTPANEL_COM1");
    unsetenv("POTPANEL_COM3");
    unsetenv("POTPANEL_TRACE");
    // No saved port map: a line profile saved on this machine would change
    // what the bus gives back.
    setenv("XDG_CONFIG_HOME", "/dev/null/potpanel-fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const Variant &variant = kVariants[(data[0] & 0x7F) % kVariantCount];
    const BusUnit &unit = (data[0] & 0x80) ? I2CCOM2::unit : I2C_RS232::unit;
    const int value = data[1];

    // A fresh bus for each input: a port keeps its bus only while it keeps
    // its device.
    setenv("POTPANEL_COM2", std::string(variant.device) == "sim" ? "sim:absent" : "sim", 1);
    OPENCOM(kSpec2.c_str());
    setenv("POTPANEL_COM2", variant.device, 1);
    FUZZ_CHECK(OPENCOM(kSpec2.c_str()) == 1);

    for (std::size_t i = 2; i < size; ++i)
        run(data[i] & 7, data[i] >> 3);

    if (!portlines::isOpen() || portlines::portNumber() != 2)
        FUZZ_CHECK(OPENCOM(kSpec2.c_str()) == 1);
    const sim::Bus *bus = portlines::simBusOn(2);
    const int before = bus->chip().wiper(0);
    unit.BusStop();
    // A STOP cannot reach a chip that the sequence left sending a 0 bit (or
    // acknowledging): it holds the data line low through it, as a real one
    // does. The transaction then fails, its clocks finish the chip's byte,
    // and the next one goes through.
    const bool stopSeen = bus->data();
    WiperResult result = SetWiperAndConfirm(unit, value);
    const bool confirmed = result.chipAnswered() && result.confirmed == value;
    if (!stopSeen && portlines::isOpen()
        && (variant.chip == Chip::HearsOnly || (variant.chip == Chip::Confirms && !confirmed)))
        result = SetWiperAndConfirm(unit, value);
    REALTIME(0); // whatever the sequence left on, for the next input
    if (!portlines::isOpen()) {
        // Unplugged along the way: said so, and the port reads as closed.
        FUZZ_CHECK(variant.vanishes);
        FUZZ_CHECK(!portlines::lastError().empty());
        FUZZ_CHECK(CTS() == 1);
    } else if (variant.chip == Chip::Confirms) {
        FUZZ_CHECK(result.chipAnswered());
        FUZZ_CHECK(result.confirmed == value);
        FUZZ_CHECK(bus->chip().wiper(0) == value);
    } else if (variant.chip == Chip::HearsOnly) {
        FUZZ_CHECK(!result.chipAnswered() && result.confirmed == 0xFF);
        FUZZ_CHECK(bus->chip().wiper(0) == value);
    } else {
        FUZZ_CHECK(bus->chip().wiper(0) == before);
    }
    CLOSECOM();
    return 0;
}
