// The serial backend on pseudo-terminals this test makes itself: opening,
// settings, locking, one OS call per line operation, and every cause of
// failure in plain words. No real serial port is ever opened.
#include "bounded_text.h"
#include "builds.h"
#include "child_process.h"
#include "line_backend.h"
#include "ops.h"
#include "port_lines.h"
#include "portmap.h"
#include "lock_file.h"
#include "serial_backend.h"
#include "spec_string.h"
#include "timing.h"
#include "trace_capture.h"
#include "wiper.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <vector>

Q_DECLARE_METATYPE(const PanelBuild *)

namespace {

// A pseudo-terminal pair; the slave stands in for a serial device that has
// no modem-control lines.
class Pty {
public:
    Pty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            path_ = ptsname(master_);
    }
    ~Pty() { closeMaster(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return !path_.isEmpty(); }
    QByteArray path() const { return path_; }
    int master() const { return master_; }
    dev_t number() const
    {
        struct stat st {};
        ::stat(path_.constData(), &st);
        return st.st_rdev;
    }
    // Hangs up the slave, as unplugging an adapter does to its device.
    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    QByteArray path_;
};

void mapPort(int port, const QByteArray &device)
{
    qputenv(("POTPANEL_COM" + QByteArray::number(port)).constData(), device);
}

QString lastError()
{
    return QString::fromStdString(portlines::lastError());
}

// What the line operations asked of the OS, through the ioctl seam. The
// fake succeeds and reports CTS as `ctsBits`.
struct Call {
    int fd;
    unsigned long request;
    int bits; // the modem bits passed, or what TIOCMGET returned; -1 for break
};
std::vector<Call> g_calls;
int g_ctsBits = TIOCM_CTS;

int countingIoctl(int fd, unsigned long request, int *arg)
{
    if (request == TIOCMGET) {
        *arg = g_ctsBits;
        g_calls.push_back({fd, request, *arg});
    } else {
        g_calls.push_back({fd, request, arg ? *arg : -1});
    }
    return 0;
}

struct CountingIoctl {
    CountingIoctl()
    {
        g_calls.clear();
        g_ctsBits = TIOCM_CTS;
        portlines::serial::setLineIoctl(countingIoctl);
    }
    ~CountingIoctl() { portlines::serial::setLineIoctl(nullptr); }
};

// What `body` returns, run in a child process given `seconds` to finish;
// "hangs" when it does not (or ends badly).
QByteArray inChildWithin(int seconds, const std::function<QByteArray()> &body)
{
    return finish(startChild(body), seconds * 1000).value_or("hangs");
}

// Runs `body` in a child process as user nobody and returns what it wrote
// ("hangs" past 30 s). Root may open any device; nobody may not.
QByteArray asNobody(const std::function<QByteArray()> &body)
{
    return inChildWithin(30, [&]() -> QByteArray {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return "could not become nobody";
        return body();
    });
}

// A PID no process has: a child's, once it has ended.
pid_t deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A lock file as serial programs leave them: the PID on the first line.
bool writeLock(const QString &path, const QByteArray &content, uid_t owner)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
        && (file.close(), ::chown(QFile::encodeName(path).constData(), owner, owner) == 0);
}

// The lock file name of a pseudo-terminal: LCK..pts_3 for /dev/pts/3.
QString lockName(const Pty &pty)
{
    return "LCK.." + QString::fromLocal8Bit(pty.path().mid(5)).replace('/', '_');
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// Our lock file's content: the PID in ten characters, right-aligned, and a
// newline, as minicom and picocom write it.
QByteArray uucpLock(pid_t pid)
{
    return QByteArray::number(qint64(pid)).rightJustified(10, ' ') + '\n';
}

enum class Setup {
    Missing,       // a name with nothing behind it
    MissingFolder, // a name in a folder that does not exist
    NameTooLong,   // a name longer than the system takes
    RegularFile,
    Directory,
    Fifo,
    NotATerminal,  // /dev/null: a character device that is no terminal
    Pty,           // opens; the first line operation fails
    PtyBareName,   // the same, named as Qt names ports: "pts/3" for /dev/pts/3
    PtyPlainSerial, // the same, as "serial:/dev/pts/3" (the serial driver always)
    LockedPty,     // a pseudo-terminal not yet unlocked answers EIO on open
    InUse,         // another of our programs holds it (TIOCEXCL and Qt's lock file)
    LockFile,      // another program holds it through a lock file alone
    Flocked,       // another program holds it with flock()
    Console,
    Vanished,      // opens, then the device goes away under use
};

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(portlines::serial::WindowsCall)

class TestSerialBackend : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void opensAndFirstLineOpSaysNoModemLines();
    void settingsReachTheDevice_data();
    void settingsReachTheDevice();
    void onePortOneProgram();
    void exclusiveOpenOfAnotherProgramHolds_data();
    void exclusiveOpenOfAnotherProgramHolds();

    void oneOsCallPerLineOp_data();
    void oneOsCallPerLineOp();
    void wholeTransaction_data();
    void wholeTransaction();
    void profileAddsNoOsCall_data();
    void profileAddsNoOsCall();

    void errors_data();
    void errors();
    void permissionSaysWhatToDo_data();
    void permissionSaysWhatToDo();
    void staleLockIsNamed_data();
    void staleLockIsNamed();
    void staleLockOfRootBlocksAnotherUser();
    void badLockFileNeverBlocks_data();
    void badLockFileNeverBlocks();
    void consolesAreRecognised_data();
    void consolesAreRecognised();

    void ourLockFileWhileOpen();
    void lockFileOfAnotherProgram_data();
    void lockFileOfAnotherProgram();
    void lockFollowsTheKernelName_data();
    void lockFollowsTheKernelName();
    void staleLockIsTakenOverAlone();
    void lockDirectoryRefusesUs_data();
    void lockDirectoryRefusesUs();
    void settingsFoundAreRestoredOnClose();
    void vanishesMidTransaction();
    void windowsErrorsMapToCauses_data();
    void windowsErrorsMapToCauses();

private:
    QTemporaryDir dir_;
};

void TestSerialBackend::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Every port of this process stays on the simulated bus unless a test
    // maps one to a pseudo-terminal of its own.
    qputenv("POTPANEL_COM", "sim");
    // The one device this machine must never have touched: check that the
    // console guard knows it before anything here opens a port.
    QVERIFY(!portlines::serial::consoleReason("/dev/console").empty());
}

void TestSerialBackend::cleanup()
{
    CLOSECOM();
    portlines::serial::setLineIoctl(nullptr);
    portlines::serial::setConsoleLists({});
    portlines::serial::setLockDirectories({});
    for (int n = 1; n <= 6; ++n)
        qunsetenv(("POTPANEL_COM" + QByteArray::number(n)).constData());
}

