#include "portmap.h"

#include "bounded_text.h"
#include "device_name.h"
#include "map_text.h"
#include "sim_backend.h"

#include <QFile>
#include <QLockFile>
#include <QSaveFile>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#ifdef _WIN32
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSettings>
#include <QStandardPaths>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace portlines {

namespace {

namespace fs = std::filesystem;

std::map<int, std::string> g_runDevices;
std::map<int, LineProfile> g_runProfiles;

// How long a save waits for another one to finish.
constexpr int kLockWaitMs = 3000;

// Where the map is, or why there is no place for one.
struct Place {
    std::string file;
    Cause none;
};

Place mapPlace()
{
#ifdef _WIN32
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        return {{}, {"there is no folder for a saved port map", "il n'y a pas de dossier pour une table des ports"}};
    return {QFile::encodeName(folder + "/potpanel/potpanel.conf").toStdString(), {}};
#else
    // The XDG rules: a relative XDG_CONFIG_HOME is ignored, as is a
    // relative HOME (QStandardPaths takes either as it stands).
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
    return {"a special file", "un fichier spécial"};
}
#endif

#ifdef _WIN32
// Earlier versions kept the map in the registry, through QSettings: until
// the first save writes the file, the map is what they saved there.
MapText registryMap()
{
    MapText text;
    const QSettings registry(QSettings::NativeFormat, QSettings::UserScope, "potpanel", "potpanel");
    for (int port = 1; port <= kMappedPorts; ++port) {
        const QVariant device = registry.value(QStringLiteral("ports/COM%1").arg(port));
        if (device.isValid())
            text.set(port, MapField::Device, device.toString().toStdString());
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
    QFile in(QString::fromLocal8Bit(file.c_str()));
    if (!in.exists()) {
        read.text = registryMap();
        return read;
    }
    read.exists = true;
    if (QFileInfo(in.fileName()).isDir()) {
        read.problem = cannotBeRead(file, {"it is a folder", "c'est un dossier"});
        return read;
    }
    if (!in.open(QIODevice::ReadOnly)) {
        read.problem = cannotBeRead(file, {in.errorString().toStdString(), in.errorString().toStdString()});
        return read;
    }
    bytes = in.read(qint64(kMostMapBytes) + 1).toStdString();
    read.stamp = std::to_string(in.size()) + ":" + std::to_string(QFileInfo(in).lastModified().toMSecsSinceEpoch());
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
    qWarning("%s: %s: it is ignored, and left as it is", programName().c_str(), read.problem.en.c_str());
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

// Why a save could not take the map's lock within kLockWaitMs.
Cause whyNotLocked(const std::string &file, const QLockFile &lock)
{
    qint64 pid = 0;
    QString host, application;
    if (lock.error() == QLockFile::LockFailedError && lock.getLockInfo(&pid, &host, &application)) {
        const std::string who = std::to_string(pid) + " (" + bounded(application.toStdString()) + " ";
        const std::string on = bounded(host.toStdString()) + ")";
        return lockedBy(file, {"process " + who + "on " + on + "; try again once it is done",
                               "le processus " + who + "sur " + on + " ; réessayez quand il aura fini"});
    }
    const std::string lockFile = bounded(file + ".lock");
    if (lock.error() == QLockFile::LockFailedError) // a file there, but no process in it
        return lockedBy(file, {lockFile + ", which names no process (remove it)",
                               lockFile + ", qui ne nomme aucun processus (supprimez-le)"});
    const std::string text = lock.error() == QLockFile::PermissionError ? systemText(EACCES) : "unknown error";
    return lockedBy(file, {lockFile + ", which cannot be made (" + text + ")",
                           lockFile + ", qui ne peut être créé (" + text + ")"});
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
        const std::string text = systemText(made.value());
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
    // QLockFile waits out anything in the lock file's place: name it at once.
    if (struct stat st {}; ::lstat((file + ".lock").c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        const std::string lockFile = bounded(file + ".lock");
        why = lockedBy(file, kindOf(st.st_mode) + Cause{", " + lockFile + " (remove it)",
                                                        ", " + lockFile + " (supprimez-le)"});
        return false;
    }
#endif
    QLockFile lock(QFile::decodeName(QByteArray::fromStdString(file + ".lock")));
    lock.setStaleLockTime(0); // stale once its process is gone, not by age: a stopped writer is named
    if (!lock.tryLock(kLockWaitMs)) {
        why = whyNotLocked(file, lock);
        return false;
    }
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
#ifndef _WIN32
    // A file its owner made read-only stays as it is, also for root.
    if (struct stat st {}; read.exists && ::stat(file.c_str(), &st) == 0
        && ((st.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0)) {
        why = cannotWrite(file, {"it is read-only", "il est en lecture seule"});
        return false;
    }
#endif
    // Unbuffered, each write checked: Qt 6.4's QSaveFile commits a file cut
    // short when a buffered write fails at flush (a full disk), and says
    // the save is done.
    QSaveFile out(QFile::decodeName(QByteArray::fromStdString(file)));
    qint64 written = 0, n = 0;
    if (out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        while (written < qint64(bytes.size())
               && (n = out.write(bytes.data() + written, qint64(bytes.size()) - written)) > 0)
            written += n;
    if (written != qint64(bytes.size()) || !out.commit()) {
        const std::string text = lowerFirst(out.errorString().toStdString());
        why = cannotWrite(file, {text, text});
        return false;
    }
    return true;
}

} // namespace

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
    LineProfile profile;
    if (port < 1 || port > kMappedPorts)
        return profile;
    const MapText map = currentMap();
    Cause ignored; // the map was read strictly: its values parse
    if (const auto invert = map.value(port, MapField::Invert))
        parseInvertedLines(*invert, profile, ignored);
    if (const auto delay = map.value(port, MapField::ReadDelay))
        parseReadDelay(*delay, profile, ignored);
    return profile;
}

bool saveProfile(int port, const LineProfile &profile, Cause &why)
{
    if (!isMappedPort(port, why))
        return false;
    const auto change = [&](MapText &map) {
        map.set(port, MapField::Invert,
                profile.anyInverted() ? std::optional(profile.invertedText()) : std::nullopt);
        map.set(port, MapField::ReadDelay,
                profile.readDelayUs > 0 ? std::optional(std::to_string(profile.readDelayUs)) : std::nullopt);
    };
    if (!update(change, why)) {
        why = notSaved(port, why);
        return false;
    }
    return true;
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
#ifdef _WIN32
    return !QSerialPortInfo(QString::fromStdString(device)).isNull();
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

bool saveDevice(int port, const std::string &device, Cause &why)
{
    if (!isMappedPort(port, why))
        return false;
    std::string saved = device;
    if (isSimDevice(device)) {
        if (!parseSimOptions(device, why)) {
            why = notSaved(port, why);
            return false;
        }
    } else if (!deviceExists(device)) {
        const std::string tried = bounded(deviceLocation(device)); // a bare name is under /dev
        why = notSaved(port, device.empty()
                                 ? Cause{"no device given", "aucun périphérique donné"}
                                 : Cause{tried + " does not exist (is the adapter plugged in?)",
                                         tried + " n'existe pas (l'adaptateur est-il branché ?)"});
        return false;
    } else {
#ifndef _WIN32
        // A relative path would mean another device from another folder.
        // The bytes as they are, "." and ".." taken out as QFileInfo does.
        saved = fs::absolute(deviceLocation(device)).lexically_normal().string();
#endif
    }
    if (!update([&](MapText &map) { map.set(port, MapField::Device, saved); }, why)) {
        why = notSaved(port, why);
        return false;
    }
    return true;
}

bool forgetDevice(int port, Cause &why)
{
    if (!isMappedPort(port, why))
        return false;
    if (!update([&](MapText &map) { map.set(port, MapField::Device, std::nullopt); }, why)) {
        why = notRemoved(port, why);
        return false;
    }
    return true;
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
