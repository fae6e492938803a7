#include "commands.h"

#include "adapters.h"
#include "arguments.h"
#include "detect.h"
#include "device_name.h"
#include "ftdi_backend.h"
#include "port_lines.h"
#include "portmap.h"
#include "serial_backend.h"
#include "shell_quote.h"
#include "sim_backend.h"


#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace potctl {

namespace {

void say(const Io &io, const std::string &text)
{
    std::fputs(("potctl: " + text + '\n').c_str(), io.err);
}

std::string str(int n)
{
    return std::to_string(n);
}

} // namespace

bool print(const Io &io, const std::string &line)
{
    if (io.outError)
        return false;
    const std::string bytes = line + '\n';
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), io.out) == bytes.size() && std::fflush(io.out) == 0)
        return true;
    io.outError = errno == 0 ? EIO : errno;
    std::clearerr(io.out);
    say(io, std::string("cannot write standard output: ") + std::strerror(io.outError));
    return false;
}

namespace {

// The port of one command, opened as the chosen build's window opens it at
// start and closed on every way out, so that nothing is left open for the
// next run in the same process.
class Port {
public:
    explicit Port(const Options &options)
        : bus(options.build->bus), opened_(OpenPortAtStart(*options.build, options.port) != 0)
    {
    }
    ~Port() { CLOSECOM(); }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    // False, having said why, when the port did not open or its lines
    // cannot be driven (a pseudo-terminal, say).
    bool usable(const Io &io) const
    {
        if (portlines::isOpen())
            return true;
        say(io, std::string("cannot ") + (opened_ ? "use " : "open ") + portlines::lastError());
        return false;
    }

    // False, having said why, when the device went away since it opened.
    bool stillThere(const Io &io) const
    {
        if (portlines::isOpen())
            return true;
        say(io, portlines::lastError());
        return false;
    }

    // "COM2 (/dev/ttyUSB0)", for messages.
    static std::string where() { return portlines::portAndDevice(); }

    const BusUnit &bus;

private:
    bool opened_; // OPENCOM's answer
};

const std::string &en(const portlines::Cause &cause)
{
    return cause.en;
}

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A cause without the command it ends with, where the command is the one running.
std::string without(const portlines::Cause &cause, const portlines::Cause &ending)
{
    std::string text = en(cause);
    if (endsWith(text, en(ending)))
        text.resize(text.size() - en(ending).size());
    return text;
}

// Writes one value and prints it once confirmed. `count` is 0 where the
// number of values is not known (standard input).
int setOne(const Port &port, const Options &o, const Io &io, int value, int index, int count)
{
    const WiperResult r = SetWiperChecked(port.bus, value, o.chip, o.pot);
    int status = Ok;
    if (r.madeAgain)
        say(io, Port::where() + ": writing " + str(value) + ": " + en(madeAgainCause(r, o.chip, o.pot)));
    if (!port.stillThere(io)) {
        status = PortFailed;
    } else if (!isConfirmed(r, value, o.pot)) {
        const std::string why = en(whyNotConfirmed(r, value, o.chip, o.pot));
        const char *into[] = {"", " into pot 1", " into both pots"};
        say(io, Port::where() + ": writing " + str(value) + into[int(o.pot)] + ": " + why);
        status = Failed;
    }
    if (status == Ok && !print(io, str(r.confirmed)))
        status = Failed;
    if (status == Ok)
        return status;
    if (count == 0)
        say(io, "stopped at value " + str(index) + " of standard input");
    else if (count > 1)
        say(io, "stopped at value " + str(index) + " of " + str(count));
    return status;
}

// The values of `set -`, one a line, as people write value files: blank
// lines and lines starting with # are skipped, and trailing blanks and a
// CR before the newline are ignored; anything else is read as strictly as
// a value given as an argument. The last line may lack its newline.
class ValueReader {
public:
    enum Result { Value, End, Bad }; // Bad: said why, exit status 2

