// potpanel6.exe and potpanel4.exe: POTPANEL_PORTS says which.
#include "builds.h"
#include "form.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return winview::RunWindow(POTPANEL_PORTS == 6 ? kBuild6 : kBuild4);
}
