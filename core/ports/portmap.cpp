#include "portmap.h"

#include "bounded_text.h"
#include "device_name.h"
#include "ftdi_backend.h"
#include "map_text.h"
#include "sim_backend.h"
#include "wide_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace portlines {

namespace {

namespace fs = std::filesystem;

std::map<int, std::string> g_runDevices;
std::map<int, LineProfile> g_runProfiles;

// How long a save waits for another one to finish; an empty lock file
// older than this is stale.
constexpr std::chrono::milliseconds kLockWait{3000};
constexpr std::chrono::milliseconds kLockPoll{20};

#ifndef _WIN32
int systemOpen(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}
OpenCall g_open = systemOpen;
WriteCall g_write = ::write;
#endif

// Where the map is, or why there is no place for one.
struct Place {
    std::string file;
    Cause none;
};

// A system's message as the middle of ours: "no such file or directory".
std::string lowerFirst(std::string text)
{
    if (!text.empty())
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string systemText(int code)
{
    return lowerFirst(std::strerror(code));
}

#ifdef _WIN32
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
#endif

Place mapPlace()
{
#ifdef _WIN32
    // %LOCALAPPDATA%, where QStandardPaths' GenericConfigLocation was.
    wchar_t *folder = nullptr;
    const bool found = SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)) && folder;
    const std::string path = found ? narrow(folder) : std::string();
    ::CoTaskMemFree(folder);
    if (path.empty())
        return {{}, {"there is no folder for a saved port map", "il n'y a pas de dossier pour une table des ports"}};
    return {path + "\\potpanel\\potpanel.conf", {}};
#else
    // The XDG rules: a relative XDG_CONFIG_HOME is ignored, as is a
    // relative HOME.
    const auto absolute = [](const char *name) -> std::optional<std::string> {
        const char *value = std::getenv(name);
        if (!value || value[0] != '/')
            return std::nullopt;
        std::string folder = value;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder == "/" ? std::string() : folder;
    };
    if (const auto config = absolute("XDG_CONFIG_HOME"))
        return {*config + "/potpanel/potpanel.conf", {}};
    if (const auto home = absolute("HOME"))
        return {*home + "/.config/potpanel/potpanel.conf", {}};
    return {{},
            {"no place for the saved port map: neither HOME nor XDG_CONFIG_HOME is an absolute path",
             "pas d'emplacement pour la table des ports enregistrée : ni HOME ni XDG_CONFIG_HOME n'est un chemin "
             "absolu"}};
#endif
}

// The map as read from its file, whole.
struct MapRead {
    MapText text;     // empty where there is no file, or it cannot be used
    Cause problem;    // why the file cannot be used; empty when it can
    bool exists = false;
    std::string stamp; // which file, and which version of it
};

Cause cannotBeRead(const std::string &file, const Cause &why)
{
    const std::string path = bounded(file);
    return Cause{"the saved port map " + path + " cannot be read (", "la table des ports enregistrée " + path
                                                                          + " est illisible ("}
        + why + Cause{")", ")"};
}

Cause cannotWrite(const std::string &file, const Cause &why)
{
    const std::string path = bounded(file);
    return Cause{"cannot write " + path + ": ", "impossible d'écrire " + path + " : "} + why;
}

Cause lockedBy(const std::string &file, const Cause &who)
{
    const std::string path = bounded(file);
    return Cause{"cannot save: " + path + " is locked by ", "impossible d'enregistrer : " + path + " est verrouillé par "}
        + who;
}

#ifndef _WIN32
// "a FIFO": what a file that is not a regular file is, for messages.
Cause kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return {"a folder", "un dossier"};
    if (S_ISFIFO(mode))
        return {"a FIFO", "un tube nommé (FIFO)"};
    if (S_ISSOCK(mode))
        return {"a socket", "une socket"};
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return {"a device", "un périphérique"};
    if (S_ISLNK(mode))
        return {"a symbolic link", "un lien symbolique"};
    return {"a special file", "un fichier spécial"};
}
#endif

#ifdef _WIN32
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
#endif