    explicit ValueReader(const Io &io) : io_(io) {}

    // The next value, or the end of the input, or Bad.
    Result next(int &value)
    {
        if (io_.inClosed) {
            say(io_, "cannot read standard input: it is closed");
            return Bad;
        }
        for (Line line; readLine(line);) {
            if (line.none) {
                if (values_ == 0)
                    say(io_, "no value on standard input");
                return values_ == 0 ? Bad : End;
            }
            ++lineNumber_;
            std::string &text = line.text;
            if (!text.empty() && text.front() == '#' && !line.hasNul)
                continue;
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
                text.pop_back();
            if (text.empty() && !line.hasNul && !line.cut)
                continue;
            // The line is shown as UTF-8 (portlines::bounded), each byte
            // sequence that is not as U+FFFD.
            std::string why;
            if (line.hasNul) {
                why = "has a NUL byte";
            } else if (line.cut) {
                why = "value " + shown(text.substr(0, 20)) + "\u2026 is too long";
            } else if (const auto number = parseNumber(text, 0, 255, why)) {
                value = *number;
                ++values_;
                return Value;
            } else {
                why = "value " + why;
            }
            say(io_, "standard input, line " + str(lineNumber_) + ": " + why);
            return Bad;
        }
        return Bad; // a read error, said
    }

    int values() const { return values_; } // read so far

private:
    // Past this a line holds no value, only a comment.
    static constexpr std::size_t kLongest = 64;

    struct Line {
        std::string text;    // without its newline; cut at kLongest
        bool cut = false;    // it went on past kLongest
        bool hasNul = false;
        bool none = false;   // the input had ended: no line at all
    };

    // One line, the last one with or without a newline. False, having said
    // why, on a read error.
    bool readLine(Line &line)
    {
        line = Line{};
        int c;
        while ((c = std::getc(io_.in)) != EOF && c != '\n') {
            line.hasNul |= c == '\0';
            if (line.text.size() < kLongest)
                line.text += char(c);
            else
                line.cut = true;
        }
        if (std::ferror(io_.in)) {
            const int code = errno == 0 ? EIO : errno;
            say(io_, std::string("cannot read standard input: ") + std::strerror(code));
            return false;
        }
        line.none = c == EOF && line.text.empty() && !line.hasNul;
        return true;
    }

    const Io &io_;
    int lineNumber_ = 0;
    int values_ = 0;
};

// The rest of the values from standard input, the first already read, each
// written as it comes.
int setFromInput(const Port &port, const Options &o, const Io &io, ValueReader &reader, int value)
{
    for (ValueReader::Result read = ValueReader::Value; read != ValueReader::End; read = reader.next(value)) {
        if (read == ValueReader::Bad)
            return BadUsage;
        if (const int status = setOne(port, o, io, value, reader.values(), 0); status != Ok)
            return status;
    }
    return Ok;
}

#ifdef _WIN32
HANDLE g_stop = nullptr; // set by onConsoleEvent while waitForStopSignal() waits

// Ctrl+C and Ctrl+Break (the console's SIGINT) end the wait; so does the
// console closing, logging off or shutting down (its SIGTERM), where the
// process ends once this returns: the handler gives the waiting run a few
// seconds to close the port first.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    SetEvent(g_stop);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(4000);
    return TRUE;
}
#endif

// Keeps the port as it is until SIGINT or SIGTERM (on Windows, Ctrl+C,
// Ctrl+Break or the console closing), which then end the run the ordinary
// way (the port closed, the trace complete) instead of killing it.
void waitForStopSignal()
{
#ifdef _WIN32
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_stop || !SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
        if (g_stop)
            CloseHandle(g_stop);
        g_stop = nullptr;
        return;
    }
    WaitForSingleObject(g_stop, INFINITE);
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    CloseHandle(g_stop);
    g_stop = nullptr;
