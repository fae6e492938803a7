// What portmap.cpp shares with the system's own file work for the saved
// map (portmap_posix.cpp or portmap_win32.cpp, one of them built): where
// the map is, reading it, its lock file, writing it, and what a device
// name means to the system.
#pragma once

#include "cause.h"
#include "map_text.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace portlines::portmap_os {

// How long a save waits for another one to finish; an empty lock file
// older than this is stale.
inline constexpr std::chrono::milliseconds kLockWait{3000};
inline constexpr std::chrono::milliseconds kLockPoll{20};

// Where the map is, or why there is no place for one.
struct Place {
    std::string file;
    Cause none;
};

// The map as read from its file, whole.
struct MapRead {
    MapText text;     // empty where there is no file, or it cannot be used
    Cause problem;    // why the file cannot be used; empty when it can
    bool exists = false;
    std::string stamp; // which file, and which version of it
};

// What a lock file says: its holder, where it names one.
struct LockInfo {
    long long pid = 0; // 0: names no process
    std::string program;
    std::string host;
    bool cut = false; // empty, or cut short before its third line end by a kill
    bool old = false; // last written longer ago than the wait
    std::time_t written = 0; // when it was last written
};

// One made lock file and the way to take it away again: the file the
// system knows (device and inode; volume and file index).
struct LockFile {
    std::string path;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::intptr_t handle = -1; // ours, held open while we hold the lock
};

// Yes: made, ours. Exists: another one is there. Busy: the place is
// taken for a moment (a lock file being deleted, on Windows): try again.
// Failed: `code` says why.
enum class Made { Yes, Exists, Busy, Failed };

// "potpanel.conf.tmp-": the start of a temporary file's name, which goes
// on with its maker's PID, "-" and six letters or digits.
extern const char *const kTemporaryStem;

// ---- In portmap.cpp

// A system's message as the middle of ours: "no such file or directory".
std::string lowerFirst(std::string text);
Cause cannotBeRead(const std::string &file, const Cause &why);
Cause cannotWrite(const std::string &file, const Cause &why);
Cause lockedBy(const std::string &file, const Cause &who);
// Reads the lock file's lines.
LockInfo parseLock(const std::string &bytes);

// ---- The system's own

Place mapPlace();
// Fills `read` (whether there is a file, its stamp, why it cannot be used;
// on Windows, before any file, the map the registry holds) and `bytes`.
// True when `bytes` are the whole file, to be parsed.
bool readMapFile(const std::string &file, MapRead &read, std::string &bytes);

std::string hostName();
long long ownPid();
// Whether the process a lock of this host names is gone: no such process,
// a zombie, or another program or a later one under a reused PID.
bool holderGone(const LockInfo &holder);
// Whether the process that made a temporary file, `pid`, is gone (as
// holderGone()): then the file is a leftover.
bool makerGone(const std::filesystem::path &temporary, long long pid);
// What is in the lock's place now: nullopt where nothing is. `identity`
// is set to the file read, so that a take-over removes that one only.
std::optional<LockInfo> readLock(const std::string &path, LockFile &identity);
// Removes our own lock file `lock`, and no other one put in its place.
void removeLock(LockFile &lock);
// Removes the lock file `judged` stands for where `stale` still says so of
// it, read again so that no holder can be taking it meanwhile; never any
// other lock file put in its place. False where it is left.
bool takeOverLock(const LockFile &judged, const std::function<bool(const LockInfo &)> &stale);
// Makes the lock file where none is, writes our name in it and keeps it
// open (`lock.handle`) until removeLock(). On Failed,
// `code` is the system's error.
Made makeLock(LockFile &lock, int &code);
// Whether error `code` (makeLock's) says the disk is full; its words.
bool isNoSpace(int code);
std::string errorText(int code);
// False and `why` when something that can never be our lock file stands
// in its place (`lockPath`): named at once, not waited out.
bool lockPlaceFree(const std::string &file, const std::string &lockPath, Cause &why);

// False and `why` when the map's folder will not take a new file.
bool folderWritable(const std::string &file, const std::filesystem::path &folder, Cause &why);
// Whether the map file is one its owner made read-only.
bool isReadOnly(const std::string &file);
// Writes `bytes` as the new map `file` (the file itself: a symbolic link's
// target), with the old one's owner, group and mode. False and `why` when
// the old map is left as it was.
bool replaceMap(const std::string &file, const std::string &bytes, Cause &why);

// Whether the system has a device by that name (not the simulated bus).
bool systemDeviceExists(const std::string &device);
// The device as the map keeps it.
std::string storedDevice(const std::string &device);

} // namespace portlines::portmap_os
