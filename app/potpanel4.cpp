// potpanel4: the four-port window.
#include "builds.h"
#include "window_main.h"

int main(int argc, char *argv[])
{
    return WindowMain(kBuild4, argc, argv);
}
