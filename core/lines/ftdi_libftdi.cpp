// The libftdi transport of the bit-bang engine (bitbang_engine.h), Linux:
// finding and naming the chips, claiming one, the guard that gives it back.
#include "bitbang_engine.h"
#include "bounded_text.h"
#include "ftdi_backend.h"
#include "serial_backend.h"
#include "serial_os.h"

#include <ftdi.h>
#include <libusb.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char **environ;

namespace portlines {

namespace {

Cause libftdiSays(ftdi_context *ctx)
{
    const std::string text = bounded(ftdi_get_error_string(ctx));
    return {text, text};
}

// Where a chip is plugged in, "1-2.3", as sysfs names it.
std::string busPathOf(libusb_device *device)
{
    std::uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    std::string path = std::to_string(libusb_get_bus_number(device));
    for (int i = 0; i < n; ++i)
        path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return path;
}

// Clears a halt either bulk endpoint may have from an earlier fault: a
// stalled endpoint answers nothing else until then.
void clearHalts(ftdi_context *ctx)
{
    libusb_clear_halt(ctx->usb_dev, static_cast<unsigned char>(ctx->in_ep));
    libusb_clear_halt(ctx->usb_dev, static_cast<unsigned char>(ctx->out_ep));
}

// The tty ftdi_sio gives the chip ("/dev/ttyUSB0"), from sysfs; empty
// where it has none (the driver not bound).
std::string ttyOf(const std::string &busPath)
{
    const std::string interface = "/sys/bus/usb/devices/" + busPath + "/" + busPath + ":1.0";
    std::string tty;
    if (DIR *dir = ::opendir(interface.c_str())) {
        while (const dirent *entry = ::readdir(dir))
            if (std::strncmp(entry->d_name, "ttyUSB", 6) == 0)
                tty = std::string("/dev/") + entry->d_name;
        ::closedir(dir);
    }
    return tty;
}

// A process that dies without closing the port (a signal, a crash) leaves
// the chip in bit-bang and without its tty. So each open starts a guard
// before it touches the chip: this same program again, run with
// POTPANEL_FTDI_GUARD=BUS-PORT, holding the read end of a pipe, in a
// session of its own and deaf to the signals that end a terminal's or a
// service's programs, so that whatever ends ours leaves it running. The
// program writes "o" just before the kernel's driver lets go of the chip
// and "c" when it has put it back; its end closes the pipe. A guard that
// read "o" and no "c" then puts the chip back as a close does: the UART
// side powered and idle, bit-bang off, ftdi_sio bound.
constexpr const char *kGuardVariable = "POTPANEL_FTDI_GUARD";
constexpr int kGuardFd = 3;

struct Guard {
    pid_t pid = -1;
    int pipe = -1; // the write end
};

// Releases the interface and binds ftdi_sio to it again, also where the
// driver was already gone when we claimed it (a killed user's chip), which
// libusb's own re-attach leaves as it found it.
void giveBackToDriver(ftdi_context *ctx)
{
    if (!ctx->usb_dev)
        return;
    libusb_release_interface(ctx->usb_dev, ctx->interface);
    if (libusb_kernel_driver_active(ctx->usb_dev, ctx->interface) == 0)
        libusb_attach_kernel_driver(ctx->usb_dev, ctx->interface);
}

Guard startGuard(const std::string &busPath)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], kGuardFd);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    // A session of its own: no terminal's Ctrl+C or hang-up, no signal to
    // our process group reaches it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, kGuardVariable, std::strlen(kGuardVariable)) != 0)
            environment.emplace_back(*e);
    environment.push_back(std::string(kGuardVariable) + "=" + busPath);
    std::vector<char *> env;
    for (std::string &e : environment)
        env.push_back(e.data());
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char name[] = "potpanel-ftdi-guard";
    char *argv[] = {name, nullptr};
    Guard guard;
    if (posix_spawn(&guard.pid, self, &actions, &attributes, argv, env.data()) != 0)
        guard.pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    if (guard.pid < 0) {
        ::close(ends[1]);
        return {};
    }
    guard.pipe = ends[1];
    return guard;
}

