// A model of the FTDI driver's D2XX library (ftd2xx.dll), for the Windows
// builds under Wine: the calls the program's D2XX transport makes, over the
// tests' FT232R model (tests/ftdi), and as the vendor documents them:
//   - the device list, a chip open elsewhere in it with flags bit 0 and its
//     other fields empty, and FT_OpenEx by serial number (2: not found,
//     3: not opened);
//   - a pending IN request that fills a read buffer whether or not the
//     program reads, so samples left unread come back with the next
//     FT_Read, and writes never stall the chip;
//   - FT_Read waits for what it asked or for its read timeout, and a
//     timeout returns FT_OK with fewer bytes;
//   - the latency timer (16 ms at open) decides when a partial IN packet
//     comes, on the chip model's clock, which is the time this library
//     keeps: nothing waits in real time.
//
//   POTPANEL_D2XX="SERIAL@COM[,OPTION]...;..."
//       the chips attached, in the list's order; COM 0 is a chip without a
//       COM port (FT_GetComPortNumber gives -1). OPTIONs:
//         busy        open in another program
//         latency16   the latency timer stays at 16 ms whatever is set
//         stale=N     N samples (0x00, which would read as acknowledges)
//                     of an earlier program's, on their way in when the
//                     chip is opened: no purge reaches them, they come
//                     with the first IN request that completes
//         stall=N     the chip's clock stops after N states: later reads
//                     time out
//         type=N      the chip type the list gives (5, an FT232R, else)
//         txd-power   the board takes its power from TXD in break
//         absent      no DS1803 on the bus
//   POTPANEL_D2XX_LOG=FILE
//       where each FT_Close appends one line about its chip (see logClose)
//       and each burst, one line (see noteRead)
#include "d2xx_api.h"
#include "ft232r_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

using namespace d2xx;

namespace {

struct Chip {
    std::string serial;
    long com = 0;
    bool busy = false;
    unsigned long type = kTypeFt232r;
    std::size_t stale = 0;     // samples in flight at open
    ftdimodel::Options options;
};

struct Open {
    Chip chip;
    std::unique_ptr<ftdimodel::Ft232r> model;
    std::deque<unsigned char> buffer; // the driver's read buffer
    std::size_t inFlight = 0;         // stale samples not yet in it
    unsigned long readTimeoutMs = 0;  // 0: none, as the driver's default
    // The burst in flight: samples still to be read, when it went out, and
    // its OUT transfers.
    long long burstBytes = 0, burstPending = 0, burstStartNs = 0;
    int burstOut = 0;
};

std::mutex g_lock;
std::vector<Chip> g_chips;
bool g_configured = false;
std::vector<Chip> g_listed; // as of the last FT_CreateDeviceInfoList

[[noreturn]] void refuse(const std::string &why)
{
    std::fprintf(stderr, "ftd2xx model: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(125);
}

std::vector<std::string> split(const std::string &text, char by)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(by, at), text.size());
        if (end > at)
            parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

long long number(const std::string &text, const std::string &what)
{
    char *end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || n < 0)
        refuse("not a number in " + what + ": \"" + text + "\"");
    return n;
}

void configure()
{
    if (g_configured)
        return;
    g_configured = true;
    const char *text = std::getenv("POTPANEL_D2XX");
    for (const std::string &entry : split(text ? text : "", ';')) {
        const std::vector<std::string> fields = split(entry, ',');
        const std::size_t at = fields[0].find('@');
        if (at == std::string::npos || at == 0)
            refuse("\"" + entry + "\" is not SERIAL@COM[,OPTION]...");
        Chip chip;
        chip.serial = fields[0].substr(0, at);
        chip.com = static_cast<long>(number(fields[0].substr(at + 1), entry));
        chip.options.serial = chip.serial;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            const std::string &o = fields[i];
            if (o == "busy")
                chip.busy = true;
            else if (o == "latency16")
                chip.options.latencyStays16 = true;
            else if (o == "txd-power")
                chip.options.txdPower = true;
            else if (o == "absent")
                chip.options.bus.chipPresent = false;
            else if (o.rfind("stale=", 0) == 0)
                chip.stale = static_cast<std::size_t>(number(o.substr(6), o));
            else if (o.rfind("stall=", 0) == 0)
                chip.options.clockStopsAfter = static_cast<int>(number(o.substr(6), o));
            else if (o.rfind("type=", 0) == 0)
                chip.type = static_cast<unsigned long>(number(o.substr(5), o));
            else
                refuse("unknown option \"" + o + "\" in \"" + entry + "\"");
        }
        g_chips.push_back(chip);
    }
}

