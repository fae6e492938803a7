#include "portmap.h"

#include "bounded_text.h"
#include "device_name.h"
#include "ftdi_backend.h"
#include "map_text.h"
#include "portmap_os.h"
#include "serial_backend.h"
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
#include <mutex>
#include <optional>
#include <thread>

namespace portlines {

using namespace portmap_os;

namespace {

namespace fs = std::filesystem;

std::map<int, std::string> g_runDevices;
std::map<int, LineProfile> g_runProfiles;

} // namespace

// A system's message as the middle of ours: "no such file or directory".
std::string portmap_os::lowerFirst(std::string text)
{
    if (!text.empty())
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

Cause portmap_os::cannotBeRead(const std::string &file, const Cause &why)
{
    const std::string path = bounded(file);
    return Cause{"the saved port map " + path + " cannot be read (", "la table des ports enregistrée " + path
                                                                          + " est illisible ("}
        + why + Cause{")", ")"};
}

Cause portmap_os::cannotWrite(const std::string &file, const Cause &why)
{
    const std::string path = bounded(file);
    return Cause{"cannot write " + path + ": ", "impossible d'écrire " + path + " : "} + why;
}

Cause portmap_os::lockedBy(const std::string &file, const Cause &who)
{
    const std::string path = bounded(file);
    return Cause{"cannot save: " + path + " is locked by ", "impossible d'enregistrer : " + path + " est verrouillé par "}
        + who;
}

namespace {

// Reads the file whole, never blocking (portmap_os::readMapFile()), and
// parses it.
MapRead readMap(const std::string &file)
{
    MapRead read;
    std::string bytes;
    if (!portmap_os::readMapFile(file, read, bytes))
        return read;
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
    // The window reads the map on its own thread (tooltips, the device
    // menu) and on its line thread (opens, saves).
    static std::mutex guard;
    static std::string warned;
    const std::string what = read.stamp + " " + read.problem.en;
    if (read.problem.en.empty())
        return;
    const std::lock_guard lock(guard);
    if (what == warned)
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

} // namespace

// ---- The map's lock -------------------------------------------------------
//
// What QLockFile did for earlier versions, by hand: the file
// potpanel.conf.lock, made only where none is (O_CREAT|O_EXCL, CREATE_NEW),
// holding "PID\nPROGRAM\nHOST\n", the lines QLockFile wrote, so that an
// earlier version still running and this one each respect the other's
// lock. A lock naming a process of this host that is gone is stale and
// taken over, as is one empty or cut short and older than the wait (a save
// killed before it wrote its name whole); anything but a file in its place
// is named at once. The lock file itself is the system's
// (portmap_posix.cpp, portmap_win32.cpp); who holds it, and the wait, are
// here.

// Reads the lock file's lines; the lines QLockFile may add after the third
// are left aside.
LockInfo portmap_os::parseLock(const std::string &bytes)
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

namespace {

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
    MapLock() = default;
    MapLock(const MapLock &) = delete;
    MapLock &operator=(const MapLock &) = delete;

private:
    LockFile lock_;
    bool held_ = false;
};

bool MapLock::take(const std::string &file, Cause &why)
{
    lock_.path = file + ".lock";
    const std::string lockFile = bounded(lock_.path);
    if (!portmap_os::lockPlaceFree(file, lock_.path, why))
        return false;
    const std::string host = hostName();
    const auto stale = [&host](const LockInfo &holder) {
        return (holder.pid > 0 && holder.host == host && holderGone(holder)) || (holder.cut && holder.old);
    };
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    std::optional<LockInfo> holder;
    for (;;) {
        int code = 0;
        Made made = makeLock(lock_, code);
        if (made == Made::Yes) {
            held_ = true;
            return true;
        }
        if (made == Made::Busy) { // retried within the wait, then said as it is
            if (std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(kLockPoll);
                continue;
            }
            made = Made::Failed;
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
        // Only the very lock file judged stale is taken away, judged again
        // as it is then (takeOverLock()).
        if (holder && stale(*holder) && takeOverLock(there, stale))
            continue; // a lock file fewer: try at once
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kLockPoll);
    }
    const Cause through{" (lock file " + lockFile + ")", " (fichier de verrou " + lockFile + ")"};
    if (holder && holder->pid > 0) {
        const std::string who = std::to_string(holder->pid) + " (" + bounded(holder->program) + " ";
        const std::string on = bounded(holder->host) + ")";
        why = lockedBy(file, Cause{"process " + who + "on " + on + "; try again once it is done",
                                   "le processus " + who + "sur " + on + " ; réessayez quand il aura fini"}
                                 + through);
    } else {
        why = lockedBy(file, {lockFile + ", which names no process (remove it)",
                              lockFile + ", qui ne nomme aucun processus (supprimez-le)"});
    }
    return false;
}

// ---- Writing the map ------------------------------------------------------
//
// What QSaveFile did, by hand: the new map is written to a file of its own
// beside the old one (potpanel.conf.tmp-PID-XXXXXX, PID its maker's),
// every write checked, flushed
// to the disk, then renamed over the old map and the folder flushed, so a
// program killed while saving leaves the old map or the new one. Writing
// and renaming are the system's (replaceMap()); the leftovers are swept
// here.

} // namespace

const char *const portmap_os::kTemporaryStem = "potpanel.conf.tmp-";

namespace {

// The PID in the name of one of our temporary files,
// "potpanel.conf.tmp-PID-" and six letters or digits; 0 for any other name.
long long temporaryMaker(const std::string &name)
{
    const std::size_t stem = std::strlen(kTemporaryStem);
    const std::size_t dash = name.find('-', stem);
    if (name.compare(0, stem, kTemporaryStem) != 0 || dash == std::string::npos || dash == stem || dash - stem > 18
        || name.size() != dash + 7)
        return 0;
    for (std::size_t i = stem; i < name.size(); ++i)
        if (i < dash ? !std::isdigit(static_cast<unsigned char>(name[i]))
                     : i > dash && !std::isalnum(static_cast<unsigned char>(name[i])))
            return 0;
    return std::stoll(name.substr(stem, dash - stem));
}

// Removes the temporary files a save killed before its rename left in
// `folder`: ours by their name, and their maker gone. Only while holding
// the lock: then no save is writing one.
void removeLeftovers(const fs::path &folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        const long long maker = temporaryMaker(it->path().filename().string());
        if (maker > 0 && fs::is_regular_file(it->symlink_status(kind)) && makerGone(it->path(), maker))
            fs::remove(it->path(), kind);
    }
}

// The file a save writes: the map file itself, or where a symbolic link in
// its place leads (a map kept with the user's other settings files).
std::string writtenFile(const std::string &file)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::path(file), ec))
        return file;
    const fs::path target = fs::weakly_canonical(fs::path(file), ec);
    return ec ? file : target.string();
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
    if (!portmap_os::folderWritable(file, folder, why))
        return false;
    MapLock lock;
    if (!lock.take(file, why))
        return false;
    // The new map goes where the old one is: through a symbolic link, to
    // its target, written beside it.
    const std::string target = writtenFile(file);
    const fs::path targetFolder = fs::path(target).parent_path();
    if (target != file && !portmap_os::folderWritable(target, targetFolder, why))
        return false;
    removeLeftovers(targetFolder);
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
    // The reader takes no more than this: a larger map would be ignored whole.
    if (bytes.size() > kMostMapBytes) {
        const std::string most = std::to_string(kMostMapBytes / 1024), size = std::to_string(bytes.size());
        why = cannotWrite(file, {"the map would be " + size + " bytes, more than the " + most
                                     + " KiB a map may hold; it is left as it was",
                                 "la table ferait " + size + " octets, plus que les " + most
                                     + " Kio qu'elle peut contenir ; elle est laissée telle quelle"});
        return false;
    }
    // A file its owner made read-only stays as it is, also for root.
    if (read.exists && portmap_os::isReadOnly(target)) {
        why = cannotWrite(file, {"it is read-only", "il est en lecture seule"});
        return false;
    }
    return replaceMap(target, bytes, why);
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
    if (port < 1 || port > kMappedPorts)
        return {};
    return profileIn(currentMap(), port);
}

