// The serial port on Linux: open(), the UUCP lock file, TIOCEXCL, flock(),
// termios, one ioctl a line operation (see serial_backend.cpp).
#include "serial_backend.h"

#include "bounded_text.h"
#include "device_name.h"
#include "line_backend.h"
#include "lock_file.h"
#include "serial_os.h"
#include "spec_string.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <limits>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace portlines {

using namespace serial_os;

namespace {

const Cause kConsole{
    "refused: it is the system's console (driving its lines and break would disturb the console, not a chip)",
    "refusé : c'est la console du système (agir sur ses lignes et sur le break perturberait la console, "
    "pas un circuit)"};

std::string systemText(int code)
{
    return std::strerror(code);
}

// The device itself refuses this user. Its group is the one to join, unless
// no group may write to it, or the group is root's.
Cause permissionDenied(const struct stat &st)
{
    const struct group *g = ::getgrgid(st.st_gid);
    const std::string group = g ? g->gr_name : std::to_string(st.st_gid);
    if ((st.st_mode & S_IWGRP) == 0 || st.st_gid == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return {"permission denied: no group gives access to this device (group " + group + ", mode " + mode
                    + "): ask the administrator to give it the dialout group",
                "permission refusée : aucun groupe ne donne accès à ce périphérique (groupe " + group + ", mode "
                    + mode + ") : demandez à l'administrateur de lui donner le groupe dialout"};
    }
    return {"permission denied: the user must be in the " + group + " group to use serial ports (sudo usermod -aG "
                + group + " $USER, then log in again)",
            "permission refusée : l'utilisateur doit faire partie du groupe " + group
                + " pour utiliser les ports série (sudo usermod -aG " + group + " $USER, puis se reconnecter)"};
}

// The name cannot be looked up (EACCES): a directory on its path may not be
// entered. Names the first one.
Cause pathForbidden(const std::string &device)
{
    for (std::size_t slash = device.find('/', 1); slash != std::string::npos; slash = device.find('/', slash + 1)) {
        const std::string directory = device.substr(0, slash);
        if (::faccessat(AT_FDCWD, directory.c_str(), X_OK, AT_EACCESS) != 0) {
            const std::string shown = bounded(directory);
            return {"permission denied: the directory " + shown + " on the device's path forbids access",
                    "permission refusée : le répertoire " + shown + ", sur le chemin du périphérique, en interdit l'accès"};
        }
    }
    return cannot("cannot open", "ouverture impossible", systemText(EACCES));
}

int realIoctl(int fd, unsigned long request, int *arg)
{
    return ::ioctl(fd, request, arg);
}

serial::LineIoctl g_ioctl = realIoctl;
serial::ConsoleLists g_consoleLists;
serial::LockDirectories g_lockDirectories;

bool parseDeviceNumber(const std::string &text, dev_t &number)
{
    unsigned major = 0, minor = 0;
    char colon = 0;
    std::istringstream in(text);
    if (!(in >> major >> colon >> minor) || colon != ':')
        return false;
    number = makedev(major, minor);
    return true;
}

// Device numbers of every console now running: /dev/console and /dev/tty0
// themselves, what /proc/consoles lists, and what the kernel names active.
std::set<dev_t> consoleDevices()
{
    std::set<dev_t> found;
    for (const char *path : {"/dev/console", "/dev/tty0"}) {
        struct stat st {};
        if (::stat(path, &st) == 0 && S_ISCHR(st.st_mode))
            found.insert(st.st_rdev);
    }
    {
        // "ttyS0                -W- (EC  p a)    4:64": the number is last.
        std::ifstream list(g_consoleLists.procConsoles);
        std::string line;
        while (std::getline(list, line)) {
            const auto at = line.find_last_of(" \t");
            dev_t number{};
            if (at != std::string::npos && parseDeviceNumber(line.substr(at + 1), number))
                found.insert(number);
        }
    }
    {
        std::ifstream active(g_consoleLists.activeConsoles);
        std::string name;
        while (active >> name) {
            if (name.find('/') != std::string::npos || name == "..")
                continue;
            std::ifstream devFile(g_consoleLists.sysClassTty + "/" + name + "/dev");
            std::string text;
            dev_t number{};
            if (devFile >> text && parseDeviceNumber(text, number))
                found.insert(number);
        }
    }
    return found;
}

bool isConsole(dev_t number)
{
    const auto consoles = consoleDevices();
    if (consoles.count(number))
        return true;
    // tty0 is whichever virtual terminal is in front: with it among the
    // consoles, every virtual terminal (major 4, minors 1 to 63) is one.
    const bool virtualTerminal = major(number) == 4 && minor(number) < 64;
    return virtualTerminal && consoles.count(makedev(4, 0));
}

// The name of the lock file for `device`: "LCK..ttyUSB0" for /dev/ttyUSB0,
// "LCK..pts_3" for /dev/pts/3. Named after the device's kernel name, as
// every other program names it, whatever the path it was reached by
// (/dev/serial/by-id/..., /dev//ttyUSB0, a link of the user's).
std::string lockFileName(const std::string &device)
{
    std::string name = device;
    // A kernel name already ("/dev/ttyUSB0", no link) needs no resolving.
    struct stat st {};
    const bool kernelName = device.rfind("/dev/", 0) == 0 && device.find('/', 5) == std::string::npos
        && ::lstat(device.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
    if (char *real = kernelName ? nullptr : ::realpath(device.c_str(), nullptr)) {
        name = real;
        std::free(real);
    }
    if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

// The PID a lock file names on its first line, or 0: the UUCP form
// "      1234\n" of minicom, picocom and ours, or QSerialPort's
// "1234\nappname\nhostname\n". 
// Reads a regular file only, and never waits: the file is opened
// without blocking and checked again once open, as another user may have
// put something else in its place.
pid_t pidIn(const std::string &text)
{
    long long pid = 0;
    if (!(std::istringstream(text.substr(0, 31)) >> pid) || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return 0;
    return static_cast<pid_t>(pid);
}

pid_t lockOwner(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st {};
    char text[32] = {};
    const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, text, sizeof text - 1) : -1;
    ::close(fd);
    return n > 0 ? pidIn(std::string(text, static_cast<std::size_t>(n))) : 0;
}

// Whether the program a lock file written at `written` names still holds
// it: the process is there, no zombie, and not a later one under a reused
// PID (started after the lock was written).
bool running(pid_t pid, std::time_t written)
{
    return lock_file::judgeHolder(pid, written, {}) == lock_file::Holder::Running;
}

// May this user delete `file` from `directory`? In a sticky directory such
// as /run/lock only the file's owner, the directory's owner and root may.
bool mayRemove(const std::string &directory, const struct stat &file)
{
    struct stat dir {};
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0 || ::stat(directory.c_str(), &dir) != 0)
        return false;
    const uid_t me = ::geteuid();
    return !(dir.st_mode & S_ISVTX) || me == 0 || me == file.st_uid || me == dir.st_uid;
}

// The lock file for `device`, where one stands.
struct LockFile {
    std::string directory;
    std::string path;
    struct stat st {};
    pid_t owner = 0; // 0: no PID in it
};

std::optional<LockFile> findLockFile(const std::string &device)
{
    for (const std::string &directory : g_lockDirectories.paths) {
        LockFile lock{directory, directory + "/" + lockFileName(device)};
        // A link to nothing counts too: it keeps our lock from being made.
        if (::stat(lock.path.c_str(), &lock.st) == 0 || ::lstat(lock.path.c_str(), &lock.st) == 0) {
            if (S_ISREG(lock.st.st_mode))
                lock.owner = lockOwner(lock.path);
            return lock;
        }
    }
    return std::nullopt;
}

// Who may remove the lock file, and how.
Cause removal(const LockFile &lock)
{
    const std::string file = bounded(lock.path);
    if (mayRemove(lock.directory, lock.st))
        return {"remove " + file + ", then run again", "supprimez " + file + ", puis choisissez à nouveau le port"};
    if (lock.st.st_uid == 0)
        return {file + " (only an administrator can remove it)", file + " (seul un administrateur peut le supprimer)"};
    const struct passwd *owner = ::getpwuid(lock.st.st_uid);
    const std::string user = owner ? owner->pw_name : std::to_string(lock.st.st_uid);
    return {file + " (only its owner, user " + user + ", or an administrator can remove it)",
            file + " (seul son propriétaire, l'utilisateur " + user + ", ou un administrateur peut le supprimer)"};
}

Cause staleLock(const std::string &device)
{
    const auto lock = findLockFile(device);
    if (!lock || lock->owner == 0 || running(lock->owner, lock->st.st_mtime))
        return {};
    return Cause{"a lock file left by a program that is no longer running blocks the port: ",
                 "un fichier de verrou laissé par un programme qui ne tourne plus bloque le port : "}
        + removal(*lock);
}

// A lock file that is no regular file (a named pipe, a directory, a device)
// is nothing a serial program leaves: reading it could wait for ever, and
// taking our own lock would read it. Anyone may make one in /run/lock.
Cause badLock(const std::string &device)
{
    const auto lock = findLockFile(device);
    if (!lock || S_ISREG(lock->st.st_mode))
        return {};
    const mode_t type = lock->st.st_mode & S_IFMT;
    const Cause what = type == S_IFIFO ? Cause{"a named pipe", "un tube nommé"}
        : type == S_IFDIR              ? Cause{"a directory", "un répertoire"}
        : type == S_IFSOCK             ? Cause{"a socket", "une socket"}
        : type == S_IFLNK              ? Cause{"a link to nothing", "un lien vers rien"}
        : type == S_IFCHR || type == S_IFBLK ? Cause{"a device", "un périphérique"}
                                             : Cause{"not a regular file", "pas un fichier ordinaire"};
    return Cause{"a bad lock file blocks the port: it is ", "un fichier de verrou invalide bloque le port : c'est "}
        + what + Cause{", not a file of a serial program; ", ", pas celui d'un programme série ; "} + removal(*lock);
}

// Why opening the device failed, from errno.
Cause whyOpenFailed(int code, const struct stat &st)
{
    switch (code) {
    case ENOENT:
        return kNotFound;
    case EACCES:
    case EPERM:
        return permissionDenied(st);
    case EBUSY: // another program's exclusive open (TIOCEXCL)
        return kInUse;
    case EIO:   // a ttyS name without a UART behind it
    case ENXIO:
    case ENODEV:
        return kNoHardware;
    case ENOTTY:
        return notSerial("not a terminal", "pas un terminal");
    default:
        return cannot("cannot open", "ouverture impossible", systemText(code));
    }
}


// Speeds termios.h names. Any other rate is set through termios2 (below).
bool standardSpeed(int baud, speed_t &speed)
{
    static const std::array<std::pair<int, speed_t>, 30> speeds{{
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300}, {600, B600},
        {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200},
        {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
        {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    }};
    for (const auto &[rate, constant] : speeds)
        if (rate == baud) {
            speed = constant;
            return true;
        }
    return false;
}

// Configures the open port as the settings say: raw, the baud rate, data
// bits, parity, stop bits, no flow control, reads that never wait. This is
// what QSerialPort did on opening. Returns the settings found, to put back
// on close, or nullopt with `why` set.
std::optional<termios> configure(int fd, const Settings &s, Cause &why, const struct stat &st)
{
    termios found{};
    if (::tcgetattr(fd, &found) != 0) {
        why = whyOpenFailed(errno, st);
        return std::nullopt;
    }
    termios tio = found;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= s.dataBits == 5 ? CS5 : s.dataBits == 6 ? CS6 : s.dataBits == 7 ? CS7 : CS8;
    switch (s.parity) {
    case 'E': tio.c_cflag |= PARENB; break;
    case 'O': tio.c_cflag |= PARENB | PARODD; break;
    case 'M': tio.c_cflag |= PARENB | CMSPAR | PARODD; break; // the parity bit always 1
    case 'S': tio.c_cflag |= PARENB | CMSPAR; break;          // always 0
    default: break;
    }
    if (s.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t speed = B9600;
    const bool standard = standardSpeed(s.baud, speed);
    if (standard && (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)) {
        why = cannotUseSettings(s, systemText(errno));
        return std::nullopt;
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0 || (!standard && serial::setCustomBaud(fd, s.baud) != 0)) {
        const int code = errno;
        ::tcsetattr(fd, TCSANOW, &found); // a port we do not take is left as it was
        why = code == EIO || code == ENXIO || code == ENODEV ? kNoHardware : cannotUseSettings(s, systemText(code));
        return std::nullopt;
    }
    return found;
}

// The lock file we hold on a port, removed when it goes unless another
// program has taken it over meanwhile.
// It stays open under flock() while we hold it, so that a take-over of a
// stale lock never takes ours (lock_file.h).
class OwnLock {
public:
    OwnLock() = default;
    OwnLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~OwnLock()
    {
        if (!path_.empty() && lockOwner(path_) == ::getpid())
            ::unlink(path_.c_str());
        if (fd_ >= 0)
            ::close(fd_);
    }
    OwnLock(OwnLock &&other) noexcept : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}
    OwnLock &operator=(OwnLock &&other) noexcept
    {
        std::swap(path_, other.path_);
        std::swap(fd_, other.fd_);
        return *this;
    }
    const std::string &path() const { return path_; }
    int fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

// "already in use by another program (process 1234 (minicom), lock file
// /run/lock/LCK..ttyUSB0; ...)": who holds the port through which file.
Cause inUseBy(const std::string &path, pid_t owner)
{
    const std::string file = bounded(path);
    if (owner == 0)
        return {"already in use by another program (the lock file " + file + " names no process: close the program "
                    "that uses the port, or remove the file if none does)",
                "déjà utilisé par un autre programme (le fichier de verrou " + file + " ne nomme aucun processus : "
                    "fermez le programme qui utilise le port, ou supprimez le fichier si aucun ne l'utilise)"};
    const std::string name = lock_file::processName(owner);
    const std::string who = std::to_string(owner) + (name.empty() ? "" : " (" + bounded(name) + ")");
    return {"already in use by another program (process " + who + ", lock file " + file
                + "; close it, then run again)",
            "déjà utilisé par un autre programme (processus " + who + ", fichier de verrou " + file
                + " ; fermez-le, puis choisissez à nouveau le port)"};
}

// How long a lock file that names no PID may stand before it counts as
// left behind: a program that made it may still be writing its PID.
constexpr std::time_t kUnnamedLockSeconds = 30;

// QSerialPort took this lock; we take it the same way so that other
// programs (minicom, picocom, another of ours) see the port as in use:
// LCK..<name> in the first lock directory that lets us make it, made with
// O_EXCL so that of two programs opening at once only one gets it, holding
// our PID in the UUCP form, ten characters right-aligned and a newline. A
// lock of a program no longer running is taken over, as QSerialPort did;
// so is one that names no PID once it is old enough. Where no lock
// directory lets us make a file, the port is opened without one, as
// before: TIOCEXCL and flock() still keep other programs out. Returns
// false with `why` set when the port is held.
bool takeLock(const std::string &device, OwnLock &lock, Cause &why)
{
    for (const std::string &directory : g_lockDirectories.paths) {
        const std::string path = directory + "/" + lockFileName(device);
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::flock(fd, LOCK_EX | LOCK_NB); // ours until we close it
                char text[16];
                const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
                const bool written = ::write(fd, text, static_cast<std::size_t>(n)) == n;
                const int code = errno;
                if (!written) {
                    ::unlink(path.c_str());
                    ::close(fd);
                    why = cannot("cannot lock", "verrouillage impossible", bounded(path) + ": " + systemText(code));
                    return false;
                }
                lock = OwnLock(path, fd);
                return true;
            }
            if (errno != EEXIST)
                break; // this directory takes no lock of ours: the next one
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0)
                continue; // gone meanwhile
            if (!S_ISREG(st.st_mode)) {
                why = badLock(device);
                return false;
            }
            const pid_t owner = lockOwner(path);
            const auto stale = [](pid_t pid, std::time_t written) {
                return pid != 0 ? !running(pid, written) : std::time(nullptr) - written >= kUnnamedLockSeconds;
            };
            if (!stale(owner, st.st_mtime) || attempt == 2) {
                why = inUseBy(path, owner); // attempt 2: another program keeps making it
                return false;
            }
            if (!mayRemove(directory, st)) {
                const Cause named = staleLock(device);
                why = named.en.empty() ? inUseBy(path, owner) : named;
                return false;
            }
            // Only the very file judged stale goes, judged again as it is
            // then; a lock another program made meanwhile stays.
            lock_file::removeStale(path, {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)},
                                   [&stale](const std::string &bytes, std::time_t written) {
                                       return stale(pidIn(bytes), written);
                                   });
        }
    }
    return true;
}

