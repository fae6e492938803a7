// The serial backend's few hooks beyond line_backend.h: what a test may
// swap to watch or fake the OS calls, and the console check on its own.
#pragma once

#include "cause.h"

#include <optional>
#include <string>
#include <vector>

namespace portlines::serial {

#ifndef _WIN32
// The one OS call a line operation makes: ioctl(fd, request, arg) with
// TIOCMBIS, TIOCMBIC, TIOCMGET (arg points at the modem bits) or
// TIOCSBRK, TIOCCBRK (arg is null). Returns 0, or -1 with errno set.
using LineIoctl = int (*)(int fd, unsigned long request, int *arg);

// Swaps the function line operations call; nullptr puts the real ioctl
// back. Opening and configuring the port never goes through it.
void setLineIoctl(LineIoctl function);

// Where the running consoles are listed. A test points these at files of
// its own to make a pseudo-terminal look like the console.
struct ConsoleLists {
    std::string procConsoles = "/proc/consoles";             // "ttyS0 -W- (EC p a) 4:64"
    std::string activeConsoles = "/sys/class/tty/console/active"; // "ttyS0 tty0"
    std::string sysClassTty = "/sys/class/tty";              // <name>/dev holds "4:64"
};
void setConsoleLists(const ConsoleLists &lists);

// Where the lock file of a port (LCK..<name>, the UUCP name that minicom,
// picocom and QSerialPort use too) is looked for and made: a running
// program's lock means the port is in use; a stale one is taken over, or
// named when it cannot be removed. Ours is made in the first directory that
// takes it. A test points this at a directory of its own.
struct LockDirectories {
    std::vector<std::string> paths = {"/var/lock", "/run/lock"};
};
void setLockDirectories(const LockDirectories &directories);

// Puts every open serial port back as closing it would (the settings found
// at opening, the exclusive hold ended, the descriptor closed, our lock file
// removed), for a handler of a signal that ends the program; only
// async-signal-safe calls. The ports are unusable after it.
void putBackOnSignal();

// When a lock file left by a program that is no longer running holds
// `device`, says so in plain words, naming the file and who may remove it;
// else empty.
std::string staleLockReason(const std::string &device);

// Whether another program holds the serial port `device` now, without
// opening it (an open would move its lines): its lock file names a program
// still running, or a process has the device open. The cause names the
// holder, as opening the port would ("already in use by another program
// (process 1234 (minicom), lock file /run/lock/LCK..ttyUSB0; ...)"); empty
// when nobody does.
Cause heldBy(const std::string &device);

// Sets a baud rate termios.h has no constant for (termios2, BOTHER), on
// the open port `fd`. Returns 0, or -1 with errno set. (serial_baud_linux.cpp:
// <asm/termbits.h> cannot share a file with <termios.h>.)
int setCustomBaud(int fd, int baud);
#endif

// Which Win32 call failed: opening and configuring the port, or a line
// operation.
enum class WindowsCall { Open, LineOperation };

// The cause a Win32 error code stands for after `call` (ERROR_ACCESS_DENIED
// on opening: the port is in use), or nullopt when the system's own words
// are all there is to say. Builds on every system, so that it is tested
// everywhere.
std::optional<Cause> windowsErrorCause(unsigned long code, WindowsCall call);

// What stands at the device a port name means where it is no serial port,
// told without opening it: "not a serial device (a directory)", "(a
// regular file)", "(not a character device)", "(not a terminal)" (Linux:
// /dev/null). Empty where nothing stands there, or it may be a serial port.
Cause notSerialDevice(const std::string &name);

// Why `device` must not be opened because it is the system's console, in
// plain words, or empty when it is not a console. Looks only at the
// device's number (stat), never opens anything.
std::string consoleReason(const std::string &device);

} // namespace portlines::serial