// Reads the file whole, never blocking: a FIFO or a device where the map
// should be is named, never opened.
MapRead readMap(const std::string &file)
{
    MapRead read;
    std::string bytes;
#ifdef _WIN32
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
        return read;
    }
    read.exists = true;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        read.problem = cannotBeRead(file, {"it is a folder, not a file", "c'est un dossier, pas un fichier"});
        return read;
    }
    const HANDLE in = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        const std::string text = windowsText(::GetLastError());
        read.problem = cannotBeRead(file, {text, text});
        return read;
    }
    if (::GetFileType(in) != FILE_TYPE_DISK) {
        ::CloseHandle(in);
        read.problem = cannotBeRead(file, {"it is a device, not a file", "c'est un périphérique, pas un fichier"});
        return read;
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
    if (!read.problem.en.empty())
        return read;
#else
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            read.exists = true;
            const std::string text = systemText(errno);
            read.problem = cannotBeRead(file, {text, text});
        }
        return read;
    }
    read.exists = true;
    read.stamp = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":"
        + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    const Cause notAFile = Cause{"it is ", "c'est "} + kindOf(st.st_mode) + Cause{", not a file", ", pas un fichier"};
    if (!S_ISREG(st.st_mode)) {
        read.problem = cannotBeRead(file, notAFile);
        return read;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const std::string text = systemText(errno);
        read.problem = cannotBeRead(file, {text, text});
        return read;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // swapped since the look above
        ::close(fd);
        read.problem = cannotBeRead(file, notAFile);
        return read;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const std::string text = systemText(errno);
            read.problem = cannotBeRead(file, {text, text});
            break;
        }
        bytes.append(buffer, std::size_t(n));
        if (n == 0 || bytes.size() > kMostMapBytes)
            break;
    }
    ::close(fd);
    if (!read.problem.en.empty())
        return read;
#endif
    Cause why;
    if (auto text = MapText::parse(bytes, why)) {
        read.text = std::move(*text);
    } else {
        const std::string path = bounded(file);
        read.problem = Cause{"the saved port map " + path + " cannot be parsed (",
                             "la table des ports enregistrée " + path + " est mal formée ("}
            + why + Cause{")", ")"};
    }
    return read;
}

// Names a map that cannot be used, once for each version of the file.
void warnOnce(const MapRead &read)
{
    static std::string warned;
    const std::string what = read.stamp + " " + read.problem.en;
    if (read.problem.en.empty() || what == warned)
        return;
    warned = what;
    std::fprintf(stderr, "%s: %s: it is ignored, and left as it is\n", programName().c_str(),
                 read.problem.en.c_str());
    std::fflush(stderr);
}

// The map now, named in a warning where it cannot be used; empty then.
MapText currentMap()
{
    const Place place = mapPlace();
    if (place.file.empty())
        return {};
    MapRead read = readMap(place.file);
    warnOnce(read);
    return read.problem.en.empty() ? std::move(read.text) : MapText();
}

// Port N's profile in `map`; the default where it has none.
LineProfile profileIn(const MapText &map, int port)
{
    LineProfile profile;
    Cause ignored; // the map was read strictly: its values parse
    if (const auto invert = map.value(port, MapField::Invert))
        parseInvertedLines(*invert, profile, ignored);
    if (const auto delay = map.value(port, MapField::ReadDelay))
        parseReadDelay(*delay, profile, ignored);
    return profile;
}

Cause notSaved(int port, const Cause &why)
{
    const std::string com = "COM" + std::to_string(port);
    return Cause{com + " not saved: ", com + " non enregistré : "} + why;
}

Cause notRemoved(int port, const Cause &why)
{
    const std::string com = "COM" + std::to_string(port);
    return Cause{"the saved device of " + com + " was not removed: ",
                 "le périphérique enregistré de " + com + " n'a pas été retiré : "} + why;
}

bool isMappedPort(int port, Cause &why)
{
    if (port >= 1 && port <= kMappedPorts)
        return true;
    why = {"there is no COM" + std::to_string(port) + " to map (COM1 to COM6)",
           "COM" + std::to_string(port) + " n'existe pas (COM1 à COM6)"};
    return false;
}

