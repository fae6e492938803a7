// Builds without the FTDI driver's library (Linux): a COM port is the
// serial port itself; the chip is named as ftdi:SERIAL instead.
#include "ftdi_com_port.h"

namespace portlines {

ComPortChip ftdiChipForComPort(int) { return {}; }

Cause runsAsFtdiChip(const std::string &) { return {}; }

} // namespace portlines
