// potctlMain()'s system calls on Windows: none. There is no SIGPIPE, and
// closed standard streams are left as they are.
#include "potctl_os.h"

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

} // namespace potctl::os
