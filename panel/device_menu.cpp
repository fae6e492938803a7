#include "device_menu.h"

#include "adapters.h"
#include "bounded_text.h"
#include "ftdi_backend.h"
#include "port_lines.h"
#include "portmap.h"
#include "texts.h"

#include <filesystem>
#include <system_error>

namespace {

std::string fromDevice(const std::string &device)
{
    return portlines::describeDevice(device, portlines::Language::French);
}

std::string join(const std::vector<std::string> &parts, const std::string &between)
{
    std::string text;
    for (const std::string &part : parts)
        text += (text.empty() ? "" : between) + part;
    return text;
}

// "/dev/serial/by-id/usb-FTDI_...-port0 (ttyUSB0) : FT232R USB UART, FTDI,
// n° de série A10K3L2P, utilisé par COM3"
std::string machinePortText(const portlines::MachinePort &port, int n)
{
    std::string text = port.device;
    if (port.device != port.kernelName)
        text += " (" + std::filesystem::path(port.kernelName).filename().string() + ")";
    std::vector<std::string> details;
    for (const std::string &detail : {port.description, port.manufacturer})
        if (!detail.empty())
            details.push_back(detail);
    if (!port.serialNumber.empty())
        details.push_back("n° de série " + port.serialNumber);
    std::vector<std::string> users;
    for (const int user : port.mappedBy)
        if (user != n)
            users.push_back("COM" + std::to_string(user));
    if (!users.empty())
        details.push_back("utilisé par " + join(users, ", "));
    return details.empty() ? text : text + " : " + join(details, ", ");
}

// The file a path leads to, links followed; empty where there is none.
std::string realPath(const std::string &path)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return error ? std::string() : real.string();
}

// Whether the saved `device` is the machine's `port`, under its stable
// name, its kernel name or any other link to it.
bool isMachinePort(const std::string &device, const portlines::MachinePort &port)
{
    // An FTDI chip in bit-bang is its ftdi: name only, not the tty beside it.
    if (portlines::isFtdiDevice(port.device) || portlines::isFtdiDevice(device))
        return device == port.device;
    if (device == port.device || device == port.kernelName)
        return true;
    const std::string real = realPath(device);
    return !real.empty() && real == realPath(port.kernelName);
}

} // namespace

std::string PortTip(int n)
{
    const portlines::DeviceChoice choice = portlines::chooseDevice(n);
    std::string tip = "COM" + std::to_string(n) + " : " + fromDevice(choice.device) + " ("
        + portlines::describeSource(choice).fr + ")";
    if (choice.source == portlines::DeviceSource::Environment) {
        const std::string saved = portlines::savedDevice(n);
        if (!saved.empty())
            tip += "\nEnregistré, non utilisé tant que " + choice.variable + " est définie : " + fromDevice(saved);
    }
    tip += "\nInterface : " + portlines::chooseProfile(n).profile.describe().fr;
    return tip + "\nClic droit : choisir le périphérique";
}

DeviceMenu DeviceMenuOf(int n, bool checked)
{
    const portlines::DeviceChoice used = portlines::chooseDevice(n);
    const std::string saved = portlines::savedDevice(n);
    const std::string problem = portlines::mapProblem().fr;

    DeviceMenu menu{n, {}};
    const auto note = [&menu](const std::string &text) {
        menu.items.push_back({.kind = MenuItem::Kind::Note, .text = text, .enabled = false});
    };
    if (used.source == portlines::DeviceSource::Environment) {
        note("Imposé par " + used.variable + " : " + fromDevice(used.device));
        note("Un choix fait ici est enregistré, mais pas utilisé tant que " + used.variable + " est définie.");
    }
    if (!problem.empty()) {
        note(texts::firstUpper(problem));
        note("Rien ne peut y être enregistré : corrigez-la ou supprimez-la.");
    }

    bool someChecked = false;
    const auto choice = [&](const std::string &text, bool isChecked, MenuItem::Does does, const std::string &device) {
        menu.items.push_back({.kind = MenuItem::Kind::Choice, .text = text, .checked = isChecked,
                              .enabled = problem.empty(), .does = does, .device = device});
        someChecked = someChecked || isChecked;
    };
    const std::vector<portlines::MachinePort> found = portlines::machinePorts();
    if (found.empty())
        note("Aucun port série trouvé");
    for (const portlines::MachinePort &port : found)
        choice(machinePortText(port, n), !saved.empty() && isMachinePort(saved, port), MenuItem::Does::Device,
               port.device);
    menu.items.push_back({.kind = MenuItem::Kind::Separator});
    choice("Bus simulé", saved == "sim", MenuItem::Does::Device, "sim");
    const bool other = !saved.empty() && !someChecked;
    choice(other ? "Autre périphérique… (" + fromDevice(saved) + ")" : "Autre périphérique…", other,
           MenuItem::Does::OtherDevice, {});
    choice("Nom par défaut (" + portlines::platformDevice(n) + ")", saved.empty(), MenuItem::Does::DefaultDevice, {});
    if (checked) {
        // Runs on the open port: the one whose button is checked.
        menu.items.push_back({.kind = MenuItem::Kind::Separator});
        menu.items.push_back(
            {.kind = MenuItem::Kind::Action, .text = "Détecter l'interface", .does = MenuItem::Does::Detect});
    }
    return menu;
}

OtherDevicePrompt OtherDevicePromptFor(int n)
{
    // An example of what the system names a serial port.
#ifdef _WIN32
    const std::string example = "COM7";
#else
    const std::string example = "/dev/ttyUSB0";
#endif
    return {"Autre périphérique pour COM" + std::to_string(n),
            "Chemin du périphérique (par exemple " + example + ") :", portlines::savedDevice(n), "OK", "Annuler"};
}

std::string TrimmedDevice(const std::string &typed)
{
    const char *blanks = " \t\n\v\f\r";
    const std::size_t first = typed.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return typed.substr(first, typed.find_last_not_of(blanks) - first + 1);
}

namespace {

// C0 and C1 controls, DEL, and the line and paragraph separators: no
// device name holds one; a line break pasted in is the likely one.
bool hasControlCharacter(const std::string &text)
{
    for (const char32_t c : portlines::decodeUtf8(text))
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
            return true;
    return false;
}

} // namespace

// The device quoted as every outside text is (bounded): escaped, and cut
// in its middle where it is long, so that the message stays one line.
std::string OtherDeviceProblem(const std::string &typed)
{
    const std::string device = TrimmedDevice(typed);
    if (device.empty())
        return "Indiquez un périphérique.";
    if (hasControlCharacter(device))
        return "« " + portlines::bounded(device)
            + " » contient un caractère de contrôle (un saut de ligne collé ?) : un nom de périphérique tient sur "
              "une ligne.";
    if (portlines::deviceExists(device))
        return {};
    return "« " + portlines::bounded(device) + " » n'existe pas (l'adaptateur est-il branché ?).";
}
