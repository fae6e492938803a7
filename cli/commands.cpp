#include "commands.h"

#include "adapters.h"
#include "arguments.h"
#include "detect.h"
#include "port_lines.h"
#include "portmap.h"
#include "sim_backend.h"


#include <cerrno>
#include <csignal>
#include <cstring>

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

} // namespace

bool print(const Io &io, const QString &line)
{
    if (io.outError)
        return false;
    const QByteArray bytes = (line + '\n').toLocal8Bit();
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), io.out) == std::size_t(bytes.size())
        && std::fflush(io.out) == 0)
        return true;
    io.outError = errno == 0 ? EIO : errno;
    std::clearerr(io.out);
    say(io, QStringLiteral("cannot write standard output: %1").arg(QString::fromLocal8Bit(std::strerror(io.outError))));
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

// A cause without the command it ends with, where the command is the one running.
QString without(const portlines::Cause &cause, const portlines::Cause &ending)
{
    QString text = en(cause);
    if (text.endsWith(en(ending)))
        text.chop(en(ending).size());
    return text;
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
        const QString why = en(whyNotConfirmed(r, value, o.chip, o.pot));
        const char *into[] = {"", " into pot 1", " into both pots"};
        say(io, QStringLiteral("%1: writing %2%3: %4").arg(Port::where()).arg(value).arg(into[int(o.pot)], why));
        status = Failed;
    }
    if (status == Ok && !print(io, QString::number(r.confirmed)))
        status = Failed;
    if (status == Ok)
        return status;
    if (count == 0)
        say(io, QStringLiteral("stopped at value %1 of standard input").arg(index));
    else if (count > 1)
        say(io, QStringLiteral("stopped at value %1 of %2").arg(index).arg(count));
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
            say(io_, QStringLiteral("cannot read standard input: it is closed"));
            return Bad;
        }
        for (Line line; readLine(line);) {
            if (line.none) {
                if (values_ == 0)
                    say(io_, QStringLiteral("no value on standard input"));
                return values_ == 0 ? Bad : End;
            }
            ++lineNumber_;
            QByteArray &text = line.text;
            if (text.startsWith('#') && !line.hasNul)
                continue;
            if (text.endsWith('\r'))
                text.chop(1);
            while (text.endsWith(' ') || text.endsWith('\t'))
                text.chop(1);
            if (text.isEmpty() && !line.hasNul && !line.cut)
                continue;
            QString why;
            if (line.hasNul) {
                why = QStringLiteral("has a NUL byte");
            } else if (line.cut) {
                why = QStringLiteral("value %1… is too long").arg(shown(QString::fromLocal8Bit(text.left(20))));
            } else if (const auto number = parseNumber(QString::fromLocal8Bit(text), 0, 255, why)) {
                value = *number;
                ++values_;
                return Value;
            } else {
                why = "value " + why;
            }
            say(io_, QStringLiteral("standard input, line %1: %2").arg(lineNumber_).arg(why));
            return Bad;
        }
        return Bad; // a read error, said
    }

    int values() const { return values_; } // read so far

private:
    // Past this a line holds no value, only a comment.
    static constexpr qsizetype kLongest = 64;

    struct Line {
        QByteArray text;     // without its newline; cut at kLongest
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
                line.text.append(char(c));
            else
                line.cut = true;
        }
        if (std::ferror(io_.in)) {
            const int code = errno == 0 ? EIO : errno;
            say(io_, QStringLiteral("cannot read standard input: %1").arg(QString::fromLocal8Bit(std::strerror(code))));
            return false;
        }
        line.none = c == EOF && line.text.isEmpty() && !line.hasNul;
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

