#include "potctl.h"

#include "arguments.h"
#include "commands.h"
#include "port_lines.h"
#include "portmap.h"

#include <QFile>

namespace {

QString helpText()
{
    QString text = QStringLiteral(
        "Usage: potctl [OPTION]... set VALUE...   write each VALUE, read it back\n"
        "       potctl [OPTION]... set -          the values from standard input, one a line\n"
        "       potctl [OPTION]... get            read both wipers: pot0=V pot1=V\n"
        "       potctl [OPTION]... scan           list the addresses a chip answers at\n"
        "       potctl [OPTION]... check          check the wiring and the power, step by step\n"
        "       potctl list                       each port's device, and the serial ports found\n"
        "       potctl map N DEVICE               save DEVICE as COM N's (a path, or a sim setting)\n"
        "       potctl map N --default            remove COM N's saved device\n"
        "       potctl [OPTION]... detect         find the line profile of COM N's interface\n"
        "\n"
        "Drives a DS1803 digital potentiometer on serial port COM N through the\n"
        "port's modem-control lines, opening the port as the window of the chosen\n"
        "build opens it at start. set prints each value once the chip confirms it.\n"
        "\n"
        "  -b, --build 6|4     bus sequences of potpanel6 (default) or potpanel4\n"
        "  -p, --port N        COM N, 1 to 6 (1 to 4 with --build 4); default 2\n"
        "  -a, --pins N        the chip's address pins A2..A0, 0 to 7; default 0\n"
        "                      (write address 0x50 + 2N, 7-bit address 0x28 + N)\n"
        "  -w, --pot 0|1|both  set, check: which wiper; default 0\n"
        "      --hold          set: keep the port open after the last value, so the\n"
        "                      interface keeps its power and the chip its wipers,\n"
        "                      until SIGINT (Ctrl+C) or SIGTERM\n"
        "  -d, --device PATH   the device of COM N for this run only (nothing saved)\n"
        "      --invert LINES  the lines the interface inverts: none, or a comma list\n"
        "                      of dtr, rts, cts, txd; for this run only, or with map\n"
        "                      N DEVICE saved beside the device\n"
        "      --read-delay US microseconds to wait before each CTS read, for an\n"
        "                      adapter that reports CTS late; as --invert\n"
        "      --save          detect: save the profile found for COM N\n"
        "  -h, --help          this text\n"
        "  -V, --version       the version\n"
        "\n"
        "Numbers (values, ports, pins) are decimal digits or 0x and hex digits:\n"
        "127, 0x7F. No sign, space or exponent; no leading zero (strtol would\n"
        "read 010 as octal 8).\n"
        "\n"
        "Devices: COM N is the device given by --device, else by POTPANEL_COM<N>,\n"
        "else by POTPANEL_COM, else the one saved by potctl map (or the window),\n"
        "else /dev/ttyS<N-1>. The value \"sim\" is a simulated chip;\n"
        "\"sim:absent\", \"sim:pins=N\", \"sim:stuck-low\", \"sim:unpowered\",\n"
        "\"sim:broken-path\" and \"sim:latency=US\" simulate faults and adapters.\n"
        "POTPANEL_TRACE=FILE writes every line operation to FILE.\n"
        "Each port maps to, now:\n");
    for (int n = 1; n <= 6; ++n)
        text += QStringLiteral("  COM%1  %2\n").arg(n).arg(
            QString::fromStdString(portlines::describeDevice(portlines::deviceFor(n))));
    text += QStringLiteral(
        "\n"
        "Exit status: 0 done; 1 the chip did not answer, read back another value,\n"
        "or the line failed; 2 bad usage (nothing sent, nothing saved); 3 the port\n"
        "cannot be opened.\n");
    return text;
}

// --invert and --read-delay: port N's line profile for one run, over the
// saved one, taken back when the run ends. map saves them instead.
class RunProfile {
public:
    explicit RunProfile(const potctl::Options &options)
        : port_(options.profileGiven() && options.command != "map" ? options.port : 0)
    {
        if (port_)
            portlines::setRunProfile(port_, options.profileOver(portlines::savedProfile(port_)));
    }
    ~RunProfile()
    {
        if (port_)
            portlines::setRunProfile(port_, std::nullopt);
    }
    RunProfile(const RunProfile &) = delete;
    RunProfile &operator=(const RunProfile &) = delete;

private:
    int port_;
};

// --device: port N's device for one run, taken back when the run ends so
// that the next run in the same process starts as if it were the first.
class RunDevice {
public:
    RunDevice(int port, const QString &device) : port_(device.isEmpty() ? 0 : port)
    {
        if (port_)
            portlines::setRunDevice(port_, QFile::encodeName(device).toStdString());
    }
    ~RunDevice()
    {
        if (port_)
            portlines::setRunDevice(port_, {});
    }
    RunDevice(const RunDevice &) = delete;
    RunDevice &operator=(const RunDevice &) = delete;

private:
    int port_;
};

} // namespace

int potctlMain(const QStringList &arguments, FILE *in, FILE *out, FILE *err)
{
    QString why;
    const auto options = potctl::parseArguments(arguments, why);
    if (!options) {
        std::fputs(qPrintable(QStringLiteral("potctl: %1\nTry 'potctl --help'.\n").arg(why)), err);
        return potctl::BadUsage;
    }
    if (options->help) {
        std::fputs(qPrintable(helpText()), out);
        return potctl::Ok;
    }
    if (options->version) {
        std::fputs("potctl " POTPANEL_VERSION "\n", out);
        return potctl::Ok;
    }
    const RunDevice runDevice(options->port, options->device);
    const RunProfile runProfile(*options);
    return options->run(*options, potctl::Io{in, out, err});
}
