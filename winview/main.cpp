// potpanel6.exe and potpanel4.exe: POTPANEL_PORTS says which.
#include "builds.h"
#include "form.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace {

// Whether a window can be made here: under Wine without a display none can,
// and the window would end without a word (its message box cannot show).
bool canMakeWindows()
{
    const HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (probe)
        DestroyWindow(probe);
    return probe != nullptr;
}

// One line on standard error, where the caller gave one (as the Linux
// windows say it).
void sayOnStderr(const std::string &line)
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (err && err != INVALID_HANDLE_VALUE)
        WriteFile(err, line.data(), DWORD(line.size()), &written, nullptr);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const PanelBuild &build = POTPANEL_PORTS == 6 ? kBuild6 : kBuild4;
    if (!canMakeWindows()) {
        sayOnStderr(std::string(build.program) + ": needs a graphical session: no window can be shown (no display)\n");
        return 1;
    }
    return winview::RunWindow(build);
}