#else
    sigset_t stopSignals, old;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &old);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
}

// One line of `check`: what should hold, then on failure what was found
// and what it means.
bool step(const Io &io, bool ok, const std::string &what, const std::string &found = {})
{
    print(io, (ok ? "ok      " : "FAILED  ") + what);
    if (!ok && !found.empty())
        print(io, "        " + found);
    return ok;
}

// A step that could not finish because the device vanished: FAILED, and
// why. True when it did.
bool vanished(const Io &io, const std::string &what)
{
    if (portlines::isOpen())
        return false;
    step(io, false, what, portlines::lastError());
    return true;
}

std::vector<int> answeringPins(const Port &port)
{
    std::vector<int> pins;
    for (int n = 0; n < 8; ++n) {
        if (ProbeAddress(port.bus, ChipAddress{n}))
            pins.push_back(n);
    }
    return pins;
}

std::string addressList(const std::vector<int> &pins)
{
    std::string names;
    for (const int n : pins)
        names += (names.empty() ? "pins " : "; pins ") + str(n) + ", " + en(addressName(ChipAddress{n}, false));
    return names;
}

portlines::Cause lateCause(int lagUs, int leastLagUs)
{
    const portlines::Cause what = lagCanBeCovered(leastLagUs)
        ? portlines::Cause{": the adapter reports CTS late; potctl detect finds the read delay it needs",
                           " : l'adaptateur donne CTS en retard ; « Détecter l'interface » trouve le délai de lecture "
                           "qu'il lui faut"}
        : portlines::Cause{": the adapter reports CTS too late for any read delay (twice the lag, at most 100 ms)",
                           " : l'adaptateur donne CTS trop en retard pour tout délai de lecture (le double du retard, "
                           "100 ms au plus)"};
    return portlines::Cause{"CTS follows the data line only after ", "CTS ne suit la ligne de données qu'après "}
        + lagText(lagUs) + what;
}

portlines::Cause invertedCause(const CtsWatch &watch)
{
    portlines::Cause text{"CTS reads the opposite of the data line (the interface inverts DTR or CTS)",
                          "CTS lit l'inverse de la ligne de données (l'interface inverse DTR ou CTS)"};
    if (watch.lagUs > 0)
        text = text + portlines::Cause{" and follows it only after ", " et ne la suit qu'après "} + lagText(watch.lagUs);
    return text + portlines::Cause{"; potctl detect finds which", " ; « Détecter l'interface » trouve laquelle"};
}

// The last step of check: each wiper chosen is read, written back with the
// same value and confirmed, so the chip is left as it was.
bool wipersWriteBack(const Port &port, const Options &o, const Io &io)
{
    const WipersRead read = ReadWipers(port.bus, o.chip);
    const std::string reads = "the chip at pins " + str(o.chip.pins) + " reads its wipers";
    if (vanished(io, reads))
        return false;
    const portlines::Cause notRead = whyNotRead(read, o.chip);
    if (!step(io, notRead.en.empty(), reads, without(notRead, nextStep(read.dataLineLow, true, -1))))
        return false;
    const std::vector<Pot> pots = o.pot == Pot::Both ? std::vector<Pot>{Pot::Zero, Pot::One} : std::vector<Pot>{o.pot};
    for (const Pot pot : pots) {
        const int value = read.wipers[pot == Pot::One ? 1 : 0];
        const WiperResult r = SetWiperChecked(port.bus, value, o.chip, pot);
        const std::string same = "pot " + str(pot == Pot::One ? 1 : 0) + " reads " + str(value)
            + ", written back and confirmed: the wiper is as it was";
        if (vanished(io, same))
            return false;
        if (!step(io, isConfirmed(r, value, pot), same,
                  without(whyNotConfirmed(r, value, o.chip, pot), nextStep(r.dataLineLow, true, -1))))
            return false;
    }
    return true;
}

