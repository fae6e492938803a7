// Options of the simulated bus: "sim", or "sim:" followed by comma-separated
// options: "absent" (no chip on the bus), "pins=N" (the chip's address pins
// A2..A0 read N, 0 to 7), "stuck-low" (the data line is shorted low).
#pragma once

#include "cause.h"
#include "ds1803.h"

#include <optional>
#include <string>

namespace portlines {

bool isSimDevice(const std::string &device);
std::optional<sim::Bus::Options> parseSimOptions(const std::string &device, Cause &why);
Cause describeSim(const sim::Bus::Options &options);

// The bus hanging on simulated port N, as it stands now (tests look at the chip).
const sim::Bus *simBusOn(int port);

} // namespace portlines
