// The real serial port behind the line library.
//
// Qt Serial Port opens, locks and configures the device (its lock file in
// /var/lock on Linux plus TIOCEXCL; Windows opens a COM port exclusively by
// itself). On Linux we first refuse a port another program holds under
// TIOCEXCL, which root would otherwise pass and Qt's close would clear, or
// through a lock file of a running program. From then on each line
// operation is exactly ONE OS call on the native handle:
//
//   Linux    DTR, RTS  ioctl TIOCMBIS / TIOCMBIC     CTS  ioctl TIOCMGET
//            TXD       ioctl TIOCSBRK / TIOCCBRK
//   Windows  DTR, RTS  EscapeCommFunction            CTS  GetCommModemStatus
//            TXD       SetCommBreak / ClearCommBreak
//
// Why not QSerialPort::setDataTerminalReady() and setRequestToSend(): each
// reads the modem lines before it writes them (to emit its "changed"
// signal): TIOCMGET then TIOCMBIS, two calls per change on Linux, and about
// five on Windows. On a USB adapter every call is a USB transfer of about a
// millisecond, and a transaction makes 155 line operations.
//
// Line state after opening: Qt's open makes no modem-line call. On Linux the
// kernel asserts DTR and RTS as the port opens (clock high, data high: the
// bus is idle) and TXD is not in break. On Windows the lines stand as the
// driver leaves them. Either way the window and potctl bring the bus to idle
// right after OPENCOM. On close the kernel drops DTR and RTS (HUPCL).
//
// Only the port is opened for writing: we never read characters, and
// without read mode Qt installs no notifier that could act on the handle
// behind our back.
#include "serial_backend.h"

#include "bounded_text.h"
#include "device_name.h"
#include "line_backend.h"
#include "spec_string.h"

#include <QFile>
#include <QSerialPort>
#include <QString>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
#include <unistd.h>
#endif

namespace portlines {

namespace {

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

void applySettings(QSerialPort &port, const Settings &s)
{
    port.setBaudRate(s.baud);
    port.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits)); // Data5..Data8 are 5..8
    switch (s.parity) {
    case 'E': port.setParity(QSerialPort::EvenParity); break;
    case 'O': port.setParity(QSerialPort::OddParity); break;
    case 'M': port.setParity(QSerialPort::MarkParity); break;
    case 'S': port.setParity(QSerialPort::SpaceParity); break;
    default: port.setParity(QSerialPort::NoParity); break;
    }
    port.setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
}

Cause cannotUseSettings(const Settings &s, const std::string &detail)
{
    const std::string text = std::to_string(s.baud) + "," + s.parity + "," + std::to_string(s.dataBits) + ","
        + std::to_string(s.stopBits);
    return {"cannot use the settings " + text + ": " + detail, "réglages " + text + " inutilisables : " + detail};
}

} // namespace

#ifdef _WIN32
// ---------------------------------------------------------------- Windows

namespace {

std::string windowsMessage(DWORD code)
{
    char *text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = n ? std::string(text, n) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

class SerialBackend final : public LineBackend {
public:
    explicit SerialBackend(std::unique_ptr<QSerialPort> port)
        : port_(std::move(port)), handle_(reinterpret_cast<HANDLE>(port_->handle()))
    {
    }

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
        switch (code) {
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_PARAMETER:
            error_ = kNoModemLines;
            break;
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_GEN_FAILURE:
        case ERROR_BAD_COMMAND:
        case ERROR_OPERATION_ABORTED:
        case ERROR_FILE_NOT_FOUND:
            error_ = kDeviceVanished;
            break;
        default:
            error_ = cannotDrive(line, windowsMessage(code));
        }
        return false;
    }

    std::unique_ptr<QSerialPort> port_;
    HANDLE handle_;
    Cause error_;
};

} // namespace

namespace serial {
std::string consoleReason(const std::string &) { return {}; } // COM ports are never the console
} // namespace serial

