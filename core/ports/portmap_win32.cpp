// The saved map's file work on Windows: %LOCALAPPDATA%, the registry map
// of earlier versions, the lock file with CREATE_NEW, the new map written
// beside the old one and moved over it.
#include "portmap_os.h"

#include "bounded_text.h"
#include "device_name.h"
#include "portmap.h"
#include "wide_text.h"

#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace portlines {

namespace {

namespace fs = std::filesystem;
using namespace portmap_os;

// The system's words for a Win32 error, as the middle of ours.
std::string windowsText(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                         | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text = n ? narrow(std::wstring(buffer, n)) : "error " + std::to_string(code);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return lowerFirst(text);
}

// Earlier versions kept the map in the registry, through QSettings: key
// "ports/COM2" is value "COM2" of HKEY_CURRENT_USER\Software\potpanel\potpanel\ports,
// a REG_SZ, with a leading "@" written "@@". Until the first save writes
// the file, the map is what they saved there.
MapText registryMap()
{
    MapText text;
    for (int port = 1; port <= kMappedPorts; ++port) {
        const std::wstring name = L"COM" + std::to_wstring(port);
        DWORD size = 0;
        const wchar_t *key = L"Software\\potpanel\\potpanel\\ports";
        if (::RegGetValueW(HKEY_CURRENT_USER, key, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size)
                != ERROR_SUCCESS
            || size < sizeof(wchar_t))
            continue;
        std::wstring value(size / sizeof(wchar_t), L'\0');
        if (::RegGetValueW(HKEY_CURRENT_USER, key, name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &size)
            != ERROR_SUCCESS)
            continue;
        value.resize(std::wcslen(value.c_str()));
        if (value.rfind(L"@@", 0) == 0)
            value.erase(0, 1);
        text.set(port, MapField::Device, narrow(value));
    }
    return text;
}

} // namespace

namespace portmap_os {

Place mapPlace()
{
    // %LOCALAPPDATA%, where QStandardPaths' GenericConfigLocation was.
    wchar_t *folder = nullptr;
    const bool found = SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)) && folder;
    const std::string path = found ? narrow(folder) : std::string();
    ::CoTaskMemFree(folder);
    if (path.empty())
        return {{}, {"there is no folder for a saved port map", "il n'y a pas de dossier pour une table des ports"}};
    return {path + "\\potpanel\\potpanel.conf", {}};
}

// Reads the map file whole, never blocking: a FIFO or a device where the map
// should be is named, never opened.
bool readMapFile(const std::string &file, MapRead &read, std::string &bytes)
{
    const std::wstring path = widen(file);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            read.text = registryMap();
        } else {
            read.exists = true;
            const std::string text = windowsText(code);
            read.problem = cannotBeRead(file, {text, text});
        }
        return false;
    }
    read.exists = true;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        read.problem = cannotBeRead(file, {"it is a folder, not a file", "c'est un dossier, pas un fichier"});
        return false;
    }
    const HANDLE in = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        const std::string text = windowsText(::GetLastError());
        read.problem = cannotBeRead(file, {text, text});
        return false;
    }
    if (::GetFileType(in) != FILE_TYPE_DISK) {
        ::CloseHandle(in);
        read.problem = cannotBeRead(file, {"it is a device, not a file", "c'est un périphérique, pas un fichier"});
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(in, &info))
        read.stamp = std::to_string(info.nFileIndexHigh) + ":" + std::to_string(info.nFileIndexLow) + ":"
            + std::to_string(info.nFileSizeLow) + ":" + std::to_string(info.ftLastWriteTime.dwHighDateTime) + "."
            + std::to_string(info.ftLastWriteTime.dwLowDateTime);
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in, buffer, sizeof buffer, &n, nullptr)) {
            const std::string text = windowsText(::GetLastError());
            read.problem = cannotBeRead(file, {text, text});
            break;
        }
        bytes.append(buffer, n);
        if (n == 0 || bytes.size() > kMostMapBytes)
            break;
    }
    ::CloseHandle(in);
    return read.problem.en.empty();
}

std::string hostName()
{
    wchar_t name[256];
    DWORD size = 256;
    return ::GetComputerNameExW(ComputerNameDnsHostname, name, &size) ? narrow(std::wstring(name, size)) : "";
}

long long ownPid()
{
    return static_cast<long long>(::GetCurrentProcessId());
}

