// What potpanel6 and potpanel4 do before their window opens: --help and
// --version, which need no display, and one plain line instead of Qt's
// abort when there is no graphical session to open it in.
#pragma once

struct PanelBuild;

int WindowMain(const PanelBuild &build, int argc, char *argv[]);
