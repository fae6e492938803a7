// potpanel6: the six-port window.
#include "builds.h"
#include "unit1.h"

int main(int argc, char *argv[])
{
    return RunPanel(kBuild6, argc, argv);
}
