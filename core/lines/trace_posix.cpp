// The trace file on Linux: a descriptor opened without waiting, writes that
// survive a reader going (SIGPIPE) or a full pipe, signals held around a
// write.
#include "trace_os.h"

#include <cerrno>
#include <csignal>
#include <new>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portlines::trace_os {

namespace {

// A write that finds a pipe full waits this long for its reader.
constexpr int kReaderPatienceMs = 1000;

// Keeps the SIGPIPE of a write to a reader gone from killing the program,
// while leaving what the program chose for SIGPIPE as it was: the signal is
// held during the write, and one that the write raised is taken back
// before it is let through. Only system calls, so a signal handler may
// write through it too.
class PipeSignalHeld {
public:
    explicit PipeSignalHeld(bool mayBreak) : mayBreak_(mayBreak)
    {
        if (!mayBreak_)
            return;
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~PipeSignalHeld()
    {
        if (!mayBreak_)
            return;
        const int code = errno;
        if (broke && !pendingBefore_) {
            const timespec now{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = code;
    }
    PipeSignalHeld(const PipeSignalHeld &) = delete;
    PipeSignalHeld &operator=(const PipeSignalHeld &) = delete;

    bool broke = false; // a write met EPIPE

private:
    bool mayBreak_;
    sigset_t pipe_{};
    sigset_t old_{};
    bool pendingBefore_ = false;
};

} // namespace

int openFile(const char *path)
{
    // Never waits: a named pipe with no reader fails at once (ENXIO).
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
}

bool mayBreak(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

std::size_t writeUpTo(int fd, const char *data, std::size_t n, bool mayBreak)
{
    std::size_t written = 0;
    PipeSignalHeld pipeHeld(mayBreak);
    while (written < n) {
        const ssize_t done = ::write(fd, data + written, n - written);
        if (done < 0 && errno == EPIPE)
            pipeHeld.broke = true;
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EAGAIN) {
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, kReaderPatienceMs) > 0)
                continue;
            errno = EAGAIN;
        }
        if (done <= 0)
            break;
        written += static_cast<std::size_t>(done);
    }
    return written;
}

void cutBack(int fd, std::size_t bytes)
{
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= 0)
        (void)!::ftruncate(fd, end - static_cast<off_t>(bytes));
}

void closeFile(int fd)
{
    ::close(fd);
}

bool isNamedPipe(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

SignalsHeld::SignalsHeld()
{
    static_assert(sizeof(sigset_t) <= sizeof old_ && alignof(sigset_t) <= 8, "a sigset_t fits in old_");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, new (old_) sigset_t);
}

SignalsHeld::~SignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t *>(old_), nullptr);
}

} // namespace portlines::trace_os
