/*
 * Builds the French tooltip and the right-click menu of a COM port button from what the portlines
 * calls report about that port. The menu is filled in order: notes on what limits the choice, the
 * machine's ports, the simulated bus, another device, the default name, and detection for a
 * checked port. Clicking an entry only stores a function; it is called after the menu closes, and
 * its PortMenuChoice goes back to the caller. The used device and the saved one are read
 * separately, because an environment variable can put another device in use while the check marks
 * follow the saved one.
 */
#include "device_menu.h"

#include "adapters.h"
#include "portmap.h"
#include "port_lines.h"

#include <QActionGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <optional>
#include <vector>

namespace {

QString french(const portlines::Cause &cause)
{
    return QString::fromStdString(cause.fr);
}

QString fromDevice(const std::string &device)
{
    return QString::fromStdString(portlines::describeDevice(device, portlines::Language::French));
}

// "/dev/serial/by-id/usb-FTDI_...-port0 (ttyUSB0) : FT232R USB UART, FTDI,
// n° de série A10K3L2P, utilisé par COM3"
QString machinePortText(const portlines::MachinePort &port, int n)
{
    // The kernel name is added only where it differs from the device name, so a port listed as
    // /dev/ttyUSB0 under both names shows it once.
    QString text = QString::fromStdString(port.device);
    if (port.device != port.kernelName)
        text += QStringLiteral(" (%1)").arg(QFileInfo(QString::fromStdString(port.kernelName)).fileName());
    QStringList details;
    for (const std::string &detail : {port.description, port.manufacturer})
        if (!detail.empty())
            details << QString::fromStdString(detail);
    if (!port.serialNumber.empty())
        details << QStringLiteral("n° de série %1").arg(QString::fromStdString(port.serialNumber));
    QStringList users;
    // Port n itself is left out, so only the other COM numbers sharing the device are told: with
    // mappedBy holding 1 and 3, the menu of COM3 says "utilisé par COM1".
    for (const int user : port.mappedBy)
        if (user != n)
            users << QStringLiteral("COM%1").arg(user);
    if (!users.isEmpty())
        details << QStringLiteral("utilisé par %1").arg(users.join(QStringLiteral(", ")));
    return details.isEmpty() ? text : text + QStringLiteral(" : ") + details.join(QStringLiteral(", "));
}

// Whether the saved `device` is the machine's `port`, under its stable
// name, its kernel name or any other link to it.
bool isMachinePort(const std::string &device, const portlines::MachinePort &port)
{
    if (device == port.device || device == port.kernelName)
        return true;
    // Resolves symbolic links on both sides, so a by-id link matches the ttyUSB node it leads to.
    // canonicalFilePath() is empty for a path that does not exist; without the isEmpty() test, two
    // missing paths would compare equal.
    const QString real = QFileInfo(QString::fromStdString(device)).canonicalFilePath();
    return !real.isEmpty() && real == QFileInfo(QString::fromStdString(port.kernelName)).canonicalFilePath();
}

// "Autre périphérique…": a path, or a sim setting, that must exist.
std::optional<std::string> askOtherDevice(QWidget *parent, int n)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("AutrePeripherique"));
    dialog.setWindowTitle(QStringLiteral("Autre périphérique pour COM%1").arg(n));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Chemin du périphérique (par exemple /dev/ttyUSB0) :"), &dialog));
    auto *path = new QLineEdit(QString::fromStdString(portlines::savedDevice(n)), &dialog);
    path->setMinimumWidth(360);
    path->selectAll(); // typing replaces it
    layout->addWidget(path);
    auto *problem = new QLabel(&dialog);
    problem->setObjectName(QStringLiteral("Probleme"));
    problem->setTextFormat(Qt::PlainText);
    layout->addWidget(problem);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // OK closes the dialog only when deviceExists() accepts the trimmed text; otherwise the dialog
    // stays open with the reason under the field, and the user can correct the path or cancel.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        const std::string device = path->text().trimmed().toStdString();
        if (portlines::deviceExists(device))
            dialog.accept();
        else
            problem->setText(device.empty() ? QStringLiteral("Indiquez un périphérique.")
                                            : QStringLiteral("« %1 » n'existe pas (l'adaptateur est-il branché ?).")
                                                  .arg(QString::fromStdString(device)));
    });
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Trimmed again, as in the check above, so that the text returned is the text that was tested.
    return path->text().trimmed().toStdString();
}

} // namespace

QString PortTip(int n)
{
    const portlines::DeviceChoice choice = portlines::chooseDevice(n);
    // The two-argument arg() fills %2 and %3 in one pass, so a percent sign and digit inside the
    // device text is not taken for a place to fill.
    QString tip = QStringLiteral("COM%1 : %2 (%3)")
                      .arg(n)
                      .arg(fromDevice(choice.device), french(portlines::describeSource(choice)));
    // With a variable in force, the saved device is not the one shown above, so it gets its own
    // line, unless nothing is saved.
    if (choice.source == portlines::DeviceSource::Environment) {
        const std::string saved = portlines::savedDevice(n);
        if (!saved.empty())
            tip += QStringLiteral("\nEnregistré, non utilisé tant que %1 est définie : %2")
                       .arg(QString::fromStdString(choice.variable), fromDevice(saved));
    }
    tip += QStringLiteral("\nInterface : %1").arg(french(portlines::chooseProfile(n).profile.describe()));
    return tip + QStringLiteral("\nClic droit : choisir le périphérique");
}

