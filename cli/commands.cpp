#include "commands.h"

#include "adapters.h"
#include "arguments.h"
#include "port_lines.h"
#include "portmap.h"
#include "sim_backend.h"

#include <QFile>

#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace potctl {

namespace {

void say(const Io &io, const QString &text)
{
    std::fputs(qPrintable("potctl: " + text + '\n'), io.err);
}

void print(const Io &io, const QString &line)
{
    std::fputs(qPrintable(line + '\n'), io.out);
    std::fflush(io.out);
}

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
        say(io, QStringLiteral("cannot %1 %2").arg(opened_ ? "use" : "open", QString::fromStdString(portlines::lastError())));
        return false;
    }

    // False, having said why, when the device went away since it opened.
    bool stillThere(const Io &io) const
    {
        if (portlines::isOpen())
            return true;
        say(io, QString::fromStdString(portlines::lastError()));
        return false;
    }

    // "COM2 (/dev/ttyUSB0)", for messages.
    static QString where() { return QString::fromStdString(portlines::portAndDevice()); }

    const BusUnit &bus;

private:
    bool opened_; // OPENCOM's answer
};

QString en(const portlines::Cause &cause)
{
    return QString::fromStdString(cause.en);
}

// Writes one value and prints it once confirmed. `count` is 0 where the
// number of values is not known (standard input).
int setOne(const Port &port, const Options &o, const Io &io, int value, int index, int count)
{
    const WiperResult r = SetWiperChecked(port.bus, value, o.chip, o.pot);
    int status = Ok;
    if (!port.stillThere(io)) {
        status = PortFailed;
    } else if (!isConfirmed(r, value, o.pot)) {
        QString why = en(whyNotConfirmed(r, value, o.chip, o.pot));
        if (!r.chipAnswered() || r.dataLineLow)
            why += QStringLiteral("; the data line read %1").arg(r.confirmed);
        const char *into[] = {"", " into pot 1", " into both pots"};
        say(io, QStringLiteral("%1: writing %2%3: %4").arg(Port::where()).arg(value).arg(into[int(o.pot)], why));
        status = Failed;
    }
    if (status == Ok)
        print(io, QString::number(r.confirmed));
    else if (count == 0)
        say(io, QStringLiteral("stopped at value %1 (line %1 of standard input)").arg(index));
    else if (count > 1)
        say(io, QStringLiteral("stopped at value %1 of %2").arg(index).arg(count));
    return status;
}

// Values from standard input, one a line, each written as it comes.
int setFromInput(const Port &port, const Options &o, const Io &io)
{
    char line[64];
    for (int index = 1; std::fgets(line, sizeof line, io.in); ++index) {
        QString text = QString::fromLocal8Bit(line);
        const bool whole = text.endsWith('\n') || std::feof(io.in);
        if (text.endsWith('\n'))
            text.chop(text.endsWith(QLatin1String("\r\n")) ? 2 : 1);
        QString why;
        const auto value = whole ? parseNumber(text, 0, 255, why) : std::nullopt;
        if (!value) {
            say(io, QStringLiteral("standard input, line %1: value %2")
                        .arg(index)
                        .arg(whole ? why : QStringLiteral("%1… is too long").arg(shown(text))));
            return BadUsage;
        }
        if (const int status = setOne(port, o, io, *value, index, 0); status != Ok)
            return status;
    }
    return Ok;
}

