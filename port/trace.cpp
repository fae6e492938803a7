#include "trace.h"

#include "bounded_text.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace portlines::trace {

namespace {

// One transaction is about 240 short lines, some 2 KiB; this holds many.
constexpr std::size_t kCapacity = 64 * 1024;

char g_buffer[kCapacity];
std::atomic<std::size_t> g_length{0};
int g_fd = -1;
bool g_started = false;
bool g_deferred = false;

// A write that finds a pipe full waits this long for its reader.
constexpr int kReaderPatienceMs = 1000;

// Writes whole lines. Returns false when the file takes no more (a full
// disk, say, or a reader that stopped reading); a file then keeps only the
// lines it took whole. Async-signal-safe.
bool writeAll(const char *data, std::size_t n)
{
    std::size_t written = 0;
    while (written < n) {
#ifdef _WIN32
        const int done = _write(g_fd, data + written, static_cast<unsigned>(n - written));
#else
        const ssize_t done = ::write(g_fd, data + written, n - written);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EAGAIN) {
            pollfd room{g_fd, POLLOUT, 0};
            if (::poll(&room, 1, kReaderPatienceMs) > 0)
                continue;
            errno = EAGAIN;
        }
#endif
        if (done <= 0)
            break;
        written += static_cast<std::size_t>(done);
    }
    if (written == n)
        return true;
    // Cut a line the file took only in part (a regular file; a pipe keeps it).
    const int code = errno;
    std::size_t whole = written;
    while (whole > 0 && data[whole - 1] != '\n')
        --whole;
    if (whole < written) {
#ifdef _WIN32
        const long long end = _lseeki64(g_fd, 0, SEEK_CUR);
        if (end >= 0)
            _chsize_s(g_fd, end - static_cast<long long>(written - whole));
#else
        const off_t end = ::lseek(g_fd, 0, SEEK_CUR);
        if (end >= 0)
            (void)!::ftruncate(g_fd, end - static_cast<off_t>(written - whole));
#endif
    }
    errno = code;
    return false;
}

void closeFd()
{
#ifdef _WIN32
    _close(g_fd);
#else
    ::close(g_fd);
#endif
    g_fd = -1;
}

// Runs inside a signal handler: only async-signal-safe calls.
void onFatalSignal(int sig)
{
    if (g_fd >= 0)
        writeAll(g_buffer, g_length.load());
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Keeps the signal handler from writing the buffer while we write it.
struct SignalsHeld {
#ifndef _WIN32
    sigset_t old;
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
#endif
};

std::string g_path;

// The running program's name, as its warnings begin: "potctl", "potpanel6".
std::string programName()
{
#ifdef _WIN32
    return std::filesystem::path(_pgmptr).stem().string();
#else
    return program_invocation_short_name;
#endif
}

bool isNamedPipe(const std::string &path)
{
#ifdef _WIN32
    (void)path;
    return false;
#else
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
#endif
}

void warnCannotWrite(int code)
{
    const bool pipe = isNamedPipe(g_path);
    const char *why = pipe && code == ENXIO  ? "no program reads that named pipe"
        : pipe && code == EAGAIN             ? "its reader stopped reading"
                                             : std::strerror(code);
    std::fprintf(stderr, "%s: cannot write the trace file %s: %s; going on without a trace\n",
                 programName().c_str(), bounded(g_path).c_str(), why);
}

// The file stopped taking lines: say so once, and trace no more.
void stopWriting()
{
    const int code = errno;
    closeFd();
    g_length.store(0);
    warnCannotWrite(code);
}

void writeBuffered()
{
    if (g_fd < 0 || g_length.load() == 0)
        return;
    SignalsHeld held;
    const bool written = writeAll(g_buffer, g_length.load());
    g_length.store(0);
    if (!written)
        stopWriting();
}

void closeFile()
{
    writeBuffered();
    if (g_fd >= 0)
        closeFd();
}

void start()
{
    g_started = true;
    const char *path = std::getenv("POTPANEL_TRACE");
    if (!path || !*path)
        return;
    g_path = path;
#ifdef _WIN32
    g_fd = _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // Never waits: a named pipe with no reader fails at once (ENXIO).
    g_fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
#endif
    if (g_fd < 0) {
        warnCannotWrite(errno);
        return;
    }
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        std::atexit(closeFile);
        std::signal(SIGINT, onFatalSignal);
        std::signal(SIGTERM, onFatalSignal);
    }
}

// Appends one line; the length is published only once the bytes are in, so
// a signal handler never writes half a line.
void append(const char *line, std::size_t n)
{
    if (g_length.load() + n > kCapacity)
        writeBuffered();
    if (g_fd < 0)
        return;
    if (n > kCapacity) {
        SignalsHeld held;
        if (!writeAll(line, n))
            stopWriting();
        return;
    }
    const std::size_t at = g_length.load();
    std::memcpy(g_buffer + at, line, n);
    g_length.store(at + n);
    if (!g_deferred)
        writeBuffered();
}

} // namespace

bool enabled()
{
    if (!g_started)
        start();
    return g_fd >= 0;
}

void op(const char *name)
{
    if (!enabled())
        return;
    char line[32];
    const std::size_t n = std::strlen(name);
    std::memcpy(line, name, n);
    line[n] = '\n';
    append(line, n + 1);
}

void op(const char *name, int value)
{
    if (!enabled())
        return;
    char line[48];
    const std::size_t n = std::strlen(name);
    std::memcpy(line, name, n);
    line[n] = ' ';
    char *end = std::to_chars(line + n + 1, line + sizeof line - 1, value).ptr;
    *end++ = '\n';
    append(line, static_cast<std::size_t>(end - line));
}

void op(const char *name, const char *text)
{
    if (!enabled())
        return;
    std::string line = name;
    line += ' ';
    // Keep the trace one operation a line, whatever the text holds.
    for (const char *p = text ? text : ""; *p; ++p)
        line += (static_cast<unsigned char>(*p) < 0x20) ? '?' : *p;
    line += '\n';
    append(line.data(), line.size());
}

void setDeferred(bool deferred)
{
    g_deferred = deferred;
    if (!deferred)
        writeBuffered();
}

void flush()
{
    writeBuffered();
}

void reopen()
{
    closeFile();
    start();
}

} // namespace portlines::trace
