// potctl: the wiper from a script, over the same code as the windows.
//
// No setlocale(): the program stays in the C locale, so that the system's
// own words in messages (strerror()) are English like the rest of them,
// whatever LANG says. The name in the library's warnings is set by
// potctlMain() (portlines::setProgramName).
#include "potctl.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include "wide_text.h"

#include <windows.h>
#include <shellapi.h>

namespace {

// The arguments after the program's name, in UTF-8. MinGW's argv is in the
// ANSI code page, which cannot hold every name: the command line is read
// in UTF-16 and converted instead.
std::vector<std::string> commandLineArguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(portlines::narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

} // namespace
#endif

int main(int argc, char *argv[])
{
    holdClosedStandardStreams();
#ifdef _WIN32
    (void)argc;
    (void)argv;
    const std::vector<std::string> arguments = commandLineArguments();
#else
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc); // bytes, as given
#endif
    return potctlMain(arguments, stdin, stdout, stderr);
}