portlines::Cause lateCause(int lagUs)
{
    return portlines::Cause{"CTS follows the data line only after ", "CTS ne suit la ligne de données qu'après "}
        + lagText(lagUs)
        + portlines::Cause{": the adapter reports CTS late; potctl detect finds the read delay it needs",
                           " : l'adaptateur donne CTS en retard ; « Détecter l'interface » trouve le délai de lecture "
                           "qu'il lui faut"};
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
    if (!portlines::isOpen())
        return false;
    const portlines::Cause notRead = whyNotRead(read, o.chip);
    if (!step(io, notRead.en.empty(), QStringLiteral("the chip at pins %1 reads its wipers").arg(o.chip.pins),
              without(notRead, nextStep(read.dataLineLow, true, -1))))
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
                  without(whyNotConfirmed(r, value, o.chip, pot), nextStep(r.dataLineLow, true, -1))))
            return false;
    }
    return true;
}

// "  lines: DTR inverted; 300 µs before each CTS read (saved)", nothing for
// the default profile.
QString profileText(const portlines::ProfileChoice &choice)
{
    if (choice.profile.isDefault())
        return {};
    return QStringLiteral("  lines: %1 (%2)")
        .arg(en(choice.profile.describe()), choice.source == portlines::DeviceSource::Run ? "this run only" : "saved");
}

// What a watch of CTS shows of the interface: that it inverts DTR or CTS,
// or reports CTS late; empty where CTS does not follow the data line.
QString ctsFault(const CtsWatch &watch)
{
    if (watch.opposite())
        return en(invertedCause(watch));
    if (watch.follows)
        return en(lateCause(watch.lagUs));
    return {};
}

// Why the released data line reads 0, looked at further: the line
// inverted, late, or powered by TXD the other way.
QString whyLineReadsLow()
{
    if (const QString fault = ctsFault(WatchCts()); !fault.isEmpty())
        return fault;
    TXD(0);
    const CtsWatch other = WatchCts();
    TXD(1);
    if (other.follows)
        return QStringLiteral("with TXD out of break, CTS follows DTR: the interface takes its power from TXD "
                              "inverted; potctl detect finds its line profile");
    return en(dataLineLowCause());
}

