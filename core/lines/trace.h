// The operation trace: with POTPANEL_TRACE=FILE every line operation is
// written to FILE, in the order made. Two writers stand behind it:
//
//   text  one operation a line ("DTR 1", "CTS 0", "OPENCOM com2:9600,N,8,1")
//   VCD   for a FILE whose name ends in ".vcd": a Value Change Dump of the
//         lines SCL (RTS), SDA_OUT (DTR), TXD and SDA, timed in nanoseconds
//         from the monotonic clock, for logic-analyser software
//
// The line operations tell the trace what they did and never know which
// writer is on. Either way, what is written is gathered in a fixed buffer
// while a transaction runs in time-critical mode and written out when it
// ends, so tracing costs the bus a copy per operation, not a system call.
// Outside time-critical mode it is written at once. SIGINT and SIGTERM
// write what is buffered before the program dies; a hard kill loses at most
// the transaction in flight.
#pragma once

namespace portlines::trace {

enum class Op { OPENCOM, CLOSECOM, DTR, RTS, TXD, CTS, DELAYUS, REALTIME };

bool enabled(); // opens the file on first use

// One operation and its value: the level set or read, the microseconds of
// DELAYUS, 1 or 0 for REALTIME, nothing for CLOSECOM. `wire` is the data
// wire's level after it where the port sees the wire itself (the simulated
// bus); -1 where only a CTS read tells (a real port).
void op(Op op, int value = 0, int wire = -1);
void opened(const char *specString); // OPENCOM, before the port is opened

// The clock VCD time stamps are read from, in nanoseconds; nullptr puts
// back the monotonic clock. Stamps rise by at least 1 ns a change however
// the clock moves: a test holds the clock still to see it.
using Clock = long long (*)();
void setClock(Clock clock);

void setDeferred(bool deferred); // true while in time-critical mode
void flush();
void reopen();

} // namespace portlines::trace