void TestSerialBackend::opensAndFirstLineOpSaysNoModemLines()
{
    Pty pty;
    QVERIFY(pty.ok());
    mapPort(3, pty.path());
    QCOMPARE(OPENCOM("com3:9600,N,8,1"), 1);
    QVERIFY2(portlines::isOpen(), qPrintable(lastError()));
    QVERIFY(lastError().isEmpty());

    RTS(1);
    QVERIFY(!portlines::isOpen());
    QCOMPARE(lastError(), "COM3 (" + pty.path() + "): not a serial device: it has no modem-control lines");
    // Closed from then on: everything is accepted, the released line reads 1.
    DTR(0);
    TXD(1);
    QCOMPARE(CTS(), 1);
}

void TestSerialBackend::settingsReachTheDevice_data()
{
    // A pseudo-terminal keeps the speed, the stop bits, the flow control and
    // PARODD, but forces 8 data bits and clears PARENB whatever is asked:
    // data bits and parity on/off can only be seen on a real port.
    QTest::addColumn<QByteArray>("specString");
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<bool>("odd");
    QTest::addColumn<bool>("twoStops");
    QTest::newRow("the program's 9600,N,8,1") << QByteArray("com1:9600,N,8,1") << speed_t(B9600) << false << false;
    QTest::newRow("19200, even, 7 bits, 2 stops") << QByteArray("com1:19200,E,7,2") << speed_t(B19200) << false << true;
    QTest::newRow("odd parity") << QByteArray("com1:4800,O,8,1") << speed_t(B4800) << true << false;
    // termios2 with BOTHER: the speed bits then say "other".
    QTest::newRow("a rate termios.h has no name for") << QByteArray("com1:12345,N,8,1") << speed_t(CBAUDEX) << false
                                                       << false;
}

void TestSerialBackend::settingsReachTheDevice()
{
    QFETCH(QByteArray, specString);
    QFETCH(speed_t, speed);
    QFETCH(bool, odd);
    QFETCH(bool, twoStops);
    Pty pty;
    QVERIFY(pty.ok());
    mapPort(1, pty.path());
    QCOMPARE(OPENCOM(specString.constData()), 1);
    // The master reads the slave's settings.
    termios tio{};
    QCOMPARE(tcgetattr(pty.master(), &tio), 0);
    QCOMPARE(cfgetospeed(&tio), speed);
    QCOMPARE((tio.c_cflag & PARODD) != 0, odd);
    QCOMPARE((tio.c_cflag & CSTOPB) != 0, twoStops);
    QCOMPARE(tio.c_cflag & CRTSCTS, tcflag_t(0)); // no flow control
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
}

void TestSerialBackend::onePortOneProgram()
{
    Pty pty;
    QVERIFY(pty.ok());
    const std::string device = pty.path().toStdString();
    portlines::Cause why;
    auto first = portlines::openSerialBackend(device, portlines::Settings{}, why);
    QVERIFY2(first, why.en.c_str());
    auto second = portlines::openSerialBackend(device, portlines::Settings{}, why);
    QVERIFY(!second);
    QCOMPARE(QString::fromStdString(why.en), "already in use by another program (close it, then run again)");
    first.reset(); // closing releases the port
    auto third = portlines::openSerialBackend(device, portlines::Settings{}, why);
    QVERIFY2(third, why.en.c_str());
}

// Another program holds the device under TIOCEXCL, with no lock file and no
// flock(). Root could open it anyway, and closing would clear the flag.
void TestSerialBackend::exclusiveOpenOfAnotherProgramHolds_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::newRow("root keeps out") << true;
    QTest::newRow("nobody keeps out") << false;
}

void TestSerialBackend::exclusiveOpenOfAnotherProgramHolds()
{
    QFETCH(bool, asRoot);
    if (geteuid() != 0)
        QSKIP("needs root");
    Pty pty;
    QVERIFY(pty.ok());
    QCOMPARE(::chmod(pty.path().constData(), 0666), 0);
    const int other = ::open(pty.path().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(other >= 0);
    QCOMPARE(::ioctl(other, TIOCEXCL), 0);
    mapPort(4, pty.path());

    const auto open = [] {
        const int opened = OPENCOM("com4:9600,N,8,1");
        return QByteArray::number(opened) + ' ' + QByteArray::fromStdString(portlines::lastError());
    };
    const QByteArray result = asRoot ? open() : asNobody(open);
    CLOSECOM();
    QCOMPARE(QString::fromLocal8Bit(result),
             "0 COM4 (" + pty.path() + "): already in use by another program (close it, then run again)");
    int exclusive = 0;
    QCOMPARE(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 1); // still the other program's
    ::close(other);
}

void TestSerialBackend::oneOsCallPerLineOp_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<unsigned long>("request");
    QTest::addColumn<int>("bits");      // passed, or reported for TIOCMGET; -1: none
    QTest::addColumn<int>("ctsLevel");  // what CTS() returns; -1: not a read
    QTest::newRow("DTR 1 sets DTR") << "DTR 1" << (unsigned long)TIOCMBIS << TIOCM_DTR << -1;
    QTest::newRow("DTR 0 clears DTR") << "DTR 0" << (unsigned long)TIOCMBIC << TIOCM_DTR << -1;
    QTest::newRow("RTS 1 sets RTS") << "RTS 1" << (unsigned long)TIOCMBIS << TIOCM_RTS << -1;
    QTest::newRow("RTS 0 clears RTS") << "RTS 0" << (unsigned long)TIOCMBIC << TIOCM_RTS << -1;
    QTest::newRow("TXD 1 starts break") << "TXD 1" << (unsigned long)TIOCSBRK << -1 << -1;
    QTest::newRow("TXD 0 ends break") << "TXD 0" << (unsigned long)TIOCCBRK << -1 << -1;
    QTest::newRow("CTS active reads 1") << "CTS" << (unsigned long)TIOCMGET << (TIOCM_CTS | TIOCM_DSR) << 1;
    QTest::newRow("CTS inactive reads 0") << "CTS" << (unsigned long)TIOCMGET << (TIOCM_DSR | TIOCM_CD) << 0;
}

void TestSerialBackend::oneOsCallPerLineOp()
{
    QFETCH(QString, op);
    QFETCH(unsigned long, request);
    QFETCH(int, bits);
    QFETCH(int, ctsLevel);
    Pty pty;
    QVERIFY(pty.ok());
    mapPort(2, pty.path());
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 1);

    CountingIoctl seam;
    g_ctsBits = bits;
    if (op == "CTS")
        QCOMPARE(CTS(), ctsLevel);
    else if (op.startsWith("DTR"))
        DTR(op.endsWith('1'));
    else if (op.startsWith("RTS"))
        RTS(op.endsWith('1'));
    else
        TXD(op.endsWith('1'));

    QCOMPARE(g_calls.size(), size_t(1));
    QCOMPARE(g_calls[0].request, request);
    QCOMPARE(g_calls[0].bits, bits);
    // On the port's own handle.
    struct stat st {};
    QCOMPARE(fstat(g_calls[0].fd, &st), 0);
    QCOMPARE(st.st_rdev, pty.number());
    QVERIFY2(portlines::isOpen(), qPrintable(lastError()));
}

