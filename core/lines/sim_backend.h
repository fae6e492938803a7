// Options of the simulated bus: "sim", or "sim:" followed by comma-separated
// items, none empty: "absent", "pins=N", "stuck-low" and the others that
// simItems() lists with what each simulates (one table in sim_backend.cpp
// reads them, names them when one is unknown, and describes them for help).
// Numbers are read as every number is (readNumber): "latency=250",
// "latency=0xFA". An item named with a value it does not take is refused
// naming the item and what it takes.
#pragma once

#include "cause.h"
#include "ds1803.h"

#include <optional>
#include <string>
#include <vector>

namespace portlines {

bool isSimDevice(const std::string &device);

// Where `device` is no "sim" setting but reads like one ("SIM", "sim,absent",
// "Sim;pins=3": "sim" in any case, then nothing or a sign), the setting it
// likely means, to be named where the device is not found: "for the
// simulated bus, write "sim:absent""; else empty.
Cause simNearMiss(const std::string &device);

// The items a "sim:" setting takes, as written ("absent", "pins=N") and
// what each simulates, in English: for help texts, from the one table that
// reads them.
struct SimItem {
    std::string item;
    std::string about;
};
std::vector<SimItem> simItems();

std::optional<sim::Bus::Options> parseSimOptions(const std::string &device, Cause &why);
Cause describeSim(const sim::Bus::Options &options);

// The bus hanging on simulated port N, as it stands now (tests look at the chip).
const sim::Bus *simBusOn(int port);

} // namespace portlines
