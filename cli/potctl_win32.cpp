// potctlMain()'s system calls on Windows: the console's code page. There
// is no SIGPIPE, and closed standard streams are left as they are.
#include "potctl_os.h"

#include <windows.h>

namespace potctl::os {

bool isClosed(int)
{
    return false;
}

void hold(int)
{
}

SignalHandler ignoreBrokenPipe()
{
    return nullptr;
}

void restoreBrokenPipe(SignalHandler)
{
}

void putBackPortOnStop(bool)
{
}

namespace {
UINT g_foundCodePage = 0; // the console's, while the run has it on UTF-8
}

void useUtf8Console(bool on)
{
    if (on) {
        const UINT found = ::GetConsoleOutputCP(); // 0: no console
        if (found != 0 && found != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
            g_foundCodePage = found;
    } else if (g_foundCodePage != 0) {
        ::SetConsoleOutputCP(g_foundCodePage);
        g_foundCodePage = 0;
    }
}

} // namespace potctl::os
