// The modem lines of a serial port, behind a pseudo-terminal, for programs
// run under Wine (scripts/wine.sh --model). A pty has no modem lines: Wine's
// EscapeCommFunction, SetCommBreak and GetCommModemStatus become ioctls
// that it refuses or ignores. Preloaded, this library answers those ioctls
// for the ptys it is told about, from the project's own simulated bus and
// DS1803 (the "sim:" options and line rules of lines/sim_backend), and
// passes every other call on to the C library.
//
//   POTPANEL_MODEL="/dev/pts/5=sim:invert-cts;/dev/pts/7=sim:cts-lag=2000"
//       which ptys it models, each with a simulated bus as potctl's
//       "sim" or "sim:..." port setting describes it
//   POTPANEL_MODEL_COUNTS=FILE
//       where, when the process exits, it appends one line a modelled pty
//       that was used: the calls of each kind, and the chip's wipers
//
// A pty not named keeps the kernel's answers (TIOCMGET fails with ENOTTY,
// which Wine reports as error 50, "not supported").
#include "line_backend.h"
#include "sim_backend.h"

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

enum Kind { kGet, kSet, kBis, kBic, kSbrk, kCbrk, kOther, kKinds };
const char *const kKindNames[kKinds] = {"TIOCMGET", "TIOCMSET", "TIOCMBIS", "TIOCMBIC",
                                        "TIOCSBRK", "TIOCCBRK", "other"};

// One modelled pty: the port side of a simulated bus, and the output lines
// as the program last set them. A port opens with DTR and RTS asserted
// and out of break, as a serial port does on Linux.
struct Line {
    std::string path;
    dev_t device = 0;
    int port = 0; // the simulated bus's number, one a pty
    std::unique_ptr<portlines::LineBackend> backend;
    int bits = TIOCM_DTR | TIOCM_RTS;
    unsigned long counts[kKinds] = {};
};

using IoctlFn = int (*)(int, unsigned long, ...);

struct Model {
    std::mutex lock;
    std::vector<Line> lines;
    std::string countsFile;
    IoctlFn realIoctl = nullptr;
};

Model &model()
{
    static Model *m = new Model; // never destroyed: an ioctl may come after the exit handlers
    return *m;
}

[[noreturn]] void refuse(const std::string &why)
{
    std::fprintf(stderr, "modem model: %s\n", why.c_str());
    std::fflush(stderr);
    _exit(125);
}

// Reads POTPANEL_MODEL; a mistake in it stops the process with a message
// rather than leave a pty unmodelled, which would look like a fault of the
// program under test.
void configure(Model &m)
{
    const char *text = std::getenv("POTPANEL_MODEL");
    if (const char *counts = std::getenv("POTPANEL_MODEL_COUNTS"))
        m.countsFile = counts;
    if (!text)
        return;
    const std::string all = text;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = std::min(all.find(';', at), all.size());
        const std::string entry = all.substr(at, end - at);
        at = end + 1;
        if (entry.empty())
            continue;
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0)
            refuse("\"" + entry + "\" in POTPANEL_MODEL is not PTY=sim[:OPTIONS]");
        Line line;
        line.path = entry.substr(0, eq);
        const std::string device = entry.substr(eq + 1);
        struct stat st {};
        if (stat(line.path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            refuse(line.path + " (POTPANEL_MODEL) is not a character device here");
        line.device = st.st_rdev;
        line.port = static_cast<int>(m.lines.size()) + 1;
        portlines::Cause why;
        if (!portlines::isSimDevice(device))
            refuse("\"" + device + "\" for " + line.path + " is not a simulated bus (sim or sim:OPTIONS)");
        line.backend = portlines::openSimBackend(line.port, device, why);
        if (!line.backend)
            refuse(line.path + ": " + why.en);
        m.lines.push_back(std::move(line));
    }
}

