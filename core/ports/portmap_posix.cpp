// The saved map's file work on Linux: the XDG folder, reads that never
// block, the lock file with O_EXCL, the new map through mkstemp, fsync and
// rename.
#include "portmap_os.h"

#include "bounded_text.h"
#include "device_name.h"
#include "lock_file.h"
#include "portmap.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portlines {

namespace {

namespace fs = std::filesystem;
using namespace portmap_os;

int systemOpen(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}
OpenCall g_open = systemOpen;
WriteCall g_write = ::write;

std::string systemText(int code)
{
    return lowerFirst(std::strerror(code));
}

// "a FIFO": what a file that is not a regular file is, for messages.
Cause kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return {"a folder", "un dossier"};
    if (S_ISFIFO(mode))
        return {"a FIFO", "un tube nommé (FIFO)"};
    if (S_ISSOCK(mode))
        return {"a socket", "une socket"};
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return {"a device", "un périphérique"};
    if (S_ISLNK(mode))
        return {"a symbolic link", "un lien symbolique"};
    return {"a special file", "un fichier spécial"};
}

} // namespace

namespace portmap_os {

Place mapPlace()
{
    // The XDG rules: a relative XDG_CONFIG_HOME is ignored, as is a
    // relative HOME.
    const auto absolute = [](const char *name) -> std::optional<std::string> {
        const char *value = std::getenv(name);
        if (!value || value[0] != '/')
            return std::nullopt;
        std::string folder = value;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder == "/" ? std::string() : folder;
    };
    if (const auto config = absolute("XDG_CONFIG_HOME"))
        return {*config + "/potpanel/potpanel.conf", {}};
    if (const auto home = absolute("HOME"))
        return {*home + "/.config/potpanel/potpanel.conf", {}};
    return {{},
            {"no place for the saved port map: neither HOME nor XDG_CONFIG_HOME is an absolute path",
             "pas d'emplacement pour la table des ports enregistrée : ni HOME ni XDG_CONFIG_HOME n'est un chemin "
             "absolu"}};
}

// Reads the map file whole, never blocking: a FIFO or a device where the map
// should be is named, never opened.
bool readMapFile(const std::string &file, MapRead &read, std::string &bytes)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            read.exists = true;
            const std::string text = systemText(errno);
            read.problem = cannotBeRead(file, {text, text});
        }
        return false;
    }
    read.exists = true;
    read.stamp = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":"
        + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    const Cause notAFile = Cause{"it is ", "c'est "} + kindOf(st.st_mode) + Cause{", not a file", ", pas un fichier"};
    if (!S_ISREG(st.st_mode)) {
        read.problem = cannotBeRead(file, notAFile);
        return false;
    }
    const int fd = g_open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        const std::string text = systemText(errno);
        read.problem = cannotBeRead(file, {text, text});
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // swapped since the look above
        ::close(fd);
        read.problem = cannotBeRead(file, notAFile);
        return false;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const std::string text = systemText(errno);
            read.problem = cannotBeRead(file, {text, text});
            break;
        }
        bytes.append(buffer, std::size_t(n));
        if (n == 0 || bytes.size() > kMostMapBytes)
            break;
    }
    ::close(fd);
    return read.problem.en.empty();
}