void log(const std::string &line)
{
    const char *file = std::getenv("POTPANEL_D2XX_LOG");
    if (!file || !*file)
        return;
    if (FILE *f = std::fopen(file, "a")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

Open *opened(Handle handle) { return static_cast<Open *>(handle); }

std::vector<Open *> g_open;

bool known(Handle handle)
{
    return handle && std::find(g_open.begin(), g_open.end(), opened(handle)) != g_open.end();
}

// A vendor request to the chip, as the driver sends it.
Status control(Open &o, std::uint8_t request, std::uint16_t value, std::uint16_t index = 0)
{
    std::vector<std::uint8_t> data;
    return o.model->control({0x40, request, value, index, 0}, data) ? kOk : kIoError;
}

// The pending IN request completes once: its samples go to the read buffer.
// False when it brought none.
bool completeIn(Open &o)
{
    ++o.model->inTransfers;
    if (o.inFlight > 0) {
        o.buffer.insert(o.buffer.end(), o.inFlight, 0x00);
        o.inFlight = 0;
        return true;
    }
    const std::vector<std::uint8_t> in = o.model->bulkIn(4096);
    bool any = false;
    for (std::size_t at = 0; at < in.size(); at += 64) {
        const std::size_t end = std::min(in.size(), at + 64);
        for (std::size_t i = at + 2; i < end; ++i, any = true)
            o.buffer.push_back(in[i]);
    }
    return any;
}

// A burst's last sample read: one line for the benchmark.
void noteRead(Open &o, std::size_t n)
{
    if (o.burstPending <= 0)
        return;
    o.burstPending -= static_cast<long long>(n);
    if (o.burstPending > 0)
        return;
    char line[160];
    std::snprintf(line, sizeof line, "burst %s bytes=%lld out=%d ms=%.3f", o.chip.serial.c_str(), o.burstBytes,
                  o.burstOut, double(o.model->nowNs() - o.burstStartNs) / 1e6);
    log(line);
}

// Each FT_Close: the chip as the program left it.
void logClose(Open &o)
{
    const sim::Bus &bus = o.model->bus();
    char line[256];
    std::snprintf(line, sizeof line,
                  "close %s latency=%d bitbang=%d pins=0x%02x wiper0=%d wiper1=%d chip-writes=%d out=%d in=%d "
                  "ms=%.3f buffered=%zu",
                  o.chip.serial.c_str(), o.model->latencyMs(), o.model->bitBang() ? 1 : 0, o.model->pins(),
                  bus.chip().wiper(0), bus.chip().wiper(1), bus.chip().writes(), o.model->outTransfers,
                  o.model->inTransfers, double(o.model->nowNs()) / 1e6, o.buffer.size());
    log(line);
}

// A whole call under the library's lock, on a handle it gave out.
template <typename F>
Status onHandle(Handle handle, F &&f)
{
    std::lock_guard lock(g_lock);
    if (!known(handle))
        return kInvalidHandle;
    return f(*opened(handle));
}

// Modem control and break, each one vendor request.
Status modem(Handle handle, std::uint16_t value)
{
    return onHandle(handle, [&](Open &o) { return control(o, 0x01, value); });
}
Status breakLine(Handle handle, bool on)
{
    return onHandle(handle, [&](Open &o) { return control(o, 0x04, std::uint16_t(0x0008 | (on ? 0x4000 : 0))); });
}

} // namespace

extern "C" {

__declspec(dllexport) Status WINAPI FT_CreateDeviceInfoList(DWORD *count)
{
    std::lock_guard lock(g_lock);
    configure();
    g_listed = g_chips;
    if (count)
        *count = static_cast<DWORD>(g_listed.size());
    return kOk;
}

__declspec(dllexport) Status WINAPI FT_GetDeviceInfoList(DeviceNode *nodes, DWORD *count)
{
    std::lock_guard lock(g_lock);
    if (!nodes || !count)
        return kInvalidParameter;
    for (std::size_t i = 0; i < g_listed.size(); ++i) {
        DeviceNode &n = nodes[i];
        std::memset(&n, 0, sizeof n);
        const Chip &c = g_listed[i];
        bool open = c.busy;
        for (Open *o : g_open)
            open = open || o->chip.serial == c.serial;
        if (open) {
            n.flags = kFlagOpened; // the rest empty, as the driver gives it
            continue;
        }
        n.type = c.type;
        n.id = 0x04036001;
        n.locId = static_cast<DWORD>(0x1000 + i);
        std::snprintf(n.serialNumber, sizeof n.serialNumber, "%s", c.serial.c_str());
        std::snprintf(n.description, sizeof n.description, "%s", c.options.product.c_str());
    }
    *count = static_cast<DWORD>(g_listed.size());
    return kOk;
}

__declspec(dllexport) Status WINAPI FT_OpenEx(void *argument, DWORD flags, Handle *handle)
{
    std::lock_guard lock(g_lock);
    configure();
    if (!argument || !handle || flags != kOpenBySerialNumber)
        return kInvalidParameter;
    const std::string serial = static_cast<const char *>(argument);
    for (const Chip &c : g_chips) {
        if (c.serial != serial)
            continue;
        for (Open *o : g_open)
            if (o->chip.serial == serial)
                return kDeviceNotOpened;
        if (c.busy)
            return kDeviceNotOpened;
        auto o = std::make_unique<Open>();
        o->chip = c;
        o->inFlight = c.stale;
        o->model = std::make_unique<ftdimodel::Ft232r>(c.options);
        g_open.push_back(o.get());
        *handle = o.release();
        return kOk;
    }
    return kDeviceNotFound;
}

__declspec(dllexport) Status WINAPI FT_Close(Handle handle)
{
    std::lock_guard lock(g_lock);
    if (!known(handle))
        return kInvalidHandle;
    Open *o = opened(handle);
    logClose(*o);
    g_open.erase(std::find(g_open.begin(), g_open.end(), o));
    delete o;
    return kOk;
}

__declspec(dllexport) Status WINAPI FT_Purge(Handle handle, ULONG mask)
{
    return onHandle(handle, [&](Open &o) {
        if (mask & kPurgeRx) {
            o.buffer.clear();
            control(o, 0x00, 1);
        }
        if (mask & kPurgeTx)
            control(o, 0x00, 2);
        return kOk;
    });
}

__declspec(dllexport) Status WINAPI FT_SetTimeouts(Handle handle, ULONG readMs, ULONG)
{
    return onHandle(handle, [&](Open &o) {
        o.readTimeoutMs = readMs;
        return kOk;
    });
}

// 2 to 255 ms, as the vendor's guide gives the range.
__declspec(dllexport) Status WINAPI FT_SetLatencyTimer(Handle handle, UCHAR ms)
{
    return onHandle(handle, [&](Open &o) { return ms < 2 ? kInvalidParameter : control(o, 0x09, ms); });
}

__declspec(dllexport) Status WINAPI FT_SetBaudRate(Handle handle, ULONG baud)
{
    return onHandle(handle, [&](Open &o) {
        // The FT232R's divisor of 3 MHz in eighths, as the chip takes it.
        if (baud < 183 || baud > 3000000)
            return kInvalidBaudRate;
        static const int codeOfEighths[] = {0, 3, 2, 4, 1, 5, 6, 7};
        const long eighths = static_cast<long>((3000000LL * 8 + baud / 2) / baud);
        const int code = codeOfEighths[eighths % 8];
        return control(o, 0x03, std::uint16_t((eighths / 8) | ((code & 3) << 14)), std::uint16_t(code >> 2));
    });
}

__declspec(dllexport) Status WINAPI FT_SetBitMode(Handle handle, UCHAR mask, UCHAR mode)
{
    return onHandle(handle, [&](Open &o) {
        if (mode != kModeReset && mode != kModeSyncBitBang)
            return kNotSupported; // only what the program uses is modelled
        return control(o, 0x0B, std::uint16_t(mode << 8 | mask));
    });
}

__declspec(dllexport) Status WINAPI FT_Write(Handle handle, void *buffer, DWORD bytes, DWORD *written)
{
    return onHandle(handle, [&](Open &o) {
        if (!buffer || !written)
            return kInvalidParameter;
        const auto *data = static_cast<const std::uint8_t *>(buffer);
        ++o.model->outTransfers;
        o.burstBytes = o.burstPending = bytes;
        o.burstStartNs = o.model->nowNs();
        o.burstOut = 1;
        // The IN request pending beside it keeps the chip's read FIFO from
        // filling, so the whole transfer goes, unless the chip's clock has
        // stopped: then the write times out with what the chip took (FT_OK,
        // the count tells, as a read).
        std::size_t taken = 0;
        while (taken < bytes) {
            const std::size_t now = o.model->bulkOut(data + taken, bytes - taken);
            taken += now;
            if (taken < bytes && !completeIn(o) && now == 0)
                break;
        }
        *written = static_cast<DWORD>(taken);
        return kOk;
    });
}

__declspec(dllexport) Status WINAPI FT_Read(Handle handle, void *buffer, DWORD bytes, DWORD *read)
{
    return onHandle(handle, [&](Open &o) {
        if (!buffer || !read)
            return kInvalidParameter;
        // Until enough is buffered, or the read timeout passes on the
        // model's clock (no timeout: until the samples stop coming).
        const long long deadline = o.model->nowNs() + static_cast<long long>(o.readTimeoutMs) * 1000000;
        while (o.buffer.size() < bytes) {
            const bool any = completeIn(o);
            if (o.readTimeoutMs ? o.model->nowNs() >= deadline : !any)
                break;
        }
        const std::size_t n = std::min<std::size_t>(bytes, o.buffer.size());
        std::copy_n(o.buffer.begin(), n, static_cast<unsigned char *>(buffer));
        o.buffer.erase(o.buffer.begin(), o.buffer.begin() + static_cast<std::ptrdiff_t>(n));
        *read = static_cast<DWORD>(n);
        noteRead(o, n);
        return kOk; // also on a timeout: the count tells
    });
}

__declspec(dllexport) Status WINAPI FT_GetQueueStatus(Handle handle, DWORD *bytes)
{
    return onHandle(handle, [&](Open &o) {
        if (!bytes)
            return kInvalidParameter;
        completeIn(o);
        *bytes = static_cast<DWORD>(o.buffer.size());
        return kOk;
    });
}

__declspec(dllexport) Status WINAPI FT_GetComPortNumber(Handle handle, LONG *port)
{
    return onHandle(handle, [&](Open &o) {
        if (!port)
            return kInvalidParameter;
        *port = o.chip.com > 0 ? o.chip.com : -1;
        return kOk;
    });
}

__declspec(dllexport) Status WINAPI FT_SetDtr(Handle handle) { return modem(handle, 0x0101); }
__declspec(dllexport) Status WINAPI FT_ClrDtr(Handle handle) { return modem(handle, 0x0100); }
__declspec(dllexport) Status WINAPI FT_SetRts(Handle handle) { return modem(handle, 0x0202); }
__declspec(dllexport) Status WINAPI FT_ClrRts(Handle handle) { return modem(handle, 0x0200); }
__declspec(dllexport) Status WINAPI FT_SetBreakOn(Handle handle) { return breakLine(handle, true); }
__declspec(dllexport) Status WINAPI FT_SetBreakOff(Handle handle) { return breakLine(handle, false); }

} // extern "C"

// The exports have the types the program calls them through.
static_assert(std::is_same_v<decltype(&FT_CreateDeviceInfoList), CreateDeviceInfoListFn>);
static_assert(std::is_same_v<decltype(&FT_GetDeviceInfoList), GetDeviceInfoListFn>);
static_assert(std::is_same_v<decltype(&FT_OpenEx), OpenExFn>);
static_assert(std::is_same_v<decltype(&FT_Close), HandleFn>);
static_assert(std::is_same_v<decltype(&FT_Purge), PurgeFn>);
static_assert(std::is_same_v<decltype(&FT_SetTimeouts), SetTimeoutsFn>);
static_assert(std::is_same_v<decltype(&FT_SetLatencyTimer), SetLatencyTimerFn>);
static_assert(std::is_same_v<decltype(&FT_SetBaudRate), SetBaudRateFn>);
static_assert(std::is_same_v<decltype(&FT_SetBitMode), SetBitModeFn>);
static_assert(std::is_same_v<decltype(&FT_Write), WriteFn>);
static_assert(std::is_same_v<decltype(&FT_Read), ReadFn>);
static_assert(std::is_same_v<decltype(&FT_GetQueueStatus), GetQueueStatusFn>);
static_assert(std::is_same_v<decltype(&FT_GetComPortNumber), GetComPortNumberFn>);
static_assert(std::is_same_v<decltype(&FT_SetDtr), HandleFn>);
