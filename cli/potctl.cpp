#include "potctl.h"

#include "arguments.h"
#include "bounded_text.h"
#include "commands.h"
#include "port_lines.h"
#include "portmap.h"
#include "potctl_os.h"

namespace {

// --invert and --read-delay: port N's line profile for one run, over the
// saved one, taken back when the run ends. map saves them instead.
class RunProfile {
public:
    explicit RunProfile(const potctl::Options &options)
        : port_(options.profileGiven() && options.command != "map" ? options.port : 0)
    {
        if (port_)
            portlines::setRunProfile(port_, options.profileOver(portlines::savedProfile(port_)));
    }
    ~RunProfile()
    {
        if (port_)
            portlines::setRunProfile(port_, std::nullopt);
    }
    RunProfile(const RunProfile &) = delete;
    RunProfile &operator=(const RunProfile &) = delete;

private:
    int port_;
};

// --device: port N's device for one run, taken back when the run ends so
// that the next run in the same process starts as if it were the first.
class RunDevice {
public:
    RunDevice(int port, const std::string &device) : port_(device.empty() ? 0 : port)
    {
        if (port_)
            portlines::setRunDevice(port_, device);
    }
    ~RunDevice()
    {
        if (port_)
            portlines::setRunDevice(port_, {});
    }
    RunDevice(const RunDevice &) = delete;
    RunDevice &operator=(const RunDevice &) = delete;

private:
    int port_;
};

// What a run sets for itself and puts back when it ends, so that a run in
// the same process (a test, a fuzz target) starts as the first did: the
// library's warnings begin with "potctl:", and a reader gone from standard
// output or from a trace pipe is a write error to report, not SIGPIPE;
// Ctrl+C, SIGTERM or a hang-up in the middle of a run leaves the port as
// closing it would; a Windows console shows the UTF-8 written to it.
class RunSettings {
public:
    RunSettings()
    {
        portlines::setProgramName("potctl");
        oldPipe_ = potctl::os::ignoreBrokenPipe();
        potctl::os::putBackPortOnStop(true);
        potctl::os::useUtf8Console(true);
    }
    ~RunSettings()
    {
        potctl::os::useUtf8Console(false);
        potctl::os::putBackPortOnStop(false);
        portlines::setProgramName({});
        potctl::os::restoreBrokenPipe(oldPipe_);
    }
    RunSettings(const RunSettings &) = delete;
    RunSettings &operator=(const RunSettings &) = delete;

private:
    potctl::os::SignalHandler oldPipe_ = nullptr;
};

bool g_closedAtStart[3] = {false, false, false}; // standard input, output, error

using potctl::os::hold;
using potctl::os::isClosed;

// Whether `file` stands on a descriptor that is closed, or was when the
// program started; one closed now is held from here on.
bool closedStream(FILE *file)
{
    const int fd = ::fileno(file);
    if (fd >= 0 && fd <= 2 && g_closedAtStart[fd])
        return true;
    if (fd < 0 || !isClosed(fd))
        return false;
    hold(fd);
    return true;
}

} // namespace

void holdClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        g_closedAtStart[fd] = isClosed(fd);
        if (g_closedAtStart[fd])
            hold(fd);
    }
}

int potctlMain(const std::vector<std::string> &arguments, FILE *in, FILE *out, FILE *err)
{
    closedStream(err); // nothing can be said, but nothing lands there either
    const bool outClosed = closedStream(out);
    const RunSettings settings;
    const potctl::Io io{in, out, err, closedStream(in)};
    std::string why;
    const auto options = potctl::parseArguments(arguments, why);
    if (!options) {
        std::fputs(("potctl: " + why + "\nTry 'potctl --help'.\n").c_str(), err);
        return potctl::BadUsage;
    }
    // Nothing done could be reported: do nothing.
    if (outClosed) {
        std::fputs("potctl: standard output is closed: nothing done could be reported, so nothing is done\n", err);
        return potctl::Failed;
    }
    if (options->help) {
        std::string help = potctl::helpText();
        help.pop_back(); // print() ends the line
        return potctl::print(io, help) ? potctl::Ok : potctl::Failed;
    }
    if (options->version)
        return potctl::print(io, "potctl " POTPANEL_VERSION) ? potctl::Ok : potctl::Failed;
    const RunDevice runDevice(options->port, options->device);
    const RunProfile runProfile(*options);
    const int status = options->run(*options, io);
    // A command that ended well but could not report it has failed.
    return status == potctl::Ok && io.outError ? potctl::Failed : status;
}