void TestSerialBackend::wholeTransaction_data()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::addColumn<int>("calls");
    QTest::newRow("six-port build") << &kBuild6 << 155;
    QTest::newRow("four-port build") << &kBuild4 << 154;
}

void TestSerialBackend::wholeTransaction()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(int, calls);
    Pty pty;
    QVERIFY(pty.ok());
    mapPort(2, pty.path());
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 1);

    CountingIoctl seam;
    TraceCapture trace;
    const int policyBefore = sched_getscheduler(0);
    const unsigned long schedBefore = portlines::timeCriticalOsCalls();
    const WiperResult r = SetWiperAndConfirm(build->bus, 127);
    const unsigned long schedCalls = portlines::timeCriticalOsCalls() - schedBefore;

    QVERIFY2(portlines::isOpen(), qPrintable(lastError()));
    QCOMPARE(r.confirmed, 255); // the fake's CTS stays active: a released line
    QCOMPARE(int(g_calls.size()), calls);

    // Call for call, the OS saw what the trace says reached the lines.
    QStringList asked;
    for (const Call &c : g_calls) {
        switch (c.request) {
        case TIOCMBIS: asked << (c.bits == TIOCM_DTR ? "DTR 1" : c.bits == TIOCM_RTS ? "RTS 1" : "?"); break;
        case TIOCMBIC: asked << (c.bits == TIOCM_DTR ? "DTR 0" : c.bits == TIOCM_RTS ? "RTS 0" : "?"); break;
        case TIOCSBRK: asked << "TXD 1"; break;
        case TIOCCBRK: asked << "TXD 0"; break;
        case TIOCMGET: asked << "CTS 1"; break;
        default: asked << "? " + QString::number(c.request, 16);
        }
    }
    QStringList traced;
    for (const QString &line : trace.take())
        if (!line.startsWith("DELAYUS") && !line.startsWith("REALTIME"))
            traced << line;
    QCOMPARE(asked, traced);

    // Time-critical mode's own calls are system calls, not ioctls: it reads
    // the scheduling (1) and sets it on entry and leave (1 + 1). Where
    // raising is not permitted, the set fails and there is no leave.
    QCOMPARE(sched_getscheduler(0), policyBefore);
    QVERIFY2(schedCalls == 3 || (geteuid() != 0 && schedCalls == 2),
             qPrintable(QString::number(schedCalls)));
}

// Under a profile that inverts every line and waits before each read, a
// transaction asks the OS exactly as often, each line the other way.
void TestSerialBackend::profileAddsNoOsCall_data()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::newRow("six-port build") << &kBuild6;
    QTest::newRow("four-port build") << &kBuild4;
}

void TestSerialBackend::profileAddsNoOsCall()
{
    QFETCH(const PanelBuild *, build);
    Pty pty;
    QVERIFY(pty.ok());
    mapPort(2, pty.path());
    const auto requests = [&](bool inverted) {
        const portlines::LineProfile profile{.invertDtr = inverted, .invertRts = inverted, .invertCts = inverted,
                                             .invertTxd = inverted, .readDelayUs = inverted ? 20 : 0};
        portlines::setRunProfile(2, profile);
        const auto back = qScopeGuard([] { portlines::setRunProfile(2, std::nullopt); });
        std::vector<unsigned long> asked;
        if (OPENCOM("com2:9600,N,8,1") != 1)
            return asked;
        CountingIoctl seam;
        SetWiperAndConfirm(build->bus, 127);
        for (const Call &c : g_calls)
            asked.push_back(c.request);
        CLOSECOM();
        return asked;
    };
    const std::vector<unsigned long> plain = requests(false);
    const std::vector<unsigned long> inverted = requests(true);
    QVERIFY(!plain.empty());
    QCOMPARE(inverted.size(), plain.size());
    const auto other = [](unsigned long request) {
        switch (request) {
        case TIOCMBIS: return (unsigned long)TIOCMBIC;
        case TIOCMBIC: return (unsigned long)TIOCMBIS;
        case TIOCSBRK: return (unsigned long)TIOCCBRK;
        case TIOCCBRK: return (unsigned long)TIOCSBRK;
        default: return request;
        }
    };
    for (std::size_t i = 0; i < plain.size(); ++i)
        QCOMPARE(inverted[i], other(plain[i]));
}

void TestSerialBackend::errors_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("opens");   // OPENCOM succeeds, the first line operation fails
    QTest::addColumn<QString>("cause");

    QTest::newRow("missing device is not found")
        << Setup::Missing << false << "device not found (nothing by that name: is the adapter plugged in?)";
    QTest::newRow("missing folder is not found")
        << Setup::MissingFolder << false << "device not found (nothing by that name: is the adapter plugged in?)";
    QTest::newRow("name too long for the system is not found")
        << Setup::NameTooLong << false << "device not found (nothing by that name: is the adapter plugged in?)";
    QTest::newRow("locked pseudo-terminal answers no hardware")
        << Setup::LockedPty << false << "device not found (no serial port hardware answers at that name)";
    QTest::newRow("in use by another of our programs")
        << Setup::InUse << false << "already in use by another program (close it, then run again)";
    QTest::newRow("in use through a lock file alone, named with its holder")
        << Setup::LockFile << false
        << "already in use by another program (process @pid, lock file @lock; close it, then run again)";
    QTest::newRow("in use through flock")
        << Setup::Flocked << false << "already in use by another program (close it, then run again)";
    QTest::newRow("regular file is not a serial device")
        << Setup::RegularFile << false << "not a serial device (a regular file)";
    QTest::newRow("directory is not a serial device")
        << Setup::Directory << false << "not a serial device (a directory)";
    QTest::newRow("named pipe is not a serial device")
        << Setup::Fifo << false << "not a serial device (not a character device)";
    QTest::newRow("/dev/null is not a terminal")
        << Setup::NotATerminal << false << "not a serial device (not a terminal)";
    QTest::newRow("pseudo-terminal has no modem lines")
        << Setup::Pty << true << "not a serial device: it has no modem-control lines";
    QTest::newRow("a bare name is looked for under /dev, where Qt opens it")
        << Setup::PtyBareName << true << "not a serial device: it has no modem-control lines";
    QTest::newRow("serial: before the name changes nothing here")
        << Setup::PtyPlainSerial << true << "not a serial device: it has no modem-control lines";
    QTest::newRow("console is refused before any open")
        << Setup::Console << false
        << "refused: it is the system's console (driving its lines and break would disturb the console, not a chip)";
    QTest::newRow("device vanished in use")
        << Setup::Vanished << true << "the device vanished (unplugged?)";
}

