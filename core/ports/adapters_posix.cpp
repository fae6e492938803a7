// The machine's serial ports on Linux, from sysfs.
#include "adapters_os.h"

#include "adapters.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace portlines {

namespace {

namespace fs = std::filesystem;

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

} // namespace

// What QSerialPortInfo listed for earlier versions, from sysfs alone
// (nothing is opened, the console least of all): each tty with a device
// behind it, the USB device's maker, product and serial number where it
// hangs under one. A UART slot the kernel keeps with no UART behind
// ("type" 0: the plain 8250 placeholders) is no port, and a console is
// never listed.
std::vector<MachinePort> adapters_os::systemPorts()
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

void setSysfsRoot(const std::string &directory)
{
    g_sysfsRoot = directory.empty() ? kSysfsRoot : directory;
}

} // namespace portlines
