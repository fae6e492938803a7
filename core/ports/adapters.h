// The serial ports this machine has (built-in UARTs and USB adapters), the
// names to save them under, and which COM port maps to each.
//
// For the window's context menu and potctl's "list": machinePorts(). OPENCOM
// adds adapterHint() to the error of a port whose device is not found, so
// both programs say where the adapter is. This sits above the backends,
// which only open what they are given.
#pragma once

#include "cause.h"

#include <string>
#include <vector>

namespace portlines {

struct MachinePort {
    std::string device;       // the stable name /dev/serial/by-id/... where one exists, else kernelName
    std::string kernelName;   // "/dev/ttyUSB0" ("COM3" on Windows)
    std::string description;  // "FT232R USB UART"; empty where unknown, as are the next two
    std::string manufacturer; // "FTDI"
    std::string serialNumber; // "A10K3L2P"
    std::vector<int> mappedBy; // the ports among COM1 to COM6 whose device (chooseDevice) is this one
};

// The serial ports found now, in the order found. The system's console is
// never among them: it is refused anyway.
std::vector<MachinePort> machinePorts();

// The words to add when port N's device cannot be opened and is not among
// the serial ports found: which ports no COMn maps to, and how to choose
// one ("... ; clic droit sur COM2 pour choisir ce port" / "...; to use it:
// potctl map 2 /dev/serial/by-id/..."). Empty texts when port N's device is
// a "sim" setting or is among them, or when every port found is mapped.
Cause adapterHint(int port);

// Seams for tests: what the machine has is theirs to fake.
//
// The ports as the system lists them: kernelName, description,
// manufacturer and serialNumber filled in. nullptr puts back the system's
// list (sysfs on Linux, SetupAPI on Windows).
using PortFinder = std::vector<MachinePort> (*)();
void setPortFinder(PortFinder finder);
// Where the stable names' symbolic links are; empty puts back /dev/serial/by-id.
void setByIdDirectory(const std::string &directory);
#ifndef _WIN32
// Where sysfs is, for the system's list; empty puts back /sys.
void setSysfsRoot(const std::string &directory);
#endif

} // namespace portlines
