#include "port_lines.h"

#include "adapters.h"
#include "bounded_text.h"
#include "device_name.h"
#include "ftdi_backend.h"
#include "ftdi_com_port.h"
#include "line_batch.h"
#include "line_backend.h"
#include "portmap.h"
#include "profile_backend.h"
#include "sim_backend.h"
#include "spec_string.h"
#include "timing.h"
#include "trace.h"

#include <chrono>
#include <exception>
#include <memory>

namespace portlines {

namespace {

// The one open port.
struct Port {
    std::unique_ptr<LineBackend> backend;
    int number = 0;
    std::string device;
    LineProfile profile;
    Cause error;
    // A COM port run as its FTDI chip in bit-bang: what it runs as; else,
    // where it could have been, why not.
    Cause fastPath;
    bool fast = false;
};
Port g_port;

// True while a batched section runs to be collected: nothing of it is
// traced, nothing reaches the device.
bool g_collecting = false;

LineBatch *batchOfPort() { return g_port.backend ? g_port.backend->batch() : nullptr; }

// The VCD's clock while a batched section is replayed: when each
// operation was on the wire.
long long g_burstStartNs = 0;
long long replayClock()
{
    const LineBatch *batch = batchOfPort();
    return g_burstStartNs + (batch ? batch->replayTimeNs() : 0);
}

// "COM2 (/dev/ttyUSB0): " before a cause.
Cause where()
{
    return {portAndDevice(Language::English) + ": ", portAndDevice(Language::French) + " : "};
}

// Tells the trace what an operation did, with the data wire's level where
// the backend sees it.
void traced(trace::Op op, int value)
{
    if (!g_collecting && trace::enabled())
        trace::op(op, value, g_port.backend ? g_port.backend->dataWire() : -1);
}

// A line that cannot be driven or read leaves the port closed: the
// operations that follow are no-ops until the next OPENCOM.
void lineFailed()
{
    g_port.error = where() + g_port.backend->error();
    g_port.backend.reset();
}

// A COM port that belongs to an FTDI chip bit-bang can open runs as that
// chip (ftdi_com_port.h); nullptr leaves it to its serial driver, with
// g_port.fastPath saying why where that is worth saying.
std::unique_ptr<LineBackend> openComPortChip(const std::string &device)
{
    const int com = comPortNumber(device);
    if (com == 0)
        return nullptr;
    const ComPortChip chip = ftdiChipForComPort(com);
    const Cause notUsed{"bit-bang not used: ", "bit-bang non utilisé : "};
    if (chip.device.empty()) {
        if (!chip.why.en.empty())
            g_port.fastPath = notUsed + chip.why;
        return nullptr;
    }
    Cause why;
    auto backend = openFtdiBackend(chip.device, why);
    if (!backend) {
        g_port.fastPath = notUsed + why;
        return nullptr;
    }
    g_port.fast = true;
    g_port.fastPath = runsAsFtdiChip(chip.device);
    return backend;
}

} // namespace

std::string specFor(int port)
{
    return "com" + std::to_string(port) + ":9600,N,8,1";
}

std::string deviceFor(int port)
{
    return chooseDevice(port).device;
}

std::string describeDevice(const std::string &device, Language language)
{
    if (!isSimDevice(device))
        return bounded(device);
    Cause why;
    const auto options = parseSimOptions(device, why);
    return options ? describeSim(*options).in(language) : bounded(device);
}

std::string portAndDevice(Language language)
{
    const std::string fast = g_port.fast ? ", " + g_port.fastPath.in(language) : std::string();
    return "COM" + std::to_string(g_port.number) + " (" + describeDevice(g_port.device, language) + fast + ")";
}

Cause fastPath() { return g_port.fastPath; }
bool fastPathUsed() { return g_port.fast; }

LineProfile profile() { return g_port.profile; }
void useProfile(const LineProfile &profile)
{
    g_port.profile = profile;
    g_port.backend = withProfile(std::move(g_port.backend), profile);
}

bool isOpen() { return g_port.backend != nullptr; }
int portNumber() { return g_port.number; }
std::string device() { return g_port.device; }
std::string lastError(Language language) { return g_port.error.in(language); }

namespace {

// Leaves time-critical mode on every way out, an exception included.
struct TimeCriticalScope {
    TimeCriticalScope() { REALTIME(1); }
    ~TimeCriticalScope() { REALTIME(0); }
    TimeCriticalScope(const TimeCriticalScope &) = delete;
    TimeCriticalScope &operator=(const TimeCriticalScope &) = delete;
};

void runTimeCritical(const std::function<void()> &section)
{
    TimeCriticalScope scope;
    section();
}

// A batched section's collecting run: nothing traced, nothing sent; the
// batch is left as it was on an exception.
void collect(LineBatch &batch, const std::function<void()> &section)
{
    struct Collecting {
        LineBatch &batch;
        explicit Collecting(LineBatch &b) : batch(b) { g_collecting = true, batch.collect(); }
        ~Collecting()
        {
            g_collecting = false;
            if (std::uncaught_exceptions() > 0 && batch.active())
                batch.finish();
        }
    } collecting(batch);
    section();
}

} // namespace

void timeCritical(const std::function<void()> &section)
{
    LineBatch *batch = batchOfPort();
    if (!batch)
        return runTimeCritical(section);
    collect(*batch, section);
    g_burstStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    if (batchOfPort() != batch || !batch->send()) {
        // The device went: the section runs as on a port that is lost.
        if (g_port.backend)
            lineFailed();
        return runTimeCritical(section);
    }
    batch->replay();
    bool same = false;
    {
        // The replay is the run the trace shows, timed as on the wire.
        struct Replaying {
            Replaying() { trace::setClock(replayClock); }
            ~Replaying() { trace::setClock(nullptr); }
        } replaying;
        TimeCriticalScope scope;
        try {
            section();
        } catch (...) {
            if (batchOfPort() == batch)
                batch->finish();
            throw;
        }
        same = batchOfPort() == batch && batch->finish();
    }
    if (!same && g_port.backend)
        lineFailed();
}

void traceReopen() { trace::reopen(); }
void traceFlush() { trace::flush(); }

} // namespace portlines