// "  lines: DTR inverted; 300 µs before each CTS read (saved)", nothing for
// the default profile.
std::string profileText(const portlines::ProfileChoice &choice)
{
    if (choice.profile.isDefault())
        return {};
    return "  lines: " + en(choice.profile.describe()) + " ("
        + (choice.source == portlines::DeviceSource::Run ? "this run only" : "saved") + ")";
}

// What a watch of CTS shows of the interface: that it inverts DTR or CTS,
// or reports CTS late; empty where CTS does not follow the data line.
std::string ctsFault(const CtsWatch &watch)
{
    if (watch.opposite())
        return en(invertedCause(watch));
    if (watch.follows)
        return en(lateCause(watch.lagUs, watch.leastLagUs));
    return {};
}

// Where CTS does not follow DTR with TXD in break: whether it does with TXD
// out of break, as with an interface powered from TXD inverted (through a
// CTS that is inverted too, the unpowered line reads 1). Empty when not.
std::string txdTheOtherWay()
{
    TXD(0);
    const CtsWatch other = WatchCts();
    TXD(1);
    if (!other.follows)
        return {};
    return "with TXD out of break, CTS follows DTR: the interface takes its power from TXD inverted; potctl "
           "detect finds its line profile";
}

// Why the released data line reads 0, looked at further from a watch of
// CTS made with TXD in break: the line inverted, late, or powered by TXD
// the other way.
std::string whyLineReadsLow(const CtsWatch &watch)
{
    if (const std::string fault = ctsFault(watch); !fault.empty())
        return fault;
    if (const std::string other = txdTheOtherWay(); !other.empty())
        return other;
    return en(dataLineLowCause());
}

// Why CTS does not follow DTR although the released line read 1, from a
// watch, whose settled levels say more than the first reads.
std::string whyPathFails(const CtsWatch &watch)
{
    if (const std::string fault = ctsFault(watch); !fault.empty())
        return fault;
    if (watch.released == 0)
        return "CTS settles at 0: " + whyLineReadsLow(watch);
    if (const std::string other = txdTheOtherWay(); !other.empty())
        return "CTS reads 1 whatever DTR does: " + other;
    return "CTS did not follow DTR within 100 ms, reading 1: an adapter that late, a cut read-back path, DTR not "
           "reaching the data line, or the data line shorted high";
}

// "COM2  /dev/ttyUSB0  (saved, present)": the device port N means now,
// where that comes from, and whether it is there.
std::string portLine(int n)
{
    const portlines::DeviceChoice choice = portlines::chooseDevice(n);
    const bool there = portlines::deviceExists(choice.device);
    const bool sim = portlines::isSimDevice(choice.device);
    // Looked at (stat), never opened: the console is refused at any open.
    const bool console = !sim && there && !portlines::serial::consoleReason(choice.device).empty();
    const char *state = sim ? (there ? "simulated" : "not a valid sim setting")
        : console           ? "the system's console: never used"
                            : (there ? "present" : "not found");
    // The device as the shell takes it back, to copy into "potctl map".
    return "COM" + str(n) + "  " + portlines::shellQuoted(choice.device) + "  ("
        + en(portlines::describeSource(choice)) + ", "
        + state + ")" + profileText(portlines::chooseProfile(n));
}

// "COM3  sim:absent  (saved, unused while POTPANEL_COM is set)": the device
// saved for port N while the environment gives it another; empty where
// nothing saved is set aside.
std::string setAsideLine(int n)
{
    const portlines::DeviceChoice choice = portlines::chooseDevice(n);
    const std::string saved = portlines::savedDevice(n);
    if (choice.source != portlines::DeviceSource::Environment || saved.empty())
        return {};
    return "COM" + str(n) + "  " + portlines::shellQuoted(saved) + "  (saved, unused while " + choice.variable
        + " is set)";
}

