// Lock files on Linux: a holder judged from /proc, and the take-over under
// flock() (lock_file.h).
#include "lock_file.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace portlines::lock_file {

namespace {

void (*g_pause)(const std::string &) = nullptr;

// A lock written up to this long before its holder seems to have started
// still counts as its: the start time is known to a clock tick, and the
// clock may have been set forward since.
constexpr std::time_t kStartSlackSeconds = 5;

// When the machine started, in seconds since the epoch ("btime" in /proc/stat).
long long bootTime()
{
    std::ifstream stat("/proc/stat");
    std::string key;
    long long value = 0;
    while (stat >> key) {
        if (key == "btime" && stat >> value)
            return value;
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

} // namespace

std::string processName(long long pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

Holder judgeHolder(long long pid, std::time_t written, const std::string &program)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return Holder::Gone;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return Holder::Gone;
    // "PID (NAME) STATE PPID ...": the state is the first field after the
    // name, the start time (clock ticks after boot) the twentieth.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text))
        return Holder::Running; // nothing more to know of it
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return Holder::Running;
    std::istringstream fields(text.substr(close + 1));
    std::vector<std::string> after;
    for (std::string field; after.size() < 20 && fields >> field;)
        after.push_back(field);
    if (!after.empty() && (after[0] == "Z" || after[0] == "X"))
        return Holder::Gone; // dead, waiting for its parent
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const long long boot = bootTime();
    if (after.size() == 20 && ticks > 0 && boot > 0) {
        const long long started = boot + std::stoll(after[19]) / ticks;
        if (started > static_cast<long long>(written) + kStartSlackSeconds)
            return Holder::Gone; // the lock is older than the process: its PID was reused
    }
    if (!program.empty()) {
        const std::string name = processName(pid);
        // The kernel keeps 15 bytes of a name.
        if (!name.empty() && name != program.substr(0, 15))
            return Holder::Other;
    }
    return Holder::Running;
}

bool removeStale(const std::string &path, const Judged &judged,
                 const std::function<bool(const std::string &bytes, std::time_t written)> &stillStale)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    bool removed = false;
    // A holder of ours keeps flock() on its lock as long as it holds it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_dev) == judged.device
        && std::uint64_t(st.st_ino) == judged.inode && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        std::string bytes;
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0 && bytes.size() < 4096)
                bytes.append(buffer, std::size_t(n));
        ::fstat(fd, &st);
        struct stat there {};
        // Still stale as read under flock(), and the name still that file:
        // whoever takes it over next must first get the same flock().
        if (stillStale(bytes, st.st_mtim.tv_sec) && ::lstat(path.c_str(), &there) == 0 && there.st_dev == st.st_dev
            && there.st_ino == st.st_ino) {
            if (g_pause)
                g_pause(path);
            removed = ::unlink(path.c_str()) == 0;
        }
    }
    ::close(fd);
    return removed;
}

void setTakeOverPause(void (*pause)(const std::string &path))
{
    g_pause = pause;
}

} // namespace portlines::lock_file
