// The serial port on Windows: CreateFileW and the DCB, one Win32 call a
// line operation (see serial_backend.cpp).
#include "serial_backend.h"

#include "device_name.h"
#include "line_backend.h"
#include "serial_os.h"
#include "spec_string.h"
#include "wide_text.h"

#include <memory>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace portlines {

using namespace serial_os;

namespace {

std::string windowsMessage(DWORD code)
{
    // The system's words in UTF-8, as every other message: never the ANSI
    // code page's bytes.
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message = n ? narrow(std::wstring(text, n)) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

// The cause of a failed Win32 call: the table's, else the system's words.
Cause windowsCause(DWORD code, serial::WindowsCall call, const Cause &otherwise)
{
    if (const auto known = serial::windowsErrorCause(code, call))
        return *known;
    return otherwise + Cause{windowsMessage(code), windowsMessage(code)};
}

class SerialBackend final : public LineBackend {
public:
    SerialBackend(HANDLE handle, const DCB &saved) : handle_(handle), saved_(saved) {}
    ~SerialBackend() override
    {
        // The settings found at opening are put back, as QSerialPort did.
        SetCommState(handle_, &saved_);
        CloseHandle(handle_);
    }
    SerialBackend(const SerialBackend &) = delete;
    SerialBackend &operator=(const SerialBackend &) = delete;

    bool setDtr(bool on) override { return done(EscapeCommFunction(handle_, on ? SETDTR : CLRDTR), "DTR"); }
    bool setRts(bool on) override { return done(EscapeCommFunction(handle_, on ? SETRTS : CLRRTS), "RTS"); }
    bool setBreak(bool on) override { return done(on ? SetCommBreak(handle_) : ClearCommBreak(handle_), "TXD"); }
    bool cts(bool &on) override
    {
        DWORD status = 0;
        if (!GetCommModemStatus(handle_, &status))
            return done(FALSE, "CTS");
        on = (status & MS_CTS_ON) != 0;
        return true;
    }

    Cause error() const override { return error_; }

private:
    bool done(BOOL ok, const char *line)
    {
        if (ok)
            return true;
        const DWORD code = GetLastError();
        const auto known = serial::windowsErrorCause(code, serial::WindowsCall::LineOperation);
        error_ = known ? *known : cannotDrive(line, windowsMessage(code));
        return false;
    }

    HANDLE handle_;
    DCB saved_;
    Cause error_;
};

// "COM3" as the path CreateFileW opens, "\\.\COM3" (COM10 and up have no
// other name), "serial:COM3" the same, in UTF-16; empty when the name is
// no UTF-8.
std::wstring devicePath(const std::string &given)
{
    const std::string device = deviceLocation(given);
    const std::string path = device.rfind("\\\\", 0) == 0 ? device : "\\\\.\\" + device;
    return widen(path, true);
}

} // namespace

namespace serial {
std::string consoleReason(const std::string &) { return {}; } // COM ports are never the console

Cause notSerialDevice(const std::string &name)
{
    // A port's name ("COM7", "\\.\COM7") is never a file: only a path to
    // one (C:\windows, C:\temp\x.txt) is looked at, never opened. Windows
    // would refuse a folder's open as "access denied", the word it has for
    // a port another program holds.
    const std::string bare = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
    if (bare.find_first_of("\\/:") == std::string::npos)
        return {};
    const std::wstring path = devicePath(name);
    const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {};
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? notSerial("a directory", "un répertoire")
                                                 : notSerial("a regular file", "un fichier ordinaire");
}
} // namespace serial

// Opens `device`, or says why not.
std::unique_ptr<LineBackend> serial_os::openDevice(const std::string &device, const Settings &settings, Cause &why)
{
    const std::wstring path = device.empty() ? std::wstring() : devicePath(device);
    if (path.empty()) {
        why = kNotFound;
        return nullptr;
    }
    if (const Cause kind = serial::notSerialDevice(device); !kind.en.empty()) {
        why = kind;
        return nullptr;
    }
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = windowsCause(GetLastError(), serial::WindowsCall::Open, Cause{"cannot open: ", "ouverture impossible : "});
        return nullptr;
    }
    // Any file opens: a device that keeps no communications state is no
    // serial port.
    DCB saved{};
    saved.DCBlength = sizeof saved;
    if (!GetCommState(handle, &saved)) {
        why = windowsCause(GetLastError(), serial::WindowsCall::Open, Cause{"cannot open: ", "ouverture impossible : "});
        CloseHandle(handle);
        return nullptr;
    }
    // "9600,N,8,1" is the form the mode command takes, and BuildCommDCBW
    // reads it. It reads a two-digit baud rate as mode's shorthand ("96" for
    // 9600), so the rate is set again as given. No flow control; DTR and
    // RTS are left as they stand unless the driver had handed them to flow
    // control, when they are released to us (as QSerialPort did).
    DCB dcb = saved;
    const std::string text = settingsText(settings);
    const std::wstring wide(text.begin(), text.end()); // digits, letters and commas only
    if (!BuildCommDCBW(wide.c_str(), &dcb)) {
        why = cannotUseSettings(settings, windowsMessage(GetLastError()));
        CloseHandle(handle);
        return nullptr;
    }
    dcb.BaudRate = static_cast<DWORD>(settings.baud);
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE)
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE)
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(handle, &dcb)) {
        const DWORD code = GetLastError();
        const auto known = serial::windowsErrorCause(code, serial::WindowsCall::Open);
        why = known ? *known : cannotUseSettings(settings, windowsMessage(code));
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<SerialBackend>(handle, saved);
}

} // namespace portlines