// "COM2  /dev/ttyUSB0  (saved, present)": the device port N means now,
// where that comes from, and whether it is there.
QString portLine(int n)
{
    const portlines::DeviceChoice choice = portlines::chooseDevice(n);
    const bool there = portlines::deviceExists(choice.device);
    const char *state = portlines::isSimDevice(choice.device) ? (there ? "simulated" : "not a valid sim setting")
                                                               : (there ? "present" : "not found");
    return QStringLiteral("COM%1  %2  (%3, %4)%5")
        .arg(n)
        .arg(bounded(QString::fromLocal8Bit(choice.device)), en(portlines::describeSource(choice)), state,
             profileText(portlines::chooseProfile(n)));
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
    // The first value of standard input is read before the port opens:
    // input with no value, or a bad first line, sends nothing.
    ValueReader reader(io);
    int first = 0;
    if (o.valuesFromInput && reader.next(first) != ValueReader::Value)
        return BadUsage;
    const Port port(o);
    if (!port.usable(io))
        return PortFailed;
    for (int i = 0; i < o.values.size(); ++i) {
        if (const int status = setOne(port, o, io, o.values[i], i + 1, int(o.values.size())); status != Ok)
            return status;
    }
    if (o.valuesFromInput) {
        if (const int status = setFromInput(port, o, io, reader, first); status != Ok)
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
    return print(io, QStringLiteral("pot0=%1 pot1=%2").arg(r.wipers[0]).arg(r.wipers[1])) ? Ok : Failed;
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
    const portlines::LineProfile profile = portlines::profile();
    print(io, QStringLiteral("Checking %1, %2 build, the chip at pins %3%4")
                  .arg(Port::where(), o.build->ports == 6 ? "six-port" : "four-port")
                  .arg(o.chip.pins)
                  .arg(profile.isDefault() ? QString() : ", lines: " + en(profile.describe())));
    if (!step(io, portlines::isOpen(), "the port opens and its lines can be driven",
              QString::fromStdString(portlines::lastError())))
        return PortFailed;

    TXD(1);
    const bool lineHigh = !DataLineStaysLow(port.bus);
    const QString lowLine = lineHigh ? QString() : whyLineReadsLow();
    if (!port.stillThere(io))
        return PortFailed;
    if (!step(io, lineHigh, "with the interface powered (TXD in break), the released data line reads 1",
              "it reads 0: " + lowLine))
        return Failed;

    const auto [low, released] = DataPathReads();
    const bool pathWorks = low == 0 && released == 1;
    const CtsWatch watch = pathWorks ? CtsWatch{} : WatchCts();
    if (!port.stillThere(io))
        return PortFailed;
    QString pathFault = ctsFault(watch);
    if (pathFault.isEmpty())
        pathFault = low != 0 ? QStringLiteral("CTS reads 1 with DTR 0: CTS does not follow the data line "
                                              "(the read-back path is cut, or DTR does not reach the data line)")
                             : "CTS reads 0 once DTR is 1 again: " + en(dataLineLowCause());
    if (!step(io, pathWorks,
              "with the clock low, DTR 0 reads 0 on CTS and DTR 1 reads 1 again: the data path works", pathFault))
        return Failed;

    const QList<int> pins = answeringPins(port);
    if (!port.stillThere(io))
        return PortFailed;
    if (!step(io, !pins.isEmpty(), "chips answer at: " + (pins.isEmpty() ? "none" : addressList(pins)),
              QStringLiteral("no chip acknowledges any address (0x28 to 0x2F): check the chip's power, "
                             "its clock and data pins, and its ground; an interface that inverts the clock "
                             "(RTS) shows the same: potctl detect finds out")))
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

namespace {

// A word of a shell command line, quoted where the shell would read it otherwise.
QString shellWord(const QString &word)
{
    static const QString plain = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=:,./@%");
    for (const QChar c : word)
        if (!plain.contains(c))
            return "'" + QString(word).replace("'", "'\\''") + "'";
    return word.isEmpty() ? QStringLiteral("''") : word;
}

} // namespace

int runDetect(const Options &o, const Io &io)
{
    const Port port(o);
    if (!port.usable(io))
        return PortFailed;
    print(io, QStringLiteral("Detecting the line profile of %1, %2 build%3")
                  .arg(Port::where(), o.build->ports == 6 ? "six-port" : "four-port",
                       o.pinsGiven ? QStringLiteral(", the chip at pins %1").arg(o.chip.pins) : QString()));
    const Detection found = DetectInterface(port.bus, o.pinsGiven ? std::optional(o.chip) : std::nullopt);
    for (const portlines::Cause &tried : found.steps)
        print(io, "  " + en(tried));
    if (found.outcome == Detection::Outcome::PortFailed) {
        say(io, QString::fromStdString(portlines::lastError()));
        return PortFailed;
    }
    if (found.outcome == Detection::Outcome::NoneWorks) {
        say(io, QStringLiteral("%1: no line profile makes a chip answer: %2").arg(Port::where(), en(found.cause)));
        return Failed;
    }
    const portlines::LineProfile &profile = found.profile;
    print(io, QStringLiteral("Found: %1 (the chip at pins %2 answers)").arg(en(profile.describe())).arg(found.chip.pins));
    if (o.save) {
        portlines::Cause why;
        if (!portlines::saveProfile(o.port, profile, why)) {
            say(io, en(why));
            return Failed;
        }
        print(io, QStringLiteral("Saved for COM%1").arg(o.port));
        return Ok;
    }
    const QString device = QString::fromLocal8Bit(portlines::chooseDevice(o.port).device);
    print(io, QStringLiteral("To save it: potctl map %1 %2 --invert %3 --read-delay %4")
                  .arg(o.port)
                  .arg(shellWord(device), QString::fromStdString(profile.invertedText()))
                  .arg(profile.readDelayUs));
    return Ok;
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
        : portlines::saveDevice(o.mapPort, deviceBytes(o.mapDevice), why);
    if (!done) {
        say(io, en(why));
        return BadUsage; // nothing saved
    }
    if (o.profileGiven()
        && !portlines::saveProfile(o.mapPort, o.profileOver(portlines::savedProfile(o.mapPort)), why)) {
        say(io, en(why));
        return Failed; // the device saved, not the profile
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
