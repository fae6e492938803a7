#include "trace.h"

#include "bounded_text.h"

#include <atomic>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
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

// The file is a pipe or a socket, whose reader may go: a write then raises
// SIGPIPE, which would kill the program.
bool g_mayBreak = false;

#ifndef _WIN32
// Keeps the SIGPIPE of a write to a reader gone from killing the program,
// while leaving what the program chose for SIGPIPE as it was: the signal is
// held during the write, and one that the write raised is taken back
// before it is let through. Only system calls, so a signal handler may
// write through it too.
class PipeSignalHeld {
public:
    PipeSignalHeld()
    {
        if (!g_mayBreak)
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
        if (!g_mayBreak)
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
    sigset_t pipe_{};
    sigset_t old_{};
    bool pendingBefore_ = false;
};
#endif

// Writes whole lines. Returns false when the file takes no more (a full
// disk, say, or a reader that stopped reading); a file then keeps only the
// lines it took whole. Async-signal-safe.
bool writeAll(const char *data, std::size_t n)
{
    std::size_t written = 0;
#ifndef _WIN32
    PipeSignalHeld pipeHeld;
#endif
    while (written < n) {
#ifdef _WIN32
        const int done = _write(g_fd, data + written, static_cast<unsigned>(n - written));
#else
        const ssize_t done = ::write(g_fd, data + written, n - written);
        if (done < 0 && errno == EPIPE)
            pipeHeld.broke = true;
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

void writeEnd();

// Runs inside a signal handler: only async-signal-safe calls.
void onFatalSignal(int sig)
{
    if (g_fd >= 0 && writeAll(g_buffer, g_length.load()))
        writeEnd();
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
        : code == EPIPE                      ? "its reader closed it"
                                             : std::strerror(code);
    std::fprintf(stderr, "%s: cannot write the trace file %s: %s; going on without a trace\n",
                 programName().c_str(), bounded(g_path).c_str(), why);
    std::fflush(stderr);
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
    if (g_fd < 0)
        return;
    {
        SignalsHeld held;
        writeEnd();
    }
    closeFd();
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

// ---------------------------------------------------------------- writers

long long steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where VCD time stamps come from (setClock()).
std::atomic<Clock> g_clock{steadyNanoseconds};

// Turns what the line operations did into bytes for the file, through
// append().
class Writer {
public:
    virtual ~Writer() = default;
    virtual void begin() {}                         // the top of a new file
    virtual void opened(const char *specString) = 0; // OPENCOM
    virtual void op(Op op, int value, int wire) = 0;
    // The bytes that end the file, into `out` (32 bytes). Async-signal-safe.
    virtual std::size_t end(char *out) const
    {
        (void)out;
        return 0;
    }
};

// "DTR 1", one operation a line.
class TextWriter final : public Writer {
public:
    void opened(const char *specString) override
    {
        std::string line = "OPENCOM ";
        // Keep the trace one operation a line, whatever the text holds.
        for (const char *p = specString ? specString : ""; *p; ++p)
            line += (static_cast<unsigned char>(*p) < 0x20) ? '?' : *p;
        line += '\n';
        append(line.data(), line.size());
    }

    void op(Op op, int value, int) override
    {
        static const char *const names[] = {"OPENCOM", "CLOSECOM", "DTR", "RTS", "TXD", "CTS", "DELAYUS", "REALTIME"};
        char line[32];
        const std::size_t n = std::strlen(names[static_cast<int>(op)]);
        std::memcpy(line, names[static_cast<int>(op)], n);
        char *end = line + n;
        if (op != Op::CLOSECOM) {
            *end++ = ' ';
            end = std::to_chars(end, line + sizeof line - 1, value).ptr;
        }
        *end++ = '\n';
        append(line, static_cast<std::size_t>(end - line));
    }
};

// A Value Change Dump: a line's new level, after the time of the change.
// Levels are x (unknown) until the program sets them after OPENCOM, and
// again after CLOSECOM. SDA is the data wire: at every change where the
// port sees it (the simulated bus), else as each CTS read returned it.
class VcdWriter final : public Writer {
public:
    void begin() override
    {
        start_ = g_clock.load()();
        stamp_ = 0;
        std::memcpy(levels_, "xxxx", 4);
        static const char header[] = "$version potpanel line trace $end\n"
                                     "$timescale 1ns $end\n"
                                     "$scope module serial $end\n"
                                     "$var wire 1 c SCL $end\n"
                                     "$var wire 1 d SDA_OUT $end\n"
                                     "$var wire 1 t TXD $end\n"
                                     "$var wire 1 s SDA $end\n"
                                     "$upscope $end\n"
                                     "$enddefinitions $end\n"
                                     "#0\n$dumpvars\nxc\nxd\nxt\nxs\n$end\n";
        append(header, sizeof header - 1);
    }

    void opened(const char *) override { op(Op::OPENCOM, 0, -1); }

    void op(Op op, int value, int wire) override
    {
        Changes changes;
        const char level = value ? '1' : '0';
        switch (op) {
        case Op::RTS: changes.set(levels_, kScl, level); break;
        case Op::DTR: changes.set(levels_, kSdaOut, level); break;
        case Op::TXD: changes.set(levels_, kTxd, level); break;
        case Op::CTS: // what was read, where nothing tells the wire itself
            if (wire < 0)
                changes.set(levels_, kSda, level);
            break;
        case Op::OPENCOM:
        case Op::CLOSECOM: // the lines are not ours before, nor after
            for (int signal = 0; signal < 4; ++signal)
                changes.set(levels_, signal, 'x');
            break;
        case Op::DELAYUS:
        case Op::REALTIME:
            return;
        }
        if (wire >= 0)
            changes.set(levels_, kSda, wire ? '1' : '0');
        if (changes.n == 0)
            return;
        char line[64];
        char *end = stampAt(line);
        std::memcpy(end, changes.text, changes.n);
        append(line, static_cast<std::size_t>(end - line) + changes.n);
    }

    // A last time stamp, so the last levels last until the file ends.
    std::size_t end(char *out) const override { return static_cast<std::size_t>(stampAt(out) - out); }

private:
    enum { kScl, kSdaOut, kTxd, kSda };
    static constexpr char kIds[] = "cdts";

    struct Changes {
        char text[16];
        std::size_t n = 0;
        void set(char *levels, int signal, char level)
        {
            if (levels[signal] == level)
                return;
            levels[signal] = level;
            text[n++] = level;
            text[n++] = kIds[signal];
            text[n++] = '\n';
        }
    };

    // "#<ns>\n", each later than the one before, so that no two changes
    // seem to happen at once. Async-signal-safe.
    char *stampAt(char *out) const
    {
        const long long now = g_clock.load()() - start_;
        stamp_ = now > stamp_ ? now : stamp_ + 1;
        *out++ = '#';
        out = std::to_chars(out, out + 24, stamp_).ptr;
        *out++ = '\n';
        return out;
    }

    long long start_ = 0;
    mutable long long stamp_ = 0;
    char levels_[4] = {'x', 'x', 'x', 'x'};
};

TextWriter g_text;
VcdWriter g_vcd;
Writer *g_writer = &g_text;

void writeEnd()
{
    char tail[32];
    writeAll(tail, g_writer->end(tail));
}

bool endsWithVcd(const std::string &path)
{
    const std::size_t n = path.size();
    return n > 4 && path[n - 4] == '.' && std::tolower(static_cast<unsigned char>(path[n - 3])) == 'v'
        && std::tolower(static_cast<unsigned char>(path[n - 2])) == 'c'
        && std::tolower(static_cast<unsigned char>(path[n - 1])) == 'd';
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
#ifndef _WIN32
    struct stat st {};
    g_mayBreak = ::fstat(g_fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
#endif
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        std::atexit(closeFile);
        std::signal(SIGINT, onFatalSignal);
        std::signal(SIGTERM, onFatalSignal);
    }
    g_writer = endsWithVcd(g_path) ? static_cast<Writer *>(&g_vcd) : &g_text;
    g_writer->begin();
}

} // namespace

bool enabled()
{
    if (!g_started)
        start();
    return g_fd >= 0;
}

void op(Op op, int value, int wire)
{
    if (enabled())
        g_writer->op(op, value, wire);
}

void opened(const char *specString)
{
    if (enabled())
        g_writer->opened(specString);
}

void setClock(Clock clock)
{
    g_clock.store(clock ? clock : steadyNanoseconds);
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
