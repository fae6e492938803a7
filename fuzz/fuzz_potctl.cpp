// potctl's arguments, in-process. Invariants: the exit status is 0 to 3;
// bad usage (2) drives no line at all and says why; whatever the
// arguments, no port is left open.
//
// Input: the arguments after "potctl", separated by NUL bytes.
#include "arguments.h"
#include "fuzz_check.h"
#include "port_lines.h"
#include "potctl.h"
#include "sim_backend.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

QTemporaryDir *g_dir = nullptr;
FILE *g_input = nullptr; // `set -` reads an empty standard input

QString tracePath()
{
    return g_dir->filePath(QStringLiteral("trace.txt"));
}

// What a stream received, once closed.
struct Captured {
    char *text = nullptr;
    std::size_t size = 0;
    FILE *file = open_memstream(&text, &size);
    ~Captured() { std::free(text); }
    std::size_t close()
    {
        std::fclose(file);
        return size;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    g_dir = new QTemporaryDir;
    g_input = std::fopen("/dev/null", "r");
    // Every port on the simulated bus (the environment comes before a
    // saved map), the saved map in a folder of our own.
    setenv("POTPANEL_COM", "sim", 1);
    for (int n = 1; n <= 256; ++n)
        unsetenv(("POTPANEL_COM" + std::to_string(n)).c_str());
    setenv("XDG_CONFIG_HOME", qPrintable(g_dir->filePath(QStringLiteral("config"))), 1);
    setenv("POTPANEL_TRACE", qPrintable(tracePath()), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QStringList arguments;
    if (size > 0)
        for (const QByteArray &argument : QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0'))
            arguments << QString::fromUtf8(argument);

    // Nothing here may reach a real device, nor wait for a signal: a
    // --device that is not a sim setting, and --hold, are left out.
    QString why;
    if (const auto options = potctl::parseArguments(arguments, why)) {
        if (options->hold
            || (!options->device.isEmpty() && !portlines::isSimDevice(options->device.toStdString())))
            return 0;
        // Nor wait for seconds: a long read delay (given, or saved with
        // map for the runs after) and a simulated CTS that comes late make
        // every read, and detect's search, slow by design.
        if (options->readDelayUs.value_or(0) > 100 || options->device.contains("cts-lag")
            || options->mapDevice.contains("cts-lag"))
            return 0;
    }

    portlines::traceReopen();
    Captured out, err;
    std::clearerr(g_input);
    const int status = potctlMain(arguments, g_input, out.file, err.file);
    out.close();
    const std::size_t said = err.close();
    portlines::traceFlush();

    FUZZ_CHECK(status >= 0 && status <= 3);
    FUZZ_CHECK(!portlines::isOpen());
    if (status == 2) {
        FUZZ_CHECK(QFileInfo(tracePath()).size() == 0); // nothing sent
        FUZZ_CHECK(said > 0);
    }
    return 0;
}
