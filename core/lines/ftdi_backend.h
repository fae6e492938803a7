// FTDI chips in synchronous bit-bang: the same cable and interface board as
// through the chip's tty, the lines driven from a byte buffer. A device is
// named "ftdi:" (the one FTDI chip attached), "ftdi:SERIAL" (by its
// serial number) or "ftdi:@BUS-PORT[.PORT...]" (by where it is plugged in,
// as Linux names a USB device in sysfs: "ftdi:@1-2.3" is bus 1, port 3 of
// the hub on port 2). Every chip has a name by place; one without a serial
// number, or sharing it with another chip attached, has only that one. The engine (bitbang_engine.h) drives it through a
// transport: libftdi1 on Linux; on Windows the FTDI driver's D2XX library
// (ftdi_d2xx_win32.cpp), which knows chips by serial number only; a build
// without one refuses the name with a cause that says so.
//
// Pins: D0 = TXD, D2 = RTS, D4 = DTR are outputs (mask 0x15), D3 = CTS an
// input. A line asserted is a pin low, as in UART mode, so an RS-232 cable
// needs the same line profile in both modes.
#pragma once

#include "cause.h"

#include <string>
#include <vector>

namespace portlines {

bool isFtdiDevice(const std::string &device);

// The FTDI chips attached now, for lists and menus. Empty where none is,
// where USB cannot be reached, or in a build without libftdi.
struct FtdiChip {
    std::string serial;
    std::string product;      // "FT232R USB UART"
    std::string manufacturer; // "FTDI"
    std::string busPath;      // "1-2.3"
    bool readable = true;     // false: no access to its USB node, its strings unknown
    bool bySerial = false;    // named by its serial number (nameFtdiChips)
    int comPort = 0;          // Windows: its COM port, which runs as it (ftdi_com_port.h); 0: none
    std::string device() const { return bySerial ? "ftdi:" + serial : "ftdi:@" + busPath; }
};
std::vector<FtdiChip> ftdiChips();

// Names a transport's list: by serial number where it is known and no
// other chip shares it; in the order of their names.
void nameFtdiChips(std::vector<FtdiChip> &chips);

// Why a chip could not be opened or read: no access to its USB node.
extern const Cause kFtdiNoAccess;

// True when `device` names exactly one chip attached now.
bool ftdiDeviceExists(const std::string &device);

// Which of `chips` (a transport's list) `device` names: its index, or -1
// with `why` saying why not (none, several, a cable without all lines);
// `missing`, where given, tells whether no chip is attached at all.
int chooseFtdiChip(const std::vector<FtdiChip> &chips, const std::string &device, Cause &why,
                   bool *missing = nullptr);

// How a batched transaction went on the wire, for the benchmark.
struct FtdiFigures {
    int statesPerSecond = 0; // the bit-bang clock set
    int lastBatchStates = 0; // states sent by the last batched section
    int lastBatchWrites = 0; // the OUT transfers it took (ftdi_write_data calls)
};
FtdiFigures ftdiFigures();

} // namespace portlines
