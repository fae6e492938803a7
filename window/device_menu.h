// The device menu of a port button, and what its tooltip says: which device
// each COM port means and where that comes from, the line profile it uses,
// and how to choose another device. The menu only asks; the window saves
// the choice, reopens its port, or runs the detection.
#pragma once

#include <QString>

#include <string>

class QPoint;
class QWidget;

// What the user chose in port N's menu.
struct PortMenuChoice {
    enum class Kind {
        Nothing,       // the menu was closed, or the dialog cancelled
        Device,        // `device`: a machine port, "sim", or another device typed in
        DefaultDevice, // the platform's own name: the saved device is removed
        Detect,        // "Détecter l'interface" on the checked port
    };
    Kind kind = Kind::Nothing;
    std::string device;
};

// "COM3 : /dev/ttyUSB0 (enregistré)", with what the saved map holds when a
// variable overrides it, the line profile in use ("Interface : aucune ligne inversée"),
// and how to choose another device.
QString PortTip(int n);

// Shows port N's menu at `at` (global): the serial ports found, the
// simulated bus, any other device (then asks for it), or the default name,
// the saved choice checked; for the checked port, `checked`, also
// "Détecter l'interface". Returns once the menu, and any dialog it opened,
// has closed.
PortMenuChoice ExecPortMenu(QWidget *parent, int n, bool checked, const QPoint &at);