void tellGuard(const Guard &guard, char what)
{
    if (guard.pid >= 0)
        (void)!::write(guard.pipe, &what, 1);
}

void stopGuard(Guard &guard)
{
    if (guard.pid < 0)
        return;
    tellGuard(guard, 'c');
    ::close(guard.pipe);
    int status = 0;
    while (::waitpid(guard.pid, &status, 0) < 0 && errno == EINTR) {
    }
    guard = {};
}

// The guard itself: waits for its program to end, then gives the chip back.
void guardChip(const std::string &busPath)
{
    char last = 0, byte = 0;
    for (ssize_t n; (n = ::read(kGuardFd, &byte, 1)) != 0;)
        if (n == 1)
            last = byte;
        else if (errno != EINTR)
            break;
    if (last != 'o')
        return; // closed cleanly, or ended before it took the chip
    // The kernel lets go of the dead program's claim as it closes its files.
    for (int attempt = 0; attempt < 50; ++attempt) {
        ftdi_context *ctx = ftdi_new();
        if (!ctx)
            return;
        ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        ftdi_device_list *list = nullptr;
        bool done = false;
        if (ftdi_usb_find_all(ctx, &list, 0, 0) > 0)
            for (ftdi_device_list *at = list; at && !done; at = at->next)
                if (busPathOf(at->dev) == busPath && ftdi_usb_open_dev(ctx, at->dev) == 0) {
                    ftdi_setdtr_rts(ctx, 1, 1);
                    ftdi_set_line_property2(ctx, BITS_8, STOP_BIT_1, NONE, BREAK_ON);
                    ftdi_set_bitmode(ctx, 0, BITMODE_RESET);
                    ftdi_tcioflush(ctx);
                    giveBackToDriver(ctx);
                    ftdi_usb_close(ctx);
                    done = true;
                }
        ftdi_list_free(&list);
        ftdi_free(ctx);
        if (done)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Runs before main in any program of ours that the guard is started as.
[[maybe_unused]] const bool g_isGuard = [] {
    const char *busPath = std::getenv(kGuardVariable);
    if (!busPath)
        return false;
    const std::string chip = busPath;
    ::unsetenv(kGuardVariable);
    // Nothing of the program's but the pipe: not its port, not its USB device.
    ::close_range(kGuardFd + 1, ~0U, 0);
    // What ends a session or a service ends the program; the guard then
    // has its work to do.
    for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE})
        ::signal(signal, SIG_IGN);
    guardChip(chip);
    ::_exit(0);
}();

// The chip through libftdi and libusb: the interface claimed, ftdi_sio
// unbound while we hold it and bound again at close.
class LibftdiTransport final : public BitBangTransport {
public:
    LibftdiTransport(ftdi_context *ctx, Guard guard) : ctx_(ctx), guard_(guard) {}
    ~LibftdiTransport() override { close(); }
    LibftdiTransport(const LibftdiTransport &) = delete;
    LibftdiTransport &operator=(const LibftdiTransport &) = delete;

    bool setUartSide(bool dtr, bool rts, bool brk) override
    {
        return done(ftdi_setdtr_rts(ctx_, dtr, rts))
            && done(ftdi_set_line_property2(ctx_, BITS_8, STOP_BIT_1, NONE, brk ? BREAK_ON : BREAK_OFF));
    }
    bool setBitMode(unsigned char outputs) override
    {
        return done(ftdi_set_bitmode(ctx_, outputs, outputs ? BITMODE_SYNCBB : BITMODE_RESET));
    }
    bool setRate(int baud) override { return done(ftdi_set_baudrate(ctx_, baud)); }
    bool setLatency(int milliseconds) override
    {
        return done(ftdi_set_latency_timer(ctx_, static_cast<unsigned char>(milliseconds)));
    }
    bool purge() override { return done(ftdi_tcioflush(ctx_)); }
    void drain() override
    {
        unsigned char sink[512];
        for (int i = 0; i < 16 && ftdi_read_data(ctx_, sink, sizeof sink) > 0; ++i) {
        }
    }
    int outTransfers() const override { return writes_; }
    Cause error() const override { return error_; }

