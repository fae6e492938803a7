// potctl's arguments, in-process. Invariants: the exit status is 0 to 3;
// bad usage (2) drives no line at all; whatever the arguments, the port is
// closed on return and nothing crashes.
//
// Input: the arguments after "potctl", separated by NUL bytes.
#include "fuzz_check.h"
#include "port_lines.h"
#include "potctl_main.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

QTemporaryDir *g_dir = nullptr;

QString tracePath()
{
    return g_dir->filePath(QStringLiteral("trace.txt"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    g_dir = new QTemporaryDir;
    // Every port on the simulated bus, ahead of any saved mapping, and the
    // settings in a folder of our own.
    setenv("POTPANEL_COM", "sim", 1);
    for (int n = 1; n <= 256; ++n)
        unsetenv(("POTPANEL_COM" + std::to_string(n)).c_str());
    setenv("XDG_CONFIG_HOME", qPrintable(g_dir->filePath(QStringLiteral("config"))), 1);
    setenv("POTPANEL_TRACE", qPrintable(tracePath()), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QStringList arguments{QStringLiteral("potctl")};
    for (const QByteArray &argument : QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0'))
        arguments << QString::fromUtf8(argument);
    // Nothing here may name a device or a file: the arguments stay on the
    // simulated bus and in the temporary folder.
    for (const QString &argument : arguments)
        if (argument.contains(QLatin1Char('/')))
            return 0;

    portlines::traceReopen();
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    const int status = potctlMain(arguments, outStream, errStream);
    portlines::traceFlush();

    FUZZ_CHECK(status >= 0 && status <= 3);
    FUZZ_CHECK(!portlines::isOpen());
    if (status == 2) {
        FUZZ_CHECK(QFileInfo(tracePath()).size() == 0); // nothing sent
        FUZZ_CHECK(!err.isEmpty());
    }
    return 0;
}
