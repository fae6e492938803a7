// potctlMain()'s system calls on Linux: descriptors and SIGPIPE.
#include "potctl_os.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace potctl::os {

bool isClosed(int fd)
{
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

void hold(int fd)
{
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
    }
}

SignalHandler ignoreBrokenPipe()
{
    return std::signal(SIGPIPE, SIG_IGN);
}

void restoreBrokenPipe(SignalHandler previous)
{
    std::signal(SIGPIPE, previous);
}

} // namespace potctl::os