// The ports open now, as a signal handler may put them back: only plain
// data, each slot filled before it is marked in use.
struct OpenPort {
    volatile std::sig_atomic_t used = 0;
    int fd = -1;
    termios found{};
    char lockPath[4096] = {};
    dev_t lockDevice = 0;
    ino_t lockInode = 0;
};
OpenPort g_openPorts[8];

OpenPort *registerPort(int fd, const termios &found, const OwnLock &lock)
{
    for (OpenPort &slot : g_openPorts) {
        if (slot.used)
            continue;
        slot.fd = fd;
        slot.found = found;
        slot.lockPath[0] = '\0';
        struct stat st {};
        if (!lock.path().empty() && lock.path().size() < sizeof slot.lockPath && ::fstat(lock.fd(), &st) == 0) {
            std::memcpy(slot.lockPath, lock.path().c_str(), lock.path().size() + 1);
            slot.lockDevice = st.st_dev;
            slot.lockInode = st.st_ino;
        }
        slot.used = 1;
        return &slot;
    }
    return nullptr; // more ports than a program opens: put back on close only
}

class SerialBackend final : public LineBackend {
public:
    SerialBackend(int fd, const termios &found, OwnLock lock)
        : fd_(fd), found_(found), lock_(std::move(lock)), slot_(registerPort(fd, found, lock_))
    {
    }
    ~SerialBackend() override
    {
        if (slot_)
            slot_->used = 0;
        // What QSerialPort's close did: the settings found at opening put
        // back, our exclusive hold ended, the descriptor closed, then the
        // lock file removed (lock_, after this body).
        ::tcsetattr(fd_, TCSANOW, &found_);
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    SerialBackend(const SerialBackend &) = delete;
    SerialBackend &operator=(const SerialBackend &) = delete;

    bool setDtr(bool on) override { return modem(on, TIOCM_DTR, "DTR"); }
    bool setRts(bool on) override { return modem(on, TIOCM_RTS, "RTS"); }
    bool setBreak(bool on) override
    {
        return g_ioctl(fd_, on ? TIOCSBRK : TIOCCBRK, nullptr) == 0 || failed(errno, "TXD");
    }
    bool cts(bool &on) override
    {
        int bits = 0;
        if (g_ioctl(fd_, TIOCMGET, &bits) != 0)
            return failed(errno, "CTS");
        on = (bits & TIOCM_CTS) != 0;
        return true;
    }

    Cause error() const override { return error_; }

private:
    bool modem(bool on, int bit, const char *line)
    {
        int bits = bit;
        return g_ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0 || failed(errno, line);
    }

    bool failed(int code, const char *line)
    {
        switch (code) {
        case ENOTTY:
        case EINVAL:
            error_ = kNoModemLines;
            break;
        case EIO:
        case ENXIO:
        case ENODEV:
            error_ = kDeviceVanished;
            break;
        default:
            error_ = cannotDrive(line, systemText(code));
        }
        return false;
    }

    int fd_;
    termios found_;
    OwnLock lock_;
    OpenPort *slot_;
    Cause error_;
};

// A descriptor of our own, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// What the file `st` describes where it is no serial port: a directory, a
// regular file, no character device, or a character device of another
// kind than a terminal (/dev/null, /dev/zero), which the kernel files
// under another class than "tty" in /sys/dev/char. Empty where it may be
// one (a device sysfs does not list, a pseudo-terminal's, passes).
Cause notSerialKind(const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return notSerial("a directory", "un répertoire");
    if (S_ISREG(st.st_mode))
        return notSerial("a regular file", "un fichier ordinaire");
    if (!S_ISCHR(st.st_mode))
        return notSerial("not a character device", "pas un périphérique caractère");
    const std::string entry = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":"
        + std::to_string(minor(st.st_rdev)) + "/subsystem";
    char target[512];
    const ssize_t n = ::readlink(entry.c_str(), target, sizeof target - 1);
    if (n > 0) {
        const std::string subsystem(target, std::size_t(n));
        if (subsystem.substr(subsystem.rfind('/') + 1) != "tty")
            return notSerial("not a terminal", "pas un terminal");
    }
    return {};
}

} // namespace