using namespace portlines;

int OPENCOM(const char *specString)
{
    const std::string given = specString ? specString : "";
    Cause why;
    const auto parsed = parseSpec(given, why);
    // The device and the profile from one reading of the saved map.
    const PortChoice choice = parsed ? choosePort(parsed->port) : PortChoice{};
    g_port.profile = parsed ? choice.profile.profile : LineProfile{};
    // The trace says which profile turns its levels into the port's.
    trace::opened(g_port.profile.isDefault() ? given.c_str() : (given + " " + g_port.profile.options()).c_str());
    g_port.backend.reset(); // one port at a time
    g_port.error.clear();
    g_port.device.clear();
    g_port.number = 0;
    g_port.fastPath.clear();
    g_port.fast = false;

    if (!parsed) {
        g_port.error = why;
        return 0;
    }
    g_port.number = parsed->port;
    g_port.device = choice.device.device;
    bool missing = false;
    if (isSimDevice(g_port.device))
        g_port.backend = openSimBackend(parsed->port, g_port.device, why);
    else if (isFtdiDevice(g_port.device))
        g_port.backend = openFtdiBackend(g_port.device, why, &missing);
    else if (!(g_port.backend = openComPortChip(g_port.device)))
        g_port.backend = openSerialBackend(g_port.device, parsed->settings, why, &missing);
    if (!g_port.backend) {
        // Nothing there: name the serial ports the machine has that no COM
        // port uses, and how to choose one.
        if (const Cause hint = missing ? adapterHint(parsed->port) : Cause{}; !hint.en.empty())
            why = why + Cause{"; ", " ; "} + hint;
        g_port.error = where() + why;
        return 0;
    }
    g_port.backend = withProfile(std::move(g_port.backend), g_port.profile);
    return 1;
}

void CLOSECOM()
{
    trace::op(trace::Op::CLOSECOM);
    g_port.backend.reset();
}

void DTR(int level)
{
    if (g_port.backend && !g_port.backend->setDtr(level != 0))
        lineFailed();
    traced(trace::Op::DTR, level);
}

void RTS(int level)
{
    if (g_port.backend && !g_port.backend->setRts(level != 0))
        lineFailed();
    traced(trace::Op::RTS, level);
}

void TXD(int level)
{
    if (g_port.backend && !g_port.backend->setBreak(level != 0))
        lineFailed();
    traced(trace::Op::TXD, level);
}

int CTS()
{
    bool on = true; // no port: a released, pulled-up line
    if (g_port.backend && !g_port.backend->cts(on)) {
        lineFailed();
        on = true;
    }
    const int level = on ? 1 : 0;
    traced(trace::Op::CTS, level);
    return level;
}

void DELAYUS(int microseconds)
{
    if (!g_collecting)
        trace::op(trace::Op::DELAYUS, microseconds);
    // In a batched section a wait is states on the wire, not time here.
    if (LineBatch *batch = batchOfPort(); batch && batch->active())
        batch->delay(microseconds);
    else
        waitMicroseconds(microseconds);
}

void REALTIME(int on)
{
    trace::op(trace::Op::REALTIME, on);
    if (on) {
        trace::setDeferred(true);
        enterTimeCritical();
    } else {
        leaveTimeCritical();
        trace::setDeferred(false);
    }
}
