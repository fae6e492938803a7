// potctl: the wiper from a script, over the same code as the windows.
#include "potctl.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    holdClosedStandardStreams();
    const QCoreApplication app(argc, argv);
    return potctlMain(QCoreApplication::arguments().mid(1), stdin, stdout, stderr);
}
