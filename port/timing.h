// Microsecond waits and the time-critical mode that brackets a transaction.
#pragma once

namespace portlines {

// Returns no sooner than `microseconds` later. Spins on the monotonic clock:
// a sleep overshoots by tens of microseconds, a 10 µs bit would double.
void waitMicroseconds(int microseconds);

// Raises the calling thread to real-time scheduling where permitted and puts
// back exactly what was there on leave. Where it is not permitted, nothing
// happens and nothing is said.
void enterTimeCritical();
void leaveTimeCritical();

} // namespace portlines