// "/dev/serial/by-id/...  (ttyUSB0, FT232R USB UART, FTDI, serial A10K3L2P; COM2)"
std::string machinePortLine(const portlines::MachinePort &port)
{
    // An FTDI chip as ftdi:SERIAL has a kernel name only while its tty is there.
    std::string about = portlines::isFtdiDevice(port.kernelName) ? std::string() : port.kernelName;
    for (const std::string &text : {port.description, port.manufacturer})
        if (!text.empty())
            about += (about.empty() ? "" : ", ") + text;
    if (!port.serialNumber.empty())
        about += (about.empty() ? "serial " : ", serial ") + port.serialNumber;
    // Windows: the chip's COM port runs as it in bit-bang.
    if (const int com = portlines::comPortNumber(port.kernelName); com > 0 && portlines::isFtdiDevice(port.device))
        about += ", COM" + str(com) + " runs in bit-bang (serial:COM" + str(com) + " keeps the COM driver)";
    std::string users;
    for (const int n : port.mappedBy)
        users += (users.empty() ? "COM" : ", COM") + str(n);
    return "  " + portlines::shellQuoted(port.device) + "  (" + bounded(about) + "; "
        + (users.empty() ? std::string("no COM port uses it") : users) + ")";
}

} // namespace

int runSet(const Options &o, const Io &io)
{
    // The first value of standard input is read before the port opens:
    // input with no value, or a bad first line, sends nothing.
    ValueReader reader(io);
    int first = 0;
    if (o.valuesFromInput && reader.next(first) != ValueReader::Value)
        return BadUsage;
    const Port port(o);
    if (!port.usable(io))
        return PortFailed;
    for (int i = 0; i < int(o.values.size()); ++i) {
        if (const int status = setOne(port, o, io, o.values[i], i + 1, int(o.values.size())); status != Ok)
            return status;
    }
    if (o.valuesFromInput) {
        if (const int status = setFromInput(port, o, io, reader, first); status != Ok)
            return status;
    }
    if (o.hold) {
        say(io, "holding " + Port::where() + " open until " POTCTL_HOLD_ENDS);
        waitForStopSignal();
    }
    return Ok;
}

int runGet(const Options &o, const Io &io)
{
    const Port port(o);
    if (!port.usable(io))
        return PortFailed;
    const WipersRead r = ReadWipersChecked(port.bus, o.chip);
    if (!port.stillThere(io))
        return PortFailed;
    if (r.freedBefore > 0)
        say(io, Port::where() + ": " + en(busFreedCause(r.freedBefore)) + "; then read");
    if (const std::string why = en(whyNotRead(r, o.chip)); !why.empty()) {
        say(io, Port::where() + ": reading the wipers: " + why);
        return Failed;
    }
    return print(io, "pot0=" + str(r.wipers[0]) + " pot1=" + str(r.wipers[1])) ? Ok : Failed;
}

int runScan(const Options &o, const Io &io)
{
    const Port port(o);
    if (!port.usable(io))
        return PortFailed;
    // A line held low reads as an acknowledge at every address.
    const BusAtRest atRest = LookAtBusAtRest(port.bus);
    if (atRest.low) {
        say(io, Port::where() + ": " + en(dataLineLowCause()) + ": every address would seem to answer, so none is listed");
        return port.stillThere(io) ? Failed : PortFailed;
    }
    if (atRest.freedAfter > 0)
        say(io, Port::where() + ": " + en(busFreedCause(atRest.freedAfter)));
    const std::vector<int> pins = answeringPins(port);
    if (!port.stillThere(io))
        return PortFailed;
    for (const int n : pins)
        print(io, "pins " + str(n) + ": " + en(addressName(ChipAddress{n}, false)));
    if (pins.empty()) {
        say(io, Port::where() + ": no chip answers at any address (write addresses 0x50 to 0x5E, 7-bit 0x28 to 0x2F)"
                    "; potctl check finds out more, and potctl detect whether the interface inverts a line or "
                    "reports CTS late");
        return Failed;
    }
    return Ok;
}

