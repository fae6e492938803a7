/*
 * Decides from the command line and the environment whether the window may open, and says on the
 * terminal what stands in the way. WindowMain takes the steps in a fixed order: help, version, the
 * session check, the report on unknown arguments, then RunPanel, whose result becomes its own. The
 * first three can each end the run, so help and version answer without a display. The helpers
 * share no state beyond two constant tables of Qt's option names, and leave the arguments as they
 * were given.
 */
#include "window_main.h"

#include "builds.h"
#include "unit1.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// An empty variable counts as unset: with DISPLAY= in the environment the value is "", its first
// character is the terminator, and the answer is false.
bool isSet(const char *variable)
{
    const char *value = std::getenv(variable);
    return value && *value;
}

// Compares whole arguments, case included, so -h and -H differ. The position doesn't matter: the
// option is found after others too.
bool hasArgument(int argc, char *argv[], const char *shortName, const char *longName)
{
    // Starts at 1 because argv[0] is the program's own name.
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], shortName) || !std::strcmp(argv[i], longName))
            return true;
    return false;
}

// Qt aborts when its platform plugin finds no display (RunPanel turns a
// display named but not reached into one line too). A platform named by
// QT_QPA_PLATFORM or -platform (offscreen, vnc, eglfs...) needs none.
bool hasGraphicalSession(int argc, char *argv[])
{
    // One of the four is enough. The values aren't tried out here: a DISPLAY that names a dead
    // server still passes.
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM")
        || hasArgument(argc, argv, "-platform", "--platform");
}

// Qt's own options, as QGuiApplication, QApplication and the xcb platform
// take them from the command line (with one dash or two): those followed by
// a value, which may also come after "=", and those that stand alone.
const char *const kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "geometry", "title", "icon", "display", "session", "style", "stylesheet", "name",
    "visual", "ncols", "cmap", "qmljsdebugger",
};
// Both tables hold names without dashes, since sayUnknownArguments strips them before it compares.
const char *const kQtFlags[] = {"reverse", "widgetcount", "testability", "nograb", "dograb", "sync", "qdevel", "qdebug"};

// Says on stderr each argument neither this program nor Qt takes: Qt
// ignores them without a word, and the window would open as if they had
// not been given.
void sayUnknownArguments(const PanelBuild &build, int argc, char *argv[])
{
    // The body also moves i forward, past the value of an option that takes one, so that the value
    // isn't reported as an argument of its own.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An empty argument, a lone "-" and a plain word all count as arguments. The size test
        // comes first, so argument[1] exists when it is read below.
        if (argument.size() < 2 || argument[0] != '-') {
            std::fprintf(stderr, "%s: unexpected argument \"%s\", ignored (%s --help says what it takes)\n",
                         build.program, argv[i], build.program);
            continue;
        }
        // Drops one dash or two: "-style" and "--style" both give "style". A bare "--" gives an
        // empty name, which is in neither table and is reported as unknown.
        const std::string option = argument.substr(argument[1] == '-' ? 2 : 1);
        // Without "=", find() gives npos and the name is the whole option. For "-style=fusion",
        // option is "style=fusion" and name is "style"; so name == option means that no "=" was
        // given.
        const std::string name = option.substr(0, option.find('='));
        const auto is = [&name](const char *known) { return name == known; };
        if (std::any_of(std::begin(kQtOptionsWithValue), std::end(kQtOptionsWithValue), is)) {
            // In "-style fusion" the value is the next argument and is skipped; in "-style=fusion"
            // it is already here. If the option comes last, i passes argc and the loop ends.
            if (name == option)
                ++i; // its value
            continue;
        }
        // A flag takes no value, so "-reverse" is accepted but "-reverse=1" falls through to the
        // message.
        if (name == option && std::any_of(std::begin(kQtFlags), std::end(kQtFlags), is))
            continue;
        std::fprintf(stderr, "%s: unknown option %s, ignored (%s --help says what it takes)\n", build.program,
                     argv[i], build.program);
    }
}

