#include "sim_backend.h"

#include "bounded_text.h"
#include "line_backend.h"
#include "line_profile.h"
#include "number_text.h"
#include "timing.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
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

// The port side of the simulated bus: the interface between the port's
// lines and the wire, with whatever it inverts, how late it reports CTS,
// and whether TXD powers it.
class SimBackend final : public LineBackend {
public:
    explicit SimBackend(sim::Bus &bus) : bus_(bus), o_(bus.options())
    {
        // A port opens out of break.
        if (o_.txdPower)
            bus_.setInterfacePowered(o_.invertTxd);
        note();
    }
    bool setDtr(bool on) override { return reached() && (bus_.setData(on != o_.invertDtr), note(), true); }
    bool setRts(bool on) override { return reached() && (bus_.setClock(on != o_.invertRts), note(), true); }
    bool setBreak(bool on) override
    {
        if (!reached())
            return false;
        if (o_.txdPower)
            bus_.setInterfacePowered(on != o_.invertTxd);
        note();
        return true;
    }
    bool cts(bool &on) override { return reached() && (on = reported() != o_.invertCts, true); }
    Cause error() const override { return kDeviceVanished; }
    int dataWire() const override { return bus_.data(); }

private:
    using Clock = std::chrono::steady_clock;

    // One line operation reaches the port: it takes the adapter's time,
    // asleep as in a real adapter's system call, and fails once the
    // simulated device has been unplugged.
    bool reached()
    {
        sleepMicroseconds(o_.latencyMicroseconds);
        return o_.unplugAfter == 0 || ++operations_ <= o_.unplugAfter;
    }

    // Keeps the changes of what CTS would read, for a late CTS: enough of
    // them to know the level one lag ago.
    void note()
    {
        if (o_.ctsLagMicroseconds == 0)
            return;
        const Clock::time_point now = Clock::now();
        const bool level = bus_.readBack();
        if (changes_.empty() || changes_.back().second != level)
            changes_.emplace_back(now, level);
        const Clock::time_point horizon = now - std::chrono::microseconds(o_.ctsLagMicroseconds);
        while (changes_.size() > 1 && changes_[1].first <= horizon)
            changes_.pop_front();
    }

    // What the port reports: the read-back as it stood one lag ago.
    bool reported()
    {
        if (o_.ctsLagMicroseconds == 0)
            return bus_.readBack();
        note();
        const Clock::time_point then = Clock::now() - std::chrono::microseconds(o_.ctsLagMicroseconds);
        bool level = changes_.front().second; // before the first change seen: as at the open
        for (const auto &[at, seen] : changes_)
            if (at <= then)
                level = seen;
        return level;
    }

    sim::Bus &bus_;
    const sim::Bus::Options &o_;
    int operations_ = 0;
    std::deque<std::pair<Clock::time_point, bool>> changes_;
};

// Every item a "sim:" setting takes, in the one table that reads them, names
// them in the message for an unknown one and lists them in potctl --help.
// An item is a word that sets a flag, or "word=N" that sets a number.
struct Item {
    const char *word;
    const char *value;   // "N", "US": the item takes "=value"; nullptr: a word alone
    const char *about; // for help, in English
    bool sim::Bus::Options::*flag;
    bool flagValue;
    int sim::Bus::Options::*number;
    int most;
};

constexpr int kMostLatency = 100000; // 0.1 s a line operation
constexpr int kMostLag = 200000;     // CTS 0.2 s late: later than any read delay can cover

