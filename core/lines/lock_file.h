// Lock files on Linux (the saved map's lock and the serial port's UUCP
// lock): who holds one, judged by the holder's identity, and the take-over
// of a lock judged stale that can never remove any other lock file.
//
// A holder of ours keeps its lock file open under flock() from the moment
// it makes it until it removes it. A take-over opens the file it judged,
// takes flock() on it (a holder of ours still there keeps it), reads it
// again and judges it again, checks that the name still stands for that
// very file, and only then removes it. Two programs taking over the same
// stale lock, or one taking it over while another makes a fresh one in its
// place, never remove the other's lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace portlines::lock_file {

// What a process is, for judging a lock that names it.
enum class Holder {
    Gone,    // no such process, a zombie, or one started after the lock was written (a reused PID)
    Running, // there, and may have written the lock
    Other,   // there, but another program than the lock names (a reused PID)
};

// Judges process `pid` of this machine as the holder of a lock file last
// written at `written` (seconds since the epoch). `program` is the program
// the lock names ("" where the lock names none); it is compared with the
// process's own name where that can be read. Where /proc says nothing (a
// process of another user under hidepid), a process that exists is Running.
Holder judgeHolder(long long pid, std::time_t written, const std::string &program);

// The process's name, as /proc/PID/comm gives it; empty where it cannot be read.
std::string processName(long long pid);

// The file a lock was judged from: its device and inode.
struct Judged {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Removes the lock file `path` if it is still the file `judged` and
// `stillStale(bytes, written)` still says so of it, read again under
// flock(). False when it was left in place (held, changed, or gone).
bool removeStale(const std::string &path, const Judged &judged,
                 const std::function<bool(const std::string &bytes, std::time_t written)> &stillStale);

// Test seam: called with the lock's path when a take-over has judged the
// lock stale for the last time, just before it removes it (nullptr: nothing).
void setTakeOverPause(void (*pause)(const std::string &path));

} // namespace portlines::lock_file
