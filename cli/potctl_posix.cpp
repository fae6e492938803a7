// potctlMain()'s system calls on Linux: descriptors and SIGPIPE.
#include "potctl_os.h"

#include "serial_backend.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace potctl::os {

bool isClosed(int fd)
{
    // Only EBADF counts as closed; a failure for another reason leaves the descriptor taken as
    // open.
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

void hold(int fd)
{
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // open() returns the lowest free number, which may be fd itself; closing it then would undo
    // the hold.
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

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_found[3];
bool g_installed[3] = {false, false, false};

void putBackAndStop(int signal)
{
    const int saved = errno;
    portlines::serial::putBackOnSignal();
    // SA_RESETHAND has put the default action back: the signal, raised
    // again, ends the program once this handler returns.
    ::raise(signal);
    errno = saved;
}

} // namespace

void useUtf8Console(bool)
{
}

void putBackPortOnStop(bool on)
{
    for (int i = 0; i < 3; ++i) {
        if (on) {
            struct sigaction found {};
            // Queried first without changing anything, so a signal that is ignored or already
            // handled is left alone. sa_handler means something only without SA_SIGINFO, hence the
            // flag test.
            g_installed[i] = ::sigaction(kStopSignals[i], nullptr, &found) == 0 && found.sa_handler == SIG_DFL
                && !(found.sa_flags & SA_SIGINFO);
            if (!g_installed[i])
                continue;
            struct sigaction action {};
            action.sa_handler = putBackAndStop;
            action.sa_flags = SA_RESETHAND;
            // All three signals stay blocked while the handler runs, so a second one cannot cut
            // into putting the port back.
            sigemptyset(&action.sa_mask);
            for (const int other : kStopSignals)
                sigaddset(&action.sa_mask, other);
            g_installed[i] = ::sigaction(kStopSignals[i], &action, &g_found[i]) == 0;
        } else if (g_installed[i]) {
            ::sigaction(kStopSignals[i], &g_found[i], nullptr);
            // Cleared so that a repeated call with false does not restore the old action over a
            // newer one.
            g_installed[i] = false;
        }
    }
}

} // namespace potctl::os
