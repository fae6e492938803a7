// potpanel6: the six-port window.
#include "builds.h"
#include "window_main.h"

int main(int argc, char *argv[])
{
    return WindowMain(kBuild6, argc, argv);
}
