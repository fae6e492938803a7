// The real serial port behind the line library.
//
// We open, lock and configure the device ourselves, with the OS's own
// calls (QSerialPort did this before). On Linux: open(), the UUCP lock file
// LCK..<name> in /var/lock, TIOCEXCL, flock(), termios. On Windows:
// CreateFileW, which opens a COM port for one program at a time, and the
// DCB. On Linux we first refuse a port another program holds under
// TIOCEXCL, which root would otherwise pass and our close would clear, or
// through a lock file of a running program. From then on each line
// operation is exactly ONE OS call on the native handle:
//
//   Linux    DTR, RTS  ioctl TIOCMBIS / TIOCMBIC     CTS  ioctl TIOCMGET
//            TXD       ioctl TIOCSBRK / TIOCCBRK
//   Windows  DTR, RTS  EscapeCommFunction            CTS  GetCommModemStatus
//            TXD       SetCommBreak / ClearCommBreak
//
// (Reading the modem lines before writing them, as a serial library that
// reports line changes does, would make two calls per change. On a USB
// adapter every call is a USB transfer of about a millisecond, and a
// transaction makes 155 line operations.)
//
// Line state after opening: opening makes no modem-line call. On Linux the
// kernel asserts DTR and RTS as the port opens (clock high, data high: the
// bus is idle) and TXD is not in break. On Windows the lines stand as the
// driver leaves them. Either way the window and potctl bring the bus to idle
// right after OPENCOM. On close the settings found at opening are put back
// and the kernel drops DTR and RTS (HUPCL).
//
// We never read characters: nothing but the line operations ever acts on
// the handle.
//
// This file holds what both systems share: the causes, the Win32 error
// table (tested everywhere) and openSerialBackend(). The OS's own part is
// serial_posix.cpp or serial_win32.cpp, over serial_os.h.
#include "serial_backend.h"

#include "bounded_text.h"
#include "device_name.h"
#include "line_backend.h"
#include "serial_os.h"
#include "sim_backend.h"
#include "spec_string.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace portlines {

namespace serial_os {

// The causes, in the words a user reads after "COMn (device): ".
const Cause kNotFound{"device not found (nothing by that name: is the adapter plugged in?)",
                      "périphérique introuvable (rien sous ce nom : l'adaptateur est-il branché ?)"};
const Cause kNoHardware{"device not found (no serial port hardware answers at that name)",
                        "périphérique introuvable (aucun port série matériel ne répond sous ce nom)"};
const Cause kInUse{"already in use by another program (close it, then run again)",
                   "déjà utilisé par un autre programme (fermez-le, puis choisissez à nouveau le port)"};
const Cause kNoModemLines{"not a serial device: it has no modem-control lines",
                          "pas un port série : il n'a pas de lignes de contrôle modem"};

Cause notSerial(const char *en, const char *fr)
{
    return {std::string("not a serial device (") + en + ")", std::string("pas un port série (") + fr + ")"};
}

Cause cannot(const std::string &en, const std::string &fr, const std::string &detail)
{
    return {en + ": " + detail, fr + " : " + detail};
}

Cause cannotDrive(const char *line, const std::string &detail)
{
    return cannot(std::string("cannot drive ") + line, std::string("impossible de piloter ") + line, detail);
}

// "9600,N,8,1"
std::string settingsText(const Settings &s)
{
    return std::to_string(s.baud) + "," + s.parity + "," + std::to_string(s.dataBits) + ","
        + std::to_string(s.stopBits);
}

Cause cannotUseSettings(const Settings &s, const std::string &detail)
{
    const std::string text = settingsText(s);
    return {"cannot use the settings " + text + ": " + detail, "réglages " + text + " inutilisables : " + detail};
}

} // namespace serial_os