// Appends, for each modelled pty used, "PTY TIOCMGET=n ... wiper0=n wiper1=n".
void writeCounts()
{
    Model &m = model();
    std::lock_guard guard(m.lock);
    if (m.countsFile.empty())
        return;
    for (const Line &line : m.lines) {
        unsigned long used = 0;
        for (unsigned long c : line.counts)
            used += c;
        if (used == 0)
            continue;
        std::string text = line.path;
        for (int k = 0; k < kKinds; ++k)
            text += " " + std::string(kKindNames[k]) + "=" + std::to_string(line.counts[k]);
        if (const sim::Bus *bus = portlines::simBusOn(line.port))
            text += " wiper0=" + std::to_string(bus->chip().wiper(0)) + " wiper1=" + std::to_string(bus->chip().wiper(1));
        text += "\n";
        if (FILE *f = std::fopen(m.countsFile.c_str(), "a")) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
    }
}

// Reads the configuration at the first ioctl, when every static of the
// library (the simulated ports among them) is built: a constructor of ours
// could run before them. The counts are written by an exit handler
// registered after those statics, so it runs before they are destroyed.
Model &ready()
{
    static std::once_flag once;
    Model &m = model();
    std::call_once(once, [&m] {
        m.realIoctl = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
        if (!m.realIoctl)
            refuse("no ioctl to pass calls on to");
        configure(m);
        if (!m.lines.empty())
            std::atexit(writeCounts);
    });
    return m;
}

Line *modelled(Model &m, int fd)
{
    if (m.lines.empty())
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return nullptr;
    for (Line &line : m.lines)
        if (line.device == st.st_rdev)
            return &line;
    return nullptr;
}

// Drives the lines that change from `line.bits` to `bits`, DTR before RTS.
bool drive(Line &line, int bits)
{
    const int changed = bits ^ line.bits;
    if ((changed & TIOCM_DTR) && !line.backend->setDtr(bits & TIOCM_DTR))
        return false;
    if ((changed & TIOCM_RTS) && !line.backend->setRts(bits & TIOCM_RTS))
        return false;
    line.bits = (line.bits & ~(TIOCM_DTR | TIOCM_RTS)) | (bits & (TIOCM_DTR | TIOCM_RTS));
    return true;
}

// The answer of the modelled port to one call; -1 with errno EIO once the
// simulated device has gone (sim:unplug-after=N), as a vanished adapter.
int answer(Line &line, unsigned long request, void *arg)
{
    bool ok = true;
    switch (request) {
    case TIOCMGET: {
        ++line.counts[kGet];
        bool cts = false;
        ok = line.backend->cts(cts);
        if (ok)
            *static_cast<int *>(arg) = line.bits | (cts ? TIOCM_CTS : 0);
        break;
    }
    case TIOCMSET:
        ++line.counts[kSet];
        ok = drive(line, *static_cast<const int *>(arg));
        break;
    case TIOCMBIS:
        ++line.counts[kBis];
        ok = drive(line, line.bits | *static_cast<const int *>(arg));
        break;
    case TIOCMBIC:
        ++line.counts[kBic];
        ok = drive(line, line.bits & ~*static_cast<const int *>(arg));
        break;
    case TIOCSBRK:
    case TIOCCBRK:
        ++line.counts[request == TIOCSBRK ? kSbrk : kCbrk];
        ok = line.backend->setBreak(request == TIOCSBRK);
        break;
    }
    if (!ok) {
        errno = EIO;
        return -1;
    }
    return 0;
}

bool isLineCall(unsigned long request)
{
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC
        || request == TIOCSBRK || request == TIOCCBRK;
}

} // namespace

// glibc declares ioctl(int, unsigned long, ...); every call passes at most
// one pointer-sized argument.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);

    Model &m = ready();
    if (!m.lines.empty()) {
        std::lock_guard guard(m.lock);
        if (Line *line = modelled(m, fd)) {
            if (isLineCall(request))
                return answer(*line, request, arg);
            ++line->counts[kOther];
        }
    }
    return m.realIoctl(fd, request, arg);
}
