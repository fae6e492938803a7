// The saved map's file work on Windows: %LOCALAPPDATA%, the registry map
// of earlier versions, the lock file with CREATE_NEW, the new map written
// beside the old one and moved over it.
#include "portmap_os.h"

#include "bounded_text.h"
#include "portmap.h"
#include "wide_text.h"

#include <cstring>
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

bool processExists(long long pid)
{
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return ::GetLastError() != ERROR_INVALID_PARAMETER; // denied: it is there
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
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
    const auto ticks = [](FILETIME t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    const bool old = ticks(now) > ticks(file.ftLastWriteTime) + ULONGLONG(kLockWait.count()) * 10000;
    ::CloseHandle(in);
    LockInfo info = parseLock(bytes);
    info.old = old;
    return info;
}

bool removeLock(const LockFile &lock)
{
    LockFile now;
    return readLock(lock.path, now) && now.volume == lock.volume && now.index == lock.index
        && ::DeleteFileW(widen(lock.path).c_str());
}

Made makeLock(LockFile &lock, int &code)
{
    const std::string content = std::to_string(ownPid()) + "\n" + programName() + "\n" + hostName() + "\n";
    const HANDLE out = ::CreateFileW(widen(lock.path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        code = int(::GetLastError());
        return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? Made::Exists : Made::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    ::GetFileInformationByHandle(out, &info);
    lock.volume = info.dwVolumeSerialNumber, lock.index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    DWORD n = 0;
    const bool written = ::WriteFile(out, content.data(), DWORD(content.size()), &n, nullptr) && n == content.size();
    code = written ? 0 : int(::GetLastError());
    ::CloseHandle(out);
    if (!written) {
        ::DeleteFileW(widen(lock.path).c_str());
        return Made::Failed;
    }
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
    for (unsigned attempt = 0; out == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string suffix;
        unsigned long long seed = ::GetTickCount64() * 2654435761ULL + ::GetCurrentProcessId() + attempt * 40503ULL;
        for (int i = 0; i < 6; ++i, seed /= 62)
            suffix += letters[seed % 62];
        temporary = (folder / (kTemporaryStem + suffix)).wstring();
        out = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    const auto failed = [&](DWORD code) {
        const std::string text = windowsText(code);
        why = cannotWrite(file, {text, text});
        if (out != INVALID_HANDLE_VALUE)
            ::CloseHandle(out);
        ::DeleteFileW(temporary.c_str());
        return false;
    };
    if (out == INVALID_HANDLE_VALUE)
        return failed(::GetLastError());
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
    if (!::MoveFileExW(temporary.c_str(), widen(file).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failed(::GetLastError());
    return true;
}

bool systemDeviceExists(const std::string &device)
{
    // "COM3" or \\.\COM3: a name the system's device namespace holds.
    std::wstring name = widen(device);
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
