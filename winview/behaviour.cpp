/*
 * Carries out what the window asks for, from opening a port and sending slider positions to
 * building port menus and running interface detection, and reports results through the view.
 * Opening goes through start() or portClicked(), and deviceChosen() reuses the latter once a new
 * device is saved. The line's open or closed state lives in portlines and is asked for afresh,
 * while checked_ remembers which port was last clicked. A line should be open before send() can
 * have a position confirmed.
 */
#include "behaviour.h"

#include "adapters.h"
#include "detect.h"
#include "port_lines.h"
#include "portmap.h"
#include "wiper.h"

namespace winview {

namespace {

std::string fr(const portlines::Cause &cause) { return cause.fr; }

std::string deviceText(const std::string &device)
{
    return portlines::describeDevice(device, portlines::Language::French);
}

} // namespace

Behaviour::Behaviour(const PanelBuild &build, WindowView &view) : build_(build), view_(view) {}

void Behaviour::start()
{
    // The port is opened before the slider is placed, because both sends below need the line.
    OpenPortAtStart(build_, 2);
    showOpen();
    view_.checkPort(2);
    if (build_.moveSliderAtStart) {
        view_.setPosition(127);
        send(127); // the change the position makes
        send(127); // and the direct call
    }
}

void Behaviour::positionChanged(int position) { send(position); }

void Behaviour::portClicked(int n, bool wasChecked)
{
    // Clicking the checked button again does nothing while its line is open, but retries the
    // opening if that had failed. Callers pass wasChecked as false to force a reopen on the same
    // port.
    if (wasChecked && portlines::isOpen() && n == checked_)
        return;
    checked_ = n;
    // The old line is closed before the new one is opened, so two ports are not held at once.
    CLOSECOM();
    OPENCOM(portlines::specFor(n).c_str());
    build_.bus.BusIdle();
    view_.checkPort(n);
    showOpen();
}

void Behaviour::close() { CLOSECOM(); }

void Behaviour::send(int position)
{
    // Shown before the write, so the requested position appears even when the write then fails.
    view_.showCommanded(std::to_string(position));
    const WiperResult result = SetWiperChecked(build_.bus, position);
    view_.showConfirmed(std::to_string(result.confirmed));
    // A closed port is tested first: it explains a missing confirmation better than the reason
    // drawn from the result.
    if (!portlines::isOpen())
        view_.showStatus("Impossible d'ouvrir le port " + portlines::lastError(portlines::Language::French) + ".");
    else if (!isConfirmed(result, position))
        view_.showStatus(portlines::portAndDevice(portlines::Language::French) + " : "
                         + fr(whyNotConfirmed(result, position)) + ".");
    else
        view_.showStatus({});
}

void Behaviour::showOpen()
{
    if (!portlines::isOpen())
        view_.showStatus("Impossible d'ouvrir le port " + portlines::lastError(portlines::Language::French) + ".");
    else
        view_.showStatus({});
}

std::string Behaviour::portTip(int n) const
{
    const portlines::DeviceChoice choice = portlines::chooseDevice(n);
    return "COM" + std::to_string(n) + " : " + deviceText(choice.device) + " ("
        + fr(portlines::describeSource(choice)) + ")\nInterface : "
        + fr(portlines::chooseProfile(n).profile.describe()) + "\nClic droit : choisir le périphérique";
}

std::vector<MenuEntry> Behaviour::portMenu(int n, bool checked) const
{
    using K = MenuEntry::Kind;
    using D = MenuEntry::Device;
    const std::string saved = portlines::savedDevice(n);
    std::vector<MenuEntry> menu;
    const std::vector<portlines::MachinePort> found = portlines::machinePorts();
    if (found.empty())
        menu.push_back({K::Note, "Aucun port série trouvé", false, false});
    bool someChecked = false;
    for (const portlines::MachinePort &port : found) {
        // The saved name may be either the device path or the kernel name, so both are compared.
        const bool on = saved == port.device || saved == port.kernelName;
        someChecked = someChecked || on;
        menu.push_back({K::Choice, port.device, on, true, D::Path, port.device});
    }
    menu.push_back({K::Separator, {}});
    menu.push_back({K::Choice, "Bus simulé", saved == "sim", true, D::Path, "sim"});
    someChecked = someChecked || saved == "sim";
    // True when a name is saved but no listed entry matches it. With COM3 found and COM7 saved,
    // this entry is ticked and shows the saved device; with nothing saved, the default entry is
    // ticked instead.
    const bool other = !saved.empty() && !someChecked;
    menu.push_back({K::Choice, other ? "Autre périphérique… (" + deviceText(saved) + ")" : "Autre périphérique…", other,
                    true, D::Typed});
    menu.push_back({K::Choice, "Nom par défaut (" + portlines::platformDevice(n) + ")", saved.empty(), true,
                    D::Default});
    if (checked) {
        menu.push_back({K::Separator, {}});
        menu.push_back({K::Detect, "Détecter l'interface"});
    }
    return menu;
}

void Behaviour::deviceChosen(int n, const std::optional<std::string> &device)
{
    portlines::Cause why;
    // A value saves that device for port n; no value forgets the saved one. On failure the open
    // line is left as it was.
    if (!(device ? portlines::saveDevice(n, *device, why) : portlines::forgetDevice(n, why))) {
        view_.showStatus(why.fr + ".");
        return;
    }
    // Reopens only for the port in use. When the environment decides the device, the saved choice
    // does not change which one is used, so reopening would gain nothing.
    if (n == checked_ && portlines::chooseDevice(n).source != portlines::DeviceSource::Environment)
        portClicked(n, false);
}

void Behaviour::detect(int n)
{
    view_.busy(true);
    // Detection runs on the shared bus, whereas n only selects the port the profile is saved
    // under. That is why portMenu() offers it for the checked port alone.
    const Detection found = DetectInterface(build_.bus);
    portlines::Cause why;
    if (found.outcome == Detection::Outcome::Found) {
        portlines::saveProfile(n, found.profile, why);
        view_.showConfirmed("?");
        view_.showStatus("Profil de l'interface trouvé : " + found.profile.describe().fr);
    } else {
        view_.showStatus(found.cause.fr + ".");
    }
    view_.busy(false);
}

std::string Behaviour::typedTitle(int n) const { return "Autre périphérique pour COM" + std::to_string(n); }
std::string Behaviour::typedPrompt() const { return "Chemin du périphérique (par exemple COM7) :"; }
std::string Behaviour::typedStart(int n) const { return portlines::savedDevice(n); }

std::string Behaviour::typedProblem(const std::string &device) const
{
    if (device.empty())
        return "Indiquez un périphérique.";
    if (!portlines::deviceExists(device))
        return "« " + device + " » n'existe pas (l'adaptateur est-il branché ?).";
    return {};
}

} // namespace winview
