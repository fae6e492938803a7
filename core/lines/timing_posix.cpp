// Time-critical mode on Linux: SCHED_FIFO, read back with sched_getattr().
#include "timing.h"

#include "timing_os.h"

#include <cstdint>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifndef SCHED_DEADLINE
#define SCHED_DEADLINE 6
#endif

namespace portlines {

using timing_os::g_osCalls;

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

} // namespace portlines
