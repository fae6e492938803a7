// FTDI synchronous bit-bang on Windows, through the FTDI driver's D2XX
// library (ftd2xx.dll, d2xx_api.h): the transport under the bit-bang
// engine, the chips the driver lists, and which chip a COM port is.
//
// The driver keeps an IN request pending all the time, into a read buffer
// of its own: a long write never stalls the chip, but samples left unread
// come back with the next FT_Read as if they were new. So every write's
// samples are all read before the next write or mode change, and every
// FT_Read's count is checked: a read that times out returns FT_OK with
// fewer bytes.
#include "ftdi_backend.h"

#include "bitbang_engine.h"
#include "bounded_text.h"
#include "d2xx_api.h"
#include "ftdi_com_port.h"
#include "line_backend.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace portlines {

namespace {

const Cause kLibraryMissing{
    "the FTDI driver's library (ftd2xx.dll) is not installed: install FTDI's driver (Windows Update installs it "
    "by itself for most FTDI cables when they are plugged in; otherwise FTDI's D2XX/VCP drivers page, "
    "https://ftdichip.com/drivers/)",
    "la bibliothèque du pilote FTDI (ftd2xx.dll) n'est pas installée : installez le pilote de FTDI (Windows Update "
    "l'installe tout seul pour la plupart des câbles FTDI quand on les branche ; sinon la page des pilotes "
    "D2XX/VCP de FTDI, https://ftdichip.com/drivers/)"};

Cause libraryProblem()
{
    std::string missing;
    if (d2xx::library(&missing))
        return {};
    if (missing == "ftd2xx.dll")
        return kLibraryMissing;
    return {"the FTDI driver's library (ftd2xx.dll) has no " + missing + ": install FTDI's current driver",
            "la bibliothèque du pilote FTDI (ftd2xx.dll) n'a pas " + missing + " : installez le pilote FTDI actuel"};
}

Cause says(const char *call, d2xx::Status status)
{
    const std::string text = std::string(call) + " returned " + d2xx::statusText(status);
    return {text, std::string(call) + " a renvoyé " + d2xx::statusText(status)};
}

std::string field(const char *text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// A chip as the driver lists it; `com` from FT_GetComPortNumber (opened
// for it), 0 where it has none or is open elsewhere.
struct Listed {
    bool busy = false;
    ULONG type = 0;
    std::string serial, description;
    long com = 0;
};

// The chips this program holds open: the driver lists each as open
// elsewhere, without its serial number, yet it is still attached here.
std::mutex g_heldLock;
std::vector<Listed> g_held;

// One chip open through D2XX, under the bit-bang engine.
class D2xxTransport final : public BitBangTransport {
public:
    D2xxTransport(const d2xx::Library &f, d2xx::Handle handle, const Listed &chip)
        : f_(f), handle_(handle), serial_(chip.serial)
    {
        std::lock_guard lock(g_heldLock);
        g_held.push_back(chip);
    }
    ~D2xxTransport() override { close(); }
    D2xxTransport(const D2xxTransport &) = delete;
    D2xxTransport &operator=(const D2xxTransport &) = delete;

    // DTR, RTS and break, each its own call.
    bool setUartSide(bool dtr, bool rts, bool brk) override
    {
        return ok("FT_SetDtr", (dtr ? f_.setDtr : f_.clrDtr)(handle_))
            && ok("FT_SetRts", (rts ? f_.setRts : f_.clrRts)(handle_))
            && ok("FT_SetBreakOn", (brk ? f_.setBreakOn : f_.setBreakOff)(handle_));
    }
    bool setBitMode(unsigned char outputs) override
    {
        return ok("FT_SetBitMode",
                  f_.setBitMode(handle_, outputs, outputs ? d2xx::kModeSyncBitBang : d2xx::kModeReset));
    }
    // D2XX takes the rate in either order with the bit mode.
    bool setRate(int baud) override { return ok("FT_SetBaudRate", f_.setBaudRate(handle_, static_cast<ULONG>(baud))); }
    // The vendor's guide allows 2 ms and up.
    bool setLatency(int milliseconds) override
    {
        const UCHAR ms = static_cast<UCHAR>(std::clamp(milliseconds, 2, 255));
        return ok("FT_SetLatencyTimer", f_.setLatencyTimer(handle_, ms));
    }
    bool purge() override { return ok("FT_Purge", f_.purge(handle_, d2xx::kPurgeRx | d2xx::kPurgeTx)); }
    // One FT_Write of every state, then one FT_Read of every sample: the
    // driver's pending IN request takes the samples as they come, so the
    // chip's FIFO never stalls the write.
    bool transfer(const unsigned char *states, unsigned char *samples, std::size_t n,
                  std::chrono::milliseconds deadline) override
    {
        const ULONG timeoutMs = static_cast<ULONG>(deadline.count());
        if (timeoutMs != timeoutMs_) {
            if (!ok("FT_SetTimeouts", f_.setTimeouts(handle_, timeoutMs, timeoutMs)))
                return false;
            timeoutMs_ = timeoutMs;
        }
        DWORD written = 0;
        ++writes_;
        if (!ok("FT_Write", f_.write(handle_, const_cast<unsigned char *>(states), static_cast<DWORD>(n), &written)))
            return false;
        if (written != n)
            return fail({"the FTDI chip took " + std::to_string(written) + " of " + std::to_string(n)
                             + " states (FT_Write timed out)",
                         "la puce FTDI a pris " + std::to_string(written) + " états sur " + std::to_string(n)
                             + " (FT_Write a expiré)"});
        // A read that times out is FT_OK with fewer bytes: the count tells.
        DWORD got = 0;
        if (!ok("FT_Read", f_.read(handle_, samples, static_cast<DWORD>(n), &got)))
            return false;
        if (got != n)
            return fail({"the FTDI chip sent back " + std::to_string(got) + " of " + std::to_string(n)
                             + " samples (its bit-bang clock stopped)",
                         "la puce FTDI a renvoyé " + std::to_string(got) + " échantillons sur " + std::to_string(n)
                             + " (son horloge de bit-bang s'est arrêtée)"});
        return true;
    }
    // What the read buffer holds now, read and dropped: an earlier user's
    // samples would otherwise come back with the next FT_Read.
    void drain() override
    {
        unsigned char sink[512];
        for (int i = 0; i < 16; ++i) {
            DWORD queued = 0, got = 0;
            if (f_.getQueueStatus(handle_, &queued) != d2xx::kOk || queued == 0)
                break;
            f_.read(handle_, sink, std::min<DWORD>(queued, sizeof sink), &got);
        }
    }
    int outTransfers() const override { return writes_; }
    void close() override
    {
        if (!handle_)
            return;
        f_.close(handle_);
        handle_ = nullptr;
        std::lock_guard lock(g_heldLock);
        std::erase_if(g_held, [&](const Listed &l) { return l.serial == serial_; });
    }
    Cause error() const override { return error_; }

private:
    bool ok(const char *call, d2xx::Status status)
    {
        if (status == d2xx::kOk)
            return true;
        if (status == d2xx::kIoError)
            return fail(kDeviceVanished + Cause{" (", " ("} + says(call, status) + Cause{")", ")"});
        return fail(says(call, status));
    }
    bool fail(const Cause &cause)
    {
        error_ = cause;
        return false;
    }

    const d2xx::Library &f_;
    d2xx::Handle handle_;
    std::string serial_;
    ULONG timeoutMs_ = 0;
    int writes_ = 0;
    Cause error_;
};


// The chips the driver lists; with `comPorts`, each free one opened for
// its COM port.
std::vector<Listed> listChips(const d2xx::Library &f, bool comPorts)
{
    std::vector<Listed> chips;
    DWORD count = 0;
    if (f.createDeviceInfoList(&count) != d2xx::kOk || count == 0)
        return chips;
    std::vector<d2xx::DeviceNode> nodes(count);
    if (f.getDeviceInfoList(nodes.data(), &count) != d2xx::kOk)
        return chips;
    nodes.resize(std::min<std::size_t>(count, nodes.size()));
    for (const d2xx::DeviceNode &node : nodes) {
        Listed chip;
        chip.busy = (node.flags & d2xx::kFlagOpened) != 0;
        chip.type = node.type;
        chip.serial = field(node.serialNumber, sizeof node.serialNumber);
        chip.description = field(node.description, sizeof node.description);
        d2xx::Handle handle = nullptr;
        if (comPorts && !chip.busy && !chip.serial.empty()
            && f.openEx(chip.serial.data(), d2xx::kOpenBySerialNumber, &handle) == d2xx::kOk) {
            LONG com = -1;
            if (f.getComPortNumber(handle, &com) == d2xx::kOk && com > 0)
                chip.com = com;
            f.close(handle);
        }
        chips.push_back(chip);
    }
    // Ours, among those open elsewhere.
    std::lock_guard lock(g_heldLock);
    for (const Listed &held : g_held) {
        const auto busy
            = std::find_if(chips.begin(), chips.end(), [](const Listed &l) { return l.busy && l.serial.empty(); });
        if (busy != chips.end())
            *busy = held;
    }
    return chips;
}

// The chips free to open, each named by its serial number, the one way
// FT_OpenEx is given here: one without, or sharing it, is left out.
std::vector<FtdiChip> freeChips(const std::vector<Listed> &listed)
{
    std::vector<FtdiChip> chips;
    for (const Listed &l : listed)
        if (!l.busy) {
            FtdiChip chip{l.serial, l.description, "FTDI"};
            chip.comPort = static_cast<int>(l.com);
            chips.push_back(chip);
        }
    nameFtdiChips(chips);
    std::erase_if(chips, [](const FtdiChip &c) { return !c.bySerial; });
    return chips;
}

int busyChips(const std::vector<Listed> &listed)
{
    return static_cast<int>(std::count_if(listed.begin(), listed.end(), [](const Listed &l) { return l.busy; }));
}

Cause openElsewhere(const std::string &serial)
{
    const std::string chip = serial.empty() ? "the FTDI chip" : "the FTDI chip " + bounded(serial);
    const std::string puce = serial.empty() ? "la puce FTDI" : "la puce FTDI " + bounded(serial);
    return {chip + " is open in another program (or through its COM port): close it there first",
            puce + " est ouverte dans un autre programme (ou par son port COM) : fermez-la d'abord"};
}

// Chip types with no synchronous bit-bang: FT232AM, FT232BM, FT100AX.
bool hasSyncBitBang(ULONG type) { return type > 2; }

} // namespace

std::vector<FtdiChip> ftdiChips()
{
    const d2xx::Library *f = d2xx::library();
    return f ? freeChips(listChips(*f, true)) : std::vector<FtdiChip>{};
}

std::unique_ptr<LineBackend> openFtdiBackend(const std::string &device, Cause &why, bool *missing)
{
    if (missing)
        *missing = false;
    const d2xx::Library *f = d2xx::library();
    if (!f) {
        why = libraryProblem();
        return nullptr;
    }
    const std::vector<Listed> listed = listChips(*f, false);
    const std::vector<FtdiChip> chips = freeChips(listed);
    const std::string serial = isFtdiDevice(device) ? device.substr(5) : device;
    const int index = chooseFtdiChip(chips, device, why, missing);
    if (index < 0) {
        // A chip another program holds is listed without its serial number:
        // the driver tells it by the open's answer.
        d2xx::Handle handle = nullptr;
        const bool busy = serial.empty() ? chips.empty() && busyChips(listed) > 0
                                         : f->openEx(const_cast<char *>(serial.c_str()), d2xx::kOpenBySerialNumber,
                                                     &handle) == d2xx::kDeviceNotOpened;
        if (handle)
            f->close(handle);
        if (busy) {
            why = openElsewhere(serial);
            if (missing)
                *missing = false;
        }
        return nullptr;
    }
    const FtdiChip &chip = chips[static_cast<std::size_t>(index)];
    const Listed &entry
        = *std::find_if(listed.begin(), listed.end(), [&](const Listed &l) { return l.serial == chip.serial; });
    if (!hasSyncBitBang(entry.type)) {
        why = {"this FTDI chip (FT232AM/BM) has no synchronous bit-bang: use an FT232R or FT231X cable",
               "cette puce FTDI (FT232AM/BM) n'a pas de bit-bang synchrone : utilisez un câble FT232R ou FT231X"};
        return nullptr;
    }
    d2xx::Handle handle = nullptr;
    const d2xx::Status status
        = f->openEx(const_cast<char *>(chip.serial.c_str()), d2xx::kOpenBySerialNumber, &handle);
    if (status != d2xx::kOk) {
        why = status == d2xx::kDeviceNotOpened
            ? openElsewhere(chip.serial)
            : Cause{"cannot open the FTDI chip: ", "impossible d'ouvrir la puce FTDI : "} + says("FT_OpenEx", status);
        return nullptr;
    }
    Listed held = entry;
    if (LONG com = -1; f->getComPortNumber(handle, &com) == d2xx::kOk && com > 0)
        held.com = com;
    return startBitBang(std::make_unique<D2xxTransport>(*f, handle, held), why);
}

ComPortChip ftdiChipForComPort(int com)
{
    const d2xx::Library *f = d2xx::library();
    if (!f)
        return {{}, libraryProblem()};
    const std::vector<Listed> listed = listChips(*f, true);
    for (const Listed &chip : listed)
        if (chip.com == com) {
            if (!hasSyncBitBang(chip.type))
                return {{}, {"its FTDI chip (FT232AM/BM) has no synchronous bit-bang",
                             "sa puce FTDI (FT232AM/BM) n'a pas de bit-bang synchrone"}};
            return {"ftdi:" + chip.serial, {}};
        }
    const std::string n = std::to_string(com);
    const int busy = busyChips(listed);
    const Cause open = busy == 0 ? Cause{}
                                 : Cause{" (" + std::to_string(busy) + " open in another program, whose COM ports "
                                             "the driver does not tell)",
                                         " (" + std::to_string(busy) + " ouverte(s) dans un autre programme, dont "
                                             "le pilote ne dit pas le port COM)"};
    return {{}, Cause{"no FTDI chip the FTDI driver lists is COM" + n, "aucune puce FTDI du pilote FTDI n'est COM" + n}
                    + open};
}

Cause runsAsFtdiChip(const std::string &device)
{
    const std::string serial = bounded(device.substr(5));
    return {"FTDI chip " + serial + " in bit-bang, through ftd2xx.dll",
            "puce FTDI " + serial + " en bit-bang, par ftd2xx.dll"};
}

} // namespace portlines