// Keeps the port as it is until SIGINT or SIGTERM, which then end the run
// the ordinary way (the port closed, the trace complete) instead of
// killing it.
void waitForStopSignal()
{
#ifdef _WIN32
    static volatile std::sig_atomic_t stop = 0;
    stop = 0;
    const auto onSignal = [](int) { stop = 1; };
    const auto oldInt = std::signal(SIGINT, onSignal);
    const auto oldTerm = std::signal(SIGTERM, onSignal);
    while (!stop)
        Sleep(50);
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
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
bool step(const Io &io, bool ok, const QString &what, const QString &found = {})
{
    print(io, QStringLiteral("%1%2").arg(ok ? "ok      " : "FAILED  ", what));
    if (!ok && !found.isEmpty())
        print(io, "        " + found);
    return ok;
}

QList<int> answeringPins(const Port &port)
{
    QList<int> pins;
    for (int n = 0; n < 8; ++n) {
        if (ProbeAddress(port.bus, ChipAddress{n}))
            pins << n;
    }
    return pins;
}

QString addressList(const QList<int> &pins)
{
    QStringList names;
    for (const int n : pins)
        names << QStringLiteral("pins %1, %2").arg(n).arg(en(addressName(ChipAddress{n}, false)));
    return names.join("; ");
}

// The last step of check: each wiper chosen is read, written back with the
// same value and confirmed, so the chip is left as it was.
bool wipersWriteBack(const Port &port, const Options &o, const Io &io)
{
    const WipersRead read = ReadWipers(port.bus, o.chip);
    if (!portlines::isOpen())
        return false;
    if (!step(io, whyNotRead(read, o.chip).en.empty(),
              QStringLiteral("the chip at pins %1 reads its wipers").arg(o.chip.pins), en(whyNotRead(read, o.chip))))
        return false;
    const QList<Pot> pots = o.pot == Pot::Both ? QList<Pot>{Pot::Zero, Pot::One} : QList<Pot>{o.pot};
    for (const Pot pot : pots) {
        const int value = read.wipers[pot == Pot::One ? 1 : 0];
        const WiperResult r = SetWiperChecked(port.bus, value, o.chip, pot);
        if (!portlines::isOpen())
            return false;
        if (!step(io, isConfirmed(r, value, pot),
                  QStringLiteral("pot %1 reads %2, written back and confirmed: the wiper is as it was")
                      .arg(pot == Pot::One ? 1 : 0)
                      .arg(value),
                  en(whyNotConfirmed(r, value, o.chip, pot))))
            return false;
    }
    return true;
}

// "COM2  /dev/ttyUSB0  (saved, present)": the device port N means now,
// where that comes from, and whether it is there.
QString portLine(int n)
{
    const portlines::DeviceChoice choice = portlines::chooseDevice(n);
    const bool there = portlines::deviceExists(choice.device);
    const char *state = portlines::isSimDevice(choice.device) ? (there ? "simulated" : "not a valid sim setting")
                                                               : (there ? "present" : "not found");
    return QStringLiteral("COM%1  %2  (%3, %4)")
        .arg(n)
        .arg(bounded(QString::fromLocal8Bit(choice.device)), en(portlines::describeSource(choice)), state);
}

// "/dev/serial/by-id/...  (ttyUSB0, FT232R USB UART, FTDI, serial A10K3L2P; COM2)"
QString machinePortLine(const portlines::MachinePort &port)
{
    QStringList about{QString::fromLocal8Bit(port.kernelName)};
    for (const std::string &text : {port.description, port.manufacturer})
        if (!text.empty())
            about << QString::fromStdString(text);
    if (!port.serialNumber.empty())
        about << "serial " + QString::fromStdString(port.serialNumber);
    QStringList users;
    for (const int n : port.mappedBy)
        users << QStringLiteral("COM%1").arg(n);
    return QStringLiteral("  %1  (%2; %3)")
        .arg(bounded(QString::fromLocal8Bit(port.device)), bounded(about.join(", ")),
             users.isEmpty() ? QStringLiteral("no COM port uses it") : users.join(", "));
}

} // namespace

int runSet(const Options &o, const Io &io)
{
    const Port port(o);
    if (!port.usable(io))
        return PortFailed;
    for (int i = 0; i < o.values.size(); ++i) {
        if (const int status = setOne(port, o, io, o.values[i], i + 1, int(o.values.size())); status != Ok)
            return status;
    }
    if (o.valuesFromInput) {
        if (const int status = setFromInput(port, o, io); status != Ok)
            return status;
    }
    if (o.hold) {
        say(io, QStringLiteral("holding %1 open until SIGINT (Ctrl+C) or SIGTERM").arg(Port::where()));
        waitForStopSignal();
    }
    return Ok;
}

int runGet(const Options &o, const Io &io)
{
    const Port port(o);
    if (!port.usable(io))
        return PortFailed;
    const WipersRead r = ReadWipers(port.bus, o.chip);
    if (!port.stillThere(io))
        return PortFailed;
    if (const QString why = en(whyNotRead(r, o.chip)); !why.isEmpty()) {
        say(io, QStringLiteral("%1: reading the wipers: %2").arg(Port::where(), why));
        return Failed;
    }
    print(io, QStringLiteral("pot0=%1 pot1=%2").arg(r.wipers[0]).arg(r.wipers[1]));
    return Ok;
}

int runScan(const Options &o, const Io &io)
{
    const Port port(o);
    if (!port.usable(io))
        return PortFailed;
    // A line held low reads as an acknowledge at every address.
    if (DataLineStaysLow(port.bus)) {
        say(io, QStringLiteral("%1: %2: every address would seem to answer, so none is listed")
                    .arg(Port::where(), en(dataLineLowCause())));
        return port.stillThere(io) ? Failed : PortFailed;
    }
    const QList<int> pins = answeringPins(port);
    if (!port.stillThere(io))
        return PortFailed;
    for (const int n : pins)
        print(io, QStringLiteral("pins %1: %2").arg(n).arg(en(addressName(ChipAddress{n}, false))));
    if (pins.isEmpty()) {
        say(io, QStringLiteral("%1: no chip answers at any address (write addresses 0x50 to 0x5E, 7-bit 0x28 to 0x2F)")
                    .arg(Port::where()));
        return Failed;
    }
    return Ok;
}

