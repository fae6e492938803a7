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

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string g_dir;      // a folder of this run's own, removed at exit
FILE *g_input = nullptr; // `set -` reads an empty standard input

std::string tracePath()
{
    return g_dir + "/trace.txt";
}

void removeDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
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
    (void)argc;
    (void)argv;
    std::string dir = (std::filesystem::temp_directory_path() / "fuzz_potctl-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::perror("fuzz_potctl: mkdtemp");
        std::exit(1);
    }
    g_dir = dir;
    std::atexit(removeDir);
    g_input = std::fopen("/dev/null", "r");
    // Every port on the simulated bus (the environment comes before a
    // saved map), the saved map in a folder of our own.
    setenv("POTPANEL_COM", "sim", 1);
    for (int n = 1; n <= 256; ++n)
        unsetenv(("POTPANEL_COM" + std::to_string(n)).c_str());
    setenv("XDG_CONFIG_HOME", (g_dir + "/config").c_str(), 1);
    setenv("POTPANEL_TRACE", tracePath().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> arguments;
    if (size > 0) {
        const std::string bytes(reinterpret_cast<const char *>(data), size);
        for (std::size_t start = 0;;) {
            const std::size_t end = bytes.find('\0', start);
            arguments.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }

    // Nothing here may reach a real device, nor wait for a signal: a
    // --device that is not a sim setting, and --hold, are left out.
    std::string why;
    if (const auto options = potctl::parseArguments(arguments, why)) {
        if (options->hold || (!options->device.empty() && !portlines::isSimDevice(options->device)))
            return 0;
        // Nor wait for seconds: a long read delay (given, or saved with
        // map for the runs after) and a simulated CTS that comes late make
        // every read, and detect's search, slow by design.
        if (options->readDelayUs.value_or(0) > 100 || options->device.find("cts-lag") != std::string::npos
            || options->mapDevice.find("cts-lag") != std::string::npos)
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
        std::error_code noTrace; // none at all is nothing sent too
        FUZZ_CHECK(std::filesystem::file_size(tracePath(), noTrace) == 0 || noTrace); // nothing sent
        FUZZ_CHECK(said > 0);
    }
    return 0;
}
