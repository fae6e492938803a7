#include "ftdi_backend.h"

#include "bounded_text.h"
#include "line_backend.h"
#include "line_batch.h"

#include <ftdi.h>
#include <libusb.h>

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
#include <mutex>
#include <set>
#include <thread>

extern char **environ;

namespace portlines {

namespace {

// The board's pins; a line asserted is its pin low.
constexpr unsigned char kTxd = 0x01, kRts = 0x04, kCts = 0x08, kDtr = 0x10;
constexpr unsigned char kOutputs = kTxd | kRts | kDtr;

// A state lasts 1/(16 × baud) on R and X chips: 6250 baud, set while the
// UART is on (libftdi multiplies the rate by 4 once bit-bang is on), gives
// 10 µs, the floor an RS-232 transceiver on a cheap cable takes. States may
// stretch: nothing here depends on their length.
constexpr int kBaud = 6250;
constexpr long long kStateNs = 1000000000LL / (16LL * kBaud);
// Written in pieces the chip's read FIFO (128 bytes on an FT232R) holds
// whole, each read back before the next: a longer write with no read
// beside it stalls the chip's clock and never completes.
constexpr int kChunk = 128;
// The longest the samples of one piece may take to come back.
constexpr auto kSampleDeadline = std::chrono::seconds(2);

FtdiFigures g_figures{16 * kBaud, 0, 0};

Cause libftdiSays(ftdi_context *ctx)
{
    const std::string text = bounded(ftdi_get_error_string(ctx));
    return {text, text};
}

// A process that dies without closing the port (a signal, a crash) leaves
// the chip in bit-bang and without its tty. So each open starts a guard: this
// same program again, run with POTPANEL_FTDI_GUARD=SERIAL, holding the read
// end of a pipe. A clean close writes "c" and closes the pipe; any other end
// of the program only closes it, and the guard then puts the chip back as a
// close does: the UART side powered and idle, bit-bang off, ftdi_sio bound.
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

Guard startGuard(const std::string &serial)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], kGuardFd);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, kGuardVariable, std::strlen(kGuardVariable)) != 0)
            environment.emplace_back(*e);
    environment.push_back(std::string(kGuardVariable) + "=" + serial);
    std::vector<char *> env;
    for (std::string &e : environment)
        env.push_back(e.data());
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char name[] = "potpanel-ftdi-guard";
    char *argv[] = {name, nullptr};
    Guard guard;
    if (posix_spawn(&guard.pid, self, &actions, nullptr, argv, env.data()) != 0)
        guard.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    if (guard.pid < 0) {
        ::close(ends[1]);
        return {};
    }
    guard.pipe = ends[1];
    return guard;
}

void stopGuard(Guard &guard)
{
    if (guard.pid < 0)
        return;
    (void)!::write(guard.pipe, "c", 1);
    ::close(guard.pipe);
    int status = 0;
    while (::waitpid(guard.pid, &status, 0) < 0 && errno == EINTR) {
    }
    guard = {};
}