namespace serial {

void setLineIoctl(LineIoctl function)
{
    g_ioctl = function ? function : realIoctl;
}

void setConsoleLists(const ConsoleLists &lists)
{
    g_consoleLists = lists;
}

void setLockDirectories(const LockDirectories &directories)
{
    g_lockDirectories = directories;
}

void putBackOnSignal()
{
    // Async-signal-safe calls only: what the close does, in the same order.
    for (OpenPort &slot : g_openPorts) {
        if (!slot.used)
            continue;
        slot.used = 0;
        ::tcsetattr(slot.fd, TCSANOW, &slot.found);
        ::ioctl(slot.fd, TIOCNXCL);
        ::close(slot.fd);
        struct stat st {};
        if (slot.lockPath[0] && ::lstat(slot.lockPath, &st) == 0 && st.st_dev == slot.lockDevice
            && st.st_ino == slot.lockInode)
            ::unlink(slot.lockPath);
    }
}

std::string staleLockReason(const std::string &device)
{
    return staleLock(device).en;
}

Cause notSerialDevice(const std::string &name)
{
    struct stat st {};
    const std::string device = deviceLocation(name);
    if (device.empty() || ::stat(device.c_str(), &st) != 0)
        return {};
    return notSerialKind(st);
}

// A process other than ours with `device` open, found in /proc/*/fd by the
// device's identity: the same file, or the same device number, whatever
// path it was opened by. 0 when none is (or none this user may look at).
pid_t processWithOpen(const std::string &device)
{
    struct stat wanted {};
    if (::stat(device.c_str(), &wanted) != 0)
        return 0;
    const pid_t self = ::getpid();
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (const dirent *entry = ::readdir(proc)) {
        const long long pid = std::atoll(entry->d_name);
        if (pid <= 0 || pid == self)
            continue;
        const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
        DIR *dir = ::opendir(fds.c_str());
        if (!dir)
            continue;
        while (const dirent *fd = ::readdir(dir)) {
            struct stat st {};
            if (fd->d_name[0] != '.' && ::stat((fds + "/" + fd->d_name).c_str(), &st) == 0
                && ((st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino)
                    || (S_ISCHR(st.st_mode) && S_ISCHR(wanted.st_mode) && st.st_rdev == wanted.st_rdev))) {
                found = static_cast<pid_t>(pid);
                break;
            }
        }
        ::closedir(dir);
        if (found)
            break;
    }
    ::closedir(proc);
    return found;
}

Cause heldBy(const std::string &device)
{
    if (const auto lock = findLockFile(device); lock && lock->owner != 0 && running(lock->owner, lock->st.st_mtime))
        return inUseBy(lock->path, lock->owner);
    const pid_t holder = processWithOpen(device);
    if (holder == 0)
        return {};
    const std::string name = lock_file::processName(holder);
    const std::string who = std::to_string(holder) + (name.empty() ? "" : " (" + bounded(name) + ")");
    return {"already in use by another program (process " + who + " has " + bounded(device)
                + " open; close it, then run again)",
            "déjà utilisé par un autre programme (le processus " + who + " a ouvert " + bounded(device)
                + " ; fermez-le, puis choisissez à nouveau le port)"};
}

std::string consoleReason(const std::string &device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    return isConsole(st.st_rdev) ? kConsole.en : std::string();
}

} // namespace serial