// ---- The map's lock -------------------------------------------------------
//
// What QLockFile did for earlier versions, by hand: the file
// potpanel.conf.lock, made only where none is (O_CREAT|O_EXCL, CREATE_NEW),
// holding "PID\nPROGRAM\nHOST\n", the lines QLockFile wrote, so that an
// earlier version still running and this one each respect the other's
// lock. A lock naming a process of this host that is gone is stale and
// taken over, as is one empty or cut short and older than the wait (a save
// killed before it wrote its name whole); anything but a file in its place
// is named at once.

// What a lock file says: its holder, where it names one.
struct LockInfo {
    long long pid = 0; // 0: names no process
    std::string program;
    std::string host;
    bool cut = false; // empty, or cut short before its third line end by a kill
    bool old = false; // last written longer ago than the wait
};

std::string hostName()
{
#ifdef _WIN32
    wchar_t name[256];
    DWORD size = 256;
    return ::GetComputerNameExW(ComputerNameDnsHostname, name, &size) ? narrow(std::wstring(name, size)) : "";
#else
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
#endif
}

long long ownPid()
{
#ifdef _WIN32
    return static_cast<long long>(::GetCurrentProcessId());
#else
    return ::getpid();
#endif
}

// Whether process `pid` of this host is still there. A process that may
// not be signalled (another user's) is there.
bool processExists(long long pid)
{
#ifdef _WIN32
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return ::GetLastError() != ERROR_INVALID_PARAMETER; // denied: it is there
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
#else
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH; // EPERM: another user's
#endif
}

// Reads the lock file's lines; the lines QLockFile may add after the third
// are left aside.
LockInfo parseLock(const std::string &bytes)
{
    LockInfo info;
    info.cut = std::count(bytes.begin(), bytes.end(), '\n') < 3
        && bytes.substr(0, bytes.find('\n')).find_first_not_of("0123456789") == std::string::npos;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size() && lines.size() < 3) {
        const std::size_t end = bytes.find('\n', at);
        lines.push_back(bytes.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? bytes.size() : end + 1;
    }
    if (lines.empty() || lines[0].empty() || lines[0].size() > 18
        || lines[0].find_first_not_of("0123456789") != std::string::npos)
        return info;
    info.pid = std::stoll(lines[0]);
    if (lines.size() > 1)
        info.program = lines[1];
    if (lines.size() > 2)
        info.host = lines[2];
    return info;
}

// One made lock file and the way to take it away again.
struct LockFile {
    std::string path;
#ifdef _WIN32
    DWORD volume = 0, indexHigh = 0, indexLow = 0;
#else
    dev_t device = 0;
    ino_t inode = 0;
#endif
};

