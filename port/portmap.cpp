/*
 * Settles which device and which line profile a COM port number stands for, and keeps the saved
 * choices in a per-user QSettings map. A device is looked for in the run override, then the
 * environment, then the saved map, then the platform default; a profile follows the same path
 * without the environment. Reads and writes of saved entries first pass through usable(), which
 * shares g_unusable between calls so that a broken map is neither read for values nor overwritten.
 * Failures come back as a Cause holding English and French text, which the public functions prefix
 * with the port.
 */
#include "portmap.h"

#include "bounded_text.h"
#include "port_lines.h"
#include "sim_backend.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSettings>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#ifdef _WIN32
#include <QSerialPortInfo>
#endif

namespace portlines {

namespace {

// Overrides that live only in this process and are never written to the map. An absent key means
// no override; setRunDevice() erases on an empty name, so no empty device is stored here.
std::map<int, std::string> g_runDevices;
std::map<int, LineProfile> g_runProfiles;

// Each call makes a new object on the same scope and names, so all callers reach the same map.
// Pending changes belong to that map, which is why the writers below call sync() before they
// report success.
std::unique_ptr<QSettings> openMap()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "potpanel", "potpanel");
}

QString keyOf(int port)
{
    // Port 3 gives "ports/COM3", which holds the device itself. The profile entries add a suffix,
    // as in "ports/COM3.invert", so removing the device leaves them in place.
    return QStringLiteral("ports/COM%1").arg(port);
}

// A map file as QSettings last read it. QSettings keeps what it parsed of
// a file and reads the file again only once its size or time changed, and
// a new QSettings on a file it already knows does not report that the file
// was broken: so the broken file is remembered here by the same marks.
struct Stamp {
    qint64 size = 0;
    qint64 modified = 0; // ms since the epoch
    bool operator==(const Stamp &) const = default;
};

struct Unusable {
    Stamp stamp;
    QSettings::Status status = QSettings::NoError;
};
// Set whenever usable() returns false, so callers may dereference it right after that result and
// only then.
std::optional<Unusable> g_unusable;
std::optional<Stamp> g_warned; // the unusable file the warning named

Stamp stampOf(const QString &file)
{
    const QFileInfo info(file);
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

Cause problemText(const QString &file, QSettings::Status status)
{
    const std::string path = bounded(file.toStdString());
    return status == QSettings::FormatError
        ? Cause{"the saved port map " + path + " cannot be parsed",
                "la table des ports enregistrée " + path + " est mal formée"}
        : Cause{"the saved port map " + path + " cannot be read",
                "la table des ports enregistrée " + path + " est illisible"};
}

// Whether `settings` can be used, noting (and naming once) a file that cannot.
bool usable(const QSettings &settings)
{
    // A clean status alone does not clear the mark: it counts only when the size or time differs
    // from the remembered stamp. With a broken file of 40 bytes, a second call may see NoError,
    // yet the equal stamp keeps the file refused until it is edited.
    const Stamp now = stampOf(settings.fileName());
    if (settings.status() != QSettings::NoError)
        g_unusable = Unusable{now, settings.status()};
    else if (g_unusable && g_unusable->stamp != now)
        g_unusable.reset();
    if (!g_unusable)
        return true;
    // An empty g_warned differs from any stamp, so the first broken file is reported. Later calls
    // stay quiet until a file with another stamp turns out to be unusable.
    if (g_warned != g_unusable->stamp) {
        g_warned = g_unusable->stamp;
        qWarning("%s: %s: it is ignored, and left as it is", programName().c_str(),
                 problemText(settings.fileName(), g_unusable->status).en.c_str());
    }
    return false;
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
    // The messages spell the range out, so they have to follow kMappedPorts if it changes.
    if (port >= 1 && port <= kMappedPorts)
        return true;
    why = {"there is no COM" + std::to_string(port) + " to map (COM1 to COM6)",
           "COM" + std::to_string(port) + " n'existe pas (COM1 à COM6)"};
    return false;
}

// Writes `device` for port N, or removes the entry when `device` is null.
bool write(int port, const std::optional<std::string> &device, Cause &why)
{
    const auto settings = openMap();
    if (!usable(*settings)) {
        why = problemText(settings->fileName(), g_unusable->status)
            + Cause{" (fix or remove it first; it is left as it is)",
                    " (corrigez-la ou supprimez-la d'abord ; elle est laissée telle quelle)"};
        return false;
    }
    // A null device means removal; an empty string would be stored as a value.
    if (device)
        settings->setValue(keyOf(port), QString::fromStdString(*device));
    else if (settings->contains(keyOf(port)))
        settings->remove(keyOf(port));
    else
        return true; // nothing to remove: no file is made for it
    // Forces the write now, because status() can only report a failed write once it has been
    // tried. Leaving it to the destructor would lose the error.
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        const std::string path = bounded(settings->fileName().toStdString());
        why = {"cannot write " + path + " (can its folder be written?)",
               "impossible d'écrire " + path + " (son dossier est-il accessible en écriture ?)"};
        return false;
    }
    return true;
}

