// The system's own list of serial ports, for adapters.cpp
// (adapters_posix.cpp or adapters_win32.cpp, one of them built).
#pragma once

#include <vector>

namespace portlines {
struct MachinePort;
}

namespace portlines::adapters_os {

// Every serial port the system lists, in a stable order (on Linux,
// consoles left out); kernelName and what the system says of the adapter
// are filled in.
std::vector<MachinePort> systemPorts();

} // namespace portlines::adapters_os