int runCheck(const Options &o, const Io &io)
{
    const Port port(o);
    const portlines::LineProfile profile = portlines::profile();
    print(io, "Checking " + Port::where() + ", " + (o.build->ports == 6 ? "six-port" : "four-port")
                  + " build, the chip at pins " + str(o.chip.pins)
                  + (profile.isDefault() ? std::string() : ", lines: " + en(profile.describe())));
    // A COM port of an FTDI chip that could not run in bit-bang: why.
    if (!portlines::fastPathUsed() && !portlines::fastPath().en.empty())
        print(io, "        " + en(portlines::fastPath()));
    if (!step(io, portlines::isOpen(), "the port opens and its lines can be driven", portlines::lastError()))
        return PortFailed;

    // An interface powered from TXD takes its power, and a late CTS reports
    // the line as it was: both settle within the longest lag.
    TXD(1);
    DELAYUS(kLongestLagUs);
    const BusAtRest atRest = LookAtBusAtRest(port.bus);
    const std::string lowLine = atRest.low ? en(busFreedCause(-1)) + ": " + whyLineReadsLow(WatchCts()) : std::string();
    // Where the line profile in use inverts a line, it may be what is wrong.
    const std::string profileNote = en(profileInUseCause());
    const std::string powered = "with the interface powered (TXD in break), the released data line reads 1";
    if (vanished(io, powered))
        return PortFailed;
    if (!step(io, !atRest.low, powered, "it reads 0" + lowLine + profileNote))
        return Failed;
    if (atRest.freedAfter > 0)
        print(io, "        " + en(busFreedCause(atRest.freedAfter)));

    const auto [low, released] = DataPathReads();
    const bool pathWorks = low == 0 && released == 1;
    const std::string pathFault = pathWorks ? std::string() : whyPathFails(WatchCts());
    const std::string path = "with the clock low, DTR 0 reads 0 on CTS and DTR 1 reads 1 again: the data path works";
    if (vanished(io, path))
        return PortFailed;
    if (!step(io, pathWorks, path, pathFault + profileNote))
        return Failed;

    const std::vector<int> pins = answeringPins(port);
    if (vanished(io, "each address (0x28 to 0x2F) is tried"))
        return PortFailed;
    if (!step(io, !pins.empty(), "chips answer at: " + (pins.empty() ? std::string("none") : addressList(pins)),
              "no chip acknowledges any address (0x28 to 0x2F): check the chip's power, "
              "its clock and data pins, and its ground; an interface that inverts the clock "
              "(RTS), or both DTR and CTS, shows the same: potctl detect finds out" + profileNote))
        return Failed;
    if (!step(io, std::find(pins.begin(), pins.end(), o.chip.pins) != pins.end(),
              "the chip at pins " + str(o.chip.pins) + " answers",
              "nothing acknowledges the " + en(addressName(o.chip, false))
                  + "; choose a chip that answers with --pins " + str(pins.front())))
        return Failed;

    // wipersWriteBack() has said FAILED where the device vanished.
    const bool same = wipersWriteBack(port, o, io);
    return !portlines::isOpen() ? PortFailed : same ? Ok : Failed;
}