void TestSerialBackend::errors()
{
    QFETCH(Setup, setup);
    QFETCH(bool, opens);
    QFETCH(QString, cause);

    Pty pty;
    QVERIFY(pty.ok());
    QByteArray device = pty.path();
    std::unique_ptr<portlines::LineBackend> holder;
    int flockFd = -1;
    int watch = -1;
    int lockedMaster = -1; // keeps a locked slave's name in place
    QString lockFile;
    const auto removeLock = qScopeGuard([&] {
        if (!lockFile.isEmpty())
            QFile::remove(lockFile);
    });
    portlines::Cause why;

    switch (setup) {
    case Setup::Missing: device = QFile::encodeName(dir_.filePath("ttyUSB9")); break;
    case Setup::MissingFolder: device = QFile::encodeName(dir_.filePath("no/such/ttyUSB0")); break;
    case Setup::NameTooLong: device = "/dev/" + QByteArray(300, 'x'); break;
    case Setup::RegularFile: {
        device = QFile::encodeName(dir_.filePath("file"));
        QFile file(QString::fromLocal8Bit(device));
        QVERIFY(file.open(QIODevice::WriteOnly));
        break;
    }
    case Setup::Directory: device = QFile::encodeName(dir_.path()); break;
    case Setup::Fifo:
        device = QFile::encodeName(dir_.filePath("fifo"));
        ::unlink(device.constData());
        QCOMPARE(::mkfifo(device.constData(), 0600), 0);
        break;
    case Setup::NotATerminal: device = "/dev/null"; break;
    case Setup::LockedPty: {
        lockedMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(lockedMaster >= 0);
        QCOMPARE(grantpt(lockedMaster), 0);
        device = ptsname(lockedMaster);
        break;
    }
    case Setup::InUse:
        holder = portlines::openSerialBackend(device.toStdString(), portlines::Settings{}, why);
        QVERIFY2(holder, why.en.c_str());
        break;
    case Setup::LockFile:
        lockFile = "/var/lock/LCK.." + QString::fromLocal8Bit(device.mid(5)).replace('/', '_');
        if (!QFileInfo(lockFile).dir().exists() || QFile::exists(lockFile))
            QSKIP("no lock directory here, or the lock file is taken");
        QVERIFY(writeLock(lockFile, "      " + QByteArray::number(::getppid()) + "\n", ::geteuid()));
        cause.replace("@lock", lockFile)
            .replace("@pid", QString::number(::getppid()) + " ("
                                 + QString::fromStdString(portlines::lock_file::processName(::getppid())) + ")");
        break;
    case Setup::Flocked:
        flockFd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(flockFd >= 0);
        QCOMPARE(::flock(flockFd, LOCK_EX | LOCK_NB), 0);
        break;
    case Setup::Console: {
        // Make the pseudo-terminal the only console besides the real ones.
        const QString list = dir_.filePath("consoles");
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(pty.path()).mid(5) + "           -W- (EC  p a) "
                   + QByteArray::number(major(pty.number())) + ":" + QByteArray::number(minor(pty.number()))
                   + "\n");
        file.close();
        portlines::serial::setConsoleLists({list.toStdString(), "/nonexistent", "/nonexistent"});
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(inotify_add_watch(watch, device.constData(), IN_OPEN) >= 0);
        break;
    }
    case Setup::PtyBareName:
        QVERIFY(device.startsWith("/dev/"));
        device = device.mid(5);
        break;
    case Setup::PtyPlainSerial:
        device = "serial:" + device;
        break;
    case Setup::Pty:
    case Setup::Vanished:
        break;
    }

    const QString where = "COM4 (" + QString::fromStdString(portlines::bounded(device.toStdString())) + "): ";
    mapPort(4, device);
    QCOMPARE(OPENCOM("com4:9600,N,8,1"), opens ? 1 : 0);
    if (opens) {
        QVERIFY2(portlines::isOpen(), qPrintable(lastError()));
        if (setup == Setup::Vanished)
            pty.closeMaster();
        DTR(1);
    }
    QVERIFY(!portlines::isOpen());
    QCOMPARE(lastError(), where + cause);
    // Whatever the cause, every operation is still accepted and does nothing.
    RTS(0);
    TXD(1);
    QCOMPARE(CTS(), 1);

    if (watch >= 0) {
        char events[256];
        QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1)); // nothing opened the console
        ::close(watch);
    }
    if (flockFd >= 0)
        ::close(flockFd);
    if (lockedMaster >= 0)
        ::close(lockedMaster);
}

// Run as user nobody: root may open anything.
void TestSerialBackend::permissionSaysWhatToDo_data()
{
    QTest::addColumn<QByteArray>("group"); // the device's group; empty: it sits in a directory nobody may enter
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("french");
    QTest::newRow("group uucp is the one to join")
        << QByteArray("uucp") << 0660
        << "permission denied: the user must be in the uucp group to use serial ports "
           "(sudo usermod -aG uucp $USER, then log in again)"
        << "permission refusée : l'utilisateur doit faire partie du groupe uucp pour utiliser les ports série "
           "(sudo usermod -aG uucp $USER, puis se reconnecter)";
    QTest::newRow("group dialout is the one to join")
        << QByteArray("dialout") << 0660
        << "permission denied: the user must be in the dialout group to use serial ports "
           "(sudo usermod -aG dialout $USER, then log in again)"
        << "permission refusée : l'utilisateur doit faire partie du groupe dialout pour utiliser les ports série "
           "(sudo usermod -aG dialout $USER, puis se reconnecter)";
    QTest::newRow("group root is not one to join")
        << QByteArray("root") << 0660
        << "permission denied: no group gives access to this device (group root, mode 0660): "
           "ask the administrator to give it the dialout group"
        << "permission refusée : aucun groupe ne donne accès à ce périphérique (groupe root, mode 0660) : "
           "demandez à l'administrateur de lui donner le groupe dialout";
    QTest::newRow("owner only: joining its group does not help")
        << QByteArray("dialout") << 0600
        << "permission denied: no group gives access to this device (group dialout, mode 0600): "
           "ask the administrator to give it the dialout group"
        << "permission refusée : aucun groupe ne donne accès à ce périphérique (groupe dialout, mode 0600) : "
           "demandez à l'administrateur de lui donner le groupe dialout";
    QTest::newRow("a directory on the path forbids access")
        << QByteArray() << 0666
        << "permission denied: the directory {dir} on the device's path forbids access"
        << "permission refusée : le répertoire {dir}, sur le chemin du périphérique, en interdit l'accès";
}

