// potctl: the wiper from a script, over the same code as the windows.
#include "arguments.h"
#include "potctl.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    holdClosedStandardStreams();
    const QCoreApplication app(argc, argv);
    QStringList arguments; // as bytes: see fromArgument()
    for (int i = 1; i < argc; ++i)
        arguments << potctl::fromArgument(argv[i]);
    return potctlMain(arguments, stdin, stdout, stderr);
}
