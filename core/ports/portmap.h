// Which device each COM port means, and the port map the user saved.
//
// Where port N's device comes from, first match wins:
//   1. a device given for this run only (setRunDevice(): potctl's --device); never saved;
//   2. the environment variable POTPANEL_COM<N>;
//   3. the environment variable POTPANEL_COM;
//   4. the saved map (COM1 to COM6 only);
//   5. the platform's own name: /dev/ttyS<N-1> (COMN on Windows).
// An empty value counts as none. chooseDevice() is the one place that
// decides, and says where the answer came from; deviceFor() (port_lines.h)
// is its short form. The windows, potctl, tooltips and messages all ask
// these; nothing else reads POTPANEL_COM* or the saved map.
//
// The saved map is a small INI file, the one QSettings kept for earlier
// versions, read and written by map_text.h (format there):
//   Linux    $XDG_CONFIG_HOME/potpanel/potpanel.conf, else
//            $HOME/.config/potpanel/potpanel.conf. A relative XDG_CONFIG_HOME
//            is ignored, as the XDG rules say; with no absolute HOME either
//            there is no map: every port falls to its default, and
//            mapProblem() and any save say so.
//   Windows  %LOCALAPPDATA%\potpanel\potpanel.conf; until that file exists,
//            the devices earlier versions saved in the registry key
//            HKEY_CURRENT_USER\Software\potpanel\potpanel, which the first
//            save then writes into the file.
//
//   [ports]
//   COM2=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3L2P-if00-port0
//   COM2.invert="dtr,rts,cts"
//   COM2.read-delay=300
//   COM3=sim:absent
//
// COMn.invert and COMn.read-delay are port N's line profile
// (line_profile.h), in its written forms; a port may have a profile and no
// device. The profile applies to COM N whatever its device's source.
//
// The file is read whole and strictly at every question (it is a few
// hundred bytes), never opened unless it is a regular file, so a FIFO in
// its place hangs nothing. A map that cannot be read whole is ignored:
// every port falls through to its default, one warning names the file and
// the line (on stderr, after the program's name), mapProblem() says why,
// and every save refuses, having written nothing.
//
// A save takes the lock file potpanel.conf.lock beside the map, made only
// where none is and holding "PID\nPROGRAM\nHOST\n" (the lines QLockFile
// wrote for earlier versions, so each respects the other's lock). It waits
// at most 3 s for another save (then "cannot save: ... is locked by
// process N (potctl on HOST); ... (lock file ...)"; anything but a file in
// the lock's place is named at once). A lock naming a process of this host
// that is gone (none, a zombie, one started after the lock was written, or
// another program than the lock names) is taken over, and so is an empty
// one older than the wait (a save killed before it wrote its name); a
// process of another user is there. Only the very lock judged stale is
// removed: a save keeps its lock open while it holds it, and a take-over
// removes the file it judged only under that hold. A full disk or quota is
// said as such ("cannot write ...: no space left on device"). Under the
// lock it removes the temporary files of saves that are gone
// (potpanel.conf.tmp-PID-XXXXXX, PID the maker's; no other file beside the
// map), reads the map again, changes one entry and
// writes the whole to a new temporary file, every write checked, flushed
// to the disk and renamed over the old one, so a program killed while
// saving leaves the old map or the new one.
// Every other line, comments and other sections included, stays byte for
// byte; a changed entry keeps its comment, and a removed one leaves its
// comment on a line of its own (the user's words are never dropped). A save reported done is on disk; a read-only map file is left as
// it is, also for root. A symbolic link in the map's place is written
// through (the new file beside its target); the file keeps its owner,
// group and mode; a save that would pass the 256 KiB a reader takes is
// refused, the file left as it was.
//
// For the window's context menu and potctl's list/map/--device:
//   chooseDevice(n)           the device and its source, for the menu's check
//                             mark, "list", the tooltips;
//   describeSource(choice)    "saved", "environment, POTPANEL_COM2", ...;
//   saveEntry                 "map N DEVICE --invert X", a device and a profile at once;
//   saveDevice / forgetDevice a menu choice, "map N DEVICE", "map N --default";
//   deviceExists(device)      "present" in "list", the "other device" dialog;
//   setRunDevice(n, device)   "--device PATH";
//   mapLocation, mapProblem   where the map is, and why it is ignored.
// The serial ports the machine has are in adapters.h.
#pragma once