int runCheck(const Options &o, const Io &io)
{
    const Port port(o);
    print(io, QStringLiteral("Checking %1, %2 build, the chip at pins %3")
                  .arg(Port::where(), o.build->ports == 6 ? "six-port" : "four-port")
                  .arg(o.chip.pins));
    if (!step(io, portlines::isOpen(), "the port opens and its lines can be driven",
              QString::fromStdString(portlines::lastError())))
        return PortFailed;

    TXD(1);
    const bool lineHigh = !DataLineStaysLow(port.bus);
    if (!port.stillThere(io))
        return PortFailed;
    if (!step(io, lineHigh, "with the interface powered (TXD in break), the released data line reads 1",
              "it reads 0: " + en(dataLineLowCause())))
        return Failed;

    const auto [low, released] = DataPathReads();
    if (!port.stillThere(io))
        return PortFailed;
    if (!step(io, low == 0 && released == 1,
              "with the clock low, DTR 0 reads 0 on CTS and DTR 1 reads 1 again: the data path works",
              low != 0 ? QStringLiteral("CTS reads 1 with DTR 0: CTS does not follow the data line "
                                        "(the read-back path is cut, or DTR does not reach the data line)")
                       : "CTS reads 0 once DTR is 1 again: " + en(dataLineLowCause())))
        return Failed;

    const QList<int> pins = answeringPins(port);
    if (!port.stillThere(io))
        return PortFailed;
    if (!step(io, !pins.isEmpty(), "chips answer at: " + (pins.isEmpty() ? "none" : addressList(pins)),
              QStringLiteral("no chip acknowledges any address (0x28 to 0x2F): check the chip's power, "
                             "its clock and data pins, and its ground")))
        return Failed;
    if (!step(io, pins.contains(o.chip.pins),
              QStringLiteral("the chip at pins %1 answers").arg(o.chip.pins),
              QStringLiteral("nothing acknowledges the %1; choose a chip that answers with --pins %2")
                  .arg(en(addressName(o.chip, false)))
                  .arg(pins.first())))
        return Failed;

    const bool same = wipersWriteBack(port, o, io);
    if (!port.stillThere(io))
        return PortFailed;
    return same ? Ok : Failed;
}

} // namespace potctl

namespace potctl {

int runList(const Options &, const Io &io)
{
    for (int n = 1; n <= portlines::kMappedPorts; ++n)
        print(io, portLine(n));
    // The library has named the problem of an unusable map on stderr.
    const std::string location = portlines::mapLocation();
    if (location.empty())
        print(io, "Saved map: none (" + en(portlines::mapProblem()) + ")");
    else
        print(io, "Saved map: " + bounded(QString::fromLocal8Bit(location))
                      + (portlines::mapProblem().en.empty() ? "" : " (ignored: it cannot be used)"));
    const std::vector<portlines::MachinePort> found = portlines::machinePorts();
    print(io, found.empty() ? QStringLiteral("Serial ports found: none") : QStringLiteral("Serial ports found:"));
    for (const portlines::MachinePort &port : found)
        print(io, machinePortLine(port));
    return Ok;
}

int runMap(const Options &o, const Io &io)
{
    portlines::Cause why;
    const bool done = o.mapDevice.isEmpty()
        ? portlines::forgetDevice(o.mapPort, why)
        : portlines::saveDevice(o.mapPort, QFile::encodeName(o.mapDevice).toStdString(), why);
    if (!done) {
        say(io, en(why));
        return BadUsage; // nothing saved
    }
    const portlines::DeviceChoice now = portlines::chooseDevice(o.mapPort);
    if (o.mapDevice.isEmpty() || now.source != portlines::DeviceSource::Environment) {
        print(io, portLine(o.mapPort));
        return Ok;
    }
    // Saved under an override: what was saved, and what the port uses now.
    const std::string saved = portlines::savedDevice(o.mapPort);
    print(io, QStringLiteral("COM%1  %2  (saved, unused while %3 is set)")
                  .arg(o.mapPort)
                  .arg(bounded(QString::fromLocal8Bit(saved)), QString::fromStdString(now.variable)));
    say(io, QStringLiteral("COM%1 uses %2 while %3 is set; the saved device comes into use once it is unset")
                .arg(o.mapPort)
                .arg(bounded(QString::fromLocal8Bit(now.device)), QString::fromStdString(now.variable)));
    return Ok;
}

} // namespace potctl
