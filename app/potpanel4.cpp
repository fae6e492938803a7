// potpanel4: the four-port window.
#include "builds.h"
#include "unit1.h"

int main(int argc, char *argv[])
{
    return RunPanel(kBuild4, argc, argv);
}
