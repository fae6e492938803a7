#include "sim_backend.h"

#include "bounded_text.h"
#include "line_backend.h"

#include <map>
#include <memory>
#include <sstream>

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
    bool setDtr(bool on) override { bus_.setData(on); return true; }
    bool setRts(bool on) override { bus_.setClock(on); return true; }
    bool setBreak(bool) override { return true; } // powers the interface; nothing to simulate
    bool cts(bool &on) override { on = bus_.data(); return true; }
    int dataWire() const override { return bus_.data(); }

private:
    sim::Bus &bus_;
};

} // namespace

bool isSimDevice(const std::string &device)
{
    return device == "sim" || device.rfind("sim:", 0) == 0;
}

std::optional<sim::Bus::Options> parseSimOptions(const std::string &device, Cause &why)
{
    sim::Bus::Options options;
    if (device == "sim")
        return options;
    std::istringstream list(device.substr(4));
    std::string item;
    while (std::getline(list, item, ',')) {
        if (item == "absent") {
            options.chipPresent = false;
        } else if (item == "stuck-low") {
            options.dataStuckLow = true;
        } else if (item.size() == 6 && item.rfind("pins=", 0) == 0 && item[5] >= '0' && item[5] <= '7') {
            options.addressPins = item[5] - '0';
        } else {
            item = bounded(item);
            why = {"unknown simulated-bus option \"" + item + "\" (known: absent, pins=0 to pins=7, stuck-low)",
                   "option inconnue du bus simulé « " + item + " » (connues : absent, pins=0 à pins=7, stuck-low)"};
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
    return text;
}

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
    if (!slot || slot->device != device)
        slot = std::make_unique<SimPort>(SimPort{device, sim::Bus(*options)});
    return std::make_unique<SimBackend>(slot->bus);
}

} // namespace portlines