PortMenuChoice ExecPortMenu(QWidget *parent, int n, bool checked, const QPoint &at)
{
    const portlines::DeviceChoice used = portlines::chooseDevice(n);
    const std::string saved = portlines::savedDevice(n);
    // Empty when the map can be used. Otherwise the text becomes a note, and the entries made
    // through `choice` below are shown disabled.
    const QString problem = french(portlines::mapProblem());

    QMenu menu(parent);
    menu.setObjectName(QStringLiteral("MenuCOM%1").arg(n));
    // A note is a disabled action: it can be read in the menu but not chosen.
    const auto note = [&menu](const QString &text) { menu.addAction(text)->setEnabled(false); };
    if (used.source == portlines::DeviceSource::Environment) {
        note(QStringLiteral("Imposé par %1 : %2").arg(QString::fromStdString(used.variable), fromDevice(used.device)));
        note(QStringLiteral("Un choix fait ici est enregistré, mais pas utilisé tant que %1 est définie.")
                 .arg(QString::fromStdString(used.variable)));
    }
    if (!problem.isEmpty()) {
        note(problem[0].toUpper() + problem.mid(1));
        note(QStringLiteral("Rien ne peut y être enregistré : corrigez-la ou supprimez-la."));
    }

    // The choice is made once the menu has closed: the dialog of "Autre
    // périphérique…" opens after it.
    std::function<PortMenuChoice()> chosen;
    auto *choices = new QActionGroup(&menu);
    bool someChecked = false;
    // Adds one entry of the exclusive group. Its click copies `then` into `chosen` without running
    // it, and `someChecked` remembers whether an entry so far matched the saved device.
    const auto choice = [&](const QString &text, bool checked, std::function<PortMenuChoice()> then) {
        QAction *action = menu.addAction(text);
        action->setCheckable(true);
        action->setChecked(checked);
        action->setEnabled(problem.isEmpty());
        action->setActionGroup(choices);
        QObject::connect(action, &QAction::triggered, &menu, [&chosen, then] { chosen = then; });
        someChecked = someChecked || checked;
    };
    // Makes the function for an entry whose device is already known. The path is captured by
    // value, since the function is called after the loop that supplied it has ended.
    const auto device = [](const std::string &path) {
        return [path] { return PortMenuChoice{PortMenuChoice::Kind::Device, path}; };
    };
    const std::vector<portlines::MachinePort> found = portlines::machinePorts();
    if (found.empty())
        note(QStringLiteral("Aucun port série trouvé"));
    // The check follows the saved device, not the one in use, and no machine port is checked when
    // nothing is saved.
    for (const portlines::MachinePort &port : found)
        choice(machinePortText(port, n), !saved.empty() && isMachinePort(saved, port), device(port.device));
    menu.addSeparator();
    choice(QStringLiteral("Bus simulé"), saved == "sim", device("sim"));
    // Must come after the machine ports and the simulated bus, since it relies on `someChecked`
    // covering them. A saved /dev/ttyS9 that matches none of them checks this entry and is named
    // in it, so the user still sees what is saved.
    const bool other = !saved.empty() && !someChecked;
    choice(other ? QStringLiteral("Autre périphérique… (%1)").arg(fromDevice(saved)) : QStringLiteral("Autre périphérique…"),
           other, [parent, n] {
               // A cancelled dialog gives the default PortMenuChoice, whose kind is Nothing, just
               // as closing the menu does.
               const auto typed = askOtherDevice(parent, n);
               return typed ? PortMenuChoice{PortMenuChoice::Kind::Device, *typed} : PortMenuChoice{};
           });
    // Checked when nothing is saved; choosing it returns an empty device with its own kind, not
    // the platform's name as a Device.
    choice(QStringLiteral("Nom par défaut (%1)").arg(QString::fromStdString(portlines::platformDevice(n))), saved.empty(),
           [] { return PortMenuChoice{PortMenuChoice::Kind::DefaultDevice, {}}; });
    if (checked) {
        // Runs on the open port: the one whose button is checked.
        menu.addSeparator();
        // Outside the group and not disabled by a map problem: detection is an action, not one of
        // the devices to save.
        QAction *detect = menu.addAction(QStringLiteral("Détecter l'interface"));
        QObject::connect(detect, &QAction::triggered, &menu,
                         [&chosen] { chosen = [] { return PortMenuChoice{PortMenuChoice::Kind::Detect, {}}; }; });
    }

    menu.exec(at);
    // `chosen` is still empty if the menu was closed without a choice, and calling an empty
    // std::function would throw, hence the test.
    return chosen ? chosen() : PortMenuChoice{};
}