std::string hostName()
{
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

long long ownPid()
{
    return ::getpid();
}

bool holderGone(const LockInfo &holder)
{
    // A process of another user counts as there: kill() says EPERM, not ESRCH.
    return lock_file::judgeHolder(holder.pid, holder.written, holder.program) != lock_file::Holder::Running;
}

bool makerGone(const fs::path &temporary, long long pid)
{
    struct stat st {};
    return ::lstat(temporary.c_str(), &st) == 0
        && lock_file::judgeHolder(pid, st.st_mtim.tv_sec, {}) == lock_file::Holder::Gone;
}

std::optional<LockInfo> readLock(const std::string &path, LockFile &identity)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? std::nullopt : std::optional(LockInfo{});
    struct stat st {};
    ::fstat(fd, &st);
    identity = {path, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (n > 0)
        bytes.assign(buffer, std::size_t(n));
    ::close(fd);
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    const bool old = std::chrono::system_clock::now() - written > kLockWait;
    LockInfo info = parseLock(bytes);
    info.old = old;
    info.written = st.st_mtim.tv_sec;
    return info;
}

void removeLock(LockFile &lock)
{
    struct stat st {};
    if (::lstat(lock.path.c_str(), &st) == 0 && st.st_dev == lock.volume && st.st_ino == lock.index)
        ::unlink(lock.path.c_str());
    if (lock.handle >= 0)
        ::close(int(lock.handle)); // flock() goes with it, after the file
    lock.handle = -1;
}

bool takeOverLock(const LockFile &judged, const std::function<bool(const LockInfo &)> &stale)
{
    return lock_file::removeStale(judged.path, {judged.volume, judged.index},
                                  [&stale](const std::string &bytes, std::time_t written) {
                                      LockInfo info = parseLock(bytes);
                                      info.written = written;
                                      info.old = std::chrono::system_clock::now()
                                              - std::chrono::system_clock::from_time_t(written)
                                          > kLockWait;
                                      return stale(info);
                                  });
}

Made makeLock(LockFile &lock, int &code)
{
    const std::string content = std::to_string(ownPid()) + "\n" + programName() + "\n" + hostName() + "\n";
    const int fd = g_open(lock.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        code = errno;
        return code == EEXIST ? Made::Exists : Made::Failed;
    }
    // Held under flock() from now until removeLock(): a take-over of a lock
    // judged stale never takes this one (lock_file.h).
    ::flock(fd, LOCK_EX | LOCK_NB);
    struct stat st {};
    ::fstat(fd, &st);
    lock.volume = st.st_dev, lock.index = st.st_ino;
    ssize_t n = 0;
    while ((n = g_write(fd, content.data(), content.size())) < 0 && errno == EINTR) {
    }
    code = n == ssize_t(content.size()) ? 0 : n < 0 ? errno : ENOSPC;
    if (code != 0) {
        ::unlink(lock.path.c_str());
        ::close(fd);
        return Made::Failed;
    }
    lock.handle = fd;
    return Made::Yes;
}

bool isNoSpace(int code) { return code == ENOSPC || code == EDQUOT; }
std::string errorText(int code) { return systemText(code); }

bool lockPlaceFree(const std::string &file, const std::string &lockPath, Cause &why)
{
    const std::string lockFile = bounded(lockPath);
    // Anything but a file in the lock's place would be waited out in vain: name it at once.
    if (struct stat st {}; ::lstat(lockPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = lockedBy(file, kindOf(st.st_mode) + Cause{", " + lockFile + " (remove it)",
                                                        ", " + lockFile + " (supprimez-le)"});
        return false;
    }
    return true;
}

bool folderWritable(const std::string &file, const fs::path &folder, Cause &why)
{
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        const std::string text = systemText(errno), shown = bounded(folder.string());
        why = cannotWrite(file, {"its folder " + shown + " cannot be written (" + text + ")",
                                 "son dossier " + shown + " n'est pas accessible en écriture (" + text + ")"});
        return false;
    }
    return true;
}

bool isReadOnly(const std::string &file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && ((st.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0);
}

bool replaceMap(const std::string &file, const std::string &bytes, Cause &why)
{
    const fs::path folder = fs::path(file).parent_path();
    // Named as ours, with our PID: a later save removes it only once we are gone.
    std::string temporary = (folder / kTemporaryStem).string() + std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    const auto failed = [&](int code) {
        const std::string text = systemText(code);
        why = cannotWrite(file, {text, text});
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
        }
        return false;
    };
    if (fd < 0)
        return failed(errno);
    // mkstemp makes the file ours and 0600: give it the old map's owner,
    // group and mode (root saving a user's map leaves it the user's), or
    // the mode a new file gets.
    struct stat st {};
    mode_t mode = 0;
    if (::stat(file.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0
            && ::geteuid() == 0)
            return failed(errno);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        return failed(errno);
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = g_write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(n < 0 ? errno : ENOSPC);
        written += std::size_t(n);
    }
    if (::fsync(fd) != 0)
        return failed(errno);
    const int closed = ::close(fd);
    if (closed != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        const std::string text = systemText(code);
        why = cannotWrite(file, {text, text});
        return false;
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        const std::string text = systemText(code);
        why = cannotWrite(file, {text, text});
        return false;
    }
    // The rename itself on the disk: a save reported done stays done.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool systemDeviceExists(const std::string &device)
{
    struct stat st {};
    return ::stat(deviceLocation(device).c_str(), &st) == 0; // the bytes as they are
}

std::string storedDevice(const std::string &device)
{
    // A relative path would mean another device from another folder.
    // The bytes as they are, "." and ".." taken out as QFileInfo does.
    return fs::absolute(deviceLocation(device)).lexically_normal().string();
}

} // namespace portmap_os

void setFileCalls(OpenCall open, WriteCall write)
{
    g_open = open ? open : systemOpen;
    g_write = write ? write : ::write;
}

std::string platformDevice(int port)
{
    return "/dev/ttyS" + std::to_string(port - 1);
}

} // namespace portlines