// The guard itself: waits for its program to end, then gives the chip back.
void guardChip(const std::string &serial)
{
    char byte = 0;
    ssize_t n;
    while ((n = ::read(kGuardFd, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1 && byte == 'c')
        return; // closed cleanly
    // The kernel lets go of the dead program's claim as it closes its files.
    for (int attempt = 0; attempt < 50; ++attempt) {
        ftdi_context *ctx = ftdi_new();
        if (!ctx)
            return;
        ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        if (ftdi_usb_open_desc(ctx, 0x0403, 0x6001, nullptr, serial.c_str()) == 0
            || ftdi_usb_open_desc(ctx, 0x0403, 0x6015, nullptr, serial.c_str()) == 0
            || ftdi_usb_open_desc(ctx, 0x0403, 0x6010, nullptr, serial.c_str()) == 0
            || ftdi_usb_open_desc(ctx, 0x0403, 0x6011, nullptr, serial.c_str()) == 0
            || ftdi_usb_open_desc(ctx, 0x0403, 0x6014, nullptr, serial.c_str()) == 0) {
            ftdi_setdtr_rts(ctx, 1, 1);
            ftdi_set_line_property2(ctx, BITS_8, STOP_BIT_1, NONE, BREAK_ON);
            ftdi_set_bitmode(ctx, 0, BITMODE_RESET);
            ftdi_tcioflush(ctx);
            giveBackToDriver(ctx);
            ftdi_usb_close(ctx);
            ftdi_free(ctx);
            return;
        }
        ftdi_free(ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Runs before main in any program of ours that the guard is started as.
[[maybe_unused]] const bool g_isGuard = [] {
    const char *serial = std::getenv(kGuardVariable);
    if (!serial)
        return false;
    const std::string chip = serial;
    ::unsetenv(kGuardVariable);
    // Nothing of the program's but the pipe: not its port, not its USB device.
    ::close_range(kGuardFd + 1, ~0U, 0);
    guardChip(chip);
    ::_exit(0);
}();

class FtdiBackend;
std::mutex g_openLock;
std::set<FtdiBackend *> g_open; // closed at exit, so a chip is not left in bit-bang

void closeAllAtExit();

class FtdiBackend final : public LineBackend, public LineBatch {
public:
    FtdiBackend(ftdi_context *ctx, const std::string &serial) : ctx_(ctx), serial_(serial)
    {
        std::lock_guard lock(g_openLock);
        static const bool registered = std::atexit(closeAllAtExit) == 0;
        (void)registered;
        g_open.insert(this);
    }
    ~FtdiBackend() override
    {
        {
            std::lock_guard lock(g_openLock);
            g_open.erase(this);
        }
        close();
    }
    FtdiBackend(const FtdiBackend &) = delete;
    FtdiBackend &operator=(const FtdiBackend &) = delete;

    // Bit-bang on, the lines as a tty's open leaves them: DTR and RTS
    // asserted (the bus idle), TXD out of break.
    bool start(Cause &why)
    {
        // The UART side first holds the state bit-bang starts in, so that
        // the switch changes no line; a chip a killed program left in
        // bit-bang is taken out of it first.
        const bool ok = ftdi_set_bitmode(ctx_, 0, BITMODE_RESET) == 0 && setUartSide()
            && ftdi_set_latency_timer(ctx_, 1) == 0 && ftdi_set_baudrate(ctx_, kBaud) == 0
            && ftdi_tcioflush(ctx_) == 0 && ftdi_set_bitmode(ctx_, kOutputs, BITMODE_SYNCBB) == 0;
        if (!ok) {
            why = Cause{"cannot switch the FTDI chip to bit-bang: ", "impossible de passer la puce FTDI en bit-bang : "}
                + libftdiSays(ctx_);
            return false;
        }
        started_ = true;
        if (!serial_.empty())
            guard_ = startGuard(serial_);
        // Whatever an earlier user left unread goes: the first sample
        // afterwards is this state's.
        discardStale();
        std::vector<unsigned char> samples;
        if (!exchange({state_}, samples)) {
            why = error_;
            return false;
        }
        return true;
    }

    bool setDtr(bool on) override { return drive(kDtr, on, 'D'); }
    bool setRts(bool on) override { return drive(kRts, on, 'R'); }
    bool setBreak(bool on) override { return drive(kTxd, on, 'T'); }
    bool cts(bool &on) override
    {
        switch (phase_) {
        case Phase::Collect:
            steps_.push_back({'C', 0, bytes_.size()});
            reads_.push_back(bytes_.size());
            on = true;
            return true;
        case Phase::Replay:
            if (!match({'C', 0, 0}))
                return false;
            on = (samples_[reads_[readsDone_++]] & kCts) == 0;
            return true;
        case Phase::Off: break;
        }
        // The sample taken before the repeated state is the line now.
        std::vector<unsigned char> samples;
        if (!exchange({state_}, samples))
            return false;
        on = (samples[0] & kCts) == 0;
        return true;
    }
    Cause error() const override { return error_; }
    LineBatch *batch() override { return this; }

    void collect() override
    {
        phase_ = Phase::Collect;
        startState_ = state_;
        bytes_.clear();
        steps_.clear();
        reads_.clear();
        samples_.clear();
    }
    bool send() override
    {
        phase_ = Phase::Off;
        // One state more, so the last read has its sample.
        bytes_.push_back(state_);
        std::vector<unsigned char> samples;
        const int writesBefore = writes_;
        if (!exchange(bytes_, samples))
            return false;
        samples_ = std::move(samples);
        g_figures.lastBatchStates = static_cast<int>(bytes_.size());
        g_figures.lastBatchWrites = writes_ - writesBefore;
        return true;
    }
    void replay() override
    {
        phase_ = Phase::Replay;
        state_ = startState_;
        stepsDone_ = 0;
        readsDone_ = 0;
        mismatch_ = false;
    }
    bool finish() override
    {
        phase_ = Phase::Off;
        if (!mismatch_ && stepsDone_ == steps_.size())
            return true;
        if (!mismatch_)
            error_ = differed();
        return false;
    }
    bool active() const override { return phase_ != Phase::Off; }
    void delay(int microseconds) override
    {
        if (microseconds <= 0 || phase_ == Phase::Off)
            return;
        if (phase_ == Phase::Replay) {
            match({'W', microseconds, 0});
            return;
        }
        steps_.push_back({'W', microseconds, bytes_.size()});
        const long long states = (static_cast<long long>(microseconds) * 1000 + kStateNs - 1) / kStateNs;
        bytes_.insert(bytes_.end(), static_cast<std::size_t>(states), state_);
    }
    long long replayTimeNs() const override
    {
        const std::size_t at = stepsDone_ < steps_.size() ? steps_[stepsDone_].byte : bytes_.size();
        return static_cast<long long>(at) * kStateNs;
    }

    void close()
    {
        if (!ctx_)
            return;
        if (started_) {
            // The UART side takes over the lines as bit-bang leaves them,
            // so the board keeps its power; then the samples left go.
            setUartSide();
            ftdi_set_bitmode(ctx_, 0, BITMODE_RESET);
            ftdi_tcioflush(ctx_);
            discardStale();
        }
        // ftdi_sio takes the chip again: the tty comes back.
        giveBackToDriver(ctx_);
        ftdi_usb_close(ctx_);
        ftdi_free(ctx_);
        ctx_ = nullptr;
        stopGuard(guard_);
    }

private:
    enum class Phase { Off, Collect, Replay };
    struct Step {
        char kind; // D, R, T: a line set; C: a CTS read; W: a wait
        int value;
        std::size_t byte; // the state it starts at
        bool operator==(const Step &o) const { return kind == o.kind && value == o.value; }
    };

    bool drive(unsigned char pin, bool on, char kind)
    {
        const unsigned char next = on ? (state_ & ~pin) : (state_ | pin);
        switch (phase_) {
        case Phase::Collect:
            steps_.push_back({kind, on, bytes_.size()});
            state_ = next;
            bytes_.push_back(state_);
            return true;
        case Phase::Replay:
            state_ = next;
            return match({kind, on, 0});
        case Phase::Off: break;
        }
        state_ = next;
        std::vector<unsigned char> samples;
        return exchange({state_}, samples);
    }

    bool match(const Step &step)
    {
        if (mismatch_)
            return false;
        if (stepsDone_ < steps_.size() && steps_[stepsDone_] == step) {
            ++stepsDone_;
            return true;
        }
        mismatch_ = true;
        error_ = differed();
        return false;
    }

    Cause differed() const
    {
        return {"the transaction's line operations depended on what CTS read, which one USB transfer cannot "
                "replay (a fault of the program)",
                "les opérations de la transaction dépendaient de ce que CTS a lu, ce qu'un seul transfert USB ne "
                "peut pas rejouer (un défaut du programme)"};
    }

    // The UART side as the bit-bang state: break, DTR and RTS.
    bool setUartSide()
    {
        const bool dtr = !(state_ & kDtr), rts = !(state_ & kRts), brk = !(state_ & kTxd);
        return ftdi_setdtr_rts(ctx_, dtr, rts) == 0
            && ftdi_set_line_property2(ctx_, BITS_8, STOP_BIT_1, NONE, brk ? BREAK_ON : BREAK_OFF) == 0;
    }

    void discardStale()
    {
        unsigned char sink[512];
        for (int i = 0; i < 16 && ftdi_read_data(ctx_, sink, sizeof sink) > 0; ++i) {
        }
    }

    // Sends `out` and returns its samples, one per state, the first taken
    // before the first state is driven.
    bool exchange(const std::vector<unsigned char> &out, std::vector<unsigned char> &samples)
    {
        samples.assign(out.size(), 0);
        for (std::size_t at = 0; at < out.size(); at += kChunk) {
            const int n = static_cast<int>(std::min<std::size_t>(kChunk, out.size() - at));
            ++writes_;
            if (ftdi_write_data(ctx_, out.data() + at, n) != n)
                return lost();
            // Short and status-only packets: loop until every sample is in.
            int got = 0;
            const auto deadline = std::chrono::steady_clock::now() + kSampleDeadline;
            while (got < n) {
                const int r = ftdi_read_data(ctx_, samples.data() + at + got, n - got);
                if (r < 0)
                    return lost();
                got += r;
                if (r == 0 && std::chrono::steady_clock::now() > deadline) {
                    error_ = {"the FTDI chip sent back no samples (its bit-bang clock stopped)",
                              "la puce FTDI n'a pas renvoyé d'échantillons (son horloge de bit-bang s'est arrêtée)"};
                    return false;
                }
            }
        }
        return true;
    }

    bool lost()
    {
        error_ = kDeviceVanished + Cause{" (", " ("} + libftdiSays(ctx_) + Cause{")", ")"};
        return false;
    }

    ftdi_context *ctx_;
    std::string serial_;
    Guard guard_;
    bool started_ = false;
    unsigned char state_ = kTxd; // DTR, RTS asserted; TXD out of break
    unsigned char startState_ = kTxd;
    Phase phase_ = Phase::Off;
    std::vector<unsigned char> bytes_;
    std::vector<Step> steps_;
    std::vector<std::size_t> reads_;
    std::vector<unsigned char> samples_;
    std::size_t stepsDone_ = 0;
    std::size_t readsDone_ = 0;
    bool mismatch_ = false;
    int writes_ = 0;
    Cause error_;
};

void closeAllAtExit()
{
    std::lock_guard lock(g_openLock);
    for (FtdiBackend *backend : g_open)
        backend->close();
}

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
        ftdi_usb_get_strings(ctx, at->dev, manufacturer, sizeof manufacturer, product, sizeof product, serial,
                             sizeof serial);
        found.push_back({at->dev, {serial, product, manufacturer}});
    }
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.chip.serial < b.chip.serial; });
    return found;
}

std::string names(const std::vector<Found> &found)
{
    std::string text;
    for (const Found &f : found)
        text += (text.empty() ? "" : ", ") + bounded(f.chip.device());
    return text;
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

bool ftdiDeviceExists(const std::string &device)
{
    const std::string serial = device.substr(5);
    int matching = 0;
    for (const FtdiChip &chip : ftdiChips())
        matching += serial.empty() || chip.serial == serial;
    return matching == 1;
}

FtdiFigures ftdiFigures() { return g_figures; }

std::unique_ptr<LineBackend> openFtdiBackend(const std::string &device, Cause &why, bool *missing)
{
    if (missing)
        *missing = false;
    const std::string serial = isFtdiDevice(device) ? device.substr(5) : device;
    ftdi_context *ctx = ftdi_new();
    if (!ctx) {
        why = {"cannot reach USB (libusb could not start)", "impossible d'accéder à l'USB (libusb n'a pas démarré)"};
        return nullptr;
    }
    ftdi_device_list *list = nullptr;
    const std::vector<Found> found = findChips(ctx, list);
    const Found *chosen = nullptr;
    for (const Found &f : found)
        if (serial.empty() || f.chip.serial == serial) {
            if (chosen) {
                why = {"several FTDI chips are attached (" + names(found) + "): name one, as ftdi:SERIAL",
                       "plusieurs puces FTDI sont branchées (" + names(found) + ") : nommez-en une, ftdi:NUMÉRO"};
                chosen = nullptr;
                break;
            }
            chosen = &f;
        }
    const auto refuse = [&](const Cause &cause) -> std::unique_ptr<LineBackend> {
        why = cause;
        ftdi_list_free(&list);
        ftdi_free(ctx);
        return nullptr;
    };
    if (!chosen) {
        if (!why.en.empty())
            return refuse(why);
        // With none attached the caller may name the serial ports there are;
        // otherwise the cause names the chips.
        if (missing)
            *missing = found.empty();
        return refuse(found.empty()
                          ? Cause{"no FTDI chip found (is the adapter plugged in?)",
                                  "aucune puce FTDI trouvée (l'adaptateur est-il branché ?)"}
                          : Cause{"no FTDI chip has the serial number " + bounded(serial) + " (attached: "
                                      + names(found) + ")",
                                  "aucune puce FTDI n'a le numéro de série " + bounded(serial) + " (branchées : "
                                      + names(found) + ")"});
    }
    const FtdiChip chip = chosen->chip;
    if (chip.product.find("FT230X") != std::string::npos)
        return refuse({"an FT230X has no DTR pin: use an FT232R or FT231X cable that brings out all lines",
                       "une FT230X n'a pas de broche DTR : utilisez un câble FT232R ou FT231X qui sort toutes les "
                       "lignes"});
    if (chip.product.rfind("TTL232R", 0) == 0 || chip.product.rfind("TTL-232R", 0) == 0)
        return refuse({"a TTL-232R cable brings out no DTR: use an RS-232 cable that has all lines (DTR, RTS, CTS, "
                       "TXD)",
                       "un câble TTL-232R ne sort pas DTR : utilisez un câble RS-232 qui a toutes les lignes (DTR, "
                       "RTS, CTS, TXD)"});
    // ftdi_sio lets go of the interface while we hold it, and takes it
    // again when we release it: the tty comes back after every close.
    ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    // libftdi says only "libusb_open() failed": a device the user may not
    // open is told by libusb itself.
    libusb_device_handle *probe = nullptr;
    const bool denied = libusb_open(chosen->device, &probe) == LIBUSB_ERROR_ACCESS;
    if (probe)
        libusb_close(probe);
    if (const int r = denied ? -8 : ftdi_usb_open_dev(ctx, chosen->device); r < 0)
        return refuse(r == -8 ? Cause{"permission denied: the USB device needs the udev rule the potctl package installs "
                              "(70-potpanel-ftdi.rules), for the user at the seat",
                              "permission refusée : le périphérique USB a besoin de la règle udev qu'installe le "
                              "paquet potctl (70-potpanel-ftdi.rules), pour l'utilisateur devant le poste"}
                      : Cause{"cannot open the FTDI chip: ", "impossible d'ouvrir la puce FTDI : "} + libftdiSays(ctx));
    ftdi_list_free(&list);
    if (ctx->type == TYPE_AM || ctx->type == TYPE_BM) {
        why = {"this FTDI chip (FT232AM/BM) has no synchronous bit-bang: use an FT232R or FT231X cable",
               "cette puce FTDI (FT232AM/BM) n'a pas de bit-bang synchrone : utilisez un câble FT232R ou FT231X"};
        ftdi_usb_close(ctx);
        ftdi_free(ctx);
        return nullptr;
    }
    auto backend = std::make_unique<FtdiBackend>(ctx, chip.serial);
    if (!backend->start(why))
        return nullptr;
    return backend;
}

} // namespace portlines
