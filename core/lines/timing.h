// Microsecond waits and the time-critical mode that brackets a transaction.
#pragma once

namespace portlines {

// Returns no sooner than `microseconds` later; at once for 0 or less.
// Spins on the monotonic clock: a sleep overshoots by tens of microseconds,
// and a 10 µs bit would double. Waits longer than a few milliseconds sleep
// first and spin only at the end.
void waitMicroseconds(int microseconds);

// Returns no sooner than `microseconds` later, asleep all the while, as a
// thread blocked in a system call is: the simulated adapter's round trip.
// It may wake tens of microseconds late, and leaves the processor to others
// meanwhile, also at real-time priority.
void sleepMicroseconds(int microseconds);

// Raises the calling thread to real-time scheduling (SCHED_FIFO on Linux,
// the time-critical priority on Windows) where permitted. Leaving puts back
// exactly the policy and priority that were there on entry. Where raising
// is not permitted, nothing happens and nothing is said. Entering twice is
// entering once; leaving without entering does nothing. The thread that
// entered is the one restored (on Windows, the thread that leaves).
void enterTimeCritical();
void leaveTimeCritical();

// How many OS calls time-critical mode has made since the program started
// (read and set the scheduling). Benchmarks and tests count them per
// transaction; each is a system call.
unsigned long timeCriticalOsCalls();

} // namespace portlines