// The text describes both windows whichever program prints it; what varies is the name in the
// usage line and the highest COM number, from build.ports.
void printHelp(const PanelBuild &build)
{
    // This is a printf format: the arguments at its end must keep the order of %s and %d, and a
    // literal percent sign added to the text must be written %%.
    std::printf(
        "Usage: %s [-platform NAME] [QT-OPTION]...\n"
        "\n"
        "Opens the window that sets the wiper of a DS1803 digital potentiometer on\n"
        "serial port COM1 to COM%d, clocking its two-wire bus on the port's\n"
        "modem-control lines. Every slider position is written into potentiometer 0\n"
        "and read back. The window's texts are in French.\n"
        "\n"
        "Which window: potpanel6 (COM1 to COM6) writes 127 into the chip as it\n"
        "starts, so the wiper goes to mid-scale as the window opens, and clocks each\n"
        "bit with two waits of 10 microseconds (about 0.9 ms a value). potpanel4\n"
        "(COM1 to COM4) touches neither the slider nor the chip at start: the wiper\n"
        "keeps its value until the slider first moves; it clocks each bit with one\n"
        "wait (about 0.5 ms a value). Both start on COM2, and put TXD in break (the\n"
        "interface's power) and the bus at rest on each port they open. The option\n"
        "\"potctl --build 6\" or \"4\" drives the bus as the one or the other does.\n"
        "\n"
        "Right-click a port button (or press the Menu key or Shift+F10 on it) for\n"
        "its device menu: the serial ports found, \"Bus simulé\", another device,\n"
        "the default, and \"Détecter l'interface\", which finds and saves the\n"
        "interface's line profile. A choice there is saved at once.\n"
        "\n"
        "Options:\n"
        "  -h, --help          this text\n"
        "  -V, --version       the version\n"
        "  -platform NAME      Qt's platform plugin, as QT_QPA_PLATFORM (xcb,\n"
        "                      wayland, offscreen...); Qt's other options are taken too\n"
        "\n"
        "Any other option or argument is said on standard error, and ignored.\n"
        "\n"
        "Devices: COM N is the device given by POTPANEL_COM<N>, else by\n"
        "POTPANEL_COM, else the one saved from a port button's menu (or by\n"
        "potctl map), else /dev/ttyS<N-1>. The device \"ftdi:\" is the one FTDI\n"
        "adapter attached, \"ftdi:SERIAL\" the one with that serial number, driven\n"
        "in bit-bang.\n"
        "\n"
        "The window needs a graphical session: DISPLAY or WAYLAND_DISPLAY set, or a\n"
        "platform named by QT_QPA_PLATFORM or -platform.\n"
        "\n"
        "Environment:\n"
        "  POTPANEL_COM<N>     the device of COM N: a path, ftdi:, ftdi:SERIAL, sim\n"
        "                      or sim:ITEM,ITEM... (see Devices above)\n"
        "  POTPANEL_COM        the device of every COM N without its own variable\n"
        "  POTPANEL_TRACE      FILE: every line operation is written to FILE,\n"
        "                      as a Value Change Dump where FILE ends in .vcd\n"
        "  QT_QPA_PLATFORM     Qt's platform plugin, as -platform\n"
        "\n"
        "The device \"sim\" is a simulated chip, and \"sim:ITEM,ITEM...\" simulates\n"
        "faults and adapters: potctl --help and man potctl list the items.\n"
        "\n"
        "Exit status:\n"
        "  0  the window was closed\n"
        "  1  no graphical session, or one that cannot be reached\n",
        build.program, build.ports);
}

} // namespace

int WindowMain(const PanelBuild &build, int argc, char *argv[])
{
    // Help is looked for first, so it wins when --version is given too.
    if (hasArgument(argc, argv, "-h", "--help")) {
        printHelp(build);
        return 0;
    }
    if (hasArgument(argc, argv, "-V", "--version")) {
        std::printf("%s %s\n", build.program, POTPANEL_VERSION);
        return 0;
    }
    // Must come before RunPanel, or Qt would abort instead of this line and exit status 1 being
    // given.
    if (!hasGraphicalSession(argc, argv)) {
        std::fprintf(stderr, "%s: needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set\n",
                     build.program);
        return 1;
    }
    // By now -h and -V have returned, which is why the tables needn't know them. When the session
    // is missing, unknown arguments go unreported.
    sayUnknownArguments(build, argc, argv);
    return RunPanel(build, argc, argv);
}