namespace {

constexpr ULONGLONG kTicksPerSecond = 10000000; // FILETIME counts 100 ns
constexpr ULONGLONG kEpochTicks = 116444736000000000ULL; // 1970-01-01 in FILETIME

ULONGLONG ticksOf(FILETIME t)
{
    return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::time_t timeOf(FILETIME t)
{
    const ULONGLONG ticks = ticksOf(t);
    return ticks > kEpochTicks ? std::time_t((ticks - kEpochTicks) / kTicksPerSecond) : 0;
}

// Whether process `pid` is gone as the maker of something written at
// `written`: no such process, ended, started after it was written (a
// reused PID), or another program than `program` (when one is named).
bool processGone(long long pid, std::time_t written, const std::string &program)
{
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return ::GetLastError() == ERROR_INVALID_PARAMETER; // denied: it is there
    bool gone = false;
    DWORD code = 0;
    if (::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE)
        gone = true;
    FILETIME created{}, exited{}, kernel{}, user{};
    // A little slack: the start time is the system's, the file's time its own.
    if (!gone && ::GetProcessTimes(process, &created, &exited, &kernel, &user) && timeOf(created) > written + 5)
        gone = true;
    wchar_t image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!gone && !program.empty() && ::QueryFullProcessImageNameW(process, 0, image, &size)) {
        std::wstring name(image, size);
        if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring::npos)
            name.erase(0, slash + 1);
        if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos && dot > 0)
            name.erase(dot);
        gone = ::_wcsicmp(name.c_str(), widen(program).c_str()) != 0;
    }
    ::CloseHandle(process);
    return gone;
}

// Marks the open file `handle` for deletion: that very file goes when its
// last handle closes, whatever now stands under its name.
bool deleteOnClose(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

} // namespace

bool holderGone(const LockInfo &holder)
{
    return processGone(holder.pid, holder.written, holder.program);
}

bool makerGone(const fs::path &temporary, long long pid)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return ::GetFileAttributesExW(temporary.wstring().c_str(), GetFileExInfoStandard, &data)
        && processGone(pid, timeOf(data.ftLastWriteTime), {});
}

std::optional<LockInfo> readLock(const std::string &path, LockFile &identity)
{
    std::string bytes;
    const HANDLE in = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? std::nullopt : std::optional(LockInfo{});
    BY_HANDLE_FILE_INFORMATION file{};
    ::GetFileInformationByHandle(in, &file);
    identity = {path, file.dwVolumeSerialNumber, (std::uint64_t(file.nFileIndexHigh) << 32) | file.nFileIndexLow};
    char buffer[512];
    DWORD n = 0;
    if (::ReadFile(in, buffer, sizeof buffer, &n, nullptr))
        bytes.assign(buffer, n);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const bool old = ticksOf(now) > ticksOf(file.ftLastWriteTime) + ULONGLONG(kLockWait.count()) * 10000;
    ::CloseHandle(in);
    LockInfo info = parseLock(bytes);
    info.old = old;
    info.written = timeOf(file.ftLastWriteTime);
    return info;
}

void removeLock(LockFile &lock)
{
    const HANDLE held = reinterpret_cast<HANDLE>(lock.handle);
    if (lock.handle != -1) {
        deleteOnClose(held);
        ::CloseHandle(held);
    }
    lock.handle = -1;
}

