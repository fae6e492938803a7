// The trace file: what it holds, its two forms, when it is written. Opening,
// writing and closing the file are each system's own (trace_posix.cpp,
// trace_win32.cpp).
#include "trace.h"

#include "bounded_text.h"
#include "trace_os.h"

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

namespace portlines::trace {

namespace {

// One transaction is about 240 short lines, some 2 KiB; this holds many.
constexpr std::size_t kCapacity = 64 * 1024;

char g_buffer[kCapacity];
std::atomic<std::size_t> g_length{0};
int g_fd = -1;
bool g_started = false;
bool g_deferred = false;

// The file is a pipe or a socket, whose reader may go: a write then raises
// SIGPIPE, which would kill the program.
bool g_mayBreak = false;

// Writes whole lines. Returns false when the file takes no more (a full
// disk, say, or a reader that stopped reading); a file then keeps only the
// lines it took whole. Async-signal-safe.
bool writeAll(const char *data, std::size_t n)
{
    const std::size_t written = trace_os::writeUpTo(g_fd, data, n, g_mayBreak);
    if (written == n)
        return true;
    // Cut a line the file took only in part (a regular file; a pipe keeps it).
    const int code = errno;
    std::size_t whole = written;
    while (whole > 0 && data[whole - 1] != '\n')
        --whole;
    if (whole < written)
        trace_os::cutBack(g_fd, written - whole);
    errno = code;
    return false;
}

void closeFd()
{
    trace_os::closeFile(g_fd);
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

using trace_os::SignalsHeld;

std::string g_path;

void warnCannotWrite(int code)
{
    const bool pipe = trace_os::isNamedPipe(g_path);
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
    g_fd = trace_os::openFile(path);
    if (g_fd < 0) {
        warnCannotWrite(errno);
        return;
    }
    g_mayBreak = trace_os::mayBreak(g_fd);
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
