#include "adapters.h"

#include "adapters_os.h"
#include "bounded_text.h"
#include "device_name.h"
#include "ftdi_backend.h"
#include "portmap.h"
#include "serial_backend.h"
#include "shell_quote.h"
#include "sim_backend.h"
#include "wide_text.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace portlines {

namespace {

namespace fs = std::filesystem;

const char *const kByIdDirectory = "/dev/serial/by-id";
std::string g_byIdDirectory = kByIdDirectory;

// The name a path finally stands for, symbolic links resolved; the path
// itself where it does not exist (a COM name on Windows, say).
std::string realName(const std::string &path)
{
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return ec ? path : real.string();
}

// Stable names by the device they stand for: the first link by name where
// several stand for one device. A link to nothing (unplugged) stands for none.
std::map<std::string, std::string> stableNames()
{
    std::map<std::string, std::string> links; // sorted by link name
    std::error_code ec;
    for (fs::directory_iterator it(g_byIdDirectory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dangling;
        const fs::path device = fs::canonical(it->path(), dangling);
        if (!dangling)
            links.emplace(it->path().string(), device.string());
    }
    std::map<std::string, std::string> byDevice;
    for (const auto &[link, device] : links)
        byDevice.emplace(device, link);
    return byDevice;
}

PortFinder g_finder = adapters_os::systemPorts;

// "/dev/serial/by-id/usb-FTDI_...-port0 (ttyUSB0, FT232R USB UART)"
std::string label(const MachinePort &port)
{
    std::string details;
    if (port.device != port.kernelName)
        details = fs::path(port.kernelName).filename().string();
    if (!port.description.empty())
        details += (details.empty() ? "" : ", ") + port.description;
    return details.empty() ? bounded(port.device) : bounded(port.device) + " (" + bounded(details) + ")";
}

} // namespace

std::vector<MachinePort> machinePorts()
{
    std::map<std::string, std::vector<int>> users; // device -> COMn mapped to it
    for (int n = 1; n <= kMappedPorts; ++n) {
        const std::string device = chooseDevice(n).device;
        if (!isSimDevice(device))
            users[realName(deviceLocation(device))].push_back(n);
    }
    const auto stable = stableNames();
    std::vector<MachinePort> ports;
    for (MachinePort &port : g_finder()) {
        if (!serial::consoleReason(port.kernelName).empty())
            continue;
        const std::string real = realName(port.kernelName);
        const auto name = stable.find(real);
        port.device = name != stable.end() ? name->second : port.kernelName;
        if (const auto mapped = users.find(real); mapped != users.end())
            port.mappedBy = mapped->second;
        ports.push_back(std::move(port));
    }
    // FTDI chips, each also as ftdi:SERIAL or ftdi:@BUS-PORT (bit-bang), beside the tty it is
    // otherwise (which goes while the chip is in bit-bang).
    const std::vector<FtdiChip> chips = ftdiChips();
    for (const FtdiChip &chip : chips) {
        MachinePort port{chip.device(), chip.device(),
                         chip.readable ? chip.product
                                       : "no access to the USB device: udev rule 70-potpanel-ftdi.rules, group plugdev",
                         chip.manufacturer, chip.serial, {}};
        for (const MachinePort &tty : ports)
            if (!tty.serialNumber.empty() && tty.serialNumber == chip.serial && !isFtdiDevice(tty.device))
                port.kernelName = tty.kernelName;
        // On Windows its COM port runs as it (ftdi_com_port.h).
        if (chip.comPort > 0)
            port.kernelName = "COM" + std::to_string(chip.comPort);
        for (int n = 1; n <= kMappedPorts; ++n)
            if (const std::string device = chooseDevice(n).device; device == chip.device()
                || (device == "ftdi:" && chips.size() == 1)
                || (chip.comPort > 0 && comPortNumber(device) == chip.comPort))
                port.mappedBy.push_back(n);
        ports.push_back(std::move(port));
    }
    return ports;
}

Cause adapterHint(int port)
{
    const std::string device = chooseDevice(port).device;
    if (isSimDevice(device))
        return {};
    const std::string real = realName(deviceLocation(device));
    std::string unused;
    std::string only; // the device when a single port is unused
    int count = 0;
    for (const MachinePort &found : machinePorts()) {
        if (realName(found.kernelName) == real)
            return {}; // the device is there: something else keeps it from opening
        if (!found.mappedBy.empty())
            continue;
        unused += (count++ ? ", " : "") + label(found);
        only = shellQuoted(found.device); // to copy as it is
    }
    if (count == 0)
        return {};
    const std::string n = std::to_string(port);
    if (count == 1)
        return {"serial port found that no COM port uses: " + unused + "; to use it: potctl map " + n + " " + only,
                "port série présent qu'aucun COM n'utilise : " + unused + " ; clic droit sur COM" + n
                    + " pour choisir ce port"};
    return {"serial ports found that no COM port uses: " + unused + "; to use one: potctl map " + n + " DEVICE",
            "ports série présents qu'aucun COM n'utilise : " + unused + " ; clic droit sur COM" + n
                + " pour choisir l'un d'eux"};
}

void setPortFinder(PortFinder finder)
{
    g_finder = finder ? finder : adapters_os::systemPorts;
}

void setByIdDirectory(const std::string &directory)
{
    g_byIdDirectory = directory.empty() ? kByIdDirectory : directory;
}

} // namespace portlines
