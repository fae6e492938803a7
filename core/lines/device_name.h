// Where a port name is on this platform. Both the serial backend, which
// opens the name, and the port map, which checks and saves it, read a name
// this one way.
#pragma once

#include <string>

namespace portlines {

// The file a port name means, as the serial backend opens it: on Linux a bare
// name ("ttyUSB0", "pts/3") is under /dev, and a name starting with "/",
// "./" or "../" is a path; on Windows the name itself. A name may start
// with "serial:" (isPlainSerial), which changes nothing here. Messages show
// this, the path that was tried.
std::string deviceLocation(const std::string &name);

// "serial:COM7": the serial port itself, through its own driver always,
// even where the chip behind it could run in bit-bang (Windows, an FTDI
// chip that the FTDI driver's library can open; see ftdi_com_port.h).
bool isPlainSerial(const std::string &name);

// N for a Windows COM port name, "COM7", "com7" or "\\.\COM7"; 0 for any
// other name, "serial:COM7" among them.
int comPortNumber(const std::string &name);

} // namespace portlines