#include "cause.h"
#include "line_profile.h"

#include <optional>
#include <string>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace portlines {

constexpr int kMappedPorts = 6; // the saved map holds COM1 to COM6

enum class DeviceSource {
    Run,         // setRunDevice(), for this run only
    Environment, // POTPANEL_COM<N> or POTPANEL_COM
    Saved,       // the saved map
    Default,     // the platform's own name
};

struct DeviceChoice {
    std::string device;
    DeviceSource source = DeviceSource::Default;
    std::string variable; // with Environment: "POTPANEL_COM2" or "POTPANEL_COM"
};

// The device port N means now, and where that comes from.
DeviceChoice chooseDevice(int port);

// The platform's own name for port N, the choice when nothing else is
// given: /dev/ttyS<N-1> (COMN on Windows).
std::string platformDevice(int port);

// Where a choice comes from, in a few words: "this run only",
// "environment, POTPANEL_COM2", "saved", "default".
Cause describeSource(const DeviceChoice &choice);

// Port N uses `device` for the rest of this run, before anything else;
// an empty device removes that again. Nothing is saved.
void setRunDevice(int port, const std::string &device);

// Whether `device` is there to be opened: a "sim" setting that parses, or a
// path that exists (on Windows, a COM port the system lists).
bool deviceExists(const std::string &device);

// The device the saved map gives port N (1 to 6), or empty: none saved,
// or the map is ignored (see mapProblem()).
std::string savedDevice(int port);

// What one user action changes in port N's entry; what is not given stays
// as saved. Saved by saveEntry() in one locked save, so a kill or another
// save never leaves half of it (a new device with the old profile).
struct EntryChange {
    std::optional<std::string> device;   // the device; "" removes the saved one
    std::optional<LineProfile> inverted; // the lines inverted (only its invert flags count)
    std::optional<int> readDelayUs;      // the read delay
};

// Saves `change` for port N (1 to 6). A device is a path that exists, kept
// absolute, or a "sim" setting that parses; the parts of the profile given
// are put over the saved profile as it is under the lock, and a profile
// that becomes the default removes its entries. Returns false and sets
// `why` (naming the port and what stopped it) when nothing was saved.
bool saveEntry(int port, const EntryChange &change, Cause &why);

// saveEntry() of one part: the device, its removal (the port falls back
// to its default; removing what is not there succeeds), or the profile whole.
bool saveDevice(int port, const std::string &device, Cause &why);
bool forgetDevice(int port, Cause &why);

// Where the map is kept: the file's path; empty where there is no place
// for one (mapProblem() then says why).
std::string mapLocation();

// Why the saved map is ignored now, naming the file and the line; empty
// texts while it is usable (also when it does not exist yet).
Cause mapProblem();

// Port N's line profile, and where it comes from: this run's
// (setRunProfile(): potctl's --invert and --read-delay), the saved one, or
// the default. Source is Run, Saved or Default.
struct ProfileChoice {
    LineProfile profile;
    DeviceSource source = DeviceSource::Default;
};
ProfileChoice chooseProfile(int port);

// Port N's device and profile together, from one reading of the saved map
// (what OPENCOM opens: a save in between never mixes two versions).
struct PortChoice {
    DeviceChoice device;
    ProfileChoice profile;
};
PortChoice choosePort(int port);

// Port N uses `profile` for the rest of this run, before the saved one;
// nullopt removes that again. Nothing is saved.
void setRunProfile(int port, const std::optional<LineProfile> &profile);

// The profile the saved map gives port N (1 to 6); the default when none.
LineProfile savedProfile(int port);

// Saves port N's profile beside its device, whole (saveEntry()); the
// default profile removes the entries.
bool saveProfile(int port, const LineProfile &profile, Cause &why);

#ifndef _WIN32
// Seam for tests: the calls the map is opened for reading and a save
// makes its lock file with (open), and the lock and the new map are written
// through (write), to fail or delay them at will;
// nullptr puts back the system's own.
using OpenCall = int (*)(const char *path, int flags, mode_t mode);
using WriteCall = ssize_t (*)(int fd, const void *data, size_t size);
void setFileCalls(OpenCall open, WriteCall write);
#endif

} // namespace portlines