// Opens `device`, or says why not.
static std::unique_ptr<LineBackend> openDevice(const std::string &device, const Settings &settings, Cause &why)
{
    if (device.empty()) {
        why = kNotFound;
        return nullptr;
    }
    auto port = std::make_unique<QSerialPort>(QString::fromLocal8Bit(device.c_str()));
    applySettings(*port, settings);
    if (!port->open(QIODevice::WriteOnly)) {
        switch (port->error()) {
        case QSerialPort::DeviceNotFoundError: why = kNotFound; break;
        // Windows opens a COM port for one program at a time: access is
        // denied while another one has it.
        case QSerialPort::PermissionError: why = kInUse; break;
        case QSerialPort::UnsupportedOperationError:
            why = cannotUseSettings(settings, port->errorString().toStdString());
            break;
        default: why = cannot("cannot open", "ouverture impossible", port->errorString().toStdString()); break;
        }
        return nullptr;
    }
    return std::make_unique<SerialBackend>(std::move(port));
}

#else
// ---------------------------------------------------------------- Linux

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

class SerialBackend final : public LineBackend {
public:
    explicit SerialBackend(std::unique_ptr<QSerialPort> port)
        : port_(std::move(port)), fd_(static_cast<int>(port_->handle()))
    {
    }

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

    std::unique_ptr<QSerialPort> port_;
    int fd_;
    Cause error_;
};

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

// The name of Qt's lock file for `device`: "LCK..ttyUSB0" for /dev/ttyUSB0,
// "LCK..pts_3" for /dev/pts/3.
std::string lockFileName(const std::string &device)
{
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

// The PID a lock file names on its first line ("  1234" or Qt's "1234"), or
// 0. Reads a regular file only, and never waits: the file is opened
// without blocking and checked again once open, as another user may have
// put something else in its place.
pid_t lockOwner(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st {};
    char text[32] = {};
    const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, text, sizeof text - 1) : -1;
    ::close(fd);
    long long pid = 0;
    if (n <= 0 || !(std::istringstream(std::string(text, static_cast<std::size_t>(n))) >> pid) || pid <= 0
        || pid > std::numeric_limits<pid_t>::max())
        return 0;
    return static_cast<pid_t>(pid);
}

bool running(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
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

// Qt's lock file for `device`, where one stands.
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
        if (::stat(lock.path.c_str(), &lock.st) == 0) {
            if (S_ISREG(lock.st.st_mode))
                lock.owner = lockOwner(lock.path);
            return lock;
        }
    }
    return std::nullopt;
}

// Qt takes a lock file without the line it writes itself (the program's
// name), such as the "      1234" of other serial programs, for stale even
// while that PID runs, and removes it: look first.
bool lockedByRunningProgram(const std::string &device)
{
    const auto lock = findLockFile(device);
    return lock && lock->owner != 0 && running(lock->owner);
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
    if (!lock || lock->owner == 0 || running(lock->owner))
        return {};
    return Cause{"a lock file left by a program that is no longer running blocks the port: ",
                 "un fichier de verrou laissé par un programme qui ne tourne plus bloque le port : "}
        + removal(*lock);
}

// A lock file that is no regular file (a named pipe, a directory, a device)
// is nothing a serial program leaves: reading it could wait for ever, and
// Qt's own lock would read it. Anyone may make one in /run/lock.
Cause badLock(const std::string &device)
{
    const auto lock = findLockFile(device);
    if (!lock || S_ISREG(lock->st.st_mode))
        return {};
    const mode_t type = lock->st.st_mode & S_IFMT;
    const Cause what = type == S_IFIFO ? Cause{"a named pipe", "un tube nommé"}
        : type == S_IFDIR              ? Cause{"a directory", "un répertoire"}
        : type == S_IFSOCK             ? Cause{"a socket", "une socket"}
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

// Qt reports the cause as a class plus the system's words for errno; the
// words tell apart what the class lumps together.
Cause whyQtOpenFailed(const QSerialPort &port, const std::string &device, const struct stat &st,
                      const Settings &settings)
{
    for (const int code : {ENOENT, EACCES, EPERM, EBUSY, EIO, ENXIO, ENODEV, ENOTTY}) {
        if (port.errorString() == QString::fromLocal8Bit(std::strerror(code)))
            return whyOpenFailed(code, st);
    }
    switch (port.error()) {
    case QSerialPort::PermissionError: { // Qt's lock file is held
        const Cause stale = staleLock(device);
        return stale.en.empty() ? kInUse : stale;
    }
    case QSerialPort::UnsupportedOperationError:
        return cannotUseSettings(settings, port.errorString().toStdString());
    default:
        return cannot("cannot open", "ouverture impossible", port.errorString().toStdString());
    }
}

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

private:
    int fd_;
};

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