namespace {

// The device port N means, the saved map read only where it counts, and
// then once (`map`, where the caller read it already).
DeviceChoice chooseDeviceIn(int port, const MapText *map)
{
    if (const auto run = g_runDevices.find(port); run != g_runDevices.end())
        return {run->second, DeviceSource::Run, {}};
    for (const std::string &name : {"POTPANEL_COM" + std::to_string(port), std::string("POTPANEL_COM")}) {
        const char *value = std::getenv(name.c_str());
        if (value && *value)
            return {value, DeviceSource::Environment, name};
    }
    std::string saved = !map ? savedDevice(port)
        : port >= 1 && port <= kMappedPorts ? map->value(port, MapField::Device).value_or(std::string())
                                            : std::string();
    if (!saved.empty())
        return {std::move(saved), DeviceSource::Saved, {}};
    return {platformDevice(port), DeviceSource::Default, {}};
}

} // namespace

DeviceChoice chooseDevice(int port)
{
    return chooseDeviceIn(port, nullptr);
}

PortChoice choosePort(int port)
{
    // One reading of the map for both: a save in between never gives the
    // new device with the old profile.
    const MapText map = port >= 1 && port <= kMappedPorts ? currentMap() : MapText();
    PortChoice choice;
    if (const auto run = g_runProfiles.find(port); run != g_runProfiles.end()) {
        choice.profile = {run->second, DeviceSource::Run};
    } else {
        const LineProfile saved = profileIn(map, port);
        choice.profile = {saved, saved.isDefault() ? DeviceSource::Default : DeviceSource::Saved};
    }
    choice.device = chooseDeviceIn(port, &map);
    return choice;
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
    return portmap_os::systemDeviceExists(device);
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
    } else if (const Cause kind = serial::notSerialDevice(*device); !kind.en.empty()) {
        // It could never be opened: say so now, not at the next run.
        const std::string tried = bounded(deviceLocation(*device));
        return refused(Cause{tried + ": ", tried + " : "} + kind);
    } else if (!deviceExists(*device)) {
        const std::string tried = bounded(deviceLocation(*device)); // a bare name is under /dev
        const Cause meant = simNearMiss(*device);
        return refused(meant.en.empty() ? Cause{tried + " does not exist (is the adapter plugged in?)",
                                                tried + " n'existe pas (l'adaptateur est-il branché ?)"}
                                        : Cause{tried + " does not exist; " + meant.en,
                                                tried + " n'existe pas ; " + meant.fr});
    } else {
        device = portmap_os::storedDevice(*device);
    }
    const auto apply = [&](MapText &map) {
        if (device) {
            const std::optional<std::string> now = device->empty() ? std::nullopt : device;
            // A read delay was measured on the device it was saved with: an
            // FTDI chip in bit-bang reads CTS with none, a tty of another
            // adapter needs its own. (One saved before any device waits
            // for the device to come.)
            if (const auto before = map.value(port, MapField::Device);
                !change.readDelayUs && before && before != now)
                map.set(port, MapField::ReadDelay, std::nullopt);
            map.set(port, MapField::Device, now);
        }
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