const Item kItems[] = {
    {"absent", nullptr, "no chip on the bus", &sim::Bus::Options::chipPresent, false, nullptr, 0},
    {"pins", "N", "the chip's address pins A2..A0 read N, 0 to 7", nullptr, false,
     &sim::Bus::Options::addressPins, 7},
    {"stuck-low", nullptr, "the data line is shorted low", &sim::Bus::Options::dataStuckLow, true, nullptr, 0},
    {"unpowered", nullptr, "the interface has no power: CTS reads 0, the chip sees nothing",
     &sim::Bus::Options::unpowered, true, nullptr, 0},
    {"broken-path", nullptr, "CTS reads 1 whatever the data line does", &sim::Bus::Options::brokenPath, true,
     nullptr, 0},
    {"latency", "US", "each line operation takes US microseconds (a USB adapter), up to 100000", nullptr, false,
     &sim::Bus::Options::latencyMicroseconds, kMostLatency},
    {"unplug-after", "N", "the device vanishes after N line operations of each open", nullptr, false,
     &sim::Bus::Options::unplugAfter, 1000000000},
    {"invert-dtr", nullptr, "the interface inverts DTR", &sim::Bus::Options::invertDtr, true, nullptr, 0},
    {"invert-rts", nullptr, "the interface inverts RTS", &sim::Bus::Options::invertRts, true, nullptr, 0},
    {"invert-cts", nullptr, "the interface inverts CTS", &sim::Bus::Options::invertCts, true, nullptr, 0},
    {"invert-txd", nullptr, "the interface inverts TXD", &sim::Bus::Options::invertTxd, true, nullptr, 0},
    {"cts-lag", "US", "CTS reports the data line as it stood US microseconds earlier (an adapter that polls "
                      "its modem status), up to 200000",
     nullptr, false, &sim::Bus::Options::ctsLagMicroseconds, kMostLag},
    {"txd-power", nullptr, "the interface is powered only while TXD, after any inversion, is in break; "
                           "unpowered, the data line reads 0",
     &sim::Bus::Options::txdPower, true, nullptr, 0},
    {"mid-read", nullptr, "the chip was left in the middle of a read, holding the data line low",
     &sim::Bus::Options::midRead, true, nullptr, 0},
    {"mid-ack", nullptr, "the chip was left acknowledging its address, holding the data line low until the clock falls",
     &sim::Bus::Options::midAcknowledge, true, nullptr, 0},
    {"stuck-wiper", "N", "the chip takes every byte, but its pot 0 stays at N and reads back N (a damaged chip)",
     nullptr, false, &sim::Bus::Options::stuckWiper, 255},
};

// Applies one item. False where it is none of the table's (`why` left
// empty), or where it is one but its value is not one it takes (`why`
// names the item and says what it takes).
bool apply(const std::string &item, sim::Bus::Options &options, Cause &why)
{
    const std::size_t equals = item.find('=');
    const std::string word = item.substr(0, equals);
    for (const Item &known : kItems) {
        if (word != known.word)
            continue;
        const std::string most = std::to_string(known.most);
        const Cause takes = known.value
            ? Cause{word + "=" + known.value + ", " + known.value + " from 0 to " + most,
                    word + "=" + known.value + ", " + known.value + " de 0 à " + most}
            : Cause{word + " alone, without a value", word + " seul, sans valeur"};
        const Cause named{"simulated-bus option " + word + ": ", "option du bus simulé " + word + " : "};
        if (!known.value && equals == std::string::npos) {
            options.*known.flag = known.flagValue;
            return true;
        }
        if (known.value && equals != std::string::npos) {
            Cause refused;
            if (const auto n = readNumber(std::string_view(item).substr(equals + 1), 0, known.most, refused)) {
                options.*known.number = *n;
                return true;
            }
            why = named + refused + Cause{"; it takes ", " ; elle prend "} + takes;
            return false;
        }
        why = named + Cause{"it takes ", "elle prend "} + takes + Cause{", not \"", ", pas « "}
            + Cause{bounded(item), bounded(item)} + Cause{"\"", " »"};
        return false;
    }
    return false;
}

// "absent, pins=0 to pins=7, ..., unplug-after=N", for the message naming an unknown item.
Cause knownItems()
{
    Cause known;
    for (const Item &item : kItems) {
        if (!known.en.empty())
            known = known + Cause{", ", ", "};
        const std::string word = item.word;
        if (!item.value)
            known = known + Cause{word, word};
        else if (item.most <= kMostLag)
            known = known + Cause{word + "=0 to " + word + "=" + std::to_string(item.most),
                                  word + "=0 à " + word + "=" + std::to_string(item.most)};
        else
            known = known + Cause{word + "=" + item.value, word + "=" + item.value};
    }
    return known;
}

} // namespace