namespace {

using namespace serial_os;

// What the Win32 error codes that have a cause of their own mean. Numbers,
// not the names of <windows.h>, so that this table builds and is tested on
// every system.
struct WindowsError {
    unsigned long code;
    serial::WindowsCall call;
    const Cause *cause;
};

const Cause kNotCommPort = notSerial("not a communications port", "pas un port de communication");

const std::array<WindowsError, 20> kWindowsErrors{{
    {2, serial::WindowsCall::Open, &kNotFound},           // ERROR_FILE_NOT_FOUND
    {3, serial::WindowsCall::Open, &kNotFound},           // ERROR_PATH_NOT_FOUND
    {123, serial::WindowsCall::Open, &kNotFound},         // ERROR_INVALID_NAME
    // Windows opens a COM port for one program at a time: access is denied
    // while another one has it.
    {5, serial::WindowsCall::Open, &kInUse},              // ERROR_ACCESS_DENIED
    {32, serial::WindowsCall::Open, &kInUse},             // ERROR_SHARING_VIOLATION
    {1, serial::WindowsCall::Open, &kNotCommPort},        // ERROR_INVALID_FUNCTION
    {50, serial::WindowsCall::Open, &kNotCommPort},       // ERROR_NOT_SUPPORTED
    // The handle CreateFile just gave is good: GetCommState refusing it
    // means a file or a device that is no communications port (Wine says so).
    {6, serial::WindowsCall::Open, &kNotCommPort},        // ERROR_INVALID_HANDLE
    {55, serial::WindowsCall::Open, &kNoHardware},        // ERROR_DEV_NOT_EXIST
    {1167, serial::WindowsCall::Open, &kNoHardware},      // ERROR_DEVICE_NOT_CONNECTED
    {1, serial::WindowsCall::LineOperation, &kNoModemLines},  // ERROR_INVALID_FUNCTION
    {50, serial::WindowsCall::LineOperation, &kNoModemLines}, // ERROR_NOT_SUPPORTED
    {87, serial::WindowsCall::LineOperation, &kNoModemLines}, // ERROR_INVALID_PARAMETER
    {2, serial::WindowsCall::LineOperation, &kDeviceVanished},    // ERROR_FILE_NOT_FOUND
    {22, serial::WindowsCall::LineOperation, &kDeviceVanished},   // ERROR_BAD_COMMAND
    {31, serial::WindowsCall::LineOperation, &kDeviceVanished},   // ERROR_GEN_FAILURE
    {55, serial::WindowsCall::LineOperation, &kDeviceVanished},   // ERROR_DEV_NOT_EXIST
    {995, serial::WindowsCall::LineOperation, &kDeviceVanished},  // ERROR_OPERATION_ABORTED
    {1167, serial::WindowsCall::LineOperation, &kDeviceVanished}, // ERROR_DEVICE_NOT_CONNECTED
    {1617, serial::WindowsCall::LineOperation, &kDeviceVanished}, // ERROR_DEVICE_REMOVED
}};

} // namespace

namespace serial {

std::optional<Cause> windowsErrorCause(unsigned long code, WindowsCall call)
{
    for (const WindowsError &e : kWindowsErrors)
        if (e.code == code && e.call == call)
            return *e.cause;
    return std::nullopt;
}

} // namespace serial

using namespace serial_os;

std::unique_ptr<LineBackend> openSerialBackend(const std::string &device, const Settings &settings, Cause &why,
                                               bool *missing)
{
    auto backend = openDevice(device, settings, why);
    const bool notFound = !backend && (why.en == kNotFound.en || why.en == kNoHardware.en);
    if (missing)
        *missing = notFound;
    // A bare name was looked for under /dev: say where.
    if (const std::string tried = deviceLocation(device); !backend && why.en == kNotFound.en && tried != device)
        why = {"device not found (nothing at " + bounded(tried) + ": is the adapter plugged in?)",
               "périphérique introuvable (rien à " + bounded(tried) + " : l'adaptateur est-il branché ?)"};
    // "SIM", "sim,absent": the simulated bus, mistyped.
    if (const Cause meant = simNearMiss(device); notFound && !meant.en.empty())
        why = why + Cause{"; ", " ; "} + meant;
    return backend;
}

} // namespace portlines