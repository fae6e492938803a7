// Time-critical mode on Windows: the thread's time-critical priority.
#include "timing.h"

#include "timing_os.h"

#include <windows.h>

namespace portlines {

using timing_os::g_osCalls;

namespace {
bool g_raised = false;
int g_oldPriority = THREAD_PRIORITY_NORMAL;
} // namespace

// GetCurrentThread() names the calling thread: the thread that entered is
// the one that leaves, as every transaction runs on one thread.
void enterTimeCritical()
{
    if (g_raised)
        return;
    const HANDLE self = GetCurrentThread();
    ++g_osCalls;
    const int old = GetThreadPriority(self);
    if (old == THREAD_PRIORITY_ERROR_RETURN)
        return;
    ++g_osCalls;
    if (!SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL))
        return; // not permitted: say nothing, change nothing
    g_oldPriority = old;
    g_raised = true;
}

void leaveTimeCritical()
{
    if (!g_raised)
        return;
    g_raised = false;
    ++g_osCalls;
    SetThreadPriority(GetCurrentThread(), g_oldPriority);
}

} // namespace portlines
