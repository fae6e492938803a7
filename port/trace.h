// The operation trace: with POTPANEL_TRACE=FILE every line operation is
// written to FILE, one a line, in the order made.
//
// Lines are gathered in a fixed buffer while a transaction runs in
// time-critical mode and written out when it ends, so tracing costs the bus
// a memcpy per operation, not a system call. Outside time-critical mode each
// line is written at once. SIGINT and SIGTERM write what is buffered before
// the program dies; a hard kill loses at most the transaction in flight.
#pragma once

namespace portlines::trace {

bool enabled();                         // opens the file on first use
void op(const char *name);              // "CLOSECOM"
void op(const char *name, int value);   // "DTR 1", "DELAYUS 10"
void op(const char *name, const char *text); // "OPENCOM com2:9600,N,8,1"
void setDeferred(bool deferred);        // true while in time-critical mode
void flush();
void reopen();

} // namespace portlines::trace
