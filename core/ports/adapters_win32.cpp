// The machine's serial ports on Windows, from SetupAPI.
#include "adapters_os.h"

#include "adapters.h"
#include "wide_text.h"

#include <cstring>
#include <cwchar>

#include <windows.h>
#include <setupapi.h>

namespace portlines {

namespace {

// The COM port device interface class, GUID_DEVINTERFACE_COMPORT of
// ntddser.h (which MinGW's headers cannot take alone).
constexpr GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
// The Ports (COM & LPT) device setup class, GUID_DEVCLASS_PORTS of
// devguid.h: where Device Manager lists them, also the drivers that do not
// register the interface above.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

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

} // namespace

// What QSerialPortInfo listed for earlier versions, by hand: the devices
// of the COM port interface class, then those of the Ports setup class
// (Device Manager's "Ports (COM & LPT)") not found already; the port's name
// from the device's registry key "PortName" (a printer port, LPT1, is
// none of ours), its friendly name, maker and serial number.
std::vector<MachinePort> adapters_os::systemPorts()
{
    std::vector<MachinePort> found;
    const auto add = [&found](const GUID &guid, DWORD flags) {
        const HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | flags);
        if (set == INVALID_HANDLE_VALUE)
            return;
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
            if (!named || ::_wcsnicmp(name, L"COM", 3) != 0)
                continue;
            const std::string kernelName = narrow(name); // COM3, the name OPENCOM takes
            bool listed = false;
            for (const MachinePort &port : found)
                listed = listed || ::_stricmp(port.kernelName.c_str(), kernelName.c_str()) == 0;
            if (listed)
                continue;
            wchar_t instance[512] = {};
            const bool identified = ::SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr);
            MachinePort port;
            port.kernelName = kernelName;
            port.description = deviceProperty(set, device, SPDRP_FRIENDLYNAME);
            port.manufacturer = deviceProperty(set, device, SPDRP_MFG);
            port.serialNumber = identified ? serialOf(instance) : std::string();
            found.push_back(std::move(port));
        }
        ::SetupDiDestroyDeviceInfoList(set);
    };
    add(kComPortInterface, DIGCF_DEVICEINTERFACE);
    add(kPortsClass, 0);
    return found;
}

} // namespace portlines
