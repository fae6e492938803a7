// The "ftdi:" names and which chip one means, for every transport.
#include "ftdi_backend.h"

#include "bounded_text.h"

#include <algorithm>

namespace portlines {

// Tells "ftdi:" device names from others, gives each attached chip a name to be asked for by, and
// finds the one chip a name means. A name is cut down to the part after its prefix and held
// against each chip's serial number or USB place; only a single match counts. The choice also
// turns down chips that cannot be used, with a cause in English and French. It works on a list the
// caller has scanned, while the existence check scans for itself.
bool isFtdiDevice(const std::string &device) { return device.rfind("ftdi:", 0) == 0; }

const Cause kFtdiNoAccess{
    "permission denied: the USB device needs the udev rule the potctl package installs (70-potpanel-ftdi.rules), "
    "which lets in the user at the seat and the members of the group plugdev (for SSH sessions, scripts and "
    "services: sudo adduser $USER plugdev, then log in again)",
    "permission refusée : le périphérique USB a besoin de la règle udev qu'installe le paquet potctl "
    "(70-potpanel-ftdi.rules), qui donne l'accès à l'utilisateur devant le poste et aux membres du groupe plugdev "
    "(pour les sessions SSH, les scripts et les services : sudo adduser $USER plugdev, puis reconnectez-vous)"};

void nameFtdiChips(std::vector<FtdiChip> &chips)
{
    // A serial number names a chip only if no other has it: two chips that both report "A1" count
    // 2 each, so neither is marked, and a chip without one never is.
    for (FtdiChip &chip : chips)
        chip.bySerial = !chip.serial.empty()
            && std::count_if(chips.begin(), chips.end(), [&](const FtdiChip &c) { return c.serial == chip.serial; })
                == 1;
    // The order changes here, so data kept beside the list has to be matched up again, as
    // findChips does by busPath.
    std::sort(chips.begin(), chips.end(),
              [](const FtdiChip &a, const FtdiChip &b) { return a.device() < b.device(); });
}

namespace {

// What follows "ftdi:": empty for any chip, "@1-2" for a place, else a serial number.
std::string wanted(const std::string &device) { return isFtdiDevice(device) ? device.substr(5) : device; }

// Both comparisons are exact: "@1-2" does not match a chip at "1-2.3". The empty case comes first,
// so want[0] is there to read.
bool named(const FtdiChip &chip, const std::string &want)
{
    if (want.empty())
        return true;
    return want[0] == '@' ? chip.busPath == want.substr(1) : chip.serial == want;
}

std::string names(const std::vector<FtdiChip> &chips)
{
    std::string text;
    for (const FtdiChip &chip : chips)
        text += (text.empty() ? "" : ", ") + bounded(chip.device());
    return text;
}

} // namespace

// Returns an index into `chips` as passed in, or -1 with `why` set; on success `why` is left
// alone. `missing` may be null.
int chooseFtdiChip(const std::vector<FtdiChip> &chips, const std::string &device, Cause &why, bool *missing)
{
    if (missing)
        *missing = false;
    const std::string want = wanted(device);
    int chosen = -1;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        if (!named(chips[i], want))
            continue;
        // A second match ends the search: "ftdi:" with two chips attached takes index 0, then
        // refuses at index 1.
        if (chosen >= 0) {
            why = {"several FTDI chips are attached (" + names(chips)
                       + "): name one, as ftdi:SERIAL or ftdi:@BUS-PORT",
                   "plusieurs puces FTDI sont branchées (" + names(chips)
                       + ") : nommez-en une, ftdi:NUMÉRO ou ftdi:@BUS-PORT"};
            return -1;
        }
        chosen = static_cast<int>(i);
    }
    // An empty `want` matches any chip, so it gets here only when the list is empty; the later
    // branches have a serial number or place to quote.
    if (chosen < 0) {
        // With none attached the caller may name the serial ports there are;
        // otherwise the cause names the chips. A serial number may belong to
        // a chip whose strings this user cannot read.
        if (missing)
            *missing = chips.empty();
        const bool unreadable = std::any_of(chips.begin(), chips.end(), [](const FtdiChip &c) { return !c.readable; });
        if (chips.empty())
            why = {"no FTDI chip found (is the adapter plugged in?)",
                   "aucune puce FTDI trouvée (l'adaptateur est-il branché ?)"};
        else if (!want.empty() && want[0] == '@')
            why = {"no FTDI chip is plugged in at USB " + bounded(want.substr(1)) + " (attached: " + names(chips) + ")",
                   "aucune puce FTDI n'est branchée à l'USB " + bounded(want.substr(1)) + " (branchées : "
                       + names(chips) + ")"};
        else if (unreadable)
            why = kFtdiNoAccess;
        else
            why = {"no FTDI chip has the serial number " + bounded(want) + " (attached: " + names(chips) + ")",
                   "aucune puce FTDI n'a le numéro de série " + bounded(want) + " (branchées : " + names(chips)
                       + ")"};
        return -1;
    }
    const FtdiChip &chip = chips[static_cast<std::size_t>(chosen)];
    // A chip found by place, or as the only one, may be unreadable. Its product string is then
    // empty and would pass both checks below.
    if (!chip.readable) {
        why = kFtdiNoAccess;
        return -1;
    }
    if (chip.product.find("FT230X") != std::string::npos) {
        why = {"an FT230X has no DTR pin: use an FT232R or FT231X cable that brings out all lines",
               "une FT230X n'a pas de broche DTR : utilisez un câble FT232R ou FT231X qui sort toutes les lignes"};
        return -1;
    }
    // Searching from position 0 tests the start only, so "TTL232R-3V3" is refused, whereas
    // "FT230X" above counts anywhere in the product.
    if (chip.product.rfind("TTL232R", 0) == 0 || chip.product.rfind("TTL-232R", 0) == 0) {
        why = {"a TTL-232R cable brings out no DTR: use an RS-232 cable that has all lines (DTR, RTS, CTS, TXD)",
               "un câble TTL-232R ne sort pas DTR : utilisez un câble RS-232 qui a toutes les lignes (DTR, RTS, CTS, "
               "TXD)"};
        return -1;
    }
    return chosen;
}

// False for several matches as for none, in line with chooseFtdiChip. Access and chip model are
// not looked at, so true does not promise that opening succeeds.
bool ftdiDeviceExists(const std::string &device)
{
    const std::string want = wanted(device);
    const std::vector<FtdiChip> chips = ftdiChips();
    return std::count_if(chips.begin(), chips.end(), [&](const FtdiChip &c) { return named(c, want); }) == 1;
}

} // namespace portlines
