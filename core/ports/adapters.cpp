#include "adapters.h"

#include "bounded_text.h"
#include "device_name.h"
#include "ftdi_backend.h"
#include "portmap.h"
#include "serial_backend.h"
#include "sim_backend.h"
#include "wide_text.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#include <setupapi.h>
#endif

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

#ifdef _WIN32
// The COM port device interface class, GUID_DEVINTERFACE_COMPORT of
// ntddser.h (which MinGW's headers cannot take alone).
constexpr GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// One text property of a device, as SetupAPI keeps it; empty where none.
std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property)
{
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE *>(buffer),
                                             sizeof buffer - sizeof(wchar_t), nullptr)
        || type != REG_SZ)
        return {};
    return narrow(buffer);
}

// The serial number in a USB instance ID "USB\VID_0403&PID_6001\A10K3L2P":
// its last part, where that is not a path Windows made up ("6&2c4f...&0&1").
std::string serialOf(const std::wstring &instance)
{
    const std::size_t slash = instance.rfind(L'\\');
    if (instance.rfind(L"USB\\", 0) != 0 || slash == std::wstring::npos)
        return {};
    const std::wstring last = instance.substr(slash + 1);
    return last.find(L'&') == std::wstring::npos ? narrow(last) : std::string();
}

// What QSerialPortInfo listed for earlier versions, by hand: the devices
// of the COM port interface class, the port's name from the device's
// registry key "PortName", its friendly name, maker and serial number.
std::vector<MachinePort> systemPorts()
{
    std::vector<MachinePort> found;
    const HDEVINFO set =
        ::SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t name[256] = {};
        DWORD size = sizeof name - sizeof(wchar_t);
        const bool named = ::RegGetValueW(key, nullptr, L"PortName", RRF_RT_REG_SZ, nullptr, name, &size)
            == ERROR_SUCCESS;
        ::RegCloseKey(key);
        if (!named || !*name)
            continue;
        wchar_t instance[512] = {};
        const bool identified = ::SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr);
        MachinePort port;
        port.kernelName = narrow(name); // COM3, the name OPENCOM takes
        port.description = deviceProperty(set, device, SPDRP_FRIENDLYNAME);
        port.manufacturer = deviceProperty(set, device, SPDRP_MFG);
        port.serialNumber = identified ? serialOf(instance) : std::string();
        found.push_back(std::move(port));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return found;
}
#else
const char *const kSysfsRoot = "/sys";
std::string g_sysfsRoot = kSysfsRoot;

// One line of a sysfs attribute, without its line end; empty where none.
std::string attribute(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The names of the system's consoles now: "tty0 ttyS0" in console/active.
std::set<std::string> consoles(const fs::path &ttys)
{
    std::istringstream active(attribute(ttys / "console" / "active"));
    std::set<std::string> names;
    for (std::string name; active >> name;)
        names.insert(name);
    return names;
}

// The USB device a tty hangs under, walking up from its device: the first
// folder with an idVendor. Empty where there is none (a built-in UART).
fs::path usbDeviceOf(const fs::path &device, const fs::path &root)
{
    std::error_code ec;
    const fs::path top = fs::canonical(root, ec);
    for (fs::path at = fs::canonical(device, ec); !ec && !at.empty() && at != top && at != at.root_path();
         at = at.parent_path()) {
        if (fs::exists(at / "idVendor", ec))
            return at;
    }
    return {};
}

// What QSerialPortInfo listed for earlier versions, from sysfs alone
// (nothing is opened, the console least of all): each tty with a device
// behind it, the USB device's maker, product and serial number where it
// hangs under one. A UART slot the kernel keeps with no UART behind
// ("type" 0: the plain 8250 placeholders) is no port, and a console is
// never listed.
std::vector<MachinePort> systemPorts()
{
    const fs::path ttys = fs::path(g_sysfsRoot) / "class" / "tty";
    const std::set<std::string> active = consoles(ttys);
    std::set<std::string> names; // sorted: "in the order found" is the same at every look
    std::error_code ec;
    for (fs::directory_iterator it(ttys, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    std::vector<MachinePort> found;
    for (const std::string &name : names) {
        const fs::path tty = ttys / name;
        std::error_code none;
        if (!fs::exists(tty / "device", none) || active.count(name) || attribute(tty / "console") == "Y")
            continue;
        if (const std::string type = attribute(tty / "type"); !type.empty() && type == "0")
            continue;
        MachinePort port;
        port.kernelName = "/dev/" + name;
        if (const fs::path usb = usbDeviceOf(tty / "device", g_sysfsRoot); !usb.empty()) {
            port.description = attribute(usb / "product");
            port.manufacturer = attribute(usb / "manufacturer");
            port.serialNumber = attribute(usb / "serial");
        }
        found.push_back(std::move(port));
    }
    return found;
}
#endif

PortFinder g_finder = systemPorts;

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
    // FTDI chips, each also as ftdi:SERIAL (bit-bang), beside the tty it is
    // otherwise (which goes while the chip is in bit-bang).
    const std::vector<FtdiChip> chips = ftdiChips();
    for (const FtdiChip &chip : chips) {
        MachinePort port{chip.device(), chip.device(), chip.product, chip.manufacturer, chip.serial, {}};
        for (const MachinePort &tty : ports)
            if (!tty.serialNumber.empty() && tty.serialNumber == chip.serial && !isFtdiDevice(tty.device))
                port.kernelName = tty.kernelName;
        for (int n = 1; n <= kMappedPorts; ++n)
            if (const std::string device = chooseDevice(n).device;
                device == chip.device() || (device == "ftdi:" && chips.size() == 1))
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
        only = bounded(found.device);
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
    g_finder = finder ? finder : systemPorts;
}

void setByIdDirectory(const std::string &directory)
{
    g_byIdDirectory = directory.empty() ? kByIdDirectory : directory;
}

#ifndef _WIN32
void setSysfsRoot(const std::string &directory)
{
    g_sysfsRoot = directory.empty() ? kSysfsRoot : directory;
}
#endif

} // namespace portlines
