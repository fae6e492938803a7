#include "timing.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdint>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifndef SCHED_DEADLINE
#define SCHED_DEADLINE 6
#endif
#endif

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace portlines {

namespace {

// Tells the core we are spinning (lets a sibling hyper-thread run and saves
// power) without adding more than a few tens of nanoseconds per turn.
inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#endif
}

unsigned long g_osCalls = 0;

} // namespace

void waitMicroseconds(int microseconds)
{
    if (microseconds <= 0)
        return;
    using clock = std::chrono::steady_clock; // monotonic: never jumps back
    const auto end = clock::now() + std::chrono::microseconds(microseconds);
    // Long waits sleep most of the way; a sleep wakes late, never early,
    // and the spin below takes the last stretch exactly.
    constexpr auto kSpinTail = std::chrono::milliseconds(1);
    if (microseconds > 2000)
        std::this_thread::sleep_until(end - kSpinTail);
    while (clock::now() < end)
        spinPause();
}

void sleepMicroseconds(int microseconds)
{
    if (microseconds <= 0)
        return;
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::microseconds(microseconds);
    while (clock::now() < end) // sleep_until may return early on a signal
        std::this_thread::sleep_until(end);
}

unsigned long timeCriticalOsCalls()
{
    return g_osCalls;
}

#ifdef _WIN32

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

#else

namespace {

bool g_raised = false;
pthread_t g_thread{};
int g_oldPolicy = SCHED_OTHER;
sched_param g_oldParam{};

int ourPriority()
{
    // Midway up the real-time range: above ordinary real-time helpers,
    // below the kernel's own interrupt threads (50) and watchdogs (99).
    static const int priority = [] {
        const int top = sched_get_priority_max(SCHED_FIFO);
        return top > 1 ? top / 2 : 1;
    }();
    return priority;
}

// The kernel's struct sched_attr, first version (48 bytes). Its header
// cannot stand beside <sched.h>, which defines sched_param a second time.
struct SchedAttr {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags; // SCHED_FLAG_RESET_ON_FORK is 0x01
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period; // SCHED_DEADLINE only
};
constexpr std::uint64_t kFlagResetOnFork = 0x01;

} // namespace

// The policy and priority are read from the kernel each time, in one
// sched_getattr() call, not with pthread_getschedparam(): glibc answers
// that from a cache that goes stale when anything else changes the thread's
// scheduling (chrt -p, sched_setscheduler), and we would then "restore"
// what was not there. They are set with pthread_setschedparam(), which
// keeps that cache right for whoever asks next. Three system calls per
// transaction in all; each costs about a microsecond in a virtual machine.
void enterTimeCritical()
{
    if (g_raised)
        return;
    ++g_osCalls;
    SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0)
        return;
    // A deadline thread is already scheduled ahead of every FIFO thread,
    // and pthread_setschedparam() could not give its parameters back.
    if (attr.policy == SCHED_DEADLINE)
        return;
    const int policy = static_cast<int>(attr.policy) | ((attr.flags & kFlagResetOnFork) ? SCHED_RESET_ON_FORK : 0);
    sched_param param{};
    param.sched_priority = static_cast<int>(attr.priority);

    sched_param fifo{};
    fifo.sched_priority = ourPriority();
    // Never lower a thread that already runs above us in real time.
    if ((attr.policy == SCHED_FIFO || attr.policy == SCHED_RR) && param.sched_priority > fifo.sched_priority)
        fifo.sched_priority = param.sched_priority;

    ++g_osCalls;
    const pthread_t self = pthread_self();
    if (pthread_setschedparam(self, SCHED_FIFO | (policy & SCHED_RESET_ON_FORK), &fifo) != 0)
        return; // not permitted: say nothing, change nothing
    g_thread = self;
    g_oldPolicy = policy;
    g_oldParam = param;
    g_raised = true;
}

void leaveTimeCritical()
{
    if (!g_raised)
        return;
    g_raised = false;
    ++g_osCalls;
    pthread_setschedparam(g_thread, g_oldPolicy, &g_oldParam);
}

#endif

} // namespace portlines
