#include "window_main.h"

#include "builds.h"
#include "unit1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isSet(const char *variable)
{
    const char *value = std::getenv(variable);
    return value && *value;
}

bool hasArgument(int argc, char *argv[], const char *shortName, const char *longName)
{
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
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM")
        || hasArgument(argc, argv, "-platform", "--platform");
}

void printHelp(const PanelBuild &build)
{
    std::printf(
        "Usage: %s [-platform NAME] [QT-OPTION]...\n"
        "\n"
        "Opens the window that sets the wiper of a DS1803 digital potentiometer on\n"
        "serial port COM1 to COM%d, clocking its two-wire bus on the port's\n"
        "modem-control lines. Every slider position is written into potentiometer 0\n"
        "and read back. The window's texts are in French.\n"
        "\n"
        "  -h, --help          this text\n"
        "  -V, --version       the version\n"
        "  -platform NAME      Qt's platform plugin, as QT_QPA_PLATFORM (xcb,\n"
        "                      wayland, offscreen...); Qt's other options are taken too\n"
        "\n"
        "Devices: COM N is the device given by POTPANEL_COM<N>, else by\n"
        "POTPANEL_COM, else the one saved from a port button's menu (or by\n"
        "potctl map), else /dev/ttyS<N-1>. The value \"sim\" is a simulated chip.\n"
        "POTPANEL_TRACE=FILE writes every line operation to FILE.\n"
        "\n"
        "The window needs a graphical session: DISPLAY or WAYLAND_DISPLAY set, or a\n"
        "platform named by QT_QPA_PLATFORM or -platform.\n"
        "\n"
        "Exit status: 0 the window was closed; 1 no graphical session, or one that\n"
        "cannot be reached.\n",
        build.program, build.ports);
}

} // namespace

int WindowMain(const PanelBuild &build, int argc, char *argv[])
{
    if (hasArgument(argc, argv, "-h", "--help")) {
        printHelp(build);
        return 0;
    }
    if (hasArgument(argc, argv, "-V", "--version")) {
        std::printf("%s %s\n", build.program, POTPANEL_VERSION);
        return 0;
    }
    if (!hasGraphicalSession(argc, argv)) {
        std::fprintf(stderr, "%s: needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set\n",
                     build.program);
        return 1;
    }
    return RunPanel(build, argc, argv);
}
