// The waits, shared by both systems; time-critical mode is each system's own
// (timing_posix.cpp, timing_win32.cpp).
#include "timing.h"

#include "timing_os.h"

#include <chrono>
#include <thread>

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

} // namespace

unsigned long timing_os::g_osCalls = 0;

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
    return timing_os::g_osCalls;
}

} // namespace portlines
