// Options of the simulated bus: "sim", or "sim:" followed by comma-separated
// items, none empty, each at most once in effect. simItems() lists them all
// with what each does; it is the one list, for parsing, messages and help.
// Numbers are plain digits.
#pragma once

#include "cause.h"
#include "ds1803.h"

#include <optional>
#include <string>
#include <vector>

namespace portlines {

struct SimItem {
    const char *form; // "pins=N", "invert-dtr"
    Cause about;      // what it simulates, a few words
};
const std::vector<SimItem> &simItems();

bool isSimDevice(const std::string &device);
std::optional<sim::Bus::Options> parseSimOptions(const std::string &device, Cause &why);
Cause describeSim(const sim::Bus::Options &options);

// The bus hanging on simulated port N, as it stands now (tests look at the chip).
const sim::Bus *simBusOn(int port);

} // namespace portlines