void TestSerialBackend::permissionSaysWhatToDo()
{
    QFETCH(QByteArray, group);
    QFETCH(int, mode);
    QFETCH(QString, cause);
    QFETCH(QString, french);
    if (geteuid() != 0)
        QSKIP("needs root to hand the device to another group and to become nobody");
    Pty pty;
    QVERIFY(pty.ok());
    QByteArray device = pty.path();
    QCOMPARE(::chmod(device.constData(), mode_t(mode)), 0);
    QTemporaryDir dir;
    const QString locked = dir.filePath("locked");
    if (group.isEmpty()) {
        // nobody may pass the temporary directory but not enter the one inside
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);
        QVERIFY(QDir().mkdir(locked));
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0700), 0);
        device = QFile::encodeName(locked + "/ttyUSB0");
        QCOMPARE(::symlink(pty.path().constData(), device.constData()), 0);
    } else {
        const struct group *g = getgrnam(group.constData());
        if (!g)
            QSKIP("no such group on this machine");
        QCOMPARE(::chown(device.constData(), 0, g->gr_gid), 0);
    }
    mapPort(4, device);
    const QByteArray reasons = asNobody([] {
        OPENCOM("com4:9600,N,8,1");
        return QByteArray::fromStdString(portlines::lastError() + '\n'
                                         + portlines::lastError(portlines::Language::French));
    });
    const QString where = "COM4 (" + QString::fromLocal8Bit(device) + ")";
    cause.replace("{dir}", locked);
    french.replace("{dir}", locked);
    QCOMPARE(QString::fromUtf8(reasons), where + ": " + cause + '\n' + where + " : " + french);
}

void TestSerialBackend::staleLockIsNamed_data()
{
    QTest::addColumn<QByteArray>("content"); // of LCK..ttyUSB7; {dead}: a PID that no longer runs; null: no file
    QTest::addColumn<uid_t>("owner");        // of the lock file
    QTest::addColumn<bool>("asNobody");      // who asks
    QTest::addColumn<QString>("reason");     // {file}: the lock file
    const QString blocks = "a lock file left by a program that is no longer running blocks the port: ";
    const QByteArray uucpStyle = "      {dead}\n";
    QTest::newRow("no lock file") << QByteArray() << uid_t(0) << false << QString();
    QTest::newRow("lock of a running program") << QByteArray::number(::getpid()) + "\n" << uid_t(0) << false
                                               << QString();
    QTest::newRow("no PID in it") << QByteArray("locked\n") << uid_t(0) << false << QString();
    QTest::newRow("stale, root may remove") << uucpStyle << uid_t(0) << false
                                            << blocks + "remove {file}, then run again";
    QTest::newRow("stale Qt lock, root may remove") << QByteArray("{dead}\npotctl\nhost\n") << uid_t(0) << false
                                                    << blocks + "remove {file}, then run again";
    QTest::newRow("stale, its owner may remove") << uucpStyle << uid_t(65534) << true
                                                 << blocks + "remove {file}, then run again";
    QTest::newRow("stale of root, only an administrator") << uucpStyle << uid_t(0) << true
                                                          << blocks + "{file} (only an administrator can remove it)";
    QTest::newRow("stale of another user, only that user")
        << uucpStyle << uid_t(10) << true << blocks + "{file} (only its owner, user {user}, or an administrator can remove it)";
}

void TestSerialBackend::staleLockIsNamed()
{
    QFETCH(QByteArray, content);
    QFETCH(uid_t, owner);
    QFETCH(bool, asNobody);
    QFETCH(QString, reason);
    if (geteuid() != 0)
        QSKIP("needs root to hand lock files to other users");
    // A sticky directory anyone may write, as /run/lock is.
    QTemporaryDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);
    const QString locks = dir.filePath("lock");
    QVERIFY(QDir().mkdir(locks));
    QCOMPARE(::chmod(QFile::encodeName(locks).constData(), 01777), 0);
    const QString file = locks + "/LCK..ttyUSB7";
    if (!content.isNull())
        QVERIFY(writeLock(file, content.replace("{dead}", QByteArray::number(deadPid())), owner));
    portlines::serial::setLockDirectories({{"/nonexistent", locks.toStdString()}});

    const auto ask = [] { return QByteArray::fromStdString(portlines::serial::staleLockReason("/dev/ttyUSB7")); };
    const QByteArray said = asNobody ? ::asNobody(ask) : ask();
    const struct passwd *user = getpwuid(owner);
    reason.replace("{file}", file).replace("{user}", user ? QString::fromLocal8Bit(user->pw_name) : QString::number(owner));
    QCOMPARE(QString::fromLocal8Bit(said), reason);
}

// End to end: a stale lock file of root's in the real lock directory keeps
// an ordinary user's open from taking Qt's lock, and the message names it.
void TestSerialBackend::staleLockOfRootBlocksAnotherUser()
{
    if (geteuid() != 0)
        QSKIP("needs root to leave a lock file another user may not remove");
    Pty pty;
    QVERIFY(pty.ok());
    QCOMPARE(::chmod(pty.path().constData(), 0666), 0);
    const QString lock = "/var/lock/LCK.." + QString::fromLocal8Bit(pty.path().mid(5)).replace('/', '_');
    if (!QFileInfo(lock).dir().exists() || QFile::exists(lock))
        QSKIP("no lock directory here, or the lock file is taken");
    QVERIFY(writeLock(lock, "      " + QByteArray::number(deadPid()) + "\n", 0));
    const auto removeLock = qScopeGuard([&] { QFile::remove(lock); });
    mapPort(4, pty.path());
    const QByteArray said = asNobody([] {
        const int opened = OPENCOM("com4:9600,N,8,1");
        return QByteArray::number(opened) + ' ' + QByteArray::fromStdString(portlines::lastError(portlines::Language::French));
    });
    QCOMPARE(QString::fromUtf8(said),
             "0 COM4 (" + pty.path() + ") : un fichier de verrou laissé par un programme qui ne tourne plus bloque le port : "
             + lock + " (seul un administrateur peut le supprimer)");
}

// Anyone may make LCK..<name> in /run/lock: a named pipe there hung the
// open for ever (reading the PID in it waited for a writer), and so would
// Qt's own lock. Anything but a regular file is refused, named, at once.
void TestSerialBackend::badLockFileNeverBlocks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("named pipe") << "fifo" << "a named pipe";
    QTest::newRow("link to a named pipe") << "link" << "a named pipe";
    QTest::newRow("directory") << "dir" << "a directory";
    QTest::newRow("link to nothing") << "dangling" << "a link to nothing";
}

