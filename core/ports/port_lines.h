// The line library: the eight operations every program of ours makes on a
// serial port's lines, plus what a caller may ask about the port afterwards.
//
// Levels are 1 (line asserted) and 0. No operation throws, blocks or fails:
// each is accepted at any time, also with no port open, in which case it
// does nothing (CTS then reads 1, the level of a released, pulled-up line).
#pragma once

#include "cause.h"
#include "line_profile.h"

#include <functional>
#include <string>

extern "C" {
int OPENCOM(const char *specString); // "com2:9600,N,8,1"; returns 1 when the port opened, else 0
void CLOSECOM();
void DTR(int level);
void RTS(int level);
void TXD(int level);           // 1 holds the transmit line in break
int CTS();                     // 1 while CTS is asserted, else 0
void DELAYUS(int microseconds);
void REALTIME(int on);         // 1 enters time-critical mode, 0 leaves it
}

namespace portlines {

// "comN:9600,N,8,1" for port N.
std::string specFor(int port);

// What OPENCOM would open for port N: chooseDevice(port).device, see
// portmap.h for where it comes from.
std::string deviceFor(int port);

// A short text a person can read for that device: the device path, or
// "simulated DS1803 ..." for the simulated bus.
std::string describeDevice(const std::string &device, Language language = Language::English);

// The line profile of the open port: chooseProfile() (portmap.h) at
// OPENCOM, or the last useProfile() since. The levels the operations take
// and return are those the program means; the profile turns them into the
// port's.
LineProfile profile();
// The open port uses `profile` from now on, until it is closed. Nothing is
// saved.
void useProfile(const LineProfile &profile);

// A COM port the user picked that belongs to an FTDI chip runs as that
// chip in bit-bang where the FTDI driver's library can open it (Windows,
// ftdi_com_port.h). fastPathUsed() tells whether the open port does;
// fastPath() says what it runs as ("FTDI chip A10K3L2P in bit-bang
// (ftd2xx.dll)"), or why it does not ("bit-bang not used: ..."), or nothing
// where no COM port was matched (Linux, "serial:COMn", sim, ftdi:).
// portAndDevice() names it while it is used.
bool fastPathUsed();
Cause fastPath();

bool isOpen();
int portNumber();          // N of the last OPENCOM, 0 before any
std::string device();      // device of the last OPENCOM, empty before any

// "COM2 (/dev/ttyUSB0)", "COM2 (simulated DS1803 ...)": the last port
// opened and its device, as messages name them.
std::string portAndDevice(Language language = Language::English);

// Why the last OPENCOM, or a line operation since, failed, in plain words
// naming the port and the device. Empty while all is well. When the device
// is not among the machine's serial ports, it goes on with adapterHint()
// (adapters.h): the ports no COMn uses, and how to choose one.
std::string lastError(Language language = Language::English);

// Runs `section`, a transaction's line operations, in time-critical mode:
// REALTIME(1), the section, REALTIME(0). On a port whose device takes a
// whole section in one transfer (FTDI bit-bang, line_batch.h) the section
// runs twice: once to collect its operations, which go out in one burst,
// then again with each CTS read answered from what the chip sampled; only
// that second run reaches the trace, so the trace is a tty's. A section
// must not make other operations for other reads.
void timeCritical(const std::function<void()> &section);

// Trace control: POTPANEL_TRACE is read when the first operation runs;
// traceReopen() reads it again and starts the file anew. traceFlush()
// writes what is buffered.
void traceReopen();
void traceFlush();

} // namespace portlines
