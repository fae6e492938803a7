// Test fixture: a body run in a child process (fork), for what may hang or
// must run as another user; what it returns is read back once it ends.
// POSIX only.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QtGlobal>

#include <csignal>
#include <cstddef>
#include <optional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// A child process that may hang: what it said on its pipe, and whether it
// ended in time.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

// Runs `body` in a child process; what it returns (a std::string or a
// QByteArray, a few KiB at most) is what it says.
template <typename Body>
Child startChild(Body body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        qInstallMessageHandler(nullptr); // the test's handler is the parent's business
        const auto said = body();
        const ssize_t written = ::write(fds[1], said.data(), std::size_t(said.size()));
        ::_exit(written == ssize_t(said.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

// Waits for the child at most `ms`; nullopt (the child killed) when it
// is still running then, or did not end well, else what it said.
inline std::optional<QByteArray> finish(const Child &child, int ms)
{
    if (child.pid < 0)
        return std::nullopt;
    const QDeadlineTimer deadline(ms);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child.pid, &status, WNOHANG)) == 0 && !deadline.hasExpired())
        ::usleep(5000);
    if (done == 0) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, &status, 0);
    }
    QByteArray said;
    char buffer[4096];
    ssize_t n = 0;
    while (done != 0 && (n = ::read(child.output, buffer, sizeof buffer)) > 0)
        said.append(buffer, n);
    ::close(child.output);
    if (done == 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return said;
}
