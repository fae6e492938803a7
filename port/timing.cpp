/*
 * Busy-waits for short times, and raises and restores one thread's scheduling. The saved priority
 * and the raised flag are plain globals, so enter and leave must come from the same thread. Pairs
 * do not nest: the first leave restores.
 */
#include "timing.h"

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace portlines {

void waitMicroseconds(int microseconds)
{
    if (microseconds <= 0)
        return;
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::microseconds(microseconds);
    while (clock::now() < end) {
    }
}

namespace {
bool g_raised = false;
#ifdef _WIN32
int g_oldPriority = THREAD_PRIORITY_NORMAL;
#else
int g_oldPolicy = SCHED_OTHER;
sched_param g_oldParam{};
#endif
} // namespace

void enterTimeCritical()
{
    // A second enter would save the raised priority as the old one, and leave would then keep the
    // thread raised.
    if (g_raised)
        return;
#ifdef _WIN32
    const HANDLE self = GetCurrentThread();
    g_oldPriority = GetThreadPriority(self);
    g_raised = SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL) != 0;
#else
    const pthread_t self = pthread_self();
    if (pthread_getschedparam(self, &g_oldPolicy, &g_oldParam) != 0)
        return;
    sched_param fifo{};
    // Half the maximum, so 49 where that is 99.
    fifo.sched_priority = sched_get_priority_max(SCHED_FIFO) / 2;
    g_raised = pthread_setschedparam(self, SCHED_FIFO, &fifo) == 0;
#endif
}

void leaveTimeCritical()
{
    if (!g_raised)
        return;
    g_raised = false;
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), g_oldPriority);
#else
    pthread_setschedparam(pthread_self(), g_oldPolicy, &g_oldParam);
#endif
}

} // namespace portlines