namespace {

// A word of a shell command line, quoted where the shell would read it otherwise.
std::string shellWord(const std::string &word)
{
    static const char plain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=:,./@%";
    if (word.find_first_not_of(plain) != std::string::npos) {
        std::string quoted = "'";
        for (const char c : word)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    return word.empty() ? "''" : word;
}

} // namespace

int runDetect(const Options &o, const Io &io)
{
    const Port port(o);
    if (!port.usable(io))
        return PortFailed;
    print(io, "Detecting the line profile of " + Port::where() + ", " + (o.build->ports == 6 ? "six-port" : "four-port")
                  + " build" + (o.pinsGiven ? ", the chip at pins " + str(o.chip.pins) : std::string()));
    const Detection found = DetectInterface(port.bus, o.pinsGiven ? std::optional(o.chip) : std::nullopt);
    for (const portlines::Cause &tried : found.steps)
        print(io, "  " + en(tried));
    if (found.outcome == Detection::Outcome::PortFailed) {
        say(io, portlines::lastError());
        return PortFailed;
    }
    if (found.outcome == Detection::Outcome::NoneWorks) {
        say(io, Port::where() + ": no line profile makes a chip answer: " + en(found.cause));
        return Failed;
    }
    const portlines::LineProfile &profile = found.profile;
    print(io, "Found: " + en(profile.describe()) + " (the chip at pins " + str(found.chip.pins) + " answers)");
    if (found.chip.pins != o.chip.pins)
        print(io, "The chip answers at pins " + str(found.chip.pins) + ": give set, get and check --pins "
                      + str(found.chip.pins) + " (the windows talk to the chip at pins 0 only)");
    if (o.save) {
        portlines::Cause why;
        if (!portlines::saveProfile(o.port, profile, why)) {
            say(io, en(why));
            return Failed;
        }
        print(io, "Saved for COM" + str(o.port));
        return Ok;
    }
    // The device as its bytes, so that the command given finds it.
    const std::string device = portlines::chooseDevice(o.port).device;
    print(io, "To save it: potctl map " + str(o.port) + " " + shellWord(device) + " --invert " + profile.invertedText()
                  + " --read-delay " + str(profile.readDelayUs));
    return Ok;
}

} // namespace potctl

namespace potctl {

int runList(const Options &, const Io &io)
{
    for (int n = 1; n <= portlines::kMappedPorts; ++n) {
        print(io, portLine(n));
        if (const std::string setAside = setAsideLine(n); !setAside.empty())
            print(io, setAside);
    }
    // The library has named the problem of an unusable map on stderr.
    const std::string location = portlines::mapLocation();
    if (location.empty())
        print(io, "Saved map: none (" + en(portlines::mapProblem()) + ")");
    else
        print(io, "Saved map: " + bounded(location)
                      + (portlines::mapProblem().en.empty() ? "" : " (ignored: it cannot be used)"));
    const std::vector<portlines::MachinePort> found = portlines::machinePorts();
    print(io, found.empty() ? "Serial ports found: none" : "Serial ports found:");
    for (const portlines::MachinePort &port : found)
        print(io, machinePortLine(port));
    return Ok;
}

int runMap(const Options &o, const Io &io)
{
    // The library has named the map and its fault on stderr as it read it:
    // refuse without saying that again.
    if (const std::string location = portlines::mapLocation();
        !location.empty() && !portlines::mapProblem().en.empty()) {
        say(io, "COM" + str(o.mapPort) + " not saved: fix or remove the saved port map " + bounded(location)
                    + " first (it is left as it is)");
        return BadUsage;
    }
    // The device (none: --default) and the parts of the profile given, in
    // one save: all of it is saved, or none.
    portlines::Cause why;
    if (!portlines::saveEntry(o.mapPort, {.device = o.mapDevice, .inverted = o.inverted, .readDelayUs = o.readDelayUs},
                              why)) {
        say(io, en(why));
        return BadUsage; // nothing saved
    }
    // Saved under an override: what was saved, and what the port uses now.
    const std::string setAside = setAsideLine(o.mapPort);
    if (setAside.empty()) {
        print(io, portLine(o.mapPort));
        return Ok;
    }
    const portlines::DeviceChoice now = portlines::chooseDevice(o.mapPort);
    print(io, setAside);
    say(io, "COM" + str(o.mapPort) + " uses " + bounded(now.device) + " while " + now.variable
                + " is set; the saved device comes into use once it is unset");
    return Ok;
}

} // namespace potctl