std::string staleLockReason(const std::string &device)
{
    return staleLock(device).en;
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
static std::unique_ptr<LineBackend> openDevice(const std::string &name, const Settings &settings, Cause &why)
{
    // Everything below looks at the file Qt opens.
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
    if (S_ISDIR(st.st_mode)) {
        why = notSerial("a directory", "un répertoire");
        return nullptr;
    }
    if (S_ISREG(st.st_mode)) {
        why = notSerial("a regular file", "un fichier ordinaire");
        return nullptr;
    }
    if (!S_ISCHR(st.st_mode)) {
        why = notSerial("not a character device", "pas un périphérique caractère");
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

    // Another program's exclusive open (TIOCEXCL) keeps out everyone but
    // root, and Qt's close clears the flag whoever set it: ask first, and
    // keep out as root too. Asking takes a descriptor; it stays open until
    // Qt has its own, so the device is first opened only once (the kernel
    // raises DTR and RTS on the first open and drops them on the last close).
    const Descriptor probe(::open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (probe.get() < 0) {
        why = whyOpenFailed(errno, st);
        return nullptr;
    }
    int exclusive = 0; // stays 0 on a kernel too old to answer (before 3.8)
    if (::ioctl(probe.get(), TIOCGEXCL, &exclusive) != 0 && !::isatty(probe.get())) {
        why = whyOpenFailed(ENOTTY, st);
        return nullptr;
    }
    if (exclusive || lockedByRunningProgram(device)) {
        why = kInUse;
        return nullptr;
    }

    // Qt takes the name as text: a name whose bytes are not UTF-8 (a by-id
    // link with a Latin-1 serial number, say) is handed over resolved.
    std::string qtName = device;
    if (QFile::encodeName(QFile::decodeName(QByteArray::fromStdString(device))).toStdString() != device)
        if (char *real = ::realpath(device.c_str(), nullptr)) {
            qtName = real;
            std::free(real);
        }
    auto port = std::make_unique<QSerialPort>(QFile::decodeName(QByteArray::fromStdString(qtName)));
    applySettings(*port, settings);
    if (!port->open(QIODevice::WriteOnly)) {
        why = whyQtOpenFailed(*port, device, st, settings);
        return nullptr;
    }
    // A program that knows neither Qt's lock files nor TIOCEXCL may hold
    // the port with flock() instead: take that lock too.
    if (::flock(static_cast<int>(port->handle()), LOCK_EX | LOCK_NB) != 0) {
        why = errno == EWOULDBLOCK ? kInUse : cannot("cannot lock", "verrouillage impossible", systemText(errno));
        return nullptr;
    }
    return std::make_unique<SerialBackend>(std::move(port));
}

#endif

std::unique_ptr<LineBackend> openSerialBackend(const std::string &device, const Settings &settings, Cause &why,
                                               bool *missing)
{
    auto backend = openDevice(device, settings, why);
    if (missing)
        *missing = !backend && (why.en == kNotFound.en || why.en == kNoHardware.en);
    // A bare name was looked for under /dev: say where.
    if (const std::string tried = deviceLocation(device); !backend && why.en == kNotFound.en && tried != device)
        why = {"device not found (nothing at " + bounded(tried) + ": is the adapter plugged in?)",
               "périphérique introuvable (rien à " + bounded(tried) + " : l'adaptateur est-il branché ?)"};
    return backend;
}

} // namespace portlines
