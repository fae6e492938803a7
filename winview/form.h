// The window of potpanel6.exe and potpanel4.exe, built from the stock
// Win32 controls: a SCROLLBAR, a group of BUTTON radio buttons, STATIC
// labels coloured on the navy background, and the dialog keyboard
// (IsDialogMessage).
#pragma once

#include "builds.h"

#include <string>

namespace winview {

// "Potpanel6" for "C:\...\potpanel6.exe" or "C:\...\POTPANEL6.EXE":
// the file name without folder and ".exe", its first character in upper
// case, the others in lower case.
std::wstring ApplicationTitle(const std::wstring &executablePath);

// The program: the window (its start-up runs), shown, and its messages
// until it is closed. Returns the exit status.
int RunWindow(const PanelBuild &build);

} // namespace winview
