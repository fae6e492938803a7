// Options of the simulated bus: "sim", or "sim:" followed by comma-separated
// options, none empty: "absent" (no chip on the bus), "pins=N" (the chip's
// address pins A2..A0 read N, 0 to 7), "stuck-low" (the data line is
// shorted low), "unpowered" (the interface has no power: CTS reads 0 and the
// chip sees nothing), "broken-path" (CTS reads 1 whatever the data line
// does), "latency=US" (each line operation takes US microseconds, as on a
// USB adapter), "unplug-after=N" (the device vanishes after N line
// operations of each open). Numbers are plain digits.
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
