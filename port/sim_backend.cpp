/*
 * Stands in for a serial port with a simulated bus. openSimBackend parses the device text, finds
 * or builds the port's bus in g_ports, and returns a SimBackend that drives it. The backend only
 * borrows that bus, so it must be gone before its port is opened with a different device text,
 * which replaces the bus. Setting or reading a line goes through reached(), which adds the delay
 * and decides failure. g_ports has no lock, so its users must not run concurrently.
 */
#include "sim_backend.h"

#include "bounded_text.h"
#include "line_backend.h"
#include "timing.h"

#include <algorithm>
#include <map>
#include <memory>

namespace portlines {

namespace {

// Each simulated port keeps its bus, and the chip on it its wipers, for the
// life of the process, as a chip on a real port does while the port is
// closed and reopened.
struct SimPort {
    std::string device;
    sim::Bus bus;
};
std::map<int, std::unique_ptr<SimPort>> g_ports;

class SimBackend final : public LineBackend {
public:
    explicit SimBackend(sim::Bus &bus) : bus_(bus) {}
    // The comma expression makes the bus call and yields true. Once reached() fails, && skips the
    // call and the bus keeps its last state.
    bool setDtr(bool on) override { return reached() && (bus_.setData(on), true); }
    bool setRts(bool on) override { return reached() && (bus_.setClock(on), true); }
    bool setBreak(bool) override { return reached(); } // powers the interface; nothing to simulate
    bool cts(bool &on) override { return reached() && (on = bus_.readBack(), true); }
    Cause error() const override { return kDeviceVanished; }
    // Bypasses reached(): looking at the wire costs no latency and does not count towards
    // unplugging.
    int dataWire() const override { return bus_.data(); }

private:
    // One line operation reaches the port: it takes the adapter's time, and
    // fails once the simulated device has been unplugged.
    bool reached()
    {
        const sim::Bus::Options &o = bus_.options();
        waitMicroseconds(o.latencyMicroseconds);
        // With unplugAfter 3, operations 1 to 3 succeed and the fourth and later ones fail. With 0
        // nothing is counted and the port never goes away.
        return o.unplugAfter == 0 || ++operations_ <= o.unplugAfter;
    }

    sim::Bus &bus_;
    // Counted per backend, so reopening the port starts from zero again although the bus is kept.
    int operations_ = 0;
};

// "name=N" with N written in digits, 0 to `most`.
bool numberOption(const std::string &item, const std::string &name, int most, int &value)
{
    const std::string prefix = name + "=";
    if (item.rfind(prefix, 0) != 0)
        return false;
    const std::string digits = item.substr(prefix.size());
    // The nine-digit limit is tested before std::stoi, which throws on a number too large for int.
    // Signs and spaces fail the digit test. On a failure value is left alone, so the caller can
    // try one name after another.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos
        || std::stoi(digits) > most)
        return false;
    value = std::stoi(digits);
    return true;
}

constexpr int kMostLatency = 100000; // 0.1 s a line operation
const Cause kKnown{"absent, pins=0 to pins=7, stuck-low, unpowered, broken-path, latency=0 to latency="
                       + std::to_string(kMostLatency) + ", unplug-after=N",
                   "absent, pins=0 à pins=7, stuck-low, unpowered, broken-path, latency=0 à latency="
                       + std::to_string(kMostLatency) + ", unplug-after=N"};

} // namespace

bool isSimDevice(const std::string &device)
{
    return device == "sim" || device.rfind("sim:", 0) == 0;
}

// Needs a device that isSimDevice accepts: substr(4) below counts on the "sim:" prefix.
std::optional<sim::Bus::Options> parseSimOptions(const std::string &device, Cause &why)
{
    sim::Bus::Options options;
    if (device == "sim")
        return options;
    // Every item between "sim:", the commas and the end is an option: an
    // empty one ("sim:", "sim:,absent", "sim:absent,") is a mistake.
    const std::string list = device.substr(4);
    // The <= exposes a trailing comma: "absent," has size 7 and leaves at on 7, so one more pass
    // finds an empty item. "absent" has size 6, at becomes 7 and the loop ends.
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        at = comma + 1;
        if (item == "absent") {
            options.chipPresent = false;
        } else if (item == "stuck-low") {
            options.dataStuckLow = true;
        } else if (item == "unpowered") {
            options.unpowered = true;
        } else if (item == "broken-path") {
            options.brokenPath = true;
        } else if (item.empty()) {
            why = {"empty option in \"" + bounded(device) + "\" (options are separated by single commas)",
                   "option vide dans « " + bounded(device) + " » (les options sont séparées par une seule virgule)"};
            return std::nullopt;
        } else if (!numberOption(item, "pins", 7, options.addressPins)
                   && !numberOption(item, "latency", kMostLatency, options.latencyMicroseconds)
                   && !numberOption(item, "unplug-after", 1000000000, options.unplugAfter)) {
            // A known name with a bad value, such as pins=8, ends here too.
            why = {"unknown simulated-bus option \"" + bounded(item) + "\" (known: " + kKnown.en + ")",
                   "option inconnue du bus simulé « " + bounded(item) + " » (connues : " + kKnown.fr + ")"};
            return std::nullopt;
        }
    }
    return options;
}

Cause describeSim(const sim::Bus::Options &options)
{
    const std::string pins = std::to_string(options.addressPins);
    Cause text = options.chipPresent
        ? Cause{"simulated DS1803 at address pins " + pins, "DS1803 simulé, broches d'adresse " + pins}
        : Cause{"simulated bus with no chip", "bus simulé sans circuit"};
    if (options.dataStuckLow)
        text = text + Cause{", data line stuck low", ", ligne de données collée à 0"};
    if (options.unpowered)
        text = text + Cause{", interface without power", ", interface non alimentée"};
    if (options.brokenPath)
        text = text + Cause{", read-back path cut (CTS always 1)", ", retour des données coupé (CTS toujours à 1)"};
    if (options.latencyMicroseconds) {
        const std::string us = std::to_string(options.latencyMicroseconds);
        text = text + Cause{", " + us + " µs a line operation", ", " + us + " µs par opération de ligne"};
    }
    if (options.unplugAfter) {
        const std::string n = std::to_string(options.unplugAfter);
        text = text + Cause{", unplugged after " + n + " line operations",
                            ", débranché après " + n + " opérations de ligne"};
    }
    return text;
}

// Null until the port has been opened; the pointer lasts until a different device text replaces
// the bus.
const sim::Bus *simBusOn(int port)
{
    const auto it = g_ports.find(port);
    return it == g_ports.end() ? nullptr : &it->second->bus;
}

std::unique_ptr<LineBackend> openSimBackend(int port, const std::string &device, Cause &why)
{
    const auto options = parseSimOptions(device, why);
    if (!options)
        return nullptr;
    auto &slot = g_ports[port];
    // Compares the text, not the parsed options: "sim:absent,pins=1" after "sim:pins=1,absent"
    // builds a new bus and loses the wiper state.
    if (!slot || slot->device != device)
        slot = std::make_unique<SimPort>(SimPort{device, sim::Bus(*options)});
    return std::make_unique<SimBackend>(slot->bus);
}

} // namespace portlines