// Writes port N's profile entries, or removes them for the default.
bool writeProfile(int port, const LineProfile &profile, Cause &why)
{
    const auto settings = openMap();
    if (!usable(*settings)) {
        why = problemText(settings->fileName(), g_unusable->status)
            + Cause{" (fix or remove it first; it is left as it is)",
                    " (corrigez-la ou supprimez-la d'abord ; elle est laissée telle quelle)"};
        return false;
    }
    // Both entries go first and only non-default parts return, so nothing stale survives. A
    // profile with a read delay of 5 and no inverted line leaves just ".read-delay"; a default
    // profile leaves neither.
    const QString invert = keyOf(port) + ".invert", delay = keyOf(port) + ".read-delay";
    settings->remove(invert);
    settings->remove(delay);
    if (profile.anyInverted())
        settings->setValue(invert, QString::fromStdString(profile.invertedText()));
    if (profile.readDelayUs > 0)
        settings->setValue(delay, profile.readDelayUs);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        const std::string path = bounded(settings->fileName().toStdString());
        why = {"cannot write " + path, "impossible d'écrire " + path};
        return false;
    }
    return true;
}

} // namespace

ProfileChoice chooseProfile(int port)
{
    // A run profile wins even when it equals the default, which lets a run set aside a saved one.
    // Passing no profile to setRunProfile() is what brings the saved one back.
    if (const auto run = g_runProfiles.find(port); run != g_runProfiles.end())
        return {run->second, DeviceSource::Run};
    // An unusable map or a port outside the range also yields a default profile, and is reported
    // as Default.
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
    const auto settings = openMap();
    if (!usable(*settings))
        return profile;
    // Parse errors are dropped here: a bad entry does not make the call fail, and the other entry
    // is still parsed.
    Cause ignored;
    const QVariant invert = settings->value(keyOf(port) + ".invert");
    const QVariant delay = settings->value(keyOf(port) + ".read-delay");
    if (invert.isValid())
        parseInvertedLines(invert.toString().toStdString(), profile, ignored);
    if (delay.isValid())
        parseReadDelay(delay.toString().toStdString(), profile, ignored);
    return profile;
}

bool saveProfile(int port, const LineProfile &profile, Cause &why)
{
    if (!isMappedPort(port, why))
        return false;
    if (!writeProfile(port, profile, why)) {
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
    // Device numbers start at 0 here, so COM1 becomes /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(port - 1);
#endif
}

DeviceChoice chooseDevice(int port)
{
    if (const auto run = g_runDevices.find(port); run != g_runDevices.end())
        return {run->second, DeviceSource::Run, {}};
    // The variable for the one port is tried before the one for all ports: for port 2,
    // POTPANEL_COM2 beats POTPANEL_COM. A variable set to nothing counts as unset, and the name
    // that matched is kept for describeSource().
    for (const std::string &name : {"POTPANEL_COM" + std::to_string(port), std::string("POTPANEL_COM")}) {
        const char *value = std::getenv(name.c_str());
        if (value && *value)
            return {value, DeviceSource::Environment, name};
    }
    // Empty stands for no entry, an unusable map or a port out of range, and each falls through to
    // the platform default.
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
    // A simulated device has no file or port to look up; it exists when its options parse.
    if (isSimDevice(device)) {
        Cause why;
        return parseSimOptions(device, why).has_value();
    }
    if (device.empty())
        return false;
#ifdef _WIN32
    return !QSerialPortInfo(QString::fromStdString(device)).isNull();
#else
    return QFileInfo::exists(QString::fromLocal8Bit(deviceLocation(device).c_str()));
#endif
}

std::string savedDevice(int port)
{
    if (port < 1 || port > kMappedPorts)
        return {};
    const auto settings = openMap();
    return usable(*settings) ? settings->value(keyOf(port)).toString().toStdString() : std::string();
}

bool saveDevice(int port, const std::string &device, Cause &why)
{
    if (!isMappedPort(port, why))
        return false;
    // Simulated devices are saved exactly as given. Others must exist at this moment, so an
    // unplugged adapter cannot be saved.
    std::string saved = device;
    if (isSimDevice(device)) {
        // Called directly rather than through deviceExists(), which discards the reason the
        // message needs.
        if (!parseSimOptions(device, why)) {
            why = notSaved(port, why);
            return false;
        }
    } else if (!deviceExists(device)) {
        why = notSaved(port, device.empty()
                                 ? Cause{"no device given", "aucun périphérique donné"}
                                 : Cause{bounded(device) + " does not exist (is the adapter plugged in?)",
                                         bounded(device) + " n'existe pas (l'adaptateur est-il branché ?)"});
        return false;
    } else {
#ifndef _WIN32
        // A relative path would mean another device from another folder.
        saved = QFileInfo(QString::fromLocal8Bit(deviceLocation(device).c_str())).absoluteFilePath().toStdString();
#endif
    }
    if (!write(port, saved, why)) {
        why = notSaved(port, why);
        return false;
    }
    return true;
}

bool forgetDevice(int port, Cause &why)
{
    if (!isMappedPort(port, why))
        return false;
    // Succeeds as well when nothing was saved for the port.
    if (!write(port, std::nullopt, why)) {
        why = notRemoved(port, why);
        return false;
    }
    return true;
}

std::string mapLocation()
{
    // Skips usable(), so the path can be told even for a broken map.
    return openMap()->fileName().toStdString();
}

Cause mapProblem()
{
    // An empty Cause means the map can be used. Asking may also log the one-time warning.
    const auto settings = openMap();
    return usable(*settings) ? Cause{} : problemText(settings->fileName(), g_unusable->status);
}

} // namespace portlines
