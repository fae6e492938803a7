// The few system calls potctlMain() makes around a run (potctl_posix.cpp or
// potctl_win32.cpp, one of them built).
#pragma once

namespace potctl::os {

// Whether descriptor `fd` is closed (never on Windows).
bool isClosed(int fd);

// Holds a closed descriptor with /dev/null, so that no file opened later
// takes its number (nothing on Windows).
void hold(int fd);

// SIGPIPE ignored for the run, so that a reader gone is a write error;
// returns what was there, for restoreBrokenPipe(). Nothing on Windows.
using SignalHandler = void (*)(int);
SignalHandler ignoreBrokenPipe();
void restoreBrokenPipe(SignalHandler previous);

// For the run: SIGINT, SIGTERM and SIGHUP, where they would end the
// program, first put the open serial port back as closing it does (its
// settings, its exclusive hold, its lock file), then end it as before; a
// signal ignored stays ignored. `false` puts the handlers found back.
// Nothing on Windows.
void putBackPortOnStop(bool on);

// For the run: a console that shows standard output or error takes UTF-8,
// the bytes every message is written in, whatever its code page was;
// `false` puts that code page back. Nothing on Linux.
void useUtf8Console(bool on);

} // namespace potctl::os
