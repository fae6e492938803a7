// What timing.cpp shares with the system's own time-critical mode
// (timing_posix.cpp or timing_win32.cpp, one of them built).
#pragma once

namespace portlines::timing_os {

// The OS calls time-critical mode has made: timeCriticalOsCalls().
extern unsigned long g_osCalls;

} // namespace portlines::timing_os