void TestSerialBackend::badLockFileNeverBlocks()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    Pty pty;
    QVERIFY(pty.ok());
    QTemporaryDir locks;
    const QByteArray lock = QFile::encodeName(locks.filePath("LCK.." + QString::fromLocal8Bit(pty.path().mid(5)).replace('/', '_')));
    const QByteArray fifo = QFile::encodeName(locks.filePath("fifo"));
    if (kind == "dir")
        QCOMPARE(::mkdir(lock.constData(), 0755), 0);
    else if (kind == "dangling")
        QCOMPARE(::symlink(QFile::encodeName(locks.filePath("nothing")).constData(), lock.constData()), 0);
    else
        QCOMPARE(::mkfifo(kind == "link" ? fifo.constData() : lock.constData(), 0644), 0);
    if (kind == "link")
        QCOMPARE(::symlink(fifo.constData(), lock.constData()), 0);
    portlines::serial::setLockDirectories({{locks.path().toStdString()}});
    mapPort(4, pty.path());
    const QByteArray result = inChildWithin(10, [] {
        const int opened = OPENCOM("com4:9600,N,8,1");
        return QByteArray::number(opened) + ' ' + lastError().toLocal8Bit();
    });
    QCOMPARE(QString::fromLocal8Bit(result), "0 COM4 (" + pty.path() + "): a bad lock file blocks the port: it is " + said
                                                 + ", not a file of a serial program; remove " + lock + ", then run again");
}

void TestSerialBackend::consolesAreRecognised_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("listedAs"); // a fake active-console name for the pty, or empty
    QTest::addColumn<bool>("console");
    // These rows only look at device numbers: nothing is opened.
    QTest::newRow("/dev/console") << QByteArray("/dev/console") << QString() << true;
    QTest::newRow("/dev/tty0, the virtual terminal in front") << QByteArray("/dev/tty0") << QString() << true;
    QTest::newRow("any virtual terminal") << QByteArray("/dev/tty1") << QString() << true;
    QTest::newRow("a pseudo-terminal is no console") << QByteArray() << QString() << false;
    QTest::newRow("a pseudo-terminal the kernel names active") << QByteArray() << "ttyFAKE" << true;
    QTest::newRow("a missing device is no console") << QByteArray("/nonexistent/tty") << QString() << false;
}

void TestSerialBackend::consolesAreRecognised()
{
    QFETCH(QByteArray, device);
    QFETCH(QString, listedAs);
    QFETCH(bool, console);
    Pty pty;
    QVERIFY(pty.ok());
    if (device.isEmpty())
        device = pty.path();
    if (device.startsWith("/dev/tty") && !QFile::exists(QString::fromLatin1(device)))
        QSKIP("no such device on this machine");
    if (!listedAs.isEmpty()) {
        QVERIFY(QDir(dir_.path()).mkpath("class/" + listedAs));
        QFile active(dir_.filePath("active"));
        QVERIFY(active.open(QIODevice::WriteOnly | QIODevice::Truncate));
        active.write(listedAs.toLatin1() + " tty0\n");
        active.close();
        QFile number(dir_.filePath("class/" + listedAs + "/dev"));
        QVERIFY(number.open(QIODevice::WriteOnly | QIODevice::Truncate));
        number.write(QByteArray::number(major(pty.number())) + ":" + QByteArray::number(minor(pty.number())) + "\n");
        number.close();
        portlines::serial::setConsoleLists(
            {"/nonexistent", active.fileName().toStdString(), dir_.filePath("class").toStdString()});
    }
    QCOMPARE(!portlines::serial::consoleReason(device.toStdString()).empty(), console);
}

// While we hold a port, its lock file stands in the UUCP form; closing
// removes it, unless another program has taken it over meanwhile.
void TestSerialBackend::ourLockFileWhileOpen()
{
    Pty pty;
    QVERIFY(pty.ok());
    QTemporaryDir locks;
    portlines::serial::setLockDirectories({{locks.path().toStdString()}});
    const QString lock = locks.filePath(lockName(pty));
    portlines::Cause why;

    auto port = portlines::openSerialBackend(pty.path().toStdString(), portlines::Settings{}, why);
    QVERIFY2(port, why.en.c_str());
    QCOMPARE(readFile(lock), uucpLock(::getpid()));
    QCOMPARE(QFileInfo(lock).permissions() & (QFile::WriteOther | QFile::WriteGroup), QFile::Permissions());
    port.reset();
    QVERIFY(!QFile::exists(lock));

    port = portlines::openSerialBackend(pty.path().toStdString(), portlines::Settings{}, why);
    QVERIFY2(port, why.en.c_str());
    const QByteArray other = uucpLock(::getppid());
    QVERIFY(writeLock(lock, other, ::geteuid())); // another program took the port's lock over
    port.reset();
    QCOMPARE(readFile(lock), other);
}

// A lock file found at opening: a running program's keeps us out, in
// either form; one left by a program that no longer runs is taken over, as
// is one naming no PID once it is old (a new one may still be being
// written). {dead}: a PID no process has; {live}: a running one.
void TestSerialBackend::lockFileOfAnotherProgram_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<QString>("cause"); // empty: the port opens; @ stands for the lock file
    const int now = 0;
    const QString live = "already in use by another program (process {live} ({name}), lock file @; close it, then "
                         "run again)";
    const QString unnamed = "already in use by another program (the lock file @ names no process: close the program "
                            "that uses the port, or remove the file if none does)";
    QTest::newRow("UUCP lock of a running program: in use, named") << QByteArray("      {live}\n") << now << live;
    QTest::newRow("QSerialPort lock of a running program: in use, named")
        << QByteArray("{live}\npotctl\nhost\n") << now << live;
    QTest::newRow("UUCP lock of a dead program is taken over") << QByteArray("      {dead}\n") << now << QString();
    QTest::newRow("QSerialPort lock of a dead program is taken over")
        << QByteArray("{dead}\npotctl\nhost\n") << now << QString();
    // The PID a lock names is judged by its process: a zombie, or a process
    // started after the lock was written, holds nothing.
    QTest::newRow("UUCP lock of a zombie is taken over") << QByteArray("      {zombie}\n") << now << QString();
    QTest::newRow("UUCP lock naming a reused PID is taken over") << QByteArray("      {self}\n") << 3600 << QString();
    QTest::newRow("new empty lock: in use, its PID may be on its way") << QByteArray("") << now << unnamed;
    QTest::newRow("new lock naming no PID: in use, named") << QByteArray("locked\n") << now << unnamed;
    QTest::newRow("old lock naming no PID is taken over") << QByteArray("locked\n") << 60 << QString();
}