std::vector<SimItem> simItems()
{
    std::vector<SimItem> items;
    for (const Item &item : kItems)
        items.push_back({item.value ? std::string(item.word) + "=" + item.value : item.word, item.about});
    return items;
}

bool isSimDevice(const std::string &device)
{
    return device == "sim" || device.rfind("sim:", 0) == 0;
}

Cause simNearMiss(const std::string &device)
{
    const auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    std::string head = device.substr(0, 3);
    std::transform(head.begin(), head.end(), head.begin(), lower);
    if (isSimDevice(device) || head != "sim"
        || (device.size() > 3 && std::isalnum(static_cast<unsigned char>(device[3]))))
        return {};
    const std::string meant = device.size() > 4 ? "sim:" + device.substr(4) : "sim";
    return {"for the simulated bus, write \"" + bounded(meant) + "\"",
            "pour le bus simulé, écrivez « " + bounded(meant) + " »"};
}

std::optional<sim::Bus::Options> parseSimOptions(const std::string &device, Cause &why)
{
    sim::Bus::Options options;
    if (device == "sim")
        return options;
    // Every item between "sim:", the commas and the end is an option: an
    // empty one ("sim:", "sim:,absent", "sim:absent,") is a mistake.
    const std::string list = device.substr(4);
    std::vector<std::string> given; // the items' words, each once
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        at = comma + 1;
        if (item.empty()) {
            why = {"empty option in \"" + bounded(device) + "\" (options are separated by single commas)",
                   "option vide dans « " + bounded(device) + " » (les options sont séparées par une seule virgule)"};
            return std::nullopt;
        }
        // A second value of one item would silently replace the first.
        const std::string word = item.substr(0, item.find('='));
        if (std::find(given.begin(), given.end(), word) != given.end()) {
            why = {"simulated-bus option " + bounded(word) + " given twice in \"" + bounded(device)
                       + "\" (give each option once)",
                   "option du bus simulé " + bounded(word) + " donnée deux fois dans « " + bounded(device)
                       + " » (donnez chaque option une fois)"};
            return std::nullopt;
        }
        given.push_back(word);
        if (Cause refused; !apply(item, options, refused)) {
            if (!refused.en.empty()) {
                why = refused;
                return std::nullopt;
            }
            const Cause known = knownItems();
            why = {"unknown simulated-bus option \"" + bounded(item) + "\" (known: " + known.en + ")",
                   "option inconnue du bus simulé « " + bounded(item) + " » (connues : " + known.fr + ")"};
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
    const std::string inverted = LineProfile{.invertDtr = options.invertDtr, .invertRts = options.invertRts,
                                             .invertCts = options.invertCts, .invertTxd = options.invertTxd}
                                     .invertedNames();
    if (!inverted.empty())
        text = text + Cause{", interface inverting " + inverted, ", interface inversant " + inverted};
    if (options.ctsLagMicroseconds) {
        const std::string us = std::to_string(options.ctsLagMicroseconds);
        text = text + Cause{", CTS " + us + " µs late", ", CTS en retard de " + us + " µs"};
    }
    if (options.txdPower)
        text = text + Cause{", interface powered from TXD", ", interface alimentée par TXD"};
    if (options.midRead)
        text = text + Cause{", left mid-read", ", laissé en pleine lecture"};
    if (options.midAcknowledge)
        text = text + Cause{", left mid-acknowledge", ", laissé en plein acquittement"};
    if (options.stuckWiper >= 0) {
        const std::string n = std::to_string(options.stuckWiper);
        text = text + Cause{", pot 0 stuck at " + n, ", potentiomètre 0 bloqué à " + n};
    }
    if (options.unplugAfter) {
        const std::string n = std::to_string(options.unplugAfter);
        text = text + Cause{", unplugged after " + n + " line operations",
                            ", débranché après " + n + " opérations de ligne"};
    }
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