bool takeOverLock(const LockFile &judged, const std::function<bool(const LockInfo &)> &stale)
{
    // Opened for deletion, sharing neither writing nor deleting: a holder
    // of ours keeps its lock open for writing until it is done, so this
    // fails while it holds it, and no other take-over runs alongside.
    const HANDLE file = ::CreateFileW(widen(judged.path).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION about{};
    bool removed = false;
    if (::GetFileInformationByHandle(file, &about) && about.dwVolumeSerialNumber == judged.volume
        && ((std::uint64_t(about.nFileIndexHigh) << 32) | about.nFileIndexLow) == judged.index) {
        char buffer[512];
        DWORD n = 0;
        std::string bytes;
        if (::ReadFile(file, buffer, sizeof buffer, &n, nullptr))
            bytes.assign(buffer, n);
        LockInfo info = parseLock(bytes);
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        info.old = ticksOf(now) > ticksOf(about.ftLastWriteTime) + ULONGLONG(kLockWait.count()) * 10000;
        info.written = timeOf(about.ftLastWriteTime);
        removed = stale(info) && deleteOnClose(file);
    }
    ::CloseHandle(file);
    return removed;
}

Made makeLock(LockFile &lock, int &code)
{
    const std::string content = std::to_string(ownPid()) + "\n" + programName() + "\n" + hostName() + "\n";
    // Kept open, sharing reading only, until removeLock(): no take-over can
    // open it for deletion meanwhile.
    const HANDLE out = ::CreateFileW(widen(lock.path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        code = int(::GetLastError());
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            return Made::Exists;
        // A lock file being deleted (its last handle not yet closed) makes
        // CREATE_NEW fail with "access is denied" for a moment.
        return code == ERROR_ACCESS_DENIED ? Made::Busy : Made::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    ::GetFileInformationByHandle(out, &info);
    lock.volume = info.dwVolumeSerialNumber, lock.index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    DWORD n = 0;
    const bool written = ::WriteFile(out, content.data(), DWORD(content.size()), &n, nullptr) && n == content.size();
    code = written ? 0 : int(::GetLastError());
    if (!written) {
        deleteOnClose(out);
        ::CloseHandle(out);
        return Made::Failed;
    }
    lock.handle = reinterpret_cast<std::intptr_t>(out);
    return Made::Yes;
}

bool isNoSpace(int code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }
std::string errorText(int code) { return windowsText(DWORD(code)); }

bool lockPlaceFree(const std::string &file, const std::string &lockPath, Cause &why)
{
    const std::string lockFile = bounded(lockPath);
    if (const DWORD a = ::GetFileAttributesW(widen(lockPath).c_str());
        a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
        why = lockedBy(file, {"a folder, " + lockFile + " (remove it)", "un dossier, " + lockFile + " (supprimez-le)"});
        return false;
    }
    return true;
}

bool folderWritable(const std::string &, const fs::path &, Cause &)
{
    return true;
}

bool isReadOnly(const std::string &file)
{
    const DWORD a = ::GetFileAttributesW(widen(file).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

bool replaceMap(const std::string &file, const std::string &bytes, Cause &why)
{
    const fs::path folder = fs::path(file).parent_path();
    std::wstring temporary;
    HANDLE out = INVALID_HANDLE_VALUE;
    // Named as ours, with our PID: a later save removes it only once we are gone.
    const std::string stem = kTemporaryStem + std::to_string(::GetCurrentProcessId()) + "-";
    for (unsigned attempt = 0; out == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string suffix;
        unsigned long long seed = ::GetTickCount64() * 2654435761ULL + ::GetCurrentProcessId() + attempt * 40503ULL;
        for (int i = 0; i < 6; ++i, seed /= 62)
            suffix += letters[seed % 62];
        temporary = (folder / (stem + suffix)).wstring();
        out = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    const DWORD notMade = out == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    bool made = out != INVALID_HANDLE_VALUE; // only a file we made is ever deleted
    const auto failed = [&](DWORD code) {
        const std::string text = windowsText(code);
        why = cannotWrite(file, {text, text});
        if (out != INVALID_HANDLE_VALUE)
            ::CloseHandle(out);
        if (made)
            ::DeleteFileW(temporary.c_str());
        return false;
    };
    if (!made)
        return failed(notMade);
    for (std::size_t written = 0; written < bytes.size();) {
        DWORD n = 0;
        if (!::WriteFile(out, bytes.data() + written, DWORD(bytes.size() - written), &n, nullptr) || n == 0)
            return failed(::GetLastError());
        written += n;
    }
    if (!::FlushFileBuffers(out))
        return failed(::GetLastError());
    ::CloseHandle(out);
    out = INVALID_HANDLE_VALUE;
    // Over an old map, ReplaceFileW keeps its attributes and access rights
    // (a map another account saves stays its owner's to write).
    const std::wstring target = widen(file);
    if (::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES
        && ::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                          REPLACEFILE_WRITE_THROUGH | REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                          nullptr, nullptr))
        return true;
    if (::GetFileAttributesW(temporary.c_str()) == INVALID_FILE_ATTRIBUTES)
        return failed(::GetLastError()); // moved or lost by a failed replace: nothing of ours is left
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failed(::GetLastError());
    return true;
}

bool systemDeviceExists(const std::string &device)
{
    // "COM3", \\.\COM3 or serial:COM3: a name the system's device
    // namespace holds.
    std::wstring name = widen(deviceLocation(device));
    if (name.rfind(L"\\\\.\\", 0) == 0)
        name.erase(0, 4);
    wchar_t target[1024];
    return !name.empty() && name.find(L'\\') == std::wstring::npos && ::QueryDosDeviceW(name.c_str(), target, 1024) != 0;

}

std::string storedDevice(const std::string &device)
{
    return device;
}

} // namespace portmap_os

std::string platformDevice(int port)
{
    return "COM" + std::to_string(port);
}

} // namespace portlines