void TestSerialBackend::lockFileOfAnotherProgram()
{
    QFETCH(QByteArray, content);
    QFETCH(int, ageSeconds);
    QFETCH(QString, cause);
    Pty pty;
    QVERIFY(pty.ok());
    QTemporaryDir locks;
    portlines::serial::setLockDirectories({{locks.path().toStdString()}});
    const QString lock = locks.filePath(lockName(pty));
    Child zombie;
    if (content.contains("{zombie}")) {
        zombie = startChild([] { return std::string(); });
        siginfo_t info {};
        QCOMPARE(::waitid(P_PID, id_t(zombie.pid), &info, WEXITED | WNOWAIT), 0); // ended, not reaped
        content.replace("{zombie}", QByteArray::number(zombie.pid));
    }
    content.replace("{dead}", QByteArray::number(deadPid()))
        .replace("{live}", QByteArray::number(::getppid()))
        .replace("{self}", QByteArray::number(::getpid()));
    QVERIFY(writeLock(lock, content, ::geteuid()));
    if (ageSeconds) {
        QFile file(lock);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    }

    portlines::Cause why;
    auto port = portlines::openSerialBackend(pty.path().toStdString(), portlines::Settings{}, why);
    if (zombie.pid > 0)
        finish(zombie, 5000);
    if (cause.isEmpty()) {
        QVERIFY2(port, why.en.c_str());
        QCOMPARE(readFile(lock), uucpLock(::getpid()));
    } else {
        QVERIFY(!port);
        QCOMPARE(QString::fromStdString(why.en),
                 cause.replace("@", lock)
                     .replace("{live}", QString::number(::getppid()))
                     .replace("{name}", QString::fromStdString(portlines::lock_file::processName(::getppid()))));
        QVERIFY(!why.fr.empty());
        QCOMPARE(readFile(lock), content); // left as it was
    }
}

// Another program's lock file is found whatever path names the device: it
// is named after the device's kernel name (LCK..ttyUSB0), as every serial
// program names it, not after a link or a doubled slash.
void TestSerialBackend::lockFollowsTheKernelName_data()
{
    QTest::addColumn<QString>("path"); // "@" stands for the pseudo-terminal's path, "~" for a folder of links
    QTest::newRow("a link, as /dev/serial/by-id holds") << "~/usb-FTDI_FT232R_USB_UART_A10K3L2P-if00-port0";
    QTest::newRow("a doubled slash") << "@//";
    QTest::newRow("a dot in the path") << "@.";
}

void TestSerialBackend::lockFollowsTheKernelName()
{
    QFETCH(QString, path);
    Pty pty;
    QVERIFY(pty.ok());
    QTemporaryDir locks, links;
    portlines::serial::setLockDirectories({{locks.path().toStdString()}});
    const QString lock = locks.filePath(lockName(pty));
    const QByteArray other = uucpLock(::getppid());
    QVERIFY(writeLock(lock, other, ::geteuid()));
    QString device = QString::fromLocal8Bit(pty.path());
    if (path.startsWith('~')) {
        device = links.path() + path.mid(1);
        QVERIFY(QFile::link(QString::fromLocal8Bit(pty.path()), device));
    } else if (path == "@//") {
        device.replace("/dev/", "/dev//");
    } else {
        device.replace("/dev/", "/dev/./");
    }
    CountingIoctl counting;
    portlines::Cause why;
    auto port = portlines::openSerialBackend(device.toStdString(), portlines::Settings{}, why);
    QVERIFY(!port);
    QVERIFY2(QString::fromStdString(why.en).startsWith("already in use by another program"), why.en.c_str());
    QVERIFY(g_calls.empty());
    QCOMPARE(readFile(lock), other);
    QCOMPARE(QDir(locks.path()).entryList(QDir::Files), QStringList{lockName(pty)});
}

namespace {
// The take-over's pause: another program opens the port while this one
// has judged the lock stale for the last time and is about to remove it.
struct PortRace {
    pid_t parent = 0;
    QByteArray device;
    QByteArray otherSaid = "(not run)";
    QByteArray lockDuringPause;
};
PortRace g_portRace;

void otherOpenMeanwhile(const std::string &path)
{
    if (::getpid() != g_portRace.parent || g_portRace.otherSaid != "(not run)")
        return;
    g_portRace.otherSaid = inChildWithin(20, [] {
        portlines::Cause why;
        auto port = portlines::openSerialBackend(g_portRace.device.toStdString(), portlines::Settings{}, why);
        return port ? QByteArray("opened") : QByteArray::fromStdString(why.en);
    });
    g_portRace.lockDuringPause = readFile(QString::fromStdString(path));
}
} // namespace

// Two programs finding the same stale lock: only one takes the port, and
// the lock file of the one that has it stands as long as it has it.
void TestSerialBackend::staleLockIsTakenOverAlone()
{
    Pty pty;
    QVERIFY(pty.ok());
    QTemporaryDir locks;
    portlines::serial::setLockDirectories({{locks.path().toStdString()}});
    const QString lock = locks.filePath(lockName(pty));
    const QByteArray stale = uucpLock(deadPid());
    QVERIFY(writeLock(lock, stale, ::geteuid()));
    g_portRace = {};
    g_portRace.parent = ::getpid();
    g_portRace.device = pty.path();
    portlines::lock_file::setTakeOverPause(otherOpenMeanwhile);
    const auto restore = qScopeGuard([] { portlines::lock_file::setTakeOverPause(nullptr); });
    portlines::Cause why;
    auto port = portlines::openSerialBackend(pty.path().toStdString(), portlines::Settings{}, why);
    QVERIFY2(port, why.en.c_str());
    QVERIFY2(g_portRace.otherSaid.startsWith("already in use by another program"), g_portRace.otherSaid.constData());
    QCOMPARE(g_portRace.lockDuringPause, stale);
    QCOMPARE(readFile(lock), uucpLock(::getpid()));
    port.reset();
    QVERIFY(!QFile::exists(lock));
}

// Run as user nobody. A lock directory we may not read or write, or none
// at all, is passed over: the lock is made in the next one, and where none
// takes it the port opens without one (as before: TIOCEXCL and flock()
// still keep other programs out). Nothing waits, nothing is refused.
void TestSerialBackend::lockDirectoryRefusesUs_data()
{
    QTest::addColumn<QString>("first");  // the first lock directory: "unreadable", "read-only" or "missing"
    QTest::addColumn<bool>("second");    // a writable second one follows
    QTest::newRow("unreadable, then one that takes it") << "unreadable" << true;
    QTest::newRow("read-only, then one that takes it") << "read-only" << true;
    QTest::newRow("unreadable alone: opens without a lock") << "unreadable" << false;
    QTest::newRow("missing alone: opens without a lock") << "missing" << false;
}

