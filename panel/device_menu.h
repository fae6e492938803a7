// A port button's device menu as plain data, and its tooltip: which device
// each COM port means and where that comes from, the line profile it uses,
// and how to choose another device. A view shows the items and tells the
// panel which one was chosen (Panel::menuChosen); the panel saves the
// choice, reopens its port, or runs the detection.
#pragma once

#include <string>
#include <vector>

struct MenuItem {
    enum class Kind {
        Note,      // a line of text, never chosen (disabled)
        Choice,    // one of the exclusive device choices (checkable)
        Separator,
        Action,    // a plain command ("Détecter l'interface")
    };
    // What choosing it does.
    enum class Does {
        Nothing,       // notes and separators
        Device,        // take `device`: a machine port or "sim"
        OtherDevice,   // ask for a device (see OtherDevicePrompt), then take it
        DefaultDevice, // the platform's own name: the saved device is removed
        Detect,        // "Détecter l'interface" on the checked port
    };
    Kind kind = Kind::Note;
    std::string text;
    bool checked = false;
    bool enabled = true;
    Does does = Does::Nothing;
    std::string device; // with Device
};

struct DeviceMenu {
    int port = 0; // COM N
    std::vector<MenuItem> items;
};

// Port N's menu: notes where a variable overrides the port or the saved map
// cannot be read (then nothing can be chosen), the serial ports found, the
// simulated bus, another device, the default name, the saved choice
// checked; for the checked port (`checked`) also "Détecter l'interface".
DeviceMenu DeviceMenuOf(int n, bool checked);

// "Autre périphérique…": the dialog's texts, and the path it starts with.
struct OtherDevicePrompt {
    std::string title;   // "Autre périphérique pour COM3"
    std::string label;   // what to type
    std::string initial; // the device saved for the port
    std::string ok;
    std::string cancel;
};
OtherDevicePrompt OtherDevicePromptFor(int n);

// Why a typed device cannot be taken (it must exist, and hold no control
// character: a line break pasted in is refused, not cut at); empty: it
// can. The text is trimmed first, as the choice takes it.
std::string OtherDeviceProblem(const std::string &typed);
// The typed text as the choice takes it: blanks at both ends removed.
std::string TrimmedDevice(const std::string &typed);

// "COM3 : /dev/ttyUSB0 (enregistré)", with what the saved map holds when a
// variable overrides it, the line profile in use ("Interface : aucune
// ligne inversée"), and how to choose another device.
std::string PortTip(int n);
