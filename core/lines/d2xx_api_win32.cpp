/*
 * Loads the FTDI driver's DLL at run time and hands out its calls as one table of function
 * pointers, complete or not at all. The first call to library() runs load(), which fills the table
 * through find(); the outcome stays in a static for the life of the process. statusText() stands
 * apart and needs no DLL.
 */
#include "d2xx_api.h"

namespace d2xx {

namespace {

struct Loaded {
    Library library{};
    std::string missing; // empty when every call is there
};

template <typename Fn>
bool find(HMODULE module, const char *name, Fn &fn, std::string &missing)
{
    fn = reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    // Only the first absent name is kept; load() looks up the rest regardless, then judges by this
    // string.
    if (!fn && missing.empty())
        missing = name;
    return fn != nullptr;
}

Loaded load()
{
    Loaded l;
    // System32 only: never a DLL of that name beside the program or in the
    // working folder.
    const HMODULE module = LoadLibraryExW(L"ftd2xx.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        l.missing = "ftd2xx.dll";
        return l;
    }
    Library &f = l.library;
    std::string &m = l.missing;
    find(module, "FT_CreateDeviceInfoList", f.createDeviceInfoList, m);
    find(module, "FT_GetDeviceInfoList", f.getDeviceInfoList, m);
    find(module, "FT_OpenEx", f.openEx, m);
    find(module, "FT_Close", f.close, m);
    find(module, "FT_Purge", f.purge, m);
    find(module, "FT_SetTimeouts", f.setTimeouts, m);
    find(module, "FT_SetLatencyTimer", f.setLatencyTimer, m);
    find(module, "FT_SetBaudRate", f.setBaudRate, m);
    find(module, "FT_SetBitMode", f.setBitMode, m);
    find(module, "FT_Write", f.write, m);
    find(module, "FT_Read", f.read, m);
    find(module, "FT_GetQueueStatus", f.getQueueStatus, m);
    find(module, "FT_GetComPortNumber", f.getComPortNumber, m);
    find(module, "FT_SetDtr", f.setDtr, m);
    find(module, "FT_ClrDtr", f.clrDtr, m);
    find(module, "FT_SetRts", f.setRts, m);
    find(module, "FT_ClrRts", f.clrRts, m);
    find(module, "FT_SetBreakOn", f.setBreakOn, m);
    find(module, "FT_SetBreakOff", f.setBreakOff, m);
    // One absent call drops the whole DLL. Pointers already found may then dangle, so library()
    // must not hand out the table while `missing` is set. On success the module stays loaded,
    // since the pointers lead into it.
    if (!m.empty())
        FreeLibrary(module);
    return l;
}

} // namespace

const Library *library(std::string *missing)
{
    // A failure is kept too: a driver installed later is seen only after a restart.
    static const Loaded loaded = load();
    if (missing)
        *missing = loaded.missing;
    return loaded.missing.empty() ? &loaded.library : nullptr;
}

std::string statusText(Status status)
{
    // Indexed by the status value, so the order matters.
    static const char *const names[] = {"FT_OK",
                                        "FT_INVALID_HANDLE",
                                        "FT_DEVICE_NOT_FOUND",
                                        "FT_DEVICE_NOT_OPENED",
                                        "FT_IO_ERROR",
                                        "FT_INSUFFICIENT_RESOURCES",
                                        "FT_INVALID_PARAMETER",
                                        "FT_INVALID_BAUD_RATE"};
    // 9 is past the table and gives "FT_STATUS (9)".
    const std::string name = status < std::size(names) ? names[status]
        : status == kNotSupported                        ? "FT_NOT_SUPPORTED"
        : status == kOtherError                          ? "FT_OTHER_ERROR"
                                                         : "FT_STATUS";
    return name + " (" + std::to_string(status) + ")";
}

} // namespace d2xx