void TestSerialBackend::lockDirectoryRefusesUs()
{
    QFETCH(QString, first);
    QFETCH(bool, second);
    if (geteuid() != 0)
        QSKIP("needs root to make a directory user nobody may not use, and to become nobody");
    Pty pty;
    QVERIFY(pty.ok());
    QCOMPARE(::chmod(pty.path().constData(), 0666), 0);
    QTemporaryDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);
    const QString refusing = dir.filePath("refusing");
    const QString taking = dir.filePath("taking");
    if (first != "missing") {
        QVERIFY(QDir().mkdir(refusing));
        QCOMPARE(::chmod(QFile::encodeName(refusing).constData(), first == "unreadable" ? 0700 : 0755), 0);
    }
    std::vector<std::string> paths{refusing.toStdString()};
    if (second) {
        QVERIFY(QDir().mkdir(taking));
        QCOMPARE(::chmod(QFile::encodeName(taking).constData(), 01777), 0);
        paths.push_back(taking.toStdString());
    }
    portlines::serial::setLockDirectories({paths});
    const QString lock = (second ? taking : refusing) + "/" + lockName(pty);

    const QByteArray said = asNobody([&] {
        portlines::Cause why;
        auto port = portlines::openSerialBackend(pty.path().toStdString(), portlines::Settings{}, why);
        if (!port)
            return QByteArray::fromStdString(why.en);
        const QByteArray content = QFile::exists(lock) ? readFile(lock) : QByteArray("no lock file");
        port.reset();
        return "opened, " + content + (QFile::exists(lock) ? "left behind" : "");
    });
    if (second) // the PID in it is the child's, which has ended
        QVERIFY2(said.startsWith("opened, ") && said.mid(8) == uucpLock(said.mid(8).trimmed().toInt()), said.constData());
    else
        QCOMPARE(said, QByteArray("opened, no lock file"));
    QVERIFY(!QFile::exists(lock));
}

// QSerialPort put back the settings it found when it closed the port: so
// do we.
void TestSerialBackend::settingsFoundAreRestoredOnClose()
{
    Pty pty;
    QVERIFY(pty.ok());
    termios before{};
    QCOMPARE(tcgetattr(pty.master(), &before), 0);
    cfsetospeed(&before, B1200);
    cfsetispeed(&before, B1200);
    before.c_cflag |= CSTOPB;
    QCOMPARE(tcsetattr(pty.master(), TCSANOW, &before), 0);
    QCOMPARE(tcgetattr(pty.master(), &before), 0);

    portlines::Cause why;
    auto port = portlines::openSerialBackend(pty.path().toStdString(), portlines::Settings{}, why);
    QVERIFY2(port, why.en.c_str());
    termios during{};
    QCOMPARE(tcgetattr(pty.master(), &during), 0);
    QCOMPARE(cfgetospeed(&during), speed_t(B9600));
    QCOMPARE(during.c_lflag & (ICANON | ECHO), tcflag_t(0)); // raw
    port.reset();
    termios after{};
    QCOMPARE(tcgetattr(pty.master(), &after), 0);
    QCOMPARE(cfgetospeed(&after), speed_t(B1200));
    QCOMPARE(after.c_cflag, before.c_cflag);
    QCOMPARE(after.c_lflag, before.c_lflag);
}

// The adapter is pulled out in the middle of a transaction: the line
// operation that finds it gone says so, no OS call follows, the
// transaction ends at once, and closing removes our lock file.
namespace {
Pty *g_vanishing = nullptr;
constexpr std::size_t kCallsBeforeVanishing = 40;

int vanishingIoctl(int fd, unsigned long request, int *arg)
{
    if (g_calls.size() == kCallsBeforeVanishing)
        g_vanishing->closeMaster(); // from here on the real device answers
    if (g_calls.size() >= kCallsBeforeVanishing) {
        g_calls.push_back({fd, request, -1});
        return ::ioctl(fd, request, arg);
    }
    return countingIoctl(fd, request, arg);
}
} // namespace

void TestSerialBackend::vanishesMidTransaction()
{
    Pty pty;
    QVERIFY(pty.ok());
    QTemporaryDir locks;
    portlines::serial::setLockDirectories({{locks.path().toStdString()}});
    mapPort(2, pty.path());
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 1);
    QVERIFY(QFile::exists(locks.filePath(lockName(pty))));

    CountingIoctl seam;
    g_vanishing = &pty;
    portlines::serial::setLineIoctl(vanishingIoctl);
    const WiperResult r = SetWiperAndConfirm(kBuild6.bus, 127);
    g_vanishing = nullptr;

    QVERIFY(!portlines::isOpen());
    QCOMPARE(g_calls.size(), kCallsBeforeVanishing + 1);
    QCOMPARE(lastError(), "COM2 (" + pty.path() + "): the device vanished (unplugged?)");
    QCOMPARE(r.confirmed, 255); // a closed port reads the released line
    CLOSECOM();
    QVERIFY(!QFile::exists(locks.filePath(lockName(pty))));
}

// On Windows a failed call gives a Win32 error code; the ones with a cause
// of their own are a table that builds here too.
void TestSerialBackend::windowsErrorsMapToCauses_data()
{
    using portlines::serial::WindowsCall;
    QTest::addColumn<unsigned long>("code");
    QTest::addColumn<WindowsCall>("call");
    QTest::addColumn<QString>("cause"); // empty: the system's own words
    const QString notFound = "device not found (nothing by that name: is the adapter plugged in?)";
    const QString inUse = "already in use by another program (close it, then run again)";
    const QString vanished = "the device vanished (unplugged?)";
    const QString noLines = "not a serial device: it has no modem-control lines";
    QTest::newRow("file not found on opening") << 2ul << WindowsCall::Open << notFound;
    QTest::newRow("path not found on opening") << 3ul << WindowsCall::Open << notFound;
    QTest::newRow("access denied on opening: another program has it") << 5ul << WindowsCall::Open << inUse;
    QTest::newRow("invalid function on opening: no communications port")
        << 1ul << WindowsCall::Open << "not a serial device (not a communications port)";
    QTest::newRow("not supported on opening: no communications port")
        << 50ul << WindowsCall::Open << "not a serial device (not a communications port)";
    QTest::newRow("invalid handle from GetCommState on opening: no communications port")
        << 6ul << WindowsCall::Open << "not a serial device (not a communications port)";
    QTest::newRow("invalid function on a line: no modem lines") << 1ul << WindowsCall::LineOperation << noLines;
    QTest::newRow("not supported on a line: no modem lines") << 50ul << WindowsCall::LineOperation << noLines;
    QTest::newRow("bad command on a line: vanished") << 22ul << WindowsCall::LineOperation << vanished;
    QTest::newRow("device removed on a line: vanished") << 1617ul << WindowsCall::LineOperation << vanished;
    QTest::newRow("operation aborted on a line: vanished") << 995ul << WindowsCall::LineOperation << vanished;
    QTest::newRow("general failure on a line: vanished") << 31ul << WindowsCall::LineOperation << vanished;
    QTest::newRow("access denied on a line: the system's words") << 5ul << WindowsCall::LineOperation << QString();
    QTest::newRow("device removed on opening: the system's words") << 1617ul << WindowsCall::Open << QString();
}

void TestSerialBackend::windowsErrorsMapToCauses()
{
    QFETCH(unsigned long, code);
    QFETCH(portlines::serial::WindowsCall, call);
    QFETCH(QString, cause);
    const auto found = portlines::serial::windowsErrorCause(code, call);
    QCOMPARE(found ? QString::fromStdString(found->en) : QString(), cause);
    if (found)
        QVERIFY(!found->fr.empty());
}

QTEST_GUILESS_MAIN(TestSerialBackend)
#include "tst_serial_backend.moc"