// What is in the lock's place now: nullopt where nothing is. `identity`
// is set to the file read, so that a take-over removes that one only.
std::optional<LockInfo> readLock(const std::string &path, LockFile &identity)
{
    std::string bytes;
#ifdef _WIN32
    const HANDLE in = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? std::nullopt : std::optional(LockInfo{});
    BY_HANDLE_FILE_INFORMATION file{};
    ::GetFileInformationByHandle(in, &file);
    identity = {path, file.dwVolumeSerialNumber, file.nFileIndexHigh, file.nFileIndexLow};
    char buffer[512];
    DWORD n = 0;
    if (::ReadFile(in, buffer, sizeof buffer, &n, nullptr))
        bytes.assign(buffer, n);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = [](FILETIME t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    const bool old = ticks(now) > ticks(file.ftLastWriteTime) + ULONGLONG(kLockWait.count()) * 10000;
    ::CloseHandle(in);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? std::nullopt : std::optional(LockInfo{});
    struct stat st {};
    ::fstat(fd, &st);
    identity = {path, st.st_dev, st.st_ino};
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (n > 0)
        bytes.assign(buffer, std::size_t(n));
    ::close(fd);
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    const bool old = std::chrono::system_clock::now() - written > kLockWait;
#endif
    LockInfo info = parseLock(bytes);
    info.old = old;
    return info;
}

// Removes the lock file `lock` stands for, and no other one put in its
// place meanwhile. False where it is still there.
bool removeLock(const LockFile &lock)
{
#ifdef _WIN32
    LockFile now;
    return readLock(lock.path, now) && now.volume == lock.volume && now.indexHigh == lock.indexHigh
        && now.indexLow == lock.indexLow && ::DeleteFileW(widen(lock.path).c_str());
#else
    struct stat st {};
    return ::lstat(lock.path.c_str(), &st) == 0 && st.st_dev == lock.device && st.st_ino == lock.inode
        && ::unlink(lock.path.c_str()) == 0;
#endif
}

enum class Made { Yes, Exists, Failed };

// Makes the lock file where none is and writes our name in it. On Failed,
// `code` is the system's error.
Made makeLock(LockFile &lock, int &code)
{
    const std::string content = std::to_string(ownPid()) + "\n" + programName() + "\n" + hostName() + "\n";
#ifdef _WIN32
    const HANDLE out = ::CreateFileW(widen(lock.path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        code = int(::GetLastError());
        return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? Made::Exists : Made::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    ::GetFileInformationByHandle(out, &info);
    lock.volume = info.dwVolumeSerialNumber, lock.indexHigh = info.nFileIndexHigh, lock.indexLow = info.nFileIndexLow;
    DWORD n = 0;
    const bool written = ::WriteFile(out, content.data(), DWORD(content.size()), &n, nullptr) && n == content.size();
    code = written ? 0 : int(::GetLastError());
    ::CloseHandle(out);
    if (!written) {
        ::DeleteFileW(widen(lock.path).c_str());
        return Made::Failed;
    }
#else
    const int fd = g_open(lock.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        code = errno;
        return code == EEXIST ? Made::Exists : Made::Failed;
    }
    struct stat st {};
    ::fstat(fd, &st);
    lock.device = st.st_dev, lock.inode = st.st_ino;
    ssize_t n = 0;
    while ((n = g_write(fd, content.data(), content.size())) < 0 && errno == EINTR) {
    }
    code = n == ssize_t(content.size()) ? 0 : n < 0 ? errno : ENOSPC;
    ::close(fd);
    if (code != 0) {
        ::unlink(lock.path.c_str());
        return Made::Failed;
    }
#endif
    return Made::Yes;
}

#ifdef _WIN32
bool isNoSpace(int code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }
std::string errorText(int code) { return windowsText(DWORD(code)); }
#else
bool isNoSpace(int code) { return code == ENOSPC || code == EDQUOT; }
std::string errorText(int code) { return systemText(code); }
#endif

// The lock on `file`, held until destroyed.
class MapLock {
public:
    // Takes the lock, waiting at most kLockWait for another save; false
    // and `why` when it cannot.
    bool take(const std::string &file, Cause &why);
    ~MapLock()
    {
        if (held_)
            removeLock(lock_);
    }

private:
    LockFile lock_;
    bool held_ = false;
};

bool MapLock::take(const std::string &file, Cause &why)
{
    lock_.path = file + ".lock";
    const std::string lockFile = bounded(lock_.path);
#ifndef _WIN32
    // Anything but a file in the lock's place would be waited out in vain: name it at once.
    if (struct stat st {}; ::lstat(lock_.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = lockedBy(file, kindOf(st.st_mode) + Cause{", " + lockFile + " (remove it)",
                                                        ", " + lockFile + " (supprimez-le)"});
        return false;
    }
#else
    if (const DWORD a = ::GetFileAttributesW(widen(lock_.path).c_str());
        a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
        why = lockedBy(file, {"a folder, " + lockFile + " (remove it)", "un dossier, " + lockFile + " (supprimez-le)"});
        return false;
    }
#endif
    const std::string host = hostName();
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    std::optional<LockInfo> holder;
    for (;;) {
        int code = 0;
        const Made made = makeLock(lock_, code);
        if (made == Made::Yes) {
            held_ = true;
            return true;
        }
        if (made == Made::Failed) {
            const std::string text = errorText(code);
            why = isNoSpace(code) ? cannotWrite(file, {text, text})
                                  : lockedBy(file, {lockFile + ", which cannot be made (" + text + ")",
                                                    lockFile + ", qui ne peut être créé (" + text + ")"});
            return false;
        }
        LockFile there;
        holder = readLock(lock_.path, there);
        const bool stale = holder
            && ((holder->pid > 0 && holder->host == host && !processExists(holder->pid))
                || (holder->cut && holder->old));
        if (stale && removeLock(there))
            continue; // a lock file fewer: try at once
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kLockPoll);
    }
    if (holder && holder->pid > 0) {
        const std::string who = std::to_string(holder->pid) + " (" + bounded(holder->program) + " ";
        const std::string on = bounded(holder->host) + ")";
        why = lockedBy(file, {"process " + who + "on " + on + "; try again once it is done",
                              "le processus " + who + "sur " + on + " ; réessayez quand il aura fini"});
    } else {
        why = lockedBy(file, {lockFile + ", which names no process (remove it)",
                              lockFile + ", qui ne nomme aucun processus (supprimez-le)"});
    }
    return false;
}

// ---- Writing the map ------------------------------------------------------
//
// What QSaveFile did, by hand: the new map is written to a file of its own
// beside the old one (potpanel.conf.XXXXXX), every write checked, flushed
// to the disk, then renamed over the old map and the folder flushed, so a
// program killed while saving leaves the old map or the new one.

const char *const kTemporaryStem = "potpanel.conf.";

// Whether `name` is one of our temporary files: "potpanel.conf." and six
// letters or digits, as mkstemp makes them.
bool isTemporaryName(const std::string &name)
{
    const std::size_t stem = std::strlen(kTemporaryStem);
    if (name.size() != stem + 6 || name.compare(0, stem, kTemporaryStem) != 0)
        return false;
    for (std::size_t i = stem; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Removes the temporary files a save killed before its rename left in
// `folder`. Only while holding the lock: then no save is writing one.
void removeLeftovers(const fs::path &folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (isTemporaryName(it->path().filename().string()) && fs::is_regular_file(it->symlink_status(kind)))
            fs::remove(it->path(), kind);
    }
}

// Writes `bytes` as the new map `file`. False and `why` when the old map
// is left as it was.
bool replaceMap(const std::string &file, const std::string &bytes, Cause &why)
{
    const fs::path folder = fs::path(file).parent_path();
#ifdef _WIN32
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
#else
    std::string temporary = (folder / kTemporaryStem).string() + "XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    const auto failed = [&](int code) {
        const std::string text = systemText(code);
        why = cannotWrite(file, {text, text});
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
        }
        return false;
    };
    if (fd < 0)
        return failed(errno);
    // mkstemp makes the file 0600: give it the old map's mode, or the one
    // a new file gets.
    struct stat st {};
    mode_t mode = 0;
    if (::stat(file.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        return failed(errno);
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = g_write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(n < 0 ? errno : ENOSPC);
        written += std::size_t(n);
    }
    if (::fsync(fd) != 0)
        return failed(errno);
    const int closed = ::close(fd);
    if (closed != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        const std::string text = systemText(code);
        why = cannotWrite(file, {text, text});
        return false;
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        const std::string text = systemText(code);
        why = cannotWrite(file, {text, text});
        return false;
    }
    // The rename itself on the disk: a save reported done stays done.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
#endif
}

// Reads the map, lets `change` change it and writes it back, all under the
// map's lock, so that two programs saving at once both keep their entry.
// A map that cannot be read whole is never written.
template <typename Change>
bool update(Change change, Cause &why)
{
    const Place place = mapPlace();
    if (place.file.empty()) {
        why = place.none;
        return false;
    }
    const std::string &file = place.file;
    const fs::path folder = fs::path(file).parent_path();
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) {
        const std::string text = lowerFirst(made.message());
        why = cannotWrite(file, {"its folder cannot be made (" + text + ")",
                                 "son dossier ne peut être créé (" + text + ")"});
        return false;
    }
#ifndef _WIN32
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        const std::string text = systemText(errno), shown = bounded(folder.string());
        why = cannotWrite(file, {"its folder " + shown + " cannot be written (" + text + ")",
                                 "son dossier " + shown + " n'est pas accessible en écriture (" + text + ")"});
        return false;
    }
#endif
    MapLock lock;
    if (!lock.take(file, why))
        return false;
    removeLeftovers(folder);
    MapRead read = readMap(file);
    if (!read.problem.en.empty()) {
        warnOnce(read);
        why = read.problem + Cause{" (fix or remove it first; it is left as it is)",
                                   " (corrigez-la ou supprimez-la d'abord ; elle est laissée telle quelle)"};
        return false;
    }
    MapText text = read.text;
    change(text);
    const std::string bytes = text.bytes();
    if (bytes == read.text.bytes())
        return true; // nothing changes: nothing is written (nor a file made)
    // A file its owner made read-only stays as it is, also for root.
#ifdef _WIN32
    if (const DWORD a = ::GetFileAttributesW(widen(file).c_str());
        read.exists && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) {
#else
    if (struct stat st {}; read.exists && ::stat(file.c_str(), &st) == 0
        && ((st.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0)) {
#endif
        why = cannotWrite(file, {"it is read-only", "il est en lecture seule"});
        return false;
    }
    return replaceMap(file, bytes, why);
}

} // namespace

#ifndef _WIN32
void setFileCalls(OpenCall open, WriteCall write)
{
    g_open = open ? open : systemOpen;
    g_write = write ? write : ::write;
}
#endif

ProfileChoice chooseProfile(int port)
{
    if (const auto run = g_runProfiles.find(port); run != g_runProfiles.end())
        return {run->second, DeviceSource::Run};
    const LineProfile saved = savedProfile(port);
    return {saved, saved.isDefault() ? DeviceSource::Default : DeviceSource::Saved};
}

void setRunProfile(int port, const std::optional<LineProfile> &profile)
{
    if (profile)
        g_runProfiles[port] = *profile;
    else
        g_runProfiles.erase(port);
}

LineProfile savedProfile(int port)
{
    if (port < 1 || port > kMappedPorts)
        return {};
    return profileIn(currentMap(), port);
}

std::string platformDevice(int port)
{
#ifdef _WIN32
    return "COM" + std::to_string(port);
#else
    return "/dev/ttyS" + std::to_string(port - 1);
#endif
}

DeviceChoice chooseDevice(int port)
{
    if (const auto run = g_runDevices.find(port); run != g_runDevices.end())
        return {run->second, DeviceSource::Run, {}};
    for (const std::string &name : {"POTPANEL_COM" + std::to_string(port), std::string("POTPANEL_COM")}) {
        const char *value = std::getenv(name.c_str());
        if (value && *value)
            return {value, DeviceSource::Environment, name};
    }
    if (std::string saved = savedDevice(port); !saved.empty())
        return {std::move(saved), DeviceSource::Saved, {}};
    return {platformDevice(port), DeviceSource::Default, {}};
}

Cause describeSource(const DeviceChoice &choice)
{
    switch (choice.source) {
    case DeviceSource::Run: return {"this run only", "pour cette exécution seulement"};
    case DeviceSource::Environment: return {"environment, " + choice.variable, "environnement, " + choice.variable};
    case DeviceSource::Saved: return {"saved", "enregistré"};
    case DeviceSource::Default: break;
    }
    return {"default", "par défaut"};
}

void setRunDevice(int port, const std::string &device)
{
    if (device.empty())
        g_runDevices.erase(port);
    else
        g_runDevices[port] = device;
}

bool deviceExists(const std::string &device)
{
    if (isSimDevice(device)) {
        Cause why;
        return parseSimOptions(device, why).has_value();
    }
    if (device.empty())
        return false;
    if (isFtdiDevice(device))
        return ftdiDeviceExists(device);
#ifdef _WIN32
    // "COM3" or \\.\COM3: a name the system's device namespace holds.
    std::wstring name = widen(device);
    if (name.rfind(L"\\\\.\\", 0) == 0)
        name.erase(0, 4);
    wchar_t target[1024];
    return !name.empty() && name.find(L'\\') == std::wstring::npos && ::QueryDosDeviceW(name.c_str(), target, 1024) != 0;
#else
    struct stat st {};
    return ::stat(deviceLocation(device).c_str(), &st) == 0; // the bytes as they are
#endif
}

std::string savedDevice(int port)
{
    if (port < 1 || port > kMappedPorts)
        return {};
    return currentMap().value(port, MapField::Device).value_or(std::string());
}

bool saveEntry(int port, const EntryChange &change, Cause &why)
{
    if (!isMappedPort(port, why))
        return false;
    const auto refused = [&](const Cause &cause) {
        why = change.device && change.device->empty() ? notRemoved(port, cause) : notSaved(port, cause);
        return false;
    };
    std::optional<std::string> device = change.device;
    if (!device || device->empty()) {
        // nothing to check
    } else if (isSimDevice(*device)) {
        if (!parseSimOptions(*device, why))
            return refused(why);
    } else if (isFtdiDevice(*device)) {
        if (!ftdiDeviceExists(*device))
            return refused({"no FTDI chip is attached as " + bounded(*device) + " (is the adapter plugged in?)",
                            "aucune puce FTDI n'est branchée sous le nom " + bounded(*device)
                                + " (l'adaptateur est-il branché ?)"});
    } else if (!deviceExists(*device)) {
        const std::string tried = bounded(deviceLocation(*device)); // a bare name is under /dev
        return refused({tried + " does not exist (is the adapter plugged in?)",
                        tried + " n'existe pas (l'adaptateur est-il branché ?)"});
    } else {
#ifndef _WIN32
        // A relative path would mean another device from another folder.
        // The bytes as they are, "." and ".." taken out as QFileInfo does.
        device = fs::absolute(deviceLocation(*device)).lexically_normal().string();
#endif
    }
    const auto apply = [&](MapText &map) {
        if (device)
            map.set(port, MapField::Device, device->empty() ? std::nullopt : device);
        if (!change.inverted && !change.readDelayUs)
            return;
        // The parts given over the profile saved now, under the lock.
        LineProfile profile = profileIn(map, port);
        if (const auto &lines = change.inverted) {
            profile.invertDtr = lines->invertDtr;
            profile.invertRts = lines->invertRts;
            profile.invertCts = lines->invertCts;
            profile.invertTxd = lines->invertTxd;
        }
        if (change.readDelayUs)
            profile.readDelayUs = *change.readDelayUs;
        map.set(port, MapField::Invert, profile.anyInverted() ? std::optional(profile.invertedText()) : std::nullopt);
        map.set(port, MapField::ReadDelay,
                profile.readDelayUs > 0 ? std::optional(std::to_string(profile.readDelayUs)) : std::nullopt);
    };
    return update(apply, why) || refused(why);
}

bool saveDevice(int port, const std::string &device, Cause &why)
{
    if (!device.empty())
        return saveEntry(port, {.device = device}, why);
    if (isMappedPort(port, why)) // "" would be saveEntry's removal
        why = notSaved(port, {"no device given", "aucun périphérique donné"});
    return false;
}

bool forgetDevice(int port, Cause &why)
{
    return saveEntry(port, {.device = std::string()}, why);
}

bool saveProfile(int port, const LineProfile &profile, Cause &why)
{
    return saveEntry(port, {.inverted = profile, .readDelayUs = profile.readDelayUs}, why);
}

std::string mapLocation()
{
    return mapPlace().file;
}

Cause mapProblem()
{
    const Place place = mapPlace();
    if (place.file.empty())
        return place.none;
    const MapRead read = readMap(place.file);
    warnOnce(read);
    return read.problem;
}

} // namespace portlines