    // One OUT transfer for all the states, their samples read by a transfer
    // queued before it: the chip's clock, which stops while its read FIFO
    // is full, never waits for a read that comes only after the write (a
    // write longer than both FIFOs would otherwise never complete). The
    // read takes as many IN transfers as the chip sends packets for.
    bool transfer(const unsigned char *states, unsigned char *samples, std::size_t n,
                  std::chrono::milliseconds deadline) override
    {
        const int count = static_cast<int>(n);
        const auto until = std::chrono::steady_clock::now() + deadline;
        ctx_->usb_read_timeout = ctx_->usb_write_timeout = static_cast<int>(deadline.count());
        stalls_ = 0;
        ftdi_transfer_control *read = ftdi_read_data_submit(ctx_, samples, count);
        if (!read)
            return lost();
        ftdi_transfer_control *write = ftdi_write_data_submit(ctx_, const_cast<unsigned char *>(states), count);
        ++writes_;
        // libftdi asks again for as long as the chip sends packets without
        // samples: the deadline is ours.
        timeval settle{0, 100000};
        int written = -1, got = -1;
        if (write && endsBy(write, until))
            written = ftdi_transfer_data_done(write);
        else if (write)
            ftdi_transfer_data_cancel(write, &settle);
        if (written == count && endsBy(read, until))
            got = ftdi_transfer_data_done(read);
        else
            ftdi_transfer_data_cancel(read, &settle);
        if (stalled_) {
            // Named and cleared: the next transaction finds the endpoints
            // open again.
            stalled_ = false;
            clearHalts(ctx_);
            error_ = {"the FTDI chip's USB endpoint stalled again after its halt was cleared (run again)",
                      "le point d'accès USB de la puce FTDI s'est bloqué de nouveau après déblocage (recommencez)"};
            return false;
        }
        if (written != count)
            return lost();
        const bool readBack = got == count;
        if (!readBack) {
            // The line status's OE bit (0x02) tells samples the chip lost.
            unsigned short status = 0;
            const bool overrun = ftdi_poll_modem_status(ctx_, &status) == 0 && (status & 0x0200);
            error_ = overrun ? kSamplesLost : kClockStopped;
            return false;
        }
        return true;
    }

    void close() override
    {
        if (!ctx_)
            return;
        // ftdi_sio takes the chip again: the tty comes back.
        giveBackToDriver(ctx_);
        ftdi_usb_close(ctx_);
        ftdi_free(ctx_);
        ctx_ = nullptr;
        stopGuard(guard_);
    }

private:
    // Runs libusb's events until `transfer` has ended or `deadline` passed.
    bool endsBy(ftdi_transfer_control *transfer, std::chrono::steady_clock::time_point deadline)
    {
        while (!transfer->completed) {
            // libftdi asks a stalled endpoint again at once, for ever: the
            // halt cleared, the transfer goes on where it stopped (states
            // may stretch: a pause between two is no fault). Twice: named.
            if (transfer->transfer->status == LIBUSB_TRANSFER_STALL) {
                transfer->transfer->status = LIBUSB_TRANSFER_COMPLETED;
                clearHalts(ctx_);
                if (++stalls_ > 1)
                    stalled_ = true;
            }
            if (stalled_ || std::chrono::steady_clock::now() > deadline)
                return false;
            timeval tick{0, 10000};
            libusb_handle_events_timeout_completed(ctx_->usb_ctx, &tick, &transfer->completed);
        }
        return true;
    }

    bool done(int result)
    {
        if (result < 0)
            error_ = libftdiSays(ctx_);
        return result >= 0;
    }

    bool lost()
    {
        error_ = kDeviceVanished + Cause{" (", " ("} + libftdiSays(ctx_) + Cause{")", ")"};
        return false;
    }

    ftdi_context *ctx_;
    Guard guard_;
    int writes_ = 0;
    bool stalled_ = false;
    int stalls_ = 0; // in this transfer
    Cause error_;
};

struct Found {
    libusb_device *device;
    FtdiChip chip;
};

