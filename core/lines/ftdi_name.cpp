// The "ftdi:" names and which chip one means, for every transport.
#include "ftdi_backend.h"

#include "bounded_text.h"

namespace portlines {

bool isFtdiDevice(const std::string &device) { return device.rfind("ftdi:", 0) == 0; }

namespace {

std::string names(const std::vector<FtdiChip> &chips)
{
    std::string text;
    for (const FtdiChip &chip : chips)
        text += (text.empty() ? "" : ", ") + bounded(chip.device());
    return text;
}

} // namespace

int chooseFtdiChip(const std::vector<FtdiChip> &chips, const std::string &device, Cause &why, bool *missing)
{
    if (missing)
        *missing = false;
    const std::string serial = isFtdiDevice(device) ? device.substr(5) : device;
    int chosen = -1;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        if (!serial.empty() && chips[i].serial != serial)
            continue;
        if (chosen >= 0) {
            why = {"several FTDI chips are attached (" + names(chips) + "): name one, as ftdi:SERIAL",
                   "plusieurs puces FTDI sont branchées (" + names(chips) + ") : nommez-en une, ftdi:NUMÉRO"};
            return -1;
        }
        chosen = static_cast<int>(i);
    }
    if (chosen < 0) {
        // With none attached the caller may name the serial ports there are;
        // otherwise the cause names the chips.
        if (missing)
            *missing = chips.empty();
        why = chips.empty() ? Cause{"no FTDI chip found (is the adapter plugged in?)",
                                    "aucune puce FTDI trouvée (l'adaptateur est-il branché ?)"}
                            : Cause{"no FTDI chip has the serial number " + bounded(serial) + " (attached: "
                                        + names(chips) + ")",
                                    "aucune puce FTDI n'a le numéro de série " + bounded(serial) + " (branchées : "
                                        + names(chips) + ")"};
        return -1;
    }
    const std::string &product = chips[static_cast<std::size_t>(chosen)].product;
    if (product.find("FT230X") != std::string::npos) {
        why = {"an FT230X has no DTR pin: use an FT232R or FT231X cable that brings out all lines",
               "une FT230X n'a pas de broche DTR : utilisez un câble FT232R ou FT231X qui sort toutes les lignes"};
        return -1;
    }
    if (product.rfind("TTL232R", 0) == 0 || product.rfind("TTL-232R", 0) == 0) {
        why = {"a TTL-232R cable brings out no DTR: use an RS-232 cable that has all lines (DTR, RTS, CTS, TXD)",
               "un câble TTL-232R ne sort pas DTR : utilisez un câble RS-232 qui a toutes les lignes (DTR, RTS, CTS, "
               "TXD)"};
        return -1;
    }
    return chosen;
}

bool ftdiDeviceExists(const std::string &device)
{
    const std::string serial = device.substr(5);
    int matching = 0;
    for (const FtdiChip &chip : ftdiChips())
        matching += serial.empty() || chip.serial == serial;
    return matching == 1;
}

} // namespace portlines
