// The COM port a user picks, in bit-bang where it can be: on Windows a COM
// port that belongs to an FTDI chip the FTDI driver's library can open
// (ftd2xx.dll, FT_GetComPortNumber) runs as that chip in synchronous
// bit-bang, one USB transfer a section instead of one a line operation.
// "serial:COMn" (device_name.h) keeps the serial port's own driver.
// Elsewhere (Linux: name the chip as ftdi:SERIAL) no COM port is matched.
#pragma once

#include "cause.h"

#include <string>

namespace portlines {

struct ComPortChip {
    std::string device; // "ftdi:SERIAL", the chip behind COM n; empty: none
    Cause why;          // with no device: why the port is not run in bit-bang; empty where never
};

// The FTDI chip behind COM port `com` (1 to 256) that bit-bang can open now.
ComPortChip ftdiChipForComPort(int com);

// "FTDI chip A10K3L2P in bit-bang (ftd2xx.dll)": what a COM port runs as,
// for messages and the window's tooltip.
Cause runsAsFtdiChip(const std::string &device);

} // namespace portlines