// Opens the device a port name means, or says why not.
std::unique_ptr<LineBackend> serial_os::openDevice(const std::string &name, const Settings &settings, Cause &why)
{
    // Everything below looks at the file that is opened.
    const std::string device = deviceLocation(name);
    // Everything that can be told from the name alone is told before
    // anything is opened: above all, the console is never opened.
    struct stat st {};
    if (device.empty() || ::stat(device.c_str(), &st) != 0) {
        const int code = device.empty() ? ENOENT : errno;
        why = code == ENOENT || code == ENOTDIR || code == ENAMETOOLONG ? kNotFound
            : code == EACCES                    ? pathForbidden(device)
                                                : cannot("cannot open", "ouverture impossible", systemText(code));
        return nullptr;
    }
    if (const Cause kind = notSerialKind(st); !kind.en.empty()) {
        why = kind;
        return nullptr;
    }
    if (isConsole(st.st_rdev)) {
        why = kConsole;
        return nullptr;
    }

    // Nothing waits on a lock file that is no file.
    if (const Cause bad = badLock(device); !bad.en.empty()) {
        why = bad;
        return nullptr;
    }

    // The device is opened once, without waiting for a carrier and without
    // becoming our controlling terminal (the kernel raises DTR and RTS on
    // the first open and drops them on the last close).
    OwnLock lock; // removed after the descriptor is closed, on every way out
    Descriptor port(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (port.get() < 0) {
        why = whyOpenFailed(errno, st);
        return nullptr;
    }
    // Another program's exclusive open (TIOCEXCL) keeps out everyone but
    // root, and our close clears the flag whoever set it: ask first, and
    // keep out as root too.
    int exclusive = 0; // stays 0 on a kernel too old to answer (before 3.8)
    if (::ioctl(port.get(), TIOCGEXCL, &exclusive) != 0 && !::isatty(port.get())) {
        why = whyOpenFailed(ENOTTY, st);
        return nullptr;
    }
    if (exclusive) {
        why = kInUse;
        return nullptr;
    }
    if (!takeLock(device, lock, why))
        return nullptr;
    // QSerialPort held the port with TIOCEXCL, so that no other program
    // (but root) may open it while we have it: we hold it the same way.
    if (::ioctl(port.get(), TIOCEXCL) != 0) {
        why = whyOpenFailed(errno, st);
        return nullptr;
    }
    // A program that knows neither lock files nor TIOCEXCL may hold the
    // port with flock() instead: take that lock too.
    if (::flock(port.get(), LOCK_EX | LOCK_NB) != 0) {
        why = errno == EWOULDBLOCK ? kInUse : cannot("cannot lock", "verrouillage impossible", systemText(errno));
        ::ioctl(port.get(), TIOCNXCL);
        return nullptr;
    }
    const auto found = configure(port.get(), settings, why, st);
    if (!found) {
        ::ioctl(port.get(), TIOCNXCL);
        return nullptr;
    }
    return std::make_unique<SerialBackend>(port.release(), *found, std::move(lock));
}


} // namespace portlines
