// What trace.cpp asks of the system about the trace file (trace_posix.cpp
// or trace_win32.cpp, one of them built). Every call here that a signal
// handler makes is async-signal-safe.
#pragma once

#include <cstddef>
#include <string>

namespace portlines::trace_os {

// Opens (creates, empties) the trace file for writing, never waiting: a
// named pipe with no reader fails at once. -1 with errno set on failure.
int openFile(const char *path);

// Whether the open file is a pipe or a socket, whose reader may go.
bool mayBreak(int fd);

// Writes as much of data[0, n) as the file takes, waiting a while for a
// full pipe's reader; returns how much it took, errno set when short. When
// `mayBreak`, a reader gone raises no SIGPIPE. Async-signal-safe.
std::size_t writeUpTo(int fd, const char *data, std::size_t n, bool mayBreak);

// Cuts the last `bytes` written off the file (a regular file).
void cutBack(int fd, std::size_t bytes);

void closeFile(int fd);

// Whether `path` names a named pipe.
bool isNamedPipe(const std::string &path);

// Keeps the signal handler from writing the buffer while we write it
// (SIGINT, SIGTERM held); nothing on Windows.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    // The signal mask found, put back on leaving: room for a sigset_t
    // (trace_posix.cpp checks that it fits).
    alignas(8) unsigned char old_[128];
};

} // namespace portlines::trace_os