// Every FTDI chip attached, with its strings. `list` must be freed.
std::vector<Found> findChips(ftdi_context *ctx, ftdi_device_list *&list)
{
    std::vector<Found> found;
    list = nullptr;
    if (ftdi_usb_find_all(ctx, &list, 0, 0) <= 0)
        return found;
    for (ftdi_device_list *at = list; at; at = at->next) {
        char manufacturer[128] = "", product[128] = "", serial[128] = "";
        // libftdi says only "libusb_open() failed": a device the user may
        // not open is told by libusb itself.
        libusb_device_handle *probe = nullptr;
        const bool readable = libusb_open(at->dev, &probe) != LIBUSB_ERROR_ACCESS;
        if (probe)
            libusb_close(probe);
        if (readable)
            ftdi_usb_get_strings(ctx, at->dev, manufacturer, sizeof manufacturer, product, sizeof product, serial,
                                 sizeof serial);
        found.push_back({at->dev, {serial, product, manufacturer, busPathOf(at->dev), readable}});
    }
    std::vector<FtdiChip> chips;
    for (const Found &f : found)
        chips.push_back(f.chip);
    nameFtdiChips(chips);
    std::vector<Found> named;
    for (const FtdiChip &chip : chips)
        for (const Found &f : found)
            if (f.chip.busPath == chip.busPath)
                named.push_back({f.device, chip});
    return named;
}

} // namespace

std::vector<FtdiChip> ftdiChips()
{
    std::vector<FtdiChip> chips;
    ftdi_context *ctx = ftdi_new();
    if (!ctx)
        return chips;
    ftdi_device_list *list = nullptr;
    for (const Found &f : findChips(ctx, list))
        chips.push_back(f.chip);
    ftdi_list_free(&list);
    ftdi_free(ctx);
    return chips;
}

std::unique_ptr<LineBackend> openFtdiBackend(const std::string &device, Cause &why, bool *missing)
{
    ftdi_context *ctx = ftdi_new();
    if (!ctx) {
        why = {"cannot reach USB (libusb could not start)", "impossible d'accéder à l'USB (libusb n'a pas démarré)"};
        return nullptr;
    }
    ftdi_device_list *list = nullptr;
    const std::vector<Found> found = findChips(ctx, list);
    std::vector<FtdiChip> chips;
    for (const Found &f : found)
        chips.push_back(f.chip);
    const int index = chooseFtdiChip(chips, device, why, missing);
    const auto refuse = [&](const Cause &cause) -> std::unique_ptr<LineBackend> {
        why = cause;
        ftdi_list_free(&list);
        ftdi_free(ctx);
        return nullptr;
    };
    if (index < 0)
        return refuse(why);
    const Found *chosen = &found[static_cast<std::size_t>(index)];
    // Another program on the chip's tty (a terminal, ModemManager, another
    // potctl) keeps it: taking the chip would hang it up.
    if (const std::string tty = ttyOf(chosen->chip.busPath); !tty.empty())
        if (const Cause held = serial::heldBy(tty); !held.en.empty())
            return refuse(held);
    // The guard stands before anything the kernel would not undo by itself.
    Guard guard = startGuard(chosen->chip.busPath);
    // ftdi_sio lets go of the interface while we hold it, and takes it
    // again when we release it: the tty comes back after every close.
    ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    tellGuard(guard, 'o');
    if (const int r = ftdi_usb_open_dev(ctx, chosen->device); r < 0) {
        stopGuard(guard);
        // -5: the interface is claimed, by another program in bit-bang.
        return refuse(r == -5 ? serial_os::kInUse
                              : Cause{"cannot open the FTDI chip: ", "impossible d'ouvrir la puce FTDI : "}
                                  + libftdiSays(ctx));
    }
    ftdi_list_free(&list);
    clearHalts(ctx);
    auto transport = std::make_unique<LibftdiTransport>(ctx, guard);
    if (ctx->type == TYPE_AM || ctx->type == TYPE_BM) {
        why = {"this FTDI chip (FT232AM/BM) has no synchronous bit-bang: use an FT232R or FT231X cable",
               "cette puce FTDI (FT232AM/BM) n'a pas de bit-bang synchrone : utilisez un câble FT232R ou FT231X"};
        return nullptr;
    }
    return startBitBang(std::move(transport), why);
}

} // namespace portlines
