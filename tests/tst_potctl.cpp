// potctl as a script sees it: output, exit status, messages, and the trace
// it leaves; and potctlMain run in-process, as a fuzz target runs it.
#include "arguments.h"
#include "ops.h"
#include "adapters.h"
#include "portmap.h"
#include "potctl.h"
#include "sim_backend.h"
#include "trace_capture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "child_process.h"
#include "stand_in_terminal.h"
#include "serial_backend.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// What one run left behind, whether potctl ran as a child or potctlMain ran in this process. The
// -1 stays when the program did not start, did not end in time or died of a signal. The expected
// exit statuses in this file run from 0 to 3, so such a run cannot match one of them by accident.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs `program` (potctl) on the simulated chip, with its standard streams
// set up by `streams`, where given, in the child (after QProcess has set its
// own), and `input` written to standard input where that is still the
// pipe, which is then closed.
Run potctlWith(const QStringList &args, const std::function<void()> &streams, const QByteArray &input = {},
               const QStringList &env = {}, const QString &program = POTCTL_PATH)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Set before the caller's own variables go in, so that a row may replace it. The simulated
    // chip is the default for every port, and a variable naming one port, such as POTPANEL_COM2,
    // wins over this general one.
    e.insert("POTPANEL_COM", "sim");
    // A trace asked for in the shell that starts the tests would otherwise be inherited by each
    // child. Cases that want one name their own file through `env`.
    e.remove("POTPANEL_TRACE");
    // Each entry is split at its first '=' only, because a simulated device has '=' signs of its
    // own: "POTPANEL_COM=sim:pins=2" gives the name POTPANEL_COM and the value "sim:pins=2". An
    // entry that ends with '=', such as "POTPANEL_COM=", puts an empty value over the "sim" above.
    for (const QString &kv : env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    // An empty std::function is false, and then the child keeps the pipes of QProcess. The
    // modifier runs in the child between fork and exec, so what it does to descriptors 0 and 1 is
    // what the program finds when it starts.
    if (streams)
        p.setChildProcessModifier(streams);
    p.start(program, args);
    if (!p.waitForStarted())
        return {};
    // The write channel is closed even when there is no input. "set -" reads until its input ends,
    // so without the close it would wait for more values until the time limit below.
    p.write(input);
    p.closeWriteChannel();
    // A run that hangs gives the default Run, with -1, after 60 seconds. Leaving the function
    // destroys `p`, and the QProcess destructor kills a child still running, so no process
    // outlives its case.
    if (!p.waitForFinished(60000))
        return {};
    // exitCode() means something only after a normal exit. A run that died of a signal is turned
    // into -1 here, so a crash cannot pass for an ordinary exit status.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

// The common form: the streams stay the pipes of QProcess and the input is empty, so a command
// that reads standard input finds its end at once. Another `program` is given where potctl has to
// be started through a shell.
Run potctlProcess(const QStringList &args, const QStringList &env = {}, const QString &program = POTCTL_PATH)
{
    return potctlWith(args, {}, {}, env, program);
}

// Takes over `f`: it is closed here, so a caller must not use it again. The flush and the rewind
// come first because the stream was being written until now, and reading has to begin at its first
// byte.
QString readAll(FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    QByteArray bytes;
    char buffer[4096];
    // fread returns the number of bytes it got, which is less than the buffer for the last piece
    // and 0 at the end. 5000 bytes of output, for example, come as 4096, then 904, then 0, which
    // ends the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.append(buffer, qsizetype(n));
    std::fclose(f);
    return QString::fromLocal8Bit(bytes);
}

// potctlMain in this process, with `input` as its standard input and the
// arguments as bytes.
Run potctlBytes(const std::vector<std::string> &args, const QByteArray &input = {})
{
    // Temporary files stand in for the three standard streams, so the test's own streams are left
    // alone. They have no name to clean up and go away when closed: `in` is closed below, `out`
    // and `err` by readAll.
    FILE *in = std::tmpfile();
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    // The whole input is in the file before the run starts, and the rewind makes potctlMain read
    // it from the first byte. Its end is the end of a file, not of a pipe;
    // valuesFromAPipeAreAnsweredOneByOne and lastValueFromAPipeWithoutANewline cover pipes.
    std::fwrite(input.constData(), 1, std::size_t(input.size()), in);
    std::rewind(in);
    // This runs with the environment and the memory of the test program. A variable set here by
    // ScopedEnv or Com2 is seen at once, and the simulated chip of a port keeps its wipers from
    // one call to the next, unlike in runs made through potctlProcess.
    const int status = potctlMain(args, in, out, err);
    std::fclose(in);
    return {status, readAll(out), readAll(err)};
}

// The same with the arguments as text (UTF-8).
Run potctlHere(const QStringList &args, const QByteArray &input = {})
{
    // toStdString gives UTF-8, so an argument that is not valid UTF-8 cannot be passed this way.
    // argumentsShownAsText calls potctlBytes directly for that reason.
    std::vector<std::string> bytes;
    for (const QString &arg : args)
        bytes.push_back(arg.toStdString());
    return potctlBytes(bytes, input);
}

// Starts potctl on the simulated chip with its trace going to `trace`.
bool startTraced(QProcess &p, const QStringList &args, const QString &trace)
{
    // Unlike potctlWith, this returns as soon as the program has started. The caller keeps `p`, so
    // it can write values, read answers, look at the trace file or send a signal while the run
    // goes on, and it must wait for the end itself.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("POTPANEL_COM", "sim");
    e.insert("POTPANEL_TRACE", trace);
    p.setProcessEnvironment(e);
    p.start(POTCTL_PATH, args);
    return p.waitForStarted();
}

// Sets an environment variable for one test and puts back what was there
// when it goes, however the test ends: a failed case leaves nothing set
// for the next one.
class ScopedEnv {
public:
    // The members are initialised before the body runs, so had_ and old_ hold what was there
    // before the new value goes in. had_ is kept apart because qgetenv gives an empty array both
    // for a variable that is not set and for one set to nothing.
    ScopedEnv(const char *name, const QByteArray &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name_, value);
    }
    // Runs on each way out of a case, including the early return hidden in a failed QCOMPARE or
    // QVERIFY. A variable that was not set before is removed, not set to an empty string.
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    // A copy would put the old value back a second time, at the end of its own life, perhaps over
    // a value that another object had set meanwhile.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    // Changes the value in the middle of a case. The value saved by the constructor is not
    // touched, so the destructor still puts back what was there before the case.
    void set(const QByteArray &value) { qputenv(name_, value); }

private:
    // Only the pointer is kept, so the name must live as long as the object. The callers pass
    // string literals.
    const char *name_;
    bool had_;
    QByteArray old_;
};

// A file that does not exist gives the same empty list as an empty one. The cases that expect
// nothing to be sent rely on this: no trace file at all counts as no operations. The file is
// opened anew on each call, so it can be read while a run is still adding to it.
QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The "build" column, a row for each build.
void addBuildRows()
{
    // Meant to be called from a _data function, which is where QTest accepts columns and rows. The
    // test function that goes with it fetches "build" as a string and passes it on after --build
    // or -b.
    QTest::addColumn<QString>("build");
    QTest::newRow("six-port") << "6";
    QTest::newRow("four-port") << "4";
}

} // namespace

// QTest calls initTestCase first and then the other slots in the order of their declaration,
// feeding each one from the slot of the same name with _data where there is one. The cases share
// one map file for saved ports, so those that depend on what is in it remove it or write it anew
// before they begin.
class TestPotctl : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void stopSignalPutsThePortBack_data();
    void stopSignalPutsThePortBack();
    void runs_data();
    void runs();
    void badUsageSendsNothing_data();
    void badUsageSendsNothing();
    void traceOfARun_data();
    void traceOfARun();
    void unwritableTraceWarnsOnceAndGoesOn_data();
    void unwritableTraceWarnsOnceAndGoesOn();
    void windowsWarnUnderTheirOwnName_data();
    void windowsWarnUnderTheirOwnName();
    void traceThroughANamedPipe();
    void fullDiskEndsTheTraceOnAWholeLine();
    void traceSurvivesSigterm_data();
    void traceSurvivesSigterm();
    void helpNamesTheDevices();
    void manualSaysWhatHelpSays();
    void numbers_data();
    void numbers();
    void check_data();
    void check();
    void valuesFromAPipeAreAnsweredOneByOne();
    void valueFiles_data();
    void valueFiles();
    void lastValueFromAPipeWithoutANewline();
    void inputThatCannotBeRead_data();
    void inputThatCannotBeRead();
    void outputThatCannotBeWritten_data();
    void outputThatCannotBeWritten();
    void traceReaderGoneTheRunGoesOn();
    void helpListsEverySimItem();
    void holdEndsOnSignal_data();
    void holdEndsOnSignal();
    void inProcessRunsLeaveNothingBehind();
    void getReadsWhatSetWrote();
    void checkLeavesTheWipersAsTheyWere_data();
    void checkLeavesTheWipersAsTheyWere();
    void mapSavesUsesAndRemoves();
    void mapRefused_data();
    void mapRefused();
    void argumentsKeepTheirBytes_data();
    void argumentsKeepTheirBytes();
    void argumentsShownAsText_data();
    void argumentsShownAsText();
    void deviceNamesFromArgumentsAreBytes();
    void listShowsPortsAndTheMachinesSerialPorts();
    void listNamesCopyBack_data();
    void listNamesCopyBack();
    void listSaysWhichIsTheConsole();
    void interfaceFoundThenUsed_data();
    void interfaceFoundThenUsed();
    void detectWhereNothingWorks_data();
    void detectWhereNothingWorks();
    void noProfileIsTheDefaultOnTheWire_data();
    void noProfileIsTheDefaultOnTheWire();
    void mapSavesTheProfileBesideTheDevice();
    void mapsAtOnceEachSaveWhole();
    void mapKilledSavesWholeOrNothing_data();
    void mapKilledSavesWholeOrNothing();
    void mapKeepsTheLinesComment();
    void failuresNameTheNextCommand_data();
    void failuresNameTheNextCommand();
    void detectSaveThenSet_data();
    void detectSaveThenSet();
    void detectSaysHowToUseAChipAtOtherPins();
    void mapOptionsGoOverTheSavedProfile();
    void lateCtsGivesNoHintOfOtherPins();

private:
    // Lives as long as the test object, so the saved map carries over from one case to the next
    // and is deleted with the folder at the end.
    QTemporaryDir config_;
};

// Every run, in this process or in a child, reads and writes the saved
// port map in a folder of its own, never the user's.
void TestPotctl::initTestCase()
{
    QVERIFY(config_.isValid());
    // Set for the life of the test program and not put back. Runs in this process read it
    // directly, and children get it because their environment starts as a copy of this one.
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
    // Many cases delete or overwrite the file at mapLocation(). If the variable above did not
    // steer that path into the temporary folder, they would do so to the user's own map, so the
    // whole suite stops here instead.
    QVERIFY(QString::fromStdString(portlines::mapLocation()).startsWith(config_.path()));
}

// One row is one whole run in a child: arguments, extra environment, exit status, exact standard
// output, and pieces that must each occur on standard error. In these rows 0 is success, 1 a chip
// or line that did not do as asked, 2 a command line that is refused, and 3 a device that cannot
// be opened or used or that vanished.
void TestPotctl::runs_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QStringList>("errHas");

    // An empty list serves two columns: no extra environment, and no message expected. In the
    // second place it also makes runs() demand an empty standard error when the exit status is 0.
    const QStringList none;
    QTest::newRow("six-port sets and confirms") << QStringList{"--build", "6", "set", "0", "127", "255"} << none << 0 << "0\n127\n255\n" << none;
    QTest::newRow("four-port sets and confirms") << QStringList{"--build", "4", "set", "0", "127", "255"} << none << 0 << "0\n127\n255\n" << none;
    // The general variable names a bus with no chip and only COM2 has one, so this passes only if
    // the port used by default is COM2 and its own variable wins over the general one. The next
    // row does the same for a port chosen with --port.
    QTest::newRow("defaults: build 6, COM2") << QStringList{"set", "42"} << QStringList{"POTPANEL_COM=sim:absent", "POTPANEL_COM2=sim"} << 0 << "42\n" << none;
    QTest::newRow("another port") << QStringList{"--port", "6", "set", "9"} << QStringList{"POTPANEL_COM=sim:absent", "POTPANEL_COM6=sim"} << 0 << "9\n" << none;
    // With nothing on the bus the released data line reads 1 for each bit, so the eight bits read
    // back make 255. That is the "read 255" in the message, set against the 5 that was written.
    QTest::newRow("absent chip") << QStringList{"set", "5"} << QStringList{"POTPANEL_COM=sim:absent"} << 1 << "" << QStringList{"COM2", "writing 5", "did not answer", "read 255"};
    // The chip is there but listens at another address. The message names the address that was
    // tried, 0x50 for pins 0, not the one where the chip sits.
    QTest::newRow("chip at other pins") << QStringList{"--build", "4", "set", "5"} << QStringList{"POTPANEL_COM=sim:pins=2"} << 1 << "" << QStringList{"did not answer", "0x50"};
    const QStringList lineLow{"writing 5", "data line stays low while released", "read 0"};
    QTest::newRow("six-port: stuck-low line") << QStringList{"set", "5"} << QStringList{"POTPANEL_COM=sim:stuck-low"} << 1 << "" << lineLow;
    QTest::newRow("four-port: stuck-low line") << QStringList{"--build", "4", "set", "5"} << QStringList{"POTPANEL_COM=sim:stuck-low"} << 1 << "" << lineLow;
    QTest::newRow("unpowered interface") << QStringList{"set", "5"} << QStringList{"POTPANEL_COM=sim:unpowered"} << 1 << "" << lineLow;
    // The row to keep when the confirmation is changed. A line held low reads 0 as an
    // acknowledgement and 0 for each data bit, so the value 0 would seem to come back correctly
    // from a bus with no chip. It is refused because the line stays low while released.
    QTest::newRow("no chip, line stuck low: 0 is not confirmed") << QStringList{"set", "0"} << QStringList{"POTPANEL_COM=sim:absent,stuck-low"} << 1 << "" << QStringList{"writing 0", "data line stays low"};
    QTest::newRow("four-port: unpowered, 0 is not confirmed") << QStringList{"--build", "4", "set", "0"} << QStringList{"POTPANEL_COM=sim:unpowered"} << 1 << "" << QStringList{"writing 0", "data line stays low"};
    // The values after the first failure are not tried, and the message counts from 1: value 1 of
    // 3 is the 5.
    QTest::newRow("stops at the first value not confirmed") << QStringList{"set", "5", "6", "7"} << QStringList{"POTPANEL_COM=sim:absent"} << 1 << "" << QStringList{"writing 5", "stopped at value 1 of 3"};
    // traceOfARun counts 155 line operations for one value on this build, so the first value is
    // through before the device goes at 200 and the second is not. The 5 already confirmed stays
    // on standard output, and the status is 3, for a lost device, not 1.
    QTest::newRow("device lost after the first value") << QStringList{"set", "5", "6"} << QStringList{"POTPANEL_COM=sim:unplug-after=200"} << 3 << "5\n" << QStringList{"vanished", "stopped at value 2 of 2"};
    QTest::newRow("set --pot 1") << QStringList{"--pot", "1", "set", "7"} << none << 0 << "7\n" << none;
    QTest::newRow("four-port: set -w both") << QStringList{"-b", "4", "-w", "both", "set", "0", "200"} << none << 0 << "0\n200\n" << none;
    QTest::newRow("set both pots, absent chip") << QStringList{"-w", "both", "set", "5"} << QStringList{"POTPANEL_COM=sim:absent"} << 1 << "" << QStringList{"writing 5 into both pots", "did not answer"};
    QTest::newRow("set at pins 5") << QStringList{"-a", "5", "set", "9"} << QStringList{"POTPANEL_COM=sim:pins=5"} << 0 << "9\n" << none;
    // Numbers are taken in hex with either 0x or 0X and answered in decimal: 0xff comes back as
    // 255 and 0X0a as 10.
    QTest::newRow("pins and value in hex") << QStringList{"--pins", "0x7", "set", "0xff", "0X0a"} << QStringList{"POTPANEL_COM=sim:pins=7"} << 0 << "255\n10\n" << none;
    // Messages give the address byte as sent and, in brackets, the seven-bit address. The byte for
    // writing is 0x50 plus twice the pins, so pins 3 give 0x50 + 6 = 0x56, and half of that is
    // 0x2B. The byte for reading is one higher, as 0x51 for pins 0 in the rows below.
    QTest::newRow("set at pins with no chip") << QStringList{"--pins", "3", "set", "1"} << none << 1 << "" << QStringList{"write address 0x56 (0x2B)"};
    // Each row is a process of its own with a new simulated chip, whose wipers both start at 0.
    // What an earlier row set is not seen here; getReadsWhatSetWrote checks that within one
    // process.
    QTest::newRow("get reads both wipers") << QStringList{"get"} << none << 0 << "pot0=0 pot1=0\n" << none;
    QTest::newRow("four-port get") << QStringList{"-b", "4", "get"} << none << 0 << "pot0=0 pot1=0\n" << none;
    QTest::newRow("get at pins 2") << QStringList{"--pins", "2", "get"} << QStringList{"POTPANEL_COM=sim:pins=2"} << 0 << "pot0=0 pot1=0\n" << none;
    QTest::newRow("get: absent chip") << QStringList{"get"} << QStringList{"POTPANEL_COM=sim:absent"} << 1 << "" << QStringList{"COM2", "reading the wipers", "did not answer", "read address 0x51 (0x28)"};
    QTest::newRow("get: chip at other pins") << QStringList{"-b", "4", "get"} << QStringList{"POTPANEL_COM=sim:pins=2"} << 1 << "" << QStringList{"read address 0x51 (0x28)"};
    QTest::newRow("get: stuck-low line") << QStringList{"get"} << QStringList{"POTPANEL_COM=sim:stuck-low"} << 1 << "" << QStringList{"data line stays low"};
    QTest::newRow("four-port get: unpowered") << QStringList{"-b", "4", "get"} << QStringList{"POTPANEL_COM=sim:unpowered"} << 1 << "" << QStringList{"data line stays low"};
    QTest::newRow("get: read-back path cut") << QStringList{"get"} << QStringList{"POTPANEL_COM=sim:broken-path"} << 1 << "" << QStringList{"did not answer"};
    // A success that still has something to say: the values are on standard output and the status
    // is 0, while standard error tells that the bus had to be freed first. Scripts that read only
    // standard output see an ordinary result.
    QTest::newRow("get: chip left mid-read, the bus freed first") << QStringList{"get"} << QStringList{"POTPANEL_COM=sim:mid-read"} << 0 << "pot0=0 pot1=0\n" << QStringList{"COM2", "6 clock pulses and a STOP freed the bus; then read"};
    QTest::newRow("four-port get: chip left mid-read, the bus freed first") << QStringList{"-b", "4", "get"} << QStringList{"POTPANEL_COM=sim:mid-read"} << 0 << "pot0=0 pot1=0\n" << QStringList{"COM2", "freed the bus; then read"};
    // Only the first value meets the chip in that state. It is written a second time after the bus
    // is freed, and the 6 that follows needs no note. Standard output has each value once,
    // although 5 went out twice.
    QTest::newRow("set: chip left mid-read, written again once freed") << QStringList{"set", "5", "6"} << QStringList{"POTPANEL_COM=sim:mid-read"} << 0 << "5\n6\n" << QStringList{"COM2", "writing 5: the chip acknowledged the write address 0x50 (0x28) but not the command 0xA9, as a chip left in the middle of a read does; written again"};
    QTest::newRow("set: chip left mid-acknowledge, written again") << QStringList{"set", "5"} << QStringList{"POTPANEL_COM=sim:mid-ack"} << 0 << "5\n" << QStringList{"COM2", "writing 5: the chip acknowledged the read address 0x51 (0x28) but not the write address 0x50 (0x28), as a chip left in the middle of a transfer does; written again"};
    QTest::newRow("four-port set: chip left mid-read, written again") << QStringList{"-b", "4", "set", "5"} << QStringList{"POTPANEL_COM=sim:mid-read"} << 0 << "5\n" << QStringList{"COM2", "as a chip left in the middle of a read does; written again"};
    // One reading of every number, one message for each fault: --read-delay
    // and the numbers of a sim: setting as the values, ports and pins.
    const QString octal8 = "\"010\" has a leading zero, so strtol would read it as octal 8; write 8, 10 or 0x0A";
    // strtol with base 0 takes 010 for octal, which is 8, while a person may mean 10. The number
    // is refused and the message offers each reading: 8, 10, or 0x0A for ten in hex. The rows
    // below expect the same words wherever a number is given.
    QTest::newRow("number with a leading zero: a value") << QStringList{"set", "010"} << none << 2 << "" << QStringList{"value " + octal8};
    QTest::newRow("number with a leading zero: --port") << QStringList{"--port", "010", "get"} << none << 2 << "" << QStringList{"--port " + octal8};
    QTest::newRow("number with a leading zero: --read-delay") << QStringList{"--read-delay", "010", "get"} << none << 2 << "" << QStringList{"--read-delay " + octal8};
    QTest::newRow("number with a leading zero: map N") << QStringList{"map", "010", "sim"} << none << 2 << "" << QStringList{"map: port " + octal8};
    // The same mistake, but in the device's setting and not on the command line. It comes to light
    // when the port is opened, so the status is 3, as for other devices that cannot be opened, and
    // not 2.
    QTest::newRow("number with a leading zero: sim:latency") << QStringList{"get"} << QStringList{"POTPANEL_COM=sim:latency=010"} << 3 << "" << QStringList{"simulated-bus option latency: " + octal8};
    QTest::newRow("read delay in hex") << QStringList{"--read-delay", "0x10", "set", "5"} << none << 0 << "5\n" << none;
    QTest::newRow("sim latency in hex") << QStringList{"get"} << QStringList{"POTPANEL_COM=sim:latency=0x10"} << 0 << "pot0=0 pot1=0\n" << none;
    QTest::newRow("read delay out of range") << QStringList{"--read-delay", "100001", "get"} << none << 2 << "" << QStringList{"--read-delay \"100001\" is outside 0 to 100000 (microseconds)"};
    // The path stands under POTPANEL_COM2 while potctlWith has POTPANEL_COM set to sim. The more
    // exact variable wins, and the run fails on the missing device instead of falling back to the
    // simulated chip.
    QTest::newRow("get: device missing") << QStringList{"get"} << QStringList{"POTPANEL_COM2=/nonexistent/ttyUSB9"} << 3 << "" << QStringList{"COM2", "/nonexistent/ttyUSB9", "cannot open"};
    QTest::newRow("scan finds the chip") << QStringList{"scan"} << none << 0 << "pins 0: write address 0x50 (0x28)\n" << none;
    QTest::newRow("four-port scan finds a chip at pins 6") << QStringList{"-b", "4", "scan"} << QStringList{"POTPANEL_COM=sim:pins=6"} << 0 << "pins 6: write address 0x5C (0x2E)\n" << none;
    QTest::newRow("scan: absent chip") << QStringList{"scan"} << QStringList{"POTPANEL_COM=sim:absent"} << 1 << "" << QStringList{"COM2", "no chip answers", "; potctl check finds out more"};
    // An acknowledgement is a low data line, so on a line stuck low each address would seem to
    // answer. The scan lists none of them and fails, where a careless one would report a chip at
    // all eight settings of the pins.
    QTest::newRow("scan: stuck-low line lists nothing") << QStringList{"scan"} << QStringList{"POTPANEL_COM=sim:stuck-low"} << 1 << "" << QStringList{"data line stays low", "none is listed"};
    QTest::newRow("four-port scan: unpowered lists nothing") << QStringList{"-b", "4", "scan"} << QStringList{"POTPANEL_COM=sim:unpowered"} << 1 << "" << QStringList{"data line stays low", "none is listed"};
    QTest::newRow("scan: chip left mid-read, the bus freed and said") << QStringList{"scan"} << QStringList{"POTPANEL_COM=sim:mid-read"} << 0 << "pins 0: write address 0x50 (0x28)\n" << QStringList{"COM2", "clock pulses and a STOP freed the bus"};
    QTest::newRow("scan: read-back path cut") << QStringList{"scan"} << QStringList{"POTPANEL_COM=sim:broken-path"} << 1 << "" << QStringList{"no chip answers"};
    QTest::newRow("device lost during scan") << QStringList{"scan"} << QStringList{"POTPANEL_COM=sim:unplug-after=100"} << 3 << "" << QStringList{"COM2", "vanished"};
    QTest::newRow("value too large") << QStringList{"set", "256"} << none << 2 << "" << QStringList{"256"};
    QTest::newRow("value with a leading zero") << QStringList{"set", "010"} << none << 2 << "" << QStringList{"\"010\"", "octal 8", "write 8, 10 or 0x0A"};
    QTest::newRow("value with a sign") << QStringList{"set", "+5"} << none << 2 << "" << QStringList{"\"+5\""};
    QTest::newRow("port with a space") << QStringList{"--port", " 3", "set", "1"} << none << 2 << "" << QStringList{"--port \" 3\""};
    QTest::newRow("pins 8") << QStringList{"--pins", "8", "get"} << none << 2 << "" << QStringList{"\"8\"", "0 to 7"};
    QTest::newRow("pot 2") << QStringList{"--pot", "2", "set", "1"} << none << 2 << "" << QStringList{"0, 1 or both"};
    QTest::newRow("--hold with get") << QStringList{"--hold", "get"} << none << 2 << "" << QStringList{"--hold goes with set"};
    QTest::newRow("--pot with scan") << QStringList{"scan", "-w", "1"} << none << 2 << "" << QStringList{"--pot goes with set and check"};
    QTest::newRow("get takes no value") << QStringList{"get", "5"} << none << 2 << "" << QStringList{"get takes nothing, not \"5\""};
    // A single dash means that the values come from standard input, so it cannot be mixed with
    // values given as arguments.
    QTest::newRow("dash among values") << QStringList{"set", "1", "-"} << none << 2 << "" << QStringList{"stands alone"};
    // The argument holds a real escape character, which would clear the screen of a terminal if it
    // were printed as it is. The message must show it as the four characters \x1b.
    QTest::newRow("control characters escaped") << QStringList{"set", "\x1b[2J"} << none << 2 << "" << QStringList{"\"\\x1b[2J\""};
    QTest::newRow("negative value") << QStringList{"set", "-1"} << none << 2 << "" << QStringList{"-1"};
    QTest::newRow("not a number") << QStringList{"set", "12", "abc"} << none << 2 << "" << QStringList{"abc"};
    QTest::newRow("no value") << QStringList{"set"} << none << 2 << "" << QStringList{"VALUE"};
    QTest::newRow("no command") << QStringList{} << none << 2 << "" << QStringList{"potctl --help"};
    QTest::newRow("unknown command") << QStringList{"reset"} << none << 2 << "" << QStringList{"reset"};
    QTest::newRow("unknown option") << QStringList{"--loud", "set", "1"} << none << 2 << "" << QStringList{"loud"};
    QTest::newRow("unknown build") << QStringList{"--build", "5", "set", "1"} << none << 2 << "" << QStringList{"5"};
    QTest::newRow("port 7 of six") << QStringList{"--port", "7", "set", "1"} << none << 2 << "" << QStringList{"COM6"};
    QTest::newRow("port 5 of four") << QStringList{"--build", "4", "--port", "5", "set", "1"} << none << 2 << "" << QStringList{"COM4"};
    QTest::newRow("port 0") << QStringList{"--port", "0", "set", "1"} << none << 2 << "" << QStringList{"COM1"};
    QTest::newRow("device missing") << QStringList{"set", "1"} << QStringList{"POTPANEL_COM2=/nonexistent/ttyUSB9"} << 3 << "" << QStringList{"COM2", "/nonexistent/ttyUSB9", "cannot open"};
    // The environment gives each port a bus with no chip, so the 9 can be confirmed only if
    // --device goes before it.
    QTest::newRow("--device for this run") << QStringList{"--device", "sim:pins=5", "--pins", "5", "set", "9"} << QStringList{"POTPANEL_COM=sim:absent"} << 0 << "9\n" << none;
    QTest::newRow("-d on another port") << QStringList{"-p", "4", "-d", "sim", "get"} << QStringList{"POTPANEL_COM4=sim:absent"} << 0 << "pot0=0 pot1=0\n" << none;
    QTest::newRow("--device missing") << QStringList{"-d", "/nonexistent/ttyUSB9", "set", "1"} << none << 3 << "" << QStringList{"cannot open COM2 (/nonexistent/ttyUSB9)"};
    QTest::newRow("--device empty") << QStringList{"--device=", "set", "1"} << none << 2 << "" << QStringList{"--device is empty"};
    // --device takes the argument after it, whatever it is, so "set" becomes the device and "5" is
    // left where a command belongs. A complaint about an unknown command "5" would mislead, so the
    // message must name the option and the command it took.
    QTest::newRow("--device without its value, before the command") << QStringList{"--device", "set", "5"} << none << 2 << "" << QStringList{"potctl: --device needs a value (PATH) before the command: it took \"set\", the command, for its value\n"};
    QTest::newRow("-p without its value, nothing after") << QStringList{"-p", "get"} << none << 2 << "" << QStringList{"--port needs a value (N) before the command"};
    QTest::newRow("sim with a comma for a colon") << QStringList{"get"} << QStringList{"POTPANEL_COM=sim,absent"} << 3 << "" << QStringList{"device not found", "; for the simulated bus, write \"sim:absent\""};
    QTest::newRow("sim in capitals") << QStringList{"get"} << QStringList{"POTPANEL_COM=SIM"} << 3 << "" << QStringList{"; for the simulated bus, write \"sim\""};
    // Sets the limit of the hints above. The expected piece ends with the closing bracket and the
    // line break, so a hint added after it would fail the row. It shows too that a bare name is
    // looked for under /dev.
    QTest::newRow("a device named like sim is no near miss") << QStringList{"get"} << QStringList{"POTPANEL_COM=simulator"} << 3 << "" << QStringList{"(nothing at /dev/simulator: is the adapter plugged in?)\n"};
    QTest::newRow("sim option given twice") << QStringList{"get"} << QStringList{"POTPANEL_COM=sim:pins=3,pins=4"} << 3 << "" << QStringList{"simulated-bus option pins given twice in \"sim:pins=3,pins=4\""};
    QTest::newRow("sim flag given twice") << QStringList{"get"} << QStringList{"POTPANEL_COM=sim:absent,absent"} << 3 << "" << QStringList{"option absent given twice"};
    QTest::newRow("--default with set") << QStringList{"--default", "set", "1"} << none << 2 << "" << QStringList{"--default goes with map"};
    // From here on several pieces hold a whole message with its line break, which fixes the
    // wording and also that nothing follows on that line.
    QTest::newRow("unknown option, potctl's words") << QStringList{"--frob", "set", "1"} << none << 2 << "" << QStringList{"potctl: unknown option \"--frob\"\nTry 'potctl --help'.\n"};
    QTest::newRow("unknown short option") << QStringList{"-z", "get"} << none << 2 << "" << QStringList{"potctl: unknown option \"-z\"\n"};
    QTest::newRow("option with no value") << QStringList{"get", "--port"} << none << 2 << "" << QStringList{"potctl: --port needs a value (N)\n"};
    QTest::newRow("flag with a value") << QStringList{"--hold=yes", "set", "1"} << none << 2 << "" << QStringList{"potctl: --hold takes no value\n"};
    QTest::newRow("--pins with list") << QStringList{"--pins", "3", "list"} << none << 2 << "" << QStringList{"potctl: --pins goes with set, get, check and detect, not list\n"};
    QTest::newRow("--build with map") << QStringList{"-b", "4", "map", "2", "sim"} << none << 2 << "" << QStringList{"potctl: --build goes with set, get, scan, check and detect, not map\n"};
    QTest::newRow("--port with list") << QStringList{"list", "--port", "3"} << none << 2 << "" << QStringList{"potctl: --port goes with set, get, scan, check and detect, not list\n"};
    QTest::newRow("--invert with list") << QStringList{"--invert", "none", "list"} << none << 2 << "" << QStringList{"potctl: --invert goes with set, get, scan, check, detect and map, not list\n"};
    QTest::newRow("--device with list") << QStringList{"list", "-d", "sim"} << none << 2 << "" << QStringList{"--device goes with set, get, scan, check and detect, not list"};
    QTest::newRow("--pins with scan") << QStringList{"-a", "2", "scan"} << none << 2 << "" << QStringList{"--pins goes with set, get, check and detect, not scan"};
    QTest::newRow("--pot with get") << QStringList{"-w", "1", "get"} << none << 2 << "" << QStringList{"--pot goes with set and check, not get"};
    // The value may follow a short option without a blank: -p6 is port 6, and -a0x1 is pins 1
    // written in hex. The simulated chip sits at pins 1 of port 6, so get succeeds only if both
    // were read correctly.
    QTest::newRow("value glued to a short option") << QStringList{"-p6", "-a0x1", "get"} << QStringList{"POTPANEL_COM6=sim:pins=1"} << 0 << "pot0=0 pot1=0\n" << none;
    QTest::newRow("value after =") << QStringList{"--port=6", "get"} << QStringList{"POTPANEL_COM6=sim"} << 0 << "pot0=0 pot1=0\n" << none;
    QTest::newRow("unknown sim option") << QStringList{"set", "1"} << QStringList{"POTPANEL_COM2=sim:loud"} << 3 << "" << QStringList{"COM2", "loud"};
}

void TestPotctl::runs()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QStringList, errHas);
    const Run r = potctlProcess(args, env);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.out, out);
    // The pieces may occur in any order and anywhere on standard error. The full text is shown
    // when one is missing, since the piece alone would not tell what potctl did say.
    for (const QString &part : errHas)
        QVERIFY2(r.err.contains(part), qPrintable(r.err));
    // Covers both directions. A quiet success must be quiet, and a failure must say something even
    // if its row lists no piece, so a bare exit status without a message cannot pass.
    if (exitCode == 0 && errHas.isEmpty()) // a success says nothing, unless the row expects a note
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    else
        QVERIFY(!r.err.isEmpty());
}

void TestPotctl::badUsageSendsNothing_data()
{
    QTest::addColumn<QStringList>("args");
    // The bad value comes after a good one. Were the values checked one at a time while being
    // written, the 1 would already be on the wire when the 300 is refused, and the trace would
    // show it.
    QTest::newRow("value too large") << QStringList{"set", "1", "300"};
    QTest::newRow("value with a leading zero") << QStringList{"set", "1", "010"};
    QTest::newRow("port out of range") << QStringList{"--port", "9", "set", "1"};
    QTest::newRow("get with a value") << QStringList{"get", "1"};
    QTest::newRow("scan with --hold") << QStringList{"scan", "--hold"};
    QTest::newRow("check at pins 8") << QStringList{"check", "--pins", "8"};
    // The lines that can be inverted are dtr, rts, cts and txd, as in the simulated items of
    // detectSaveThenSet_data. A name outside these is refused before the port is opened.
    QTest::newRow("a line no interface has") << QStringList{"--invert", "dsr", "set", "1"};
    QTest::newRow("a read delay with a unit") << QStringList{"--read-delay", "2ms", "get"};
    QTest::newRow("a read delay past 0.1 s") << QStringList{"--read-delay", "100001", "set", "1"};
    QTest::newRow("--save with set") << QStringList{"--save", "set", "1"};
    QTest::newRow("detect with a value") << QStringList{"detect", "1"};
    // The profile would be saved beside COM N's own device, not this one.
    QTest::newRow("detect --save with --device") << QStringList{"detect", "--save", "--device", "sim:invert-cts"};
}

void TestPotctl::badUsageSendsNothing()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.txt");
    QCOMPARE(potctlProcess(args, {"POTPANEL_TRACE=" + trace}).exitCode, 2);
    // A refused command line leaves the trace without a single line, not even OPENCOM: the port
    // was not opened at all. readLines gives the empty list too if the file was never made.
    QCOMPARE(readLines(trace), QStringList{});
}

// The opening is the OPENCOM line and the three line settings that follow it. The other two
// columns are per value: the waits of 10 µs and the operations on the lines in one transaction. A
// change in how a build drives the wire shows up here as a different number.
void TestPotctl::traceOfARun_data()
{
    QTest::addColumn<QString>("build");
    QTest::addColumn<QStringList>("opening");
    QTest::addColumn<int>("waits");
    QTest::addColumn<int>("lineOperations");
    QTest::newRow("six-port") << "6" << (QStringList{"OPENCOM com2:9600,N,8,1"} + ops("T1 R1 D1")) << 85 << 155;
    QTest::newRow("four-port") << "4" << (QStringList{"OPENCOM com2:9600,N,8,1"} + ops("R1 D1 T1")) << 45 << 154;
}

void TestPotctl::traceOfARun()
{
    QFETCH(QString, build);
    QFETCH(QStringList, opening);
    QFETCH(int, waits);
    QFETCH(int, lineOperations);
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.txt");
    const Run r = potctlProcess({"--build", build, "set", "1", "127", "255"}, {"POTPANEL_TRACE=" + path});
    QCOMPARE(r.exitCode, 0);
    QStringList lines = readLines(path);
    QCOMPARE(lines.mid(0, 4), opening);
    QCOMPARE(lines.last(), "CLOSECOM");
    // Takes off the four opening lines and the closing CLOSECOM, five in all, so that only the
    // three transactions are left to count.
    lines = lines.mid(4, lines.size() - 5);
    QCOMPARE(countOf(lines, "REALTIME 1"), 3);
    QCOMPARE(countOf(lines, "REALTIME 0"), 3);
    QCOMPARE(countOf(lines, "DELAYUS 10"), 3 * waits);
    QCOMPARE(lineOps(lines), 3 * lineOperations);
    // Adds up the kinds counted above: the waits, the line operations, and the two REALTIME lines
    // around each transaction. For the six-port build that is 3 × (85 + 155 + 2) = 726 lines, for
    // the four-port one 3 × (45 + 154 + 2) = 603. A line of some other kind would break the sum.
    QCOMPARE(lines.size(), 3 * (waits + lineOperations + 2));
}

void TestPotctl::unwritableTraceWarnsOnceAndGoesOn_data()
{
    QTest::addColumn<QString>("file"); // {fifo}: a named pipe nobody reads; {stalled}: one whose reader stopped
    QTest::addColumn<QString>("why");
    QTest::newRow("cannot be created") << "/nonexistent/dir/trace.txt" << "No such file or directory";
    QTest::newRow("escape sequence in its name") << "/nonexistent/\x1b[2Jdir/trace.txt" << "No such file or directory";
#ifndef _WIN32
    QTest::newRow("disk full") << "/dev/full" << "No space left on device";
    QTest::newRow("named pipe with no reader") << "{fifo}" << "no program reads that named pipe";
    QTest::newRow("named pipe whose reader stopped") << "{stalled}" << "its reader stopped reading";
#endif
}

void TestPotctl::unwritableTraceWarnsOnceAndGoesOn()
{
    QFETCH(QString, file);
    QFETCH(QString, why);
    QTemporaryDir dir;
    int reader = -1;
#ifndef _WIN32
    // The names in braces are replaced by a fresh pipe, since it needs a path in this case's own
    // folder. For {fifo} nobody opens it; for {stalled} the test opens the reading end and leaves
    // it alone.
    if (file.startsWith('{')) {
        const bool stalled = file == "{stalled}";
        file = dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        if (stalled) // opened, never read: the pipe fills after some thirty transactions
            QVERIFY((reader = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0);
    }
#endif
    QStringList args{"set"};
    QString out;
    // A hundred values are far more than an unread pipe can take, so the trace fails in the middle
    // of the run and not at its start. The list of answers built beside them proves that no value
    // was lost or held up by that.
    for (int value = 0; value < 100; ++value) {
        args << QString::number(value);
        out += QString::number(value) + '\n';
    }
    const Run r = potctlProcess(args, {"POTPANEL_TRACE=" + file});
    if (reader >= 0)
        ::close(reader);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, out);
    // The file's name is shown in the warning with its escape character written out, so the
    // expected text needs the same change. For names without one the replacement does nothing.
    const QString shown = QString(file).replace(QChar(0x1b), "\\x1b");
    // A comparison of the whole of standard error, not a search in it: the warning must come once,
    // although nearly every later operation would have had something to trace.
    QCOMPARE(r.err, "potctl: cannot write the trace file " + shown + ": " + why + "; going on without a trace\n");
}

// The warning comes from the program that gives it.
void TestPotctl::windowsWarnUnderTheirOwnName_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("potpanel6") << POTPANEL6_PATH;
    QTest::newRow("potpanel4") << POTPANEL4_PATH;
}

void TestPotctl::windowsWarnUnderTheirOwnName()
{
    QFETCH(QString, program);
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("POTPANEL_COM", "sim");
    // Lets the window program start on a machine without a display.
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("POTPANEL_TRACE", "/nonexistent/dir/trace.txt");
    QTemporaryDir config; // the window's settings stay out of the user's
    e.insert("XDG_CONFIG_HOME", config.path());
    e.insert("XDG_RUNTIME_DIR", config.path());
    p.setProcessEnvironment(e);
    p.start(program);
    QVERIFY(p.waitForStarted());
    QByteArray err;
    // The window runs on by itself, so the test polls. Each try adds what has arrived since the
    // last one, because readAllStandardError hands out each byte only once; without the += a
    // warning that came in two pieces would be missed.
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("trace"), 30000);
    // The program has no reason to end by itself once its window is up, so it is killed as soon as
    // the warning is there. Its exit status says nothing and is not looked at.
    p.kill();
    p.waitForFinished();
    QVERIFY2(err.contains(QFileInfo(program).baseName().toLocal8Bit()
                          + ": cannot write the trace file /nonexistent/dir/trace.txt: "),
             err.constData());
}

#ifndef _WIN32
// A named pipe read by another program carries the trace as a file does.
void TestPotctl::traceThroughANamedPipe()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("trace.txt");
    // The same command with its trace in an ordinary file gives the bytes that the pipe has to
    // carry.
    QCOMPARE(potctlProcess({"set", "1", "127"}, {"POTPANEL_TRACE=" + file}).exitCode, 0);
    QFile expected(file);
    QVERIFY(expected.open(QIODevice::ReadOnly));

    const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // Opened before the run, so that the pipe has a reader when potctl opens it. Without
    // O_NONBLOCK this open would wait for a writer that is not started yet, and O_CLOEXEC keeps
    // the child from holding a reading end itself.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const Run r = potctlProcess({"set", "1", "127"}, {"POTPANEL_TRACE=" + QString::fromLocal8Bit(fifo)});
    QByteArray carried;
    char buffer[4096];
    ssize_t n;
    // Reading starts only after the run has ended, so the whole trace has to fit into the pipe
    // meanwhile. That is why only two values are set here. With the writer gone, read gives 0 once
    // the pipe is empty, which ends the loop.
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
        carried.append(buffer, int(n));
    ::close(reader);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    QCOMPARE(carried, expected.readAll());
}

// A file that stops taking bytes in the middle of a line (here the file
// size limit, as a full disk does) keeps only whole lines.
void TestPotctl::fullDiskEndsTheTraceOnAWholeLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.txt");
    // Has to be smaller than the whole trace. Three values on the six-port build give 255 lines
    // "DELAYUS 10" of 11 bytes, 2805 bytes in all, and their 465 line operations add well over
    // 1000 more, so the limit is met before the run ends.
    constexpr rlim_t kLimit = 3001;
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("POTPANEL_COM", "sim");
    e.insert("POTPANEL_TRACE", path);
    p.setProcessEnvironment(e);
    // Done in the child alone, so the test program keeps its own limits. Passing the limit raises
    // SIGXFSZ, which would end the program; ignored, it leaves the write to fail with an error
    // instead. Both the limit and the ignored signal stay in force across exec.
    p.setChildProcessModifier([] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    p.start(POTCTL_PATH, {"set", "1", "127", "255"});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    // The values go through a pipe, to which the file size limit does not apply, so all three must
    // arrive although the trace stopped.
    QCOMPARE(p.readAllStandardOutput(), QByteArray("1\n127\n255\n"));
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()).count('\n'), 1);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.size() > 0 && text.size() <= qsizetype(kLimit));
    QVERIFY(text.endsWith('\n'));
    // The shape of a whole trace line: OPENCOM with its settings, or a word and a number. A line
    // cut in its word fails it. CLOSECOM would fail it as well, which is right here, since the
    // trace must have ended before the port was closed.
    for (const QString &l : QString::fromLatin1(text).split('\n', Qt::SkipEmptyParts))
        QVERIFY2(QRegularExpression("^(OPENCOM .*|[A-Z]+ \\d+)$").match(l).hasMatch(), qPrintable(l));
}
#else
// The slots are declared on each platform and the code made by moc refers to them, so they need a
// body on Windows too. A skipped case shows in the report.
void TestPotctl::traceThroughANamedPipe() { QSKIP("POSIX named pipes only"); }
void TestPotctl::fullDiskEndsTheTraceOnAWholeLine() { QSKIP("POSIX file size limits only"); }
#endif

void TestPotctl::traceSurvivesSigterm_data()
{
    QTest::addColumn<QString>("file");
    // The two rows differ in nothing but the ending of the file's name, and the test expects the
    // format to follow from it.
    QTest::newRow("text trace") << "trace.txt";
    QTest::newRow("VCD trace") << "trace.vcd";
}

// Stopped in the middle of a long run, the trace still ends on a whole
// line, and every value printed has its whole transaction in the file.
void TestPotctl::traceSurvivesSigterm()
{
#ifdef _WIN32
    QSKIP("no SIGTERM on Windows");
#else
    QFETCH(QString, file);
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    QStringList args{"set"};
    // Enough values that the run cannot be over before the signal comes. The remainder keeps them
    // in the range of a wiper: 255 is followed by 0 again.
    for (int i = 0; i < 20000; ++i)
        args << QString::number(i % 256);
    QProcess p;
    QVERIFY(startTraced(p, args, path));
    QVERIFY(p.waitForReadyRead(30000)); // transactions are under way
    QTest::qWait(200);
    // If the run had ended already, terminate() would reach nothing and the checks below would
    // look at an ordinary finished trace.
    QCOMPARE(p.state(), QProcess::Running);
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::CrashExit); // died of the signal
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.endsWith('\n'));
    const QStringList lines = QString::fromLatin1(text).split('\n', Qt::SkipEmptyParts);
    if (file.endsWith(".vcd")) {
        // The header whole, then changes after their times, later and later,
        // up to a last time written as the program died.
        const qsizetype body = lines.indexOf("$end", lines.indexOf("$dumpvars")) + 1;
        // indexOf gives -1 when nothing is found, and with the 1 added that makes 0. So this
        // refuses a file whose block of starting values was cut or never written.
        QVERIFY(body > 0);
        QVERIFY(lines.contains("$enddefinitions $end"));
        // Starts below zero so that a first time of #0 counts as later. After that each time must
        // be greater than the last one, so two equal times in a row fail as well.
        qint64 last = -1;
        int changes = 0;
        for (const QString &l : lines.mid(body)) {
            if (l.startsWith('#')) {
                QVERIFY2(l.mid(1).toLongLong() > last, qPrintable(l));
                last = l.mid(1).toLongLong();
            } else {
                // One change of one signal: its new value, 0, 1 or x for unknown, and directly
                // after it the letter that stands for the signal. A change cut off by the signal
                // would lack its letter.
                QVERIFY2(QRegularExpression("^[01x][cdts]$").match(l).hasMatch(), qPrintable(l));
                ++changes;
            }
        }
        QVERIFY(changes > 1000);
        QVERIFY(lines.last().startsWith('#'));
        return;
    }
    // At least one transaction is complete, and below at most one has begun without ending.
    // CLOSECOM must be missing, because the run died in its loop instead of closing the port in
    // the usual way.
    QVERIFY(countOf(lines, "REALTIME 0") >= 1);
    QVERIFY(countOf(lines, "REALTIME 1") - countOf(lines, "REALTIME 0") <= 1);
    QCOMPARE(countOf(lines, "CLOSECOM"), 0);
    for (const QString &l : lines)
        QVERIFY2(QRegularExpression("^(OPENCOM .*|[A-Z]+ \\d+)$").match(l).hasMatch(), qPrintable(l));
#endif
}

void TestPotctl::helpNamesTheDevices()
{
    // The variable for COM4 shows that help describes the ports as they are set at the moment:
    // COM4 appears with this path, while COM2 still shows the simulated chip from the general
    // variable.
    const Run r = potctlProcess({"--help"}, {"POTPANEL_COM4=/dev/ttyUSB0"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("Usage: potctl"));
    QVERIFY(r.out.contains("COM4  /dev/ttyUSB0"));
    QVERIFY(r.out.contains("COM2  simulated DS1803"));
    // simplified() turns each run of blanks and line breaks into one blank, so these sentences are
    // found however the help text is wrapped.
    QVERIFY(r.out.simplified().contains("Numbers (values, ports, pins, read delays, those of sim: items)"));
    QVERIFY(r.out.simplified().contains("no leading zero (strtol would read 010 as octal 8)"));
    const Run version = potctlProcess({"-V"});
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith("potctl 0."));
}

// The manual's potctl synopsis (docs/potctl.md) is --help's usage block,
// line for line, and its exit table gives exit 3 the words --help gives it.
void TestPotctl::manualSaysWhatHelpSays()
{
    const Run help = potctlProcess({"--help"});
    QCOMPARE(help.exitCode, 0);
    const QStringList helpLines = help.out.split('\n');
    // The usage block is what stands before the first empty line of the help. Text added there
    // must be added to the manual's synopsis too, or the comparison below fails.
    const QStringList usage = helpLines.mid(0, helpLines.indexOf(""));
    QVERIFY2(usage.value(0).startsWith("Usage: potctl "), qPrintable(help.out));
    for (const QString &line : usage)
        QVERIFY2(line.size() <= 79, qPrintable(line));

    QFile file(POTCTL_MANUAL_PATH);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList manual = QString::fromUtf8(file.readAll()).split('\n');
    // Finds the first line after the heading that is three backticks and nothing else. A fence
    // that names a language would not match, as the whole line is compared.
    const qsizetype open = manual.indexOf("```", manual.indexOf("## Synopsis"));
    QVERIFY2(open > 0, "docs/potctl.md: no code block after \"## Synopsis\"");
    const QStringList synopsis = manual.mid(open + 1, manual.indexOf("```", open + 1) - open - 1);
    QCOMPARE(synopsis, usage);

    // The line for status 3 starts with two blanks, the digit and two blanks, five characters that
    // are cut off. If no such line is found, value(0) gives an empty string, which the next check
    // reports instead of letting an empty table row pass.
    const QString exit3 = helpLines.filter(QRegularExpression("^  3  ")).value(0).mid(5);
    QVERIFY2(!exit3.isEmpty(), qPrintable(help.out));
    QVERIFY2(manual.contains("| 3 | " + exit3 + " |"), qPrintable(exit3));
}

// The one reading of numbers that values, ports and pins share.
void TestPotctl::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("value"); // -1: refused
    QTest::addColumn<QString>("whyHas");
    QTest::newRow("decimal") << "127" << 255 << 127 << "";
    QTest::newRow("zero") << "0" << 255 << 0 << "";
    QTest::newRow("hex") << "0x7F" << 255 << 127 << "";
    QTest::newRow("hex with 0X and small letters") << "0Xff" << 255 << 255 << "";
    // Leading zeros are harmless after 0x, as nothing else can be meant by them. They are refused
    // only in front of decimal digits.
    QTest::newRow("hex with leading zeros") << "0x0000000000000A" << 255 << 10 << "";
    QTest::newRow("highest") << "255" << 255 << 255 << "";
    QTest::newRow("one past the highest") << "256" << 255 << -1 << "outside 0 to 255";
    QTest::newRow("hex past the highest") << "0x100" << 255 << -1 << "outside 0 to 255";
    // More digits than an integer can hold must be called out of range, the same as 256. If the
    // number were allowed to overflow, it might wrap to a value that looks right.
    QTest::newRow("too many digits to hold") << "99999999999999999999999" << 255 << -1 << "outside 0 to 255";
    QTest::newRow("huge hex") << "0xFFFFFFFFFFFFFFFFFFFF" << 255 << -1 << "outside 0 to 255";
    // Three messages for a leading zero, after what strtol would make of it. 010 would be 8, so
    // two decimal readings are offered. 07 is 7 either way, so there is one. 09 is not octal at
    // all, and reading would stop at the 9.
    QTest::newRow("octal-looking 010") << "010" << 255 << -1 << "octal 8; write 8, 10 or 0x0A";
    QTest::newRow("leading zero, octal means the same") << "07" << 255 << -1 << "octal; write 7 or 0x07";
    QTest::newRow("leading zero before 8 or 9") << "09" << 255 << -1 << "stop at the 8 or 9; write 9 or 0x09";
    QTest::newRow("double zero") << "00" << 255 << -1 << "leading zero";
    QTest::newRow("empty") << "" << 255 << -1 << "\"\" is not a number";
    QTest::newRow("0x alone") << "0x" << 255 << -1 << "not a number";
    QTest::newRow("plus sign") << "+5" << 255 << -1 << "not a number";
    QTest::newRow("space before") << " 5" << 255 << -1 << "not a number";
    QTest::newRow("space after") << "5 " << 255 << -1 << "not a number";
    QTest::newRow("exponent") << "1e2" << 255 << -1 << "not a number";
    QTest::newRow("hex digit in a decimal") << "12a" << 255 << -1 << "not a number";
    // A digit to Unicode but not one of 0 to 9. A test for digits that follows Unicode would let
    // it through.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("\u0665") << 255 << -1 << "not a number";
    // Only the first 20 characters are quoted, followed by an ellipsis. The check on the length of
    // the message in numbers() keeps long input from flooding the terminal.
    QTest::newRow("long text is cut") << QString(500, 'x') << 255 << -1 << QString(20, 'x') + QChar(0x2026);
}

void TestPotctl::numbers()
{
    QFETCH(QString, text);
    QFETCH(int, high);
    QFETCH(int, value);
    QFETCH(QString, whyHas);
    std::string why;
    const auto n = potctl::parseNumber(text.toStdString(), 0, high, why);
    // The lower limit passed in is 0, so -1 cannot be a number that was accepted and can stand for
    // "refused" in the table.
    QCOMPARE(n.value_or(-1), value);
    // Rows that are accepted leave this column empty, and each string contains the empty string,
    // so the message is tested for refusals only.
    QVERIFY2(QString::fromStdString(why).contains(whyHas), why.c_str());
    QVERIFY(QString::fromStdString(why).size() < 200);
}

void TestPotctl::check_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lastLines");

    // The column holds the last lines of the output and not all of them. Rows with a failure thus
    // show the step that failed and its explanation, and the order of steps is fixed by the rows
    // that list more.
    QTest::newRow("all well, six-port") << QStringList{"check"} << "sim" << 0
        << QStringList{"ok      pot 0 reads 0, written back and confirmed: the wiper is as it was"};
    QTest::newRow("all well, four-port, both pots") << QStringList{"-b", "4", "check", "-w", "both"} << "sim" << 0
        << QStringList{"ok      pot 0 reads 0, written back and confirmed: the wiper is as it was",
                       "ok      pot 1 reads 0, written back and confirmed: the wiper is as it was"};
    QTest::newRow("chip at the pins chosen") << QStringList{"check", "--pins", "4"} << "sim:pins=4" << 0
        << QStringList{"ok      pot 0 reads 0, written back and confirmed: the wiper is as it was"};
    // Shared by the rows where the data line reads 0 while released. Without power and with a
    // short the bus looks the same from the port, so the message lists the possible causes and
    // does not pick one.
    const QStringList lineLow{"FAILED  with the interface powered (TXD in break), the released data line reads 1",
                              "        it reads 0; nine clock pulses and a STOP did not free it: the data line stays low while "
                              "released (no power on the interface, "
                              "cable not connected, the line shorted low, or the CTS wire not connected)"};
    QTest::newRow("interface without power") << QStringList{"check"} << "sim:unpowered" << 1 << lineLow;
    QTest::newRow("four-port: interface without power") << QStringList{"-b", "4", "check"} << "sim:unpowered" << 1 << lineLow;
    QTest::newRow("data line stuck low") << QStringList{"check"} << "sim:stuck-low" << 1 << lineLow;
    QTest::newRow("read-back path cut") << QStringList{"check"} << "sim:broken-path" << 1
        << QStringList{"FAILED  with the clock low, DTR 0 reads 0 on CTS and DTR 1 reads 1 again: the data path works",
                       "        CTS did not follow DTR within 100 ms, reading 1: an adapter that late, a cut read-back "
                       "path, DTR not reaching the data line, or the data line shorted high"};
    QTest::newRow("no chip") << QStringList{"check"} << "sim:absent" << 1
        << QStringList{"FAILED  chips answer at: none",
                       "        no chip acknowledges any address (0x28 to 0x2F): check the chip's power, its clock "
                       "and data pins, and its ground; an interface that inverts the clock (RTS), or both DTR and CTS, "
                       "shows the same: potctl detect finds out"};
    QTest::newRow("chip at other pins") << QStringList{"-b", "4", "check"} << "sim:pins=4" << 1
        << QStringList{"ok      chips answer at: pins 4, write address 0x58 (0x2C)",
                       "FAILED  the chip at pins 0 answers",
                       "        nothing acknowledges the write address 0x50 (0x28); choose a chip that answers with --pins 4"};
    QTest::newRow("all four lines inverted, powered from TXD") << QStringList{"check"}
        << "sim:invert-dtr,invert-rts,invert-cts,invert-txd,txd-power" << 1
        << QStringList{"        CTS reads 1 whatever DTR does: with TXD out of break, CTS follows DTR: the interface "
                       "takes its power from TXD inverted; potctl detect finds its line profile"};
    QTest::newRow("TXD inverted powering, CTS 2 ms late: the settled line") << QStringList{"check"}
        << "sim:invert-txd,txd-power,cts-lag=2000" << 1
        << QStringList{"FAILED  with the interface powered (TXD in break), the released data line reads 1",
                       "        it reads 0; nine clock pulses and a STOP did not free it: with TXD out of break, CTS "
                       "follows DTR: the interface takes its power from TXD inverted; potctl detect finds its line "
                       "profile"};
    // The time measured differs from run to run, so the test puts N in its place before it
    // compares.
    QTest::newRow("CTS 45 ms late") << QStringList{"check"} << "sim:cts-lag=45000" << 1
        << QStringList{"FAILED  with the clock low, DTR 0 reads 0 on CTS and DTR 1 reads 1 again: the data path works",
                       "        CTS follows the data line only after N ms: the adapter reports CTS late; potctl "
                       "detect finds the read delay it needs"};
    // The longest list of steps: line free, data path, addresses, the chosen chip, its wipers, the
    // write back. The first step still counts as ok although the bus had to be freed, and the note
    // about it comes indented below that step.
    QTest::newRow("chip left mid-read: the bus freed") << QStringList{"check"} << "sim:mid-read" << 0
        << QStringList{"ok      with the interface powered (TXD in break), the released data line reads 1",
                       "        the data line was held low, as by a chip left in the middle of a read; 6 clock pulses "
                       "and a STOP freed the bus",
                       "ok      with the clock low, DTR 0 reads 0 on CTS and DTR 1 reads 1 again: the data path works",
                       "ok      chips answer at: pins 0, write address 0x50 (0x28)",
                       "ok      the chip at pins 0 answers",
                       "ok      the chip at pins 0 reads its wipers",
                       "ok      pot 0 reads 0, written back and confirmed: the wiper is as it was"};
    // Here the interface is ordinary and the profile given is wrong for it. The explanation must
    // name the profile as a possible cause, or the user would look for a fault in the interface.
    QTest::newRow("a profile in use that inverts DTR on a textbook interface") << QStringList{"--invert", "dtr", "check"}
        << "sim" << 1
        << QStringList{"        it reads 0; nine clock pulses and a STOP did not free it: CTS reads the opposite of "
                       "the data line (the interface inverts DTR or CTS); potctl detect finds which; the line profile in use (DTR inverted) can explain this: "
                       "potctl detect finds the one the interface needs"};
    QTest::newRow("device missing") << QStringList{"check"} << "/nonexistent/ttyUSB9" << 3
        << QStringList{"FAILED  the port opens and its lines can be driven",
                       "        COM2 (/nonexistent/ttyUSB9): device not found (nothing by that name: is the adapter plugged in?)"};
    // The number of line operations before the device goes picks the step that fails. After 20 the
    // data path has been tested and the addresses are being tried; in the next row, after 300, the
    // chip has answered and its wipers are being read.
    QTest::newRow("device lost while the addresses are tried") << QStringList{"check"} << "sim:unplug-after=20" << 3
        << QStringList{"ok      with the clock low, DTR 0 reads 0 on CTS and DTR 1 reads 1 again: the data path works",
                       "FAILED  each address (0x28 to 0x2F) is tried",
                       "        COM2 (simulated DS1803 at address pins 0, unplugged after 20 line operations): the device "
                       "vanished (unplugged?)"};
    QTest::newRow("device lost while the wipers are read") << QStringList{"check"} << "sim:unplug-after=300" << 3
        << QStringList{"ok      the chip at pins 0 answers",
                       "FAILED  the chip at pins 0 reads its wipers",
                       "        COM2 (simulated DS1803 at address pins 0, unplugged after 300 line operations): the device "
                       "vanished (unplugged?)"};
}

// Every step up to the first failure, which says what it means; nothing
// after it.
void TestPotctl::check()
{
    QFETCH(QStringList, args);
    QFETCH(QString, device);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lastLines);
    const Run r = potctlProcess(args, {"POTPANEL_COM2=" + device});
    QCOMPARE(r.exitCode, exitCode);
    // A lag as measured: "after 45.9 ms" is "after N ms".
    QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    lines.replaceInStrings(QRegularExpression("after \\d+\\.\\d ms"), "after N ms");
    QVERIFY2(lines.value(0).startsWith("Checking COM2 ("), qPrintable(r.out));
    // Compares the end of the output, as many lines as the row lists. With 9 lines printed and 2
    // expected, these are the last two. Anything printed after the failure would move the lines
    // and fail the row.
    QCOMPARE(lines.mid(lines.size() - lastLines.size()), lastLines);
    // A row that fails ends with the indented explanation of the failure, so the comparison gives
    // 1: one step marked FAILED. A row that passes must have none.
    QCOMPARE(countOf(lines, "FAILED"), exitCode == 0 ? 0 : int(lastLines.last().startsWith(' ')));
}

// Each value is answered before the next one is written, over one open.
void TestPotctl::valuesFromAPipeAreAnsweredOneByOne()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.txt");
    QProcess p;
    QVERIFY(startTraced(p, {"-b", "4", "set", "-"}, path));
    // Numbers in both ways of writing; 0x10 must be answered as 16. The four-port build is used
    // here, while valueFiles runs the same command with the default build.
    const QList<QByteArray> values{"5", "0x10", "255", "0"};
    const QList<QByteArray> answers{"5\n", "16\n", "255\n", "0\n"};
    for (int i = 0; i < values.size(); ++i) {
        p.write(values[i] + '\n');
        QByteArray got;
        // Waits until the answer is complete, as it may come in pieces. The next value is not sent
        // before that, so a program that read all its input before answering would run into the 30
        // seconds and fail the comparison.
        while (!got.endsWith('\n') && p.waitForReadyRead(30000))
            got += p.readAllStandardOutput();
        QCOMPARE(got, answers[i]);
        // The number of finished transactions is one more after each answer. The trace must
        // therefore be in the file by the time the answer is printed, and no value may be written
        // ahead of its turn.
        QCOMPARE(countOf(readLines(path), "REALTIME 0"), i + 1);
    }
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardError(), QByteArray());
    const QStringList lines = readLines(path);
    // One OPENCOM for four values: the port is not closed and opened between them.
    QCOMPARE(countOf(lines, "OPENCOM"), 1);
    QCOMPARE(lines.last(), "CLOSECOM");
}

// Value files as people write them; and strict about everything else.
void TestPotctl::valueFiles_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // Blank lines and lines that start with # are skipped, and blanks and the carriage return
    // after a value are dropped. Three values are left of seven lines: 5, 0x10, answered as 16,
    // and 7.
    QTest::newRow("blank lines, comments, CRLF and trailing blanks")
        << QByteArray("# a sweep\n\n5  \r\n0x10\r\n\t\n# the end\n7\n") << 0 << "5\n16\n7\n" << "";
    QTest::newRow("last value without a newline") << QByteArray("5\n6") << 0 << "5\n6\n" << "";
    QTest::newRow("one value without a newline") << QByteArray("9") << 0 << "9\n" << "";
    QTest::newRow("long comment") << QByteArray("#" + QByteArray(300, 'x') + "\n5\n") << 0 << "5\n" << "";
    QTest::newRow("empty input") << QByteArray() << 2 << "" << "potctl: no value on standard input\n";
    QTest::newRow("comments and blank lines only") << QByteArray("# none\n\n  \n") << 2 << ""
                                                   << "potctl: no value on standard input\n";
    // The length is given because a NUL would end a plain string: one digit, the NUL and seven
    // letters make 9 bytes. Read as a C string the line would be a valid 5, so the NUL has to be
    // refused by name.
    QTest::newRow("NUL in the only line") << QByteArray("5\0garbage", 9) << 2 << ""
                                          << "potctl: standard input, line 1: has a NUL byte\n";
    QTest::newRow("NUL before more lines") << QByteArray("5\0x\n6\n", 6) << 2 << ""
                                           << "potctl: standard input, line 1: has a NUL byte\n";
    // The 5 on the first line was set and reported before the second line was read, so it stays on
    // standard output although the run ends with status 2. A file is not checked as a whole in
    // advance, unlike the values on a command line.
    QTest::newRow("NUL after a value") << QByteArray("5\n6\0\n", 5) << 2 << "5\n"
                                       << "potctl: standard input, line 2: has a NUL byte\n";
    QTest::newRow("NUL in a comment") << QByteArray("#\0\n5\n", 5) << 2 << ""
                                      << "potctl: standard input, line 1: has a NUL byte\n";
    QTest::newRow("leading blank") << QByteArray(" 5\n") << 2 << ""
        << "potctl: standard input, line 1: value \" 5\" is not a number (write decimal digits, or 0x and hex digits)\n";
    QTest::newRow("CR inside a line") << QByteArray("5\r6\n") << 2 << ""
        << "potctl: standard input, line 1: value \"5\\x0d6\" is not a number (write decimal digits, or 0x and hex digits)\n";
    QTest::newRow("comment after a value") << QByteArray("5 # five\n") << 2 << ""
        << "potctl: standard input, line 1: value \"5 # five\" is not a number (write decimal digits, or 0x and hex digits)\n";
    // The line number counts the skipped lines too: 1 is the first, the comment the second, and
    // 300 the third, which is where an editor shows it.
    QTest::newRow("bad line after values, counted with the skipped ones")
        << QByteArray("1\n# two\n300\n") << 2 << "1\n"
        << "potctl: standard input, line 3: value \"300\" is outside 0 to 255\n";
    QTest::newRow("line too long") << QByteArray(100, '1') << 2 << ""
        << "potctl: standard input, line 1: value \"11111111111111111111\"… is too long\n";
}

void TestPotctl::valueFiles()
{
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const ScopedEnv com2("POTPANEL_COM2", "sim");
    // Records the trace of this process while the run goes on, so that it can be seen whether the
    // port was opened at all.
    TraceCapture trace;
    const Run r = potctlHere({"set", "-"}, input);
    // Standard error is compared first, because a failure then shows potctl's own words, which
    // tell more than a wrong exit status.
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, out);
    QCOMPARE(r.exitCode, exitCode);
    // No value, or a bad first line: the port was never opened.
    QCOMPARE(countOf(trace.take(), "OPENCOM"), out.isEmpty() ? 0 : 1);
}

// A pipe whose writer ends without a last newline still gives its value.
void TestPotctl::lastValueFromAPipeWithoutANewline()
{
    // The function given for the streams does nothing, so standard input stays the pipe. The last
    // value ends with the end of the pipe and has no line break, and 0x20 comes back as 32.
    const Run r = potctlWith({"-b", "4", "set", "-"}, [] {}, "5\n0x20");
    QCOMPARE(r.err, "");
    QCOMPARE(r.out, "5\n32\n");
    QCOMPARE(r.exitCode, 0);
}

void TestPotctl::inputThatCannotBeRead_data()
{
    QTest::addColumn<QString>("input"); // "closed", or a path opened as standard input
    QTest::addColumn<QString>("err");
#ifndef _WIN32
    QTest::newRow("a folder") << "/" << "potctl: cannot read standard input: Is a directory\n";
    QTest::newRow("closed") << "closed" << "potctl: cannot read standard input: it is closed\n";
#endif
}

// A read error is bad usage with its cause, and nothing is sent.
void TestPotctl::inputThatCannotBeRead()
{
#ifdef _WIN32
    QSKIP("POSIX descriptors only");
#else
    QFETCH(QString, input);
    QFETCH(QString, err);
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.txt");
    // Static, so that the function run in the child can use it without a capture. The name is
    // encoded before the process forks, which leaves little to do in the child beyond the two
    // system calls.
    static QByteArray path;
    path = QFile::encodeName(input);
    // The descriptor must be closed first: open hands out the lowest free number, and that is then
    // 0. For the row "closed" nothing is put in its place.
    const Run r = potctlWith({"set", "-"}, [] {
        ::close(0);
        if (path != "closed")
            ::open(path.constData(), O_RDONLY); // takes 0
    }, {}, {"POTPANEL_TRACE=" + trace});
    QCOMPARE(r.err, err);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, "");
    QCOMPARE(readLines(trace), QStringList{});
#endif
}

void TestPotctl::outputThatCannotBeWritten_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("output"); // "full", "closed", "no reader"
    // How many transactions may have taken place when the loss is noticed. One value is on the
    // chip before its answer fails to be written, while list and help do not touch the wire.
    QTest::addColumn<int>("transactions"); // in the trace
    QTest::addColumn<QString>("err");
#ifndef _WIN32
    const QString full = "potctl: cannot write standard output: No space left on device\n";
    QTest::newRow("set, disk full") << QStringList{"set", "5"} << "full" << 1 << full;
    QTest::newRow("set -, disk full: stops at the first value") << QStringList{"set", "-"} << "full" << 1
        << full + "potctl: stopped at value 1 of standard input\n";
    QTest::newRow("set of three, disk full: stops at the first") << QStringList{"set", "1", "2", "3"} << "full" << 1
        << full + "potctl: stopped at value 1 of 3\n";
    QTest::newRow("get, disk full") << QStringList{"get"} << "full" << 1 << full;
    QTest::newRow("list, disk full") << QStringList{"list"} << "full" << 0 << full;
    QTest::newRow("help, disk full") << QStringList{"--help"} << "full" << 0 << full;
    // A closed standard output can be seen before anything is sent, so here the run stops with no
    // transaction. A full disk shows only when something is written, which is why those rows have
    // one.
    const QString closed = "potctl: standard output is closed: nothing done could be reported, so nothing is done\n";
    QTest::newRow("set, closed") << QStringList{"set", "5"} << "closed" << 0 << closed;
    QTest::newRow("get, closed") << QStringList{"get"} << "closed" << 0 << closed;
    // The message with "Broken pipe" and the status 1 show that the run ended by itself. Had the
    // signal for a broken pipe killed it, potctlWith would have given -1 and there would be no
    // message.
    QTest::newRow("set -, reader gone: stops at the first value") << QStringList{"set", "-"} << "no reader" << 1
        << "potctl: cannot write standard output: Broken pipe\npotctl: stopped at value 1 of standard input\n";
#endif
}

// Output lost is a failure said on standard error, never a success.
void TestPotctl::outputThatCannotBeWritten()
{
#ifdef _WIN32
    QSKIP("POSIX descriptors only");
#else
    QFETCH(QStringList, args);
    QFETCH(QString, output);
    QFETCH(int, transactions);
    QFETCH(QString, err);
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.txt");
    static QString kind;
    kind = output;
    const Run r = potctlWith(args, [] {
        if (kind == "full") {
            ::dup2(::open("/dev/full", O_WRONLY), 1);
        } else if (kind == "closed") {
            ::close(1);
        } else {
            // A pipe whose reading end is closed again at once. Its writing end becomes standard
            // output, so the first write fails as it does when a program further down a pipeline
            // has ended.
            int ends[2];
            if (::pipe(ends) == 0) {
                ::close(ends[0]);
                ::dup2(ends[1], 1);
            }
        }
    }, "1\n2\n3\n", {"POTPANEL_TRACE=" + trace});
    // The input above is read only by the rows with "set -"; the others leave it alone. Comparing
    // all of standard error shows that the loss is told once, and for several values also where
    // the run stopped.
    QCOMPARE(r.err, err);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(countOf(readLines(trace), "REALTIME 0"), transactions);
#endif
}

// The reader of a trace pipe goes away in the middle of a run: the run
// says so once and goes on, every value set and reported.
void TestPotctl::traceReaderGoneTheRunGoesOn()
{
#ifdef _WIN32
    QSKIP("POSIX named pipes only");
#else
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // Not const, because it is closed in the middle of the case. The guard below closes it only if
    // that has not happened yet.
    int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([&] {
        if (reader >= 0)
            ::close(reader);
    });
    QProcess p;
    // "set -" keeps the run waiting for its next value, which gives the test a moment between two
    // transactions in which to take the reader away.
    QVERIFY(startTraced(p, {"set", "-"}, QString::fromLocal8Bit(fifo)));
    p.write("1\n");
    QByteArray out;
    while (!out.endsWith('\n') && p.waitForReadyRead(30000))
        out += p.readAllStandardOutput();
    QCOMPARE(out, QByteArray("1\n"));
    char buffer[4096];
    // Empties the pipe. It was opened with O_NONBLOCK, so read returns -1 instead of waiting once
    // nothing is left, and the loop ends.
    while (::read(reader, buffer, sizeof buffer) > 0) {
    }
    ::close(reader);
    // Tells the guard that there is nothing left to close. Closing the number a second time could
    // hit a descriptor opened since.
    reader = -1;
    p.write("2\n3\n");
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // Value 1 was taken from the pipe earlier, so it is put before what arrived afterwards to
    // compare the whole output.
    QCOMPARE(out + p.readAllStandardOutput(), QByteArray("1\n2\n3\n"));
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()),
             "potctl: cannot write the trace file " + QString::fromLocal8Bit(fifo)
                 + ": its reader closed it; going on without a trace\n");
#endif
}

// Every item the simulated bus takes is in the help, and every item the
// help shows is taken.
void TestPotctl::helpListsEverySimItem()
{
    const Run r = potctlProcess({"--help"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("\n  unplug-after=N "));
    const QStringList lines = r.out.split('\n');
    const qsizetype first = lines.indexOf(QRegularExpression("^  absent +no chip on the bus$"));
    QVERIFY2(first > 0, qPrintable(r.out));
    int items = 0;
    // Walks through the block of items, which ends at the first line that is not indented by two
    // blanks. In it, a third blank marks a line that goes on with an explanation.
    for (qsizetype i = first; i < lines.size() && lines[i].startsWith("  "); ++i) {
        if (lines[i].at(2) == ' ')
            continue; // an explanation going on
        const QString item = lines[i].mid(2).section(' ', 0, 0);
        portlines::Cause why;
        // The placeholder becomes a number so that the item can be parsed: unplug-after=N is tried
        // as "sim:unplug-after=1", and cts-lag=US as "sim:cts-lag=1". Each item is tried alone.
        const std::string device = "sim:" + QString(item).replace("=N", "=1").replace("=US", "=1").toStdString();
        QVERIFY2(portlines::parseSimOptions(device, why), why.en.c_str());
        ++items;
    }
    // The loop shows that each item in the help is accepted. The equal count turns it round: an
    // item added to the bus and not to the help makes the numbers differ.
    QCOMPARE(items, int(portlines::simItems().size()));
}

void TestPotctl::holdEndsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("args");
#ifndef _WIN32
    // In this row the value comes from the command line and the input the test writes is not
    // needed. In the next one that same 127 is the value. Both therefore expect the same output.
    QTest::newRow("SIGTERM after values given") << int(SIGTERM) << QStringList{"set", "127", "--hold"};
    QTest::newRow("SIGINT after standard input ends") << int(SIGINT) << QStringList{"-b", "4", "--hold", "set", "-"};
#endif
}

// The port stays open after the last value; the signal then closes it and
// the run ends as any other does.
void TestPotctl::holdEndsOnSignal()
{
#ifdef _WIN32
    QSKIP("no signals to send on Windows");
#else
    QFETCH(int, signal);
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.txt");
    QProcess p;
    // waitForReadyRead reports only on the channel chosen for reading, and the message about
    // holding comes on standard error. With the default channel the loop below would wait for
    // output that does not come.
    p.setReadChannel(QProcess::StandardError);
    QVERIFY(startTraced(p, args, path));
    p.write("127\n");
    p.closeWriteChannel();
    QByteArray err;
    while (!err.contains("holding") && p.waitForReadyRead(30000))
        err += p.readAllStandardError();
    QVERIFY2(err.contains("holding COM2 (simulated DS1803"), err.constData());
    // Gives a run that does not hold the port the time to end, so that the next two checks would
    // catch it.
    QTest::qWait(300);
    QCOMPARE(p.state(), QProcess::Running);
    QVERIFY(readLines(path).last() != "CLOSECOM");
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(30000));
    // The difference from traceSurvivesSigterm: there the signal kills the run, here it ends the
    // wait, and the run goes on to close the port and returns 0.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardOutput(), QByteArray("127\n"));
    QCOMPARE(readLines(path).last(), "CLOSECOM");
#endif
}

// A fuzz target runs potctlMain over and over: no run may leave the port
// open or change what the next run does.
void TestPotctl::inProcessRunsLeaveNothingBehind()
{
    // Not const, as the device is changed three times below. It begins with a run that fails in
    // the middle of its second value, because that is where a port left open is most likely.
    ScopedEnv com3("POTPANEL_COM3", "sim:unplug-after=200");
    Run r = potctlHere({"--port", "3", "set", "5", "6"});
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(r.out, "5\n");
    QVERIFY(!portlines::isOpen());
    com3.set("sim");
    // One run of each kind right after the failed one. The input "9\n" is meant for "set -" and is
    // the same for all of them; the others do not read it.
    for (const QStringList &args : {QStringList{"--port", "3", "set", "1"}, QStringList{"--port", "3", "get"},
                                    QStringList{"--port", "3", "scan"}, QStringList{"--port", "3", "check"},
                                    QStringList{"--port", "3", "set", "-"}, QStringList{"-h"}}) {
        r = potctlHere(args, "9\n");
        QVERIFY2(r.exitCode == 0, qPrintable(args.join(' ') + ": " + r.err));
        QVERIFY(!portlines::isOpen());
    }
    // --device must hold for one run only. The port has no chip by its variable, so the first run
    // can succeed only through the option, and the second must fail again.
    com3.set("sim:absent");
    QCOMPARE(potctlHere({"--port", "3", "--device", "sim", "set", "1"}).exitCode, 0);
    QCOMPARE(potctlHere({"--port", "3", "set", "1"}).exitCode, 1); // the run's device is gone
    com3.set("sim");
    TraceCapture trace;
    // The first run is refused as a whole, since 256 is seen before the port is opened. The second
    // opens it for the 1 and then fails at 07 on its second line. Both end with 2, but only one of
    // them leaves an OPENCOM.
    QCOMPARE(potctlHere({"--port", "3", "set", "1", "256"}).exitCode, 2);
    QCOMPARE(potctlHere({"--port", "3", "set", "-"}, "1\n07\n").exitCode, 2);
    QCOMPARE(countOf(trace.take(), "OPENCOM"), 1); // the second run only
    QVERIFY(!portlines::isOpen());
}

// Within one process the simulated chip keeps its wipers, as a powered
// chip does between two runs.
void TestPotctl::getReadsWhatSetWrote()
{
    const ScopedEnv com4("POTPANEL_COM4", "sim:pins=3");
    // Sets pot 1 first and then pot 0, which is the default, to different values. A get that mixed
    // up the two, or a set that touched the other wiper, would not give 77 and 200.
    QCOMPARE(potctlHere({"-p", "4", "-a", "3", "-w", "1", "set", "200"}).out, "200\n");
    QCOMPARE(potctlHere({"-p", "4", "-a", "3", "set", "77"}).out, "77\n");
    QCOMPARE(potctlHere({"-p", "4", "-a", "3", "get"}).out, "pot0=77 pot1=200\n");
    // One value into both pots, written in hex: 0x33 is 51. It is also done with the other build,
    // on the same chip, so the two builds must agree on what the wipers hold.
    QCOMPARE(potctlHere({"-p", "4", "-a", "3", "-b", "4", "-w", "both", "set", "0x33"}).out, "51\n");
    QCOMPARE(potctlHere({"-p", "4", "-a", "3", "-b", "4", "get"}).out, "pot0=51 pot1=51\n");
}

void TestPotctl::checkLeavesTheWipersAsTheyWere_data()
{
    addBuildRows();
}

void TestPotctl::checkLeavesTheWipersAsTheyWere()
{
    QFETCH(QString, build);
    const ScopedEnv com1("POTPANEL_COM1", "sim");
    // The two wipers get values that differ from each other and from 0, the starting value. A
    // check that wrote back a fixed number, or the wrong pot's value, would be noticed.
    QCOMPARE(potctlHere({"-p", "1", "-b", build, "set", "77"}).exitCode, 0);
    QCOMPARE(potctlHere({"-p", "1", "-b", build, "-w", "1", "set", "200"}).exitCode, 0);
    // Recording starts after the two runs above, so the single OPENCOM counted below is the one of
    // check.
    TraceCapture trace;
    const Run r = potctlHere({"-p", "1", "-b", build, "check", "-w", "both"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("pot 0 reads 77, written back"));
    QVERIFY(r.out.contains("pot 1 reads 200, written back"));
    QCOMPARE(countOf(trace.take(), "OPENCOM"), 1);
    // The wipers are read from the simulated chip itself and not with get, so the result does not
    // depend on the reading that check uses too.
    const sim::Ds1803 &chip = portlines::simBusOn(1)->chip();
    QCOMPARE(int(chip.wiper(0)), 77);
    QCOMPARE(int(chip.wiper(1)), 200);
}

namespace {

QString mapFile()
{
    return QString::fromStdString(portlines::mapLocation());
}

QByteArray mapText()
{
    // The text "(none)" stands for a missing file, so that it differs from an empty one.
    // mapRefused uses the same word in its table, which lets it compare before and after in both
    // cases.
    QFile f(mapFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// COM3 left to the saved map; every other port on the simulated chip.
const QStringList kCom3FromTheMap{"POTPANEL_COM=", "POTPANEL_COM1=sim", "POTPANEL_COM2=sim", "POTPANEL_COM4=sim",
                                  "POTPANEL_COM5=sim", "POTPANEL_COM6=sim"};

} // namespace

void TestPotctl::argumentsKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << QByteArray("/dev/ttyUSB0");
    QTest::newRow("UTF-8") << QByteArray("/dev/serial/by-id/usb-caf\xc3\xa9-port0");
    QTest::newRow("Latin-1 byte") << QByteArray("/dev/serial/by-id/usb-caf\xe9");
    QTest::newRow("cut sequence at the end") << QByteArray("caf\xc3");
    // The literal is split because a \x escape takes as many hex digits as follow it, and the
    // letter b is one. Two literals side by side are joined after the escapes are read.
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b");
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80x");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80");
    QTest::newRow("four-byte character") << QByteArray("\xf0\x9f\x94\x8c");
    // A function called on the spot builds the 128 bytes from 0x80 to 0xff. In this order they are
    // not valid UTF-8, so a trip through QString would lose some of them.
    QTest::newRow("every high byte") << [] {
        QByteArray all;
        for (int b = 0x80; b <= 0xff; ++b)
            all += char(b);
        return all;
    }();
}

// What a command line gives is what reaches the device and the map, byte
// for byte, UTF-8 or not.
void TestPotctl::argumentsKeepTheirBytes()
{
    QFETCH(QByteArray, bytes);
    std::string why;
    // Only the parsing is done, so the names need not belong to a device. The comparison is on
    // bytes, because as text two different bad bytes might look the same.
    const auto device = potctl::parseArguments({"--device", bytes.toStdString(), "get"}, why);
    QVERIFY2(device, why.c_str());
    QCOMPARE(QByteArray::fromStdString(device->device), bytes);
    const auto map = potctl::parseArguments({"map", "3", bytes.toStdString()}, why);
    QVERIFY2(map, why.c_str());
    QCOMPARE(QByteArray::fromStdString(map->mapDevice), bytes);
}

void TestPotctl::argumentsShownAsText_data()
{
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<QString>("err");
    // One question mark for each byte that is not part of valid UTF-8: \xe9 gives one, the
    // overlong slash two, the encoded surrogate three.
    QTest::newRow("Latin-1 byte in a command") << QByteArrayList{"caf\xe9"}
        << "unknown command \"caf?\" (set, get, scan, check, detect, list or map)";
    QTest::newRow("cut sequence in a value") << QByteArrayList{"set", "1\xc3"}
        << "value \"1?\" is not a number (write decimal digits, or 0x and hex digits)";
    QTest::newRow("overlong slash in an operand") << QByteArrayList{"get", "a\xc0\xaf" "b"}
        << "get takes nothing, not \"a??b\"";
    QTest::newRow("encoded surrogate in --build") << QByteArrayList{"--build", "\xed\xa0\x80", "get"} << "--build \"???\" is not 6 or 4";
    QTest::newRow("accented letter as a short option") << QByteArrayList{"-\xc3\xa9", "get"} << "unknown option \"-\u00e9\"";
    // Valid UTF-8 this time, four bytes for one character. As an option letter it is shown as a
    // single question mark, where the accented letter of the row above is shown as itself.
    QTest::newRow("character past U+FFFF as a short option") << QByteArrayList{"-\xf0\x9f\x94\x8c"} << "unknown option \"-?\"";
    // After a dash, something that counts as a digit is taken for a negative number and not for an
    // option, so the message is about the sign. The last row has a digit past U+FFFF, which is
    // treated as an unknown option.
    QTest::newRow("Arabic-Indic digit after a dash") << QByteArrayList{"set", "-\xd9\xa5"}
        << "\"-\u0665\": numbers take no sign";
    QTest::newRow("fullwidth digit after a dash") << QByteArrayList{"-\xef\xbc\x91"} << "\"-\uff11\": numbers take no sign";
    QTest::newRow("digit past U+FFFF after a dash") << QByteArrayList{"-\xf0\x9d\x9f\x8e"} << "unknown option \"-?\"";
}

// Every argument but a device is text in messages: a byte that is not
// UTF-8 shows as '?', and a character as itself.
void TestPotctl::argumentsShownAsText()
{
    QFETCH(QByteArrayList, args);
    QFETCH(QString, err);
    std::vector<std::string> bytes;
    for (const QByteArray &arg : args)
        bytes.push_back(arg.toStdString());
    const Run r = potctlBytes(bytes);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, "potctl: " + err + "\nTry 'potctl --help'.\n");
}

// A device whose name is not UTF-8, given on the command line: saved and
// opened under its own name, not reported missing.
void TestPotctl::deviceNamesFromArgumentsAreBytes()
{
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The last byte is a Latin-1 é and not valid UTF-8. The folder's part is encoded the way Qt
    // encodes file names, so that the path can be put together from bytes.
    const QByteArray name = QFile::encodeName(dir.path()) + "/usb-caf\xe9";
    const StandInTerminal terminal;
    QVERIFY(terminal.linkAs(name.toStdString()));
    QFile::remove(mapFile());
    // The arguments go through the shell, which passes bytes as they are.
    const auto run = [&](const QString &command) {
        // QProcess takes its arguments as QString, which cannot hold the single byte, so the shell
        // makes it: \351 is octal for 0xe9. The shell's $0 is potctl's path and $1 the name
        // without its last byte. exec puts potctl in the shell's place, so the exit status is its
        // own.
        return potctlProcess({"-c", "exec \"$0\" " + command + " \"$1$(printf '\\351')\"", POTCTL_PATH,
                              dir.path() + "/usb-caf"},
                             kCom3FromTheMap, "/bin/sh");
    };
    Run r = run("map 3");
    QCOMPARE(r.exitCode, 0);
    // The map stores the byte as an escape, \xe9, in readable text.
    QVERIFY2(mapText().contains("COM3=" + QFile::encodeName(dir.path()) + "/usb-caf\\xe9\n"), mapText().constData());
    // Found, not missing: from the map, and from --device.
    for (const Run &opened : {potctlProcess({"-p", "3", "get"}, kCom3FromTheMap), run("-p 3 get -d")}) {
        // The device is a terminal without modem lines, so get cannot succeed. What counts is the
        // reason: the message about those lines can come only after the name was found, where a
        // damaged name would be reported as missing.
        QCOMPARE(opened.exitCode, 3);
        QVERIFY2(opened.err.contains("not a serial device: it has no modem-control lines"), qPrintable(opened.err));
    }
}

void TestPotctl::mapSavesUsesAndRemoves()
{
    QFile::remove(mapFile());
    // The list of variables empties POTPANEL_COM, so nothing in the environment decides about COM3
    // and the saved map does. A bus with no chip is saved because its failure, with its own name
    // in the message, proves that the saved device was used.
    Run r = potctlProcess({"map", "3", "sim:absent"}, kCom3FromTheMap);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, "COM3  sim:absent  (saved, simulated)\n");
    QVERIFY(mapText().contains("COM3=sim:absent"));

    r = potctlProcess({"-p", "3", "set", "5"}, kCom3FromTheMap);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("COM3 (simulated bus with no chip)"), qPrintable(r.err));
    r = potctlProcess({"-p", "3", "-d", "sim", "set", "5"}, kCom3FromTheMap);
    QCOMPARE(r.out, "5\n");
    QVERIFY(mapText().contains("COM3=sim:absent")); // --device saved nothing

    r = potctlProcess({"list"}, kCom3FromTheMap);
    QVERIFY2(r.out.contains("COM3  sim:absent  (saved, simulated)\n"), qPrintable(r.out));
    QVERIFY2(r.out.contains("COM2  sim  (environment, POTPANEL_COM2, simulated)\n"), qPrintable(r.out));

    // Called without that list, so the general variable is "sim" again and comes before the map.
    // The device is saved all the same, and potctl says that it will not be used for now.
    r = potctlProcess({"map", "3", "sim:pins=3"}); // POTPANEL_COM=sim comes first
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, "COM3  sim:pins=3  (saved, unused while POTPANEL_COM is set)\n");
    QCOMPARE(r.err, "potctl: COM3 uses sim while POTPANEL_COM is set; the saved device comes into use once it is unset\n");
    QVERIFY(mapText().contains("COM3=sim:pins=3\n"));
    r = potctlProcess({"list"}); // the saved device shows, set aside, under the one in use
    QVERIFY2(r.out.contains("COM3  sim  (environment, POTPANEL_COM, simulated)\n"
                            "COM3  sim:pins=3  (saved, unused while POTPANEL_COM is set)\nCOM4  "),
             qPrintable(r.out));
    // Only COM3 has a saved device that is set aside, so the remark must occur once and not for
    // the ports that have nothing saved.
    QCOMPARE(r.out.count("unused while"), 1);

    r = potctlProcess({"map", "3", "--default"}, kCom3FromTheMap);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith("COM3  "), qPrintable(r.out));
    QVERIFY2(r.out.contains("(default, "), qPrintable(r.out));
    QVERIFY(!mapText().contains("COM3"));
}

void TestPotctl::mapRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("mapBefore"); // "(none)": no map file
    QTest::addColumn<QString>("errHas");
    const QByteArray saved = "[ports]\nCOM2=sim\n";
    QTest::newRow("missing device") << QStringList{"map", "2", "/nonexistent/ttyUSB9"} << saved << "/nonexistent/ttyUSB9";
    // The word "(none)" means that no file is there before, and none may be there afterwards: a
    // refused command must not leave an empty map behind.
    QTest::newRow("missing device, no map yet") << QStringList{"map", "2", "/nonexistent/ttyUSB9"} << QByteArray("(none)") << "does not exist";
    QTest::newRow("bad sim setting") << QStringList{"map", "2", "sim:loud"} << saved << "loud";
    QTest::newRow("regular file") << QStringList{"map", "2", "/etc/passwd"} << saved << "/etc/passwd: not a serial device (a regular file)";
    QTest::newRow("folder") << QStringList{"map", "2", "/"} << saved << "/: not a serial device (a directory)";
    QTest::newRow("character device that is no terminal") << QStringList{"map", "2", "/dev/null"} << saved << "/dev/null: not a serial device (not a terminal)";
    QTest::newRow("sim near miss") << QStringList{"map", "2", "sim,absent"} << saved << "/dev/sim,absent does not exist; for the simulated bus, write \"sim:absent\"";
    QTest::newRow("sim option given twice") << QStringList{"map", "2", "sim:pins=3,pins=4"} << saved << "given twice";
    QTest::newRow("port 7") << QStringList{"map", "7", "sim"} << saved << "COM1 to COM6";
    QTest::newRow("no device") << QStringList{"map", "2"} << saved << "--default";
    QTest::newRow("device and --default") << QStringList{"map", "2", "sim", "--default"} << saved << "takes no DEVICE";
    // A file that cannot be read as a map is not overwritten, even by a command that is correct.
    // Otherwise one slip made in an editor would cost all the entries in it.
    QTest::newRow("map file that cannot be parsed") << QStringList{"map", "2", "sim:absent"} << QByteArray("[ports\nCOM2=\"sim\n") << "potpanel.conf";
    QTest::newRow("--default, map file that cannot be parsed") << QStringList{"map", "2", "--default"} << QByteArray("garbage\n[ports]\nCOM2=sim\n") << "potpanel.conf";
}

// Nothing saved, and the map file left exactly as it was.
void TestPotctl::mapRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, mapBefore);
    QFETCH(QString, errHas);
    QFile::remove(mapFile());
    // Puts the file into the state the row asks for. The folder is made first, as no earlier case
    // can be relied on to have created it.
    if (mapBefore != "(none)") {
        QDir().mkpath(QFileInfo(mapFile()).path());
        QFile f(mapFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(mapBefore);
    }
    const Run r = potctlProcess(args);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, "");
    QVERIFY2(r.err.contains(errHas), qPrintable(r.err));
    // Whichever part of the program speaks, each line starts with the program's name, with the one
    // exception of the pointer to the help.
    for (const QString &line : r.err.split('\n', Qt::SkipEmptyParts)) // the map's warning too
        QVERIFY2(line.startsWith("potctl: ") || line == "Try 'potctl --help'.", qPrintable(line));
    QVERIFY2(r.err.count("cannot be parsed") <= 1, qPrintable(r.err)); // said once
    // Compared byte for byte, so a map that was read and written again with the same entries but
    // another layout would fail as well.
    QCOMPARE(mapText(), mapBefore);
}

// The machine's serial ports come from a fake list: nothing depends on the
// ports this machine has.
void TestPotctl::listShowsPortsAndTheMachinesSerialPorts()
{
    QFile::remove(mapFile()); // not what another case left there
    QTemporaryDir machine;
    // Static, so that the finder below can use it without capturing anything. It gets its value on
    // each run of the case, since the folder is a new one.
    static std::string adapter;
    adapter = machine.filePath("ttyUSB0").toStdString();
    // Makes an empty file and closes it again at the end of the statement. It has to exist because
    // list tells a device that is present from one that is missing.
    QFile(QString::fromStdString(adapter)).open(QIODevice::WriteOnly);
    // Points the search for names by id into the temporary folder, where there are none, so that
    // adapters plugged into this machine do not show up.
    portlines::setByIdDirectory(machine.filePath("by-id").toStdString());
    portlines::setPortFinder([] {
        return std::vector<portlines::MachinePort>{
            {.kernelName = adapter, .description = "FT232R USB UART", .manufacturer = "FTDI", .serialNumber = "A1"}};
    });
    const ScopedEnv com5("POTPANEL_COM5", adapter.c_str());
    const Run r = potctlHere({"list"});
    // Put back before the first check, because a failed check returns from the function and would
    // leave the next cases with this false list.
    portlines::setPortFinder(nullptr);
    portlines::setByIdDirectory({});
    QCOMPARE(r.exitCode, 0);
    const QString device = QString::fromStdString(adapter);
    QVERIFY2(r.out.contains("COM5  " + device + "  (environment, POTPANEL_COM5, present)\n"), qPrintable(r.out));
    QVERIFY2(r.out.contains("COM1  sim  (environment, POTPANEL_COM, simulated)\n"), qPrintable(r.out));
    QVERIFY2(r.out.contains("Saved map: " + mapFile() + "\n"), qPrintable(r.out));
    // The adapter is listed with what the finder said about it and with the port that uses it.
    // COM5 is there because its variable names the same path.
    QVERIFY2(r.out.endsWith("Serial ports found:\n  " + device + "  (" + device
                            + ", FT232R USB UART, FTDI, serial A1; COM5)\n"),
             qPrintable(r.out));
}

void TestPotctl::listNamesCopyBack_data()
{
    QTest::addColumn<QByteArray>("name"); // a file made in a folder of its own, COM4's device
    QTest::addColumn<QString>("shown");   // @ stands for the folder
    // The quoting becomes stronger as the name needs it: none, single quotes for a blank, the '\''
    // sequence for a quote inside them, and $'...' with \x escapes for bytes that cannot be shown.
    // Each form can be pasted into a shell that knows it.
    QTest::newRow("a plain name, as it is") << QByteArray("ttyUSB0") << "@/ttyUSB0";
    QTest::newRow("a name with a blank, in quotes") << QByteArray("usb My Adapter") << "'@/usb My Adapter'";
    QTest::newRow("a quote in the name") << QByteArray("it's") << "'@/it'\\''s'";
    QTest::newRow("a name that is not UTF-8, byte for byte") << QByteArray("tty\xff\xfeUSB") << "$'@/tty\\xff\\xfeUSB'";
    QTest::newRow("a control character") << QByteArray("tty\tUSB") << "$'@/tty\\x09USB'";
}

// list shows each device so that it can be copied back into a command,
// and so does the hint's "potctl map N DEVICE".
void TestPotctl::listNamesCopyBack()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QFile::remove(mapFile());
    QTemporaryDir machine;
    const QByteArray folder = QFile::encodeName(machine.path());
    static std::string adapter;
    adapter = (folder + "/" + name).toStdString();
    // Made with the system call and not with QFile, whose names are QString and could not carry
    // the bytes \xff and \xfe unchanged.
    const int made = ::open(adapter.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(made >= 0);
    ::close(made);
    // The folder is new each time, so the table has an @ where its path belongs.
    shown.replace('@', machine.path());
    portlines::setByIdDirectory(machine.filePath("by-id").toStdString());
    portlines::setPortFinder([] { return std::vector<portlines::MachinePort>{{.kernelName = adapter}}; });
    // A guard here, as several checks below may leave the function early, and the finder and the
    // folder must be put back in each case.
    const auto restore = qScopeGuard([] {
        portlines::setPortFinder(nullptr);
        portlines::setByIdDirectory({});
    });
    {
        // Ends with its block, so that the adapter is no longer COM4's device when the hint is
        // asked for below.
        const ScopedEnv com4("POTPANEL_COM4", adapter.c_str());
        const Run r = potctlHere({"list"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("COM4  " + shown + "  (environment, POTPANEL_COM4, present)\n"), qPrintable(r.out));
        QVERIFY2(r.out.contains("\n  " + shown + "  ("), qPrintable(r.out));
    }
    // A path in the same folder that does not exist. COM2 then needs advice, and the one adapter
    // the finder knows is what the hint can offer, quoted as in the list.
    const ScopedEnv com2("POTPANEL_COM2", (folder + "/ttyUSB9").constData()); // not there: the hint
    const std::string hint = portlines::adapterHint(2).en;
    QVERIFY2(QString::fromStdString(hint).endsWith("; to use it: potctl map 2 " + shown), hint.c_str());
}

// The system's console is listed as such, never as a port to use; it is
// looked at, never opened.
void TestPotctl::listSaysWhichIsTheConsole()
{
#ifdef _WIN32
    QSKIP("COM ports are never the console");
#else
    // A new pseudo-terminal plays the console, so the case needs no rights on the real one.
    // O_NOCTTY keeps it from becoming the terminal that controls the test.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const auto closeMaster = qScopeGuard([master] { ::close(master); });
    const QByteArray device = ::ptsname(master);
    struct stat st {};
    QCOMPARE(::stat(device.constData(), &st), 0);
    QTemporaryDir lists;
    const QString consoles = lists.filePath("consoles");
    QFile file(consoles);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A line in the format of /proc/consoles: the name without its first five characters, "/dev/",
    // then flags, then the major and minor number. For /dev/pts/7 the name is "pts/7". The numbers
    // come from the device itself, so name and numbers agree.
    file.write(device.mid(5) + "  -W- (EC p a) " + QByteArray::number(major(st.st_rdev)) + ":"
               + QByteArray::number(minor(st.st_rdev)) + "\n");
    file.close();
    // The made-up list goes first and the other two places are paths that do not exist, so nothing
    // about this machine's real console is read.
    portlines::serial::setConsoleLists({consoles.toStdString(), "/nonexistent", "/nonexistent"});
    const auto restore = qScopeGuard([] { portlines::serial::setConsoleLists({}); });
    const ScopedEnv com3("POTPANEL_COM3", device);
    const Run r = potctlHere({"list"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("COM3  " + device + "  (environment, POTPANEL_COM3, the system's console: never used)\n"),
             qPrintable(r.out));
#endif
}

namespace {

// Port 2's device for in-process runs, and no profile saved for it, on
// every way out.
struct Com2 {
    explicit Com2(const QByteArray &device) { qputenv("POTPANEL_COM2", device); }
    // The early return of a failed check comes through here too. Saving an empty profile removes
    // what "detect --save" left; otherwise an inversion saved for one simulated interface would be
    // applied to the next one. Unlike ScopedEnv it simply unsets the variable.
    ~Com2()
    {
        qunsetenv("POTPANEL_COM2");
        portlines::Cause ignored;
        portlines::saveProfile(2, {}, ignored);
    }
};

std::array<int, 2> wipersOf(int port)
{
    // Looks at the chip directly and sends nothing, so it can be used before and after a command
    // to see whether that command moved a wiper.
    const sim::Ds1803 &chip = portlines::simBusOn(port)->chip();
    return {chip.wiper(0), chip.wiper(1)};
}

} // namespace

// Each simulated interface: check names the cause, set does not confirm,
// detect finds the profile without moving a wiper, and with the profile
// given or saved every value confirms and reads back.
void TestPotctl::interfaceFoundThenUsed_data()
{
    // "checkSays" is what check can tell from the lines alone, and "inverted" is what detect has
    // to find, in the spelling that --invert takes. The first is often less exact: with DTR or CTS
    // inverted the data line reads the opposite either way, so both rows share one message.
    QTest::addColumn<QString>("build");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("checkSays");
    QTest::addColumn<QString>("inverted");
    const QString opposite = "CTS reads the opposite of the data line (the interface inverts DTR or CTS)";
    // With both DTR and CTS inverted, the two cancel out when the data line is read back, so the
    // data path seems to work and only the chip stays silent. An inverted clock looks the same,
    // which is why the message names both.
    const QString clock = "an interface that inverts the clock (RTS), or both DTR and CTS, shows the same: potctl "
                          "detect finds out";
    const QString late = "CTS follows the data line only after ";
    QTest::newRow("DTR inverted") << "6" << QByteArray("sim:invert-dtr") << opposite << "dtr";
    QTest::newRow("RTS inverted") << "6" << QByteArray("sim:invert-rts") << clock << "rts";
    QTest::newRow("CTS inverted") << "6" << QByteArray("sim:invert-cts") << opposite << "cts";
    QTest::newRow("TXD inverted, powering the interface") << "6" << QByteArray("sim:invert-txd,txd-power")
        << "with TXD out of break, CTS follows DTR: the interface takes its power from TXD inverted" << "txd";
    QTest::newRow("DTR, RTS and CTS inverted") << "6" << QByteArray("sim:invert-dtr,invert-rts,invert-cts") << clock
                                               << "dtr,rts,cts";
    QTest::newRow("CTS 300 µs late") << "6" << QByteArray("sim:cts-lag=300") << late << "none";
    QTest::newRow("CTS 3 ms late") << "6" << QByteArray("sim:cts-lag=3000") << late << "none";
    QTest::newRow("CTS inverted and late") << "6" << QByteArray("sim:invert-cts,cts-lag=300")
        << opposite + " and follows it only after " << "cts";
    QTest::newRow("four-port: DTR, RTS and CTS inverted") << "4" << QByteArray("sim:invert-dtr,invert-rts,invert-cts")
        << clock << "dtr,rts,cts";
    QTest::newRow("four-port: CTS 300 µs late") << "4" << QByteArray("sim:cts-lag=300") << late << "none";
}

void TestPotctl::interfaceFoundThenUsed()
{
    QFETCH(QString, build);
    QFETCH(QByteArray, device);
    QFETCH(QString, checkSays);
    QFETCH(QString, inverted);
    const Com2 com2(device);
    const QStringList b{"--build", build};

    Run r = potctlHere(b + QStringList{"check"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains(checkSays) && r.out.contains("potctl detect"), qPrintable(r.out));
    // Without the right profile no value may be reported as set. The message is checked only for
    // naming a further potctl command; failuresNameTheNextCommand has the exact words.
    r = potctlHere(b + QStringList{"set", "0", "1", "127", "255"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("potctl "), qPrintable(r.err)); // the next command

    // Taken after the failed set, which may have changed something, so that only what detect does
    // is compared.
    const std::array<int, 2> before = wipersOf(2);
    r = potctlHere(b + QStringList{"detect"});
    QCOMPARE(wipersOf(2), before);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    // The two placeholders are filled in one call of arg, so text from the device cannot be taken
    // for the second placeholder. The line ends with the read delay, which depends on what was
    // measured and is cut out below.
    const QString prefix = QStringLiteral("To save it: potctl map 2 %1 --invert %2 --read-delay ")
                               .arg(QString::fromLatin1(device), inverted);
    const QString saveLine = r.out.split('\n').filter("To save it: ").value(0);
    QVERIFY2(saveLine.startsWith(prefix), qPrintable(r.out));
    const QString delay = saveLine.mid(prefix.size());
    // The delay must be 0 for the interfaces that report CTS at once and something else for the
    // late ones. The exact number is not fixed, but it has to work in the next step.
    QCOMPARE(delay == "0", !device.contains("lag"));

    // First the profile is given as options of one run, with nothing saved yet. Then "detect
    // --save" stores it and the same values must work without any option.
    r = potctlHere(b + QStringList{"--invert", inverted, "--read-delay", delay, "set", "0", "1", "127", "255"});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out, "0\n1\n127\n255\n");

    r = potctlHere(b + QStringList{"detect", "--save"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.endsWith("Saved for COM2\n"), qPrintable(r.out));
    // Each value is set in one run and read back in another, so the saved profile is loaded anew
    // for each of them. 0 and 255 are the values that an inverted or stuck line could fake most
    // easily.
    for (const QString value : {"0", "1", "127", "255"}) {
        r = potctlHere(b + QStringList{"set", value});
        QCOMPARE(r.out, value + '\n');
        r = potctlHere(b + QStringList{"get"});
        QVERIFY2(r.out.startsWith("pot0=" + value + ' '), qPrintable(r.out + r.err));
    }
    r = potctlHere(b + QStringList{"check"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out));
    // The first line of check names the profile in use, so that a user can see that one applies.
    QVERIFY2(r.out.section('\n', 0, 0).contains(", lines: "), qPrintable(r.out));
}

void TestPotctl::detectWhereNothingWorks_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errHas");
    QTest::newRow("no chip") << QByteArray("sim:absent") << 1
        << "no line profile makes a chip answer: no chip acknowledges any address (0x28 to 0x2F) under any line profile";
    QTest::newRow("data line stuck low") << QByteArray("sim:stuck-low") << 1 << "CTS reads 0 whatever DTR does, with TXD either way";
    QTest::newRow("device missing") << QByteArray("/nonexistent/ttyUSB9") << 3 << "cannot open COM2 (/nonexistent/ttyUSB9)";
}

void TestPotctl::detectWhereNothingWorks()
{
    QFETCH(QByteArray, device);
    QFETCH(int, exitCode);
    QFETCH(QString, errHas);
    const Com2 com2(device);
    // With --save, so that the last line below means something: a search that finds nothing must
    // not store a guess or an empty entry as its result.
    const Run r = potctlHere({"detect", "--save"});
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(errHas), qPrintable(r.err));
    QCOMPARE(portlines::savedProfile(2), portlines::LineProfile{});
}

// --invert none --read-delay 0 is the default, operation for operation.
void TestPotctl::noProfileIsTheDefaultOnTheWire_data()
{
    addBuildRows();
}

void TestPotctl::noProfileIsTheDefaultOnTheWire()
{
    QFETCH(QString, build);
    QTemporaryDir dir;
    QByteArray traces[2];
    // The flag is used as a number as well: it makes the names trace0.txt and trace1.txt and picks
    // the place in the array.
    for (const bool options : {false, true}) {
        const QString path = dir.filePath(QStringLiteral("trace%1.txt").arg(options));
        const QStringList args = (options ? QStringList{"--invert", "none", "--read-delay", "0"} : QStringList{})
            + QStringList{"--build", build, "set", "1", "127", "255"};
        QCOMPARE(potctlProcess(args, {"POTPANEL_TRACE=" + path}).exitCode, 0);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        traces[options] = f.readAll();
    }
    // Without this, two empty files would count as equal and the case would show nothing.
    QVERIFY(traces[0].startsWith("OPENCOM com2:9600,N,8,1\n"));
    QCOMPARE(traces[1], traces[0]);
}

// A profile saved with map stays beside the device, shows in list, applies
// whatever the device's source, and goes with its own options only.
void TestPotctl::mapSavesTheProfileBesideTheDevice()
{
    QFile::remove(mapFile());
    Run r = potctlProcess({"map", "3", "sim:invert-cts,cts-lag=300", "--invert", "cts", "--read-delay", "700"},
                          kCom3FromTheMap);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.endsWith("  lines: CTS inverted; 700 µs before each CTS read (saved)\n"), qPrintable(r.out));
    QVERIFY(mapText().contains("COM3.invert=cts"));
    QVERIFY(mapText().contains("COM3.read-delay=700"));
    QCOMPARE(potctlProcess({"-p", "3", "set", "9"}, kCom3FromTheMap).out, "9\n");
    // The saved profile applies when the device comes from the environment too.
    QCOMPARE(potctlProcess({"-p", "3", "set", "10"}, {"POTPANEL_COM3=sim:invert-cts,cts-lag=300"}).out, "10\n");

    r = potctlProcess({"list"}, kCom3FromTheMap);
    QVERIFY2(r.out.contains("COM3  sim:invert-cts,cts-lag=300  (saved, simulated)  lines: CTS inverted; 700 µs before "
                            "each CTS read (saved)\n"),
             qPrintable(r.out));
    // --invert none replaces the saved inversion for this run, while the saved read delay of 700
    // µs stays in force. The line checked is the one that names the profile; how the check itself
    // turns out does not matter here.
    r = potctlProcess({"-p", "3", "--invert", "none", "check"}, kCom3FromTheMap); // the run's options saved nothing
    QVERIFY2(r.out.startsWith("Checking COM3 (") && r.out.contains(", lines: 700 µs before each CTS read\n"),
             qPrintable(r.out));
    QVERIFY(mapText().contains("COM3.invert=cts"));

    r = potctlProcess({"map", "3", "sim:invert-cts,cts-lag=300"}, kCom3FromTheMap); // no options: the profile stays
    QVERIFY2(r.out.contains("lines: CTS inverted"), qPrintable(r.out));
    r = potctlProcess({"map", "3", "sim:invert-cts,cts-lag=300", "--read-delay", "800"}, kCom3FromTheMap);
    QVERIFY2(r.out.endsWith("lines: CTS inverted; 800 µs before each CTS read (saved)\n"), qPrintable(r.out)); // one part
    // Giving both parts their default value removes the entries. There is no line "COM3.invert" or
    // "COM3.read-delay" left, and list would show the device without a profile.
    r = potctlProcess({"map", "3", "sim", "--invert", "none", "--read-delay", "0"}, kCom3FromTheMap);
    QCOMPARE(r.out, "COM3  sim  (saved, simulated)\n");
    QVERIFY2(!mapText().contains("COM3."), mapText().constData());
    QFile::remove(mapFile());
}

#ifndef _WIN32
namespace {

// Another program saving between the saves of others, as the window may:
// each time a save lets the map's lock go, it takes the lock at once
// (a lock naming this live process, as a save writes it) and holds it a
// while, so that whoever waits may come next. A command that saves in two
// steps has its steps parted.
class SaverBetween {
public:
    // The thread starts in the initialiser, so whatever it uses must be ready by then. That
    // depends on the order of the members below and not on the order written here.
    explicit SaverBetween(const QString &map)
        : lock_(QFile::encodeName(map + ".lock").toStdString()), thread_([this] { run(); })
    {
    }
    // Without the join, destroying a running std::thread would end the whole program. The loops in
    // run() look at stop_ as they wait, so the join takes a few milliseconds at most.
    ~SaverBetween()
    {
        stop_ = true;
        thread_.join();
    }
    SaverBetween(const SaverBetween &) = delete;
    SaverBetween &operator=(const SaverBetween &) = delete;

private:
    void run()
    {
        using namespace std::chrono_literals;
        // The array starts as zeros and one byte is kept back, so the name ends with a zero even
        // if it fills the rest.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        // Process number, program and host, one on each line, the form in which QLockFile writes a
        // lock. The number belongs to a process that is alive, so the others take the lock for a
        // real one and wait instead of removing it as stale.
        const std::string holder = std::to_string(::getpid()) + "\ntst_potctl\n" + host + "\n";
        const auto there = [&] { return ::access(lock_.c_str(), F_OK) == 0; };
        while (!stop_) {
            while (!stop_ && !there()) // a save takes the lock...
                std::this_thread::sleep_for(50us);
            while (!stop_ && there()) // ...and lets it go
                std::this_thread::sleep_for(50us);
            // O_EXCL makes taking the lock one step: if another save was quicker, the open fails
            // and the loop starts again. Without it this thread would write over a lock that
            // somebody else holds.
            const int fd = ::open(lock_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                continue;
            const bool written = ::write(fd, holder.data(), holder.size()) == ssize_t(holder.size());
            ::close(fd);
            // Long enough that a command waiting for the lock is held back and another may get in
            // before it. The lock is removed afterwards even if it could not be written in full.
            if (written)
                std::this_thread::sleep_for(10ms);
            ::unlink(lock_.c_str());
        }
    }

    const std::string lock_;
    std::atomic<bool> stop_ = false;
    // Has to stay the last member. Members are initialised in the order of their declaration, and
    // the thread reads lock_ and stop_ as soon as it runs.
    std::thread thread_;
};

} // namespace
#endif

#ifndef _WIN32
namespace {
// Global, because killingWrite is passed on as a plain function and can carry no state. They are
// changed only in the forked child, so each row begins with a count of 0.
int g_killAtWrite = 0; // the write of the map's save that kills the process
int g_writes = 0;

ssize_t killingWrite(int fd, const void *data, size_t size)
{
    if (++g_writes == g_killAtWrite) {
        // Writes the first half of the data before the kill, which is the worst case: a file cut
        // in the middle. If even that fails, the child leaves with status 1, which the test
        // reports as a failure and not as a kill.
        if (::write(fd, data, size / 2) < 0)
            ::_exit(1);
        ::raise(SIGKILL);
    }
    return ::write(fd, data, size);
}

// The system's open takes a variable number of arguments, so its address does not fit where a
// function with three fixed parameters is wanted. This changes nothing about the call.
int plainOpen(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}
} // namespace
#endif

void TestPotctl::mapKilledSavesWholeOrNothing_data()
{
    QTest::addColumn<int>("at"); // the write the command is killed in
    // The rows go past the number of writes that the command needs. If it makes fewer than `at`,
    // nothing kills it, it ends normally, and the new entry must be complete. So the table still
    // serves if the number of writes changes.
    QTest::newRow("killed writing its lock") << 1;
    QTest::newRow("killed writing the new map") << 2;
    // Where a device and a profile took two saves, the second one's.
    QTest::newRow("killed at a third write") << 3;
    QTest::newRow("killed at a fourth write") << 4;
}

// "potctl map 2 DEVICE --invert LINES --read-delay US" killed anywhere in
// what it writes leaves the old device with the old profile, or the new
// with the new: never the new device with the old profile.
void TestPotctl::mapKilledSavesWholeOrNothing()
{
#ifdef _WIN32
    QSKIP("POSIX signals only");
#else
    QFETCH(int, at);
    QDir().mkpath(QFileInfo(mapFile()).path());
    QFile map(mapFile());
    QVERIFY(map.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The old entry differs from the new one in device, inversion and delay, so any mixture of the
    // two can be told from both.
    const QByteArray before = "[ports]\nCOM2=sim\nCOM2.invert=dtr\nCOM2.read-delay=100\n";
    map.write(before);
    map.close();
    const auto cleanup = qScopeGuard([] { QFile::remove(mapFile()); });
    // The child leaves through _exit or the kill and does not return into the test framework.
    // Otherwise it would run the remaining cases a second time and delete the shared folder when
    // it ended.
    const pid_t pid = ::fork();
    if (pid == 0) {
        g_killAtWrite = at;
        portlines::setFileCalls(plainOpen, killingWrite);
        const Run r = potctlHere({"map", "2", "sim:absent", "--invert", "cts", "--read-delay", "700"});
        ::_exit(r.exitCode);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    // Two results are allowed and each is compared as a whole. Killed, the old file must be there
    // byte for byte; not killed, the command must have succeeded and the new one must be.
    if (WIFSIGNALED(status)) {
        QCOMPARE(mapText(), before);
    } else {
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the command failed");
        QCOMPARE(mapText(), QByteArray("[ports]\nCOM2=sim:absent\nCOM2.invert=cts\nCOM2.read-delay=700\n"));
    }
#endif
}

// Several "potctl map 2 DEVICE --invert LINES --read-delay US" at once,
// each its own: the map ends with one run's device and that same run's
// profile, whichever saved last, and never one's device with another's
// profile. A third program saves between them.
void TestPotctl::mapsAtOnceEachSaveWhole()
{
#ifdef _WIN32
    QSKIP("the lock is taken by hand with POSIX calls");
#else
    QFile::remove(mapFile());
    QDir().mkpath(QFileInfo(mapFile()).path());
    // Each run has a device, an inversion and a delay that no other run has. Run 2, for example,
    // saves pins=2 with "txd" and 102, so a mixture shows which two runs it came from.
    const QStringList lines{"dtr", "rts,cts", "txd", "none"};
    const auto delay = [](qsizetype run) { return QString::number(100 + run); };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("POTPANEL_COM", "sim");
    env.remove("POTPANEL_TRACE");
    // Works through all the rounds. It is declared before the processes, so it goes on taking the
    // lock until the last of them has ended.
    const SaverBetween other(mapFile());
    for (int round = 1; round <= 10; ++round) {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (qsizetype run = 0; run < lines.size(); ++run) {
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->setProcessEnvironment(env);
            runs.back()->start(POTCTL_PATH, {"map", "2", "sim:pins=" + QString::number(run), "--invert", lines[run],
                                             "--read-delay", delay(run)});
        }
        for (const auto &p : runs) {
            QVERIFY(p->waitForFinished(20000));
            QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
        }
        const QByteArray saved = mapText();
        // The number after '=' in the saved device tells which run saved last. From "sim:pins=2"
        // it is 2, and then the inversion must be lines[2] and the delay 102. Which run wins is
        // left open.
        const qsizetype run = QString::fromStdString(portlines::savedDevice(2)).section('=', 1).toInt();
        const portlines::LineProfile profile = portlines::savedProfile(2);
        QVERIFY2(QString::fromStdString(profile.invertedText()) == lines[run]
                     && QString::number(profile.readDelayUs) == delay(run),
                 qPrintable(QStringLiteral("round %1: one run's device with another's profile:\n").arg(round)
                            + QString::fromUtf8(saved)));
    }
#endif
}

// A changed entry keeps the comment on its line; a removed one leaves the
// comment as a line of its own.
void TestPotctl::mapKeepsTheLinesComment()
{
    QFile::remove(mapFile());
    QDir().mkpath(QFileInfo(mapFile()).path());
    {
        // In a block of its own so that the file is closed, and with that written out, before the
        // command reads it.
        QFile f(mapFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[ports]\nCOM3=sim ; the bench rig, do not change\n");
    }
    Run r = potctlProcess({"map", "3", "sim:absent"}, kCom3FromTheMap);
    QCOMPARE(r.exitCode, 0);
    // The device is replaced and the rest of the line stays, including the blank before the
    // semicolon.
    QCOMPARE(mapText(), QByteArray("[ports]\nCOM3=sim:absent ; the bench rig, do not change\n"));
    r = potctlProcess({"map", "3", "--default"}, kCom3FromTheMap);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(mapText(), QByteArray("[ports]\n; the bench rig, do not change\n"));
    QFile::remove(mapFile());
}

// When set or get fails, the cause ends with the command that finds out more.
void TestPotctl::failuresNameTheNextCommand_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("errEnds");
    // The expected endings begin with the semicolon that joins the advice to the cause. In these
    // rows it depends on what was seen: nothing answered, a chip at other pins, a line that reads
    // 0, or a profile that may be wrong.
    const QString detect = "; potctl detect finds out whether the interface inverts a line or reports CTS late\n";
    QTest::newRow("set, no chip") << QStringList{"set", "5"} << QByteArray("sim:absent") << detect;
    QTest::newRow("get, clock inverted") << QStringList{"get"} << QByteArray("sim:invert-rts") << detect;
    QTest::newRow("set, chip at other pins") << QStringList{"set", "5"} << QByteArray("sim:pins=6")
        << "; a chip answers at pins 6: potctl scan lists the addresses that answer\n";
    QTest::newRow("get, chip at other pins") << QStringList{"get"} << QByteArray("sim:pins=6")
        << "; a chip answers at pins 6: potctl scan lists the addresses that answer\n";
    QTest::newRow("set, line low") << QStringList{"set", "5"} << QByteArray("sim:unpowered")
        << "; the data line read 0; potctl check finds out more, and potctl detect whether the interface inverts a "
           "line\n";
    QTest::newRow("set, CTS inverted") << QStringList{"set", "5"} << QByteArray("sim:invert-cts")
        << "; potctl check finds out more, and potctl detect whether the interface inverts a line\n";
    QTest::newRow("set, CTS late") << QStringList{"set", "5"} << QByteArray("sim:cts-lag=300") << detect;
    const QString profile = "; the line profile in use (DTR inverted) can explain this: potctl detect finds the one the "
                            "interface needs\n";
    QTest::newRow("set, a profile inverting DTR on a textbook interface") << QStringList{"--invert", "dtr", "set", "100"}
                                                                          << QByteArray("sim") << profile;
    QTest::newRow("get, a profile inverting RTS on a textbook interface") << QStringList{"--invert", "rts", "get"}
        << QByteArray("sim") << "; the line profile in use (RTS inverted) can explain this: potctl detect finds the one "
                                "the interface needs\n";
    QTest::newRow("get, CTS late") << QStringList{"get"} << QByteArray("sim:cts-lag=300") << detect;
}

void TestPotctl::failuresNameTheNextCommand()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, device);
    QFETCH(QString, errEnds);
    const Com2 com2(device);
    const Run r = potctlHere(args);
    QCOMPARE(r.exitCode, 1);
    // A run of set may add further lines, so only the first is tested. section() drops the line
    // break, which is put back because the expected endings include it.
    const QString firstLine = r.err.section('\n', 0, 0) + '\n';
    QVERIFY2(firstLine.endsWith(errEnds), qPrintable(r.err));
}

// detect --save, then set: on every interface the simulated chip takes, the
// values are confirmed; past the lags a read delay covers, the message says
// what was seen and nothing is saved. The lags here are a few chosen ones
// (a long lag costs seconds); scripts/detect_sweep.sh runs every inversion
// set at every lag.
void TestPotctl::detectSaveThenSet_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("errHas"); // empty: detect saves, set confirms
    const char *names[] = {"dtr", "rts", "cts", "txd"};
    // The numbers 0 to 15 are used as four bits, one for each line in the order of `names`. 5 has
    // bits 0 and 2 set and gives "sim:invert-dtr,invert-cts". With and without power from TXD this
    // makes 32 rows.
    for (int set = 0; set < 16; ++set) {
        for (const bool power : {false, true}) {
            QByteArray device = "sim";
            QStringList lines;
            for (int line = 0; line < 4; ++line) {
                // The shift binds more tightly than &, so this tests bit `line` of `set`. The
                // first item follows a colon and the later ones a comma, which is how a simulated
                // device is written.
                if (set & 1 << line) {
                    device += QByteArray(lines.isEmpty() ? ":" : ",") + "invert-" + names[line];
                    lines << QString(names[line]).toUpper();
                }
            }
            if (power)
                device += device == "sim" ? ":txd-power" : ",txd-power";
            const QString row = (lines.isEmpty() ? QString("as wired") : lines.join(", ") + " inverted")
                + (power ? ", powered from TXD" : "");
            QTest::newRow(qPrintable(row)) << device << QString();
        }
    }
    QTest::newRow("DTR, RTS, CTS, TXD inverted, powered from TXD, CTS 2 ms late")
        << QByteArray("sim:invert-dtr,invert-rts,invert-cts,invert-txd,txd-power,cts-lag=2000") << QString();
    // The same 50 ms is the upper end of what is expected to work. The two rows after it lie
    // beyond: at 65 ms the lag is still seen and named, at 200 ms CTS does not follow within the
    // 100 ms of the watch, so there is nothing to measure.
    QTest::newRow("CTS, TXD inverted, powered from TXD, CTS 50 ms late: the longest lag")
        << QByteArray("sim:invert-cts,invert-txd,txd-power,cts-lag=50000") << QString();
    QTest::newRow("CTS 65 ms late: past what a read delay covers") << QByteArray("sim:cts-lag=65000")
        << "CTS follows DTR only after ";
    QTest::newRow("CTS 200 ms late: never within the watch") << QByteArray("sim:cts-lag=200000")
        << "no line profile makes a chip answer: CTS did not follow DTR within 100 ms: an adapter that late, or a cut "
           "read-back path";
}

void TestPotctl::detectSaveThenSet()
{
    QFETCH(QByteArray, device);
    QFETCH(QString, errHas);
    const Com2 com2(device);
    Run r = potctlHere({"detect", "--save"});
    if (!errHas.isEmpty()) {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(errHas), qPrintable(r.err));
        // A failed search leaves the default profile, so later runs behave as if detect had not
        // been called.
        QCOMPARE(portlines::savedProfile(2), portlines::LineProfile{});
        return;
    }
    QVERIFY2(r.exitCode == 0 && r.out.endsWith("Saved for COM2\n"), qPrintable(r.out + r.err));
    // The run has no options, so the values can be confirmed only with the profile that was just
    // saved.
    r = potctlHere({"set", "100", "37", "255"});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out, "100\n37\n255\n");
}

// A chip found at other pins than 0: how to reach it, and that the windows
// cannot.
void TestPotctl::detectSaysHowToUseAChipAtOtherPins()
{
    const Com2 com2("sim:pins=7");
    // detect looks for the chip at each setting of the pins, so pins 7 is a success and not a
    // failure. The advice must be given, because set would otherwise try pins 0 and find nothing.
    const Run r = potctlHere({"detect"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("Found: as wired (the chip at pins 7 answers)\nThe chip answers at pins 7: give set, get "
                            "and check --pins 7 (the windows talk to the chip at pins 0 only)\n"),
             qPrintable(r.out));
}

// map N DEVICE with one profile option changes that one over the profile
// saved, not over the default: the saved inversion stays.
void TestPotctl::mapOptionsGoOverTheSavedProfile()
{
    QFile::remove(mapFile());
    const auto cleanup = qScopeGuard([] { QFile::remove(mapFile()); });
    const QString device = "sim:invert-cts,cts-lag=300";
    QCOMPARE(potctlProcess({"map", "3", device, "--invert", "cts"}, kCom3FromTheMap).exitCode, 0);
    const Run r = potctlProcess({"map", "3", device, "--read-delay", "700"}, kCom3FromTheMap);
    QVERIFY2(r.out.endsWith("  lines: CTS inverted; 700 µs before each CTS read (saved)\n"), qPrintable(r.out));
    // Confirming a value needs both parts on this interface: the inversion from the first map and
    // the 700 µs, longer than the lag of 300, from the second.
    QCOMPARE(potctlProcess({"-p", "3", "set", "9"}, kCom3FromTheMap).out, "9\n");
    // The other way round: taking the inversion away must leave the saved delay alone.
    QVERIFY2(potctlProcess({"map", "3", device, "--invert", "none"}, kCom3FromTheMap)
                 .out.endsWith("  lines: 700 µs before each CTS read (saved)\n"),
             mapText().constData());
}

// A late CTS reads earlier moments of the wire: at random, a chip seems to
// answer at pins where there is none. Each run is a process of its own, as
// the user runs it: the hint names only a chip seen to answer again after
// the bus rested, so none here.
void TestPotctl::lateCtsGivesNoHintOfOtherPins()
{
    // A false hint would come by chance, so one run proves little. Ten make it likely that a
    // change which lets one through is noticed.
    for (int run = 0; run < 10; ++run) {
        const Run r = potctlProcess({"set", "42"}, {"POTPANEL_COM2=sim:cts-lag=2000"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(!r.err.contains("a chip answers at pins"), qPrintable(r.err));
        QVERIFY2(r.err.contains("; potctl detect finds out whether the interface inverts a line or reports CTS late"),
                 qPrintable(r.err));
    }
}

void TestPotctl::stopSignalPutsThePortBack_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP (the terminal closed)") << int(SIGHUP);
}

#ifndef _WIN32
namespace {
// The writing end of a pipe, set in the child before the run starts. Global for the same reason as
// the counters of killingWrite: the function below is passed on without any state.
int g_started = -1; // where the run says it is on the wire

// The first line operation says so, then waits there for the signal.
int lineOpThatWaits(int, unsigned long, int *)
{
    const char byte = 1;
    // Waits without an end, so the run can leave this place only by the signal. If a handler
    // returns, the loop calls pause again.
    if (::write(g_started, &byte, 1) == 1)
        for (;;)
            ::pause();
    return 0;
}
} // namespace
#endif

// A signal that ends a run in the middle of the wire (outside --hold)
// leaves the port as closing it does: the settings found at opening, no
// exclusive hold (on a pseudo-terminal every later open would be refused),
// no lock file. The program still ends by that signal.
void TestPotctl::stopSignalPutsThePortBack()
{
#ifdef _WIN32
    QSKIP("POSIX signals only");
#else
    QFETCH(int, signal);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const auto closeMaster = qScopeGuard([master] { ::close(master); });
    const QByteArray device = ::ptsname(master);
    // Opened before the run and kept, because the run takes the port for itself and a later open
    // would be refused. Through this descriptor the test can read the settings before, during and
    // after.
    const int watch = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    termios before {};
    QCOMPARE(::tcgetattr(watch, &before), 0);
    QTemporaryDir locks;
    // The lock is named after the device without "/dev/", and the slashes that are left become
    // underscores: for /dev/pts/7 it is LCK..pts_7.
    const QString lock = locks.filePath("LCK.." + QString::fromLocal8Bit(device.mid(5)).replace('/', '_'));
    int started[2];
    QCOMPARE(::pipe(started), 0);
    // In the child the lock folder, the line calls and the port's variable are changed, so nothing
    // of it reaches the test program. The text at the end is made only if the run returns, which
    // it does not do when the signal ends it as it should.
    const Child run = startChild([&] {
        ::close(started[0]);
        g_started = started[1];
        portlines::serial::setLockDirectories({{locks.path().toStdString()}});
        portlines::serial::setLineIoctl(lineOpThatWaits);
        qputenv("POTPANEL_COM1", device);
        for (const int stop : {SIGINT, SIGTERM, SIGHUP}) // as potctl starts: not the test's own handlers
            std::signal(stop, SIG_DFL);
        const int status = potctlMain({"--port", "1", "set", "127"}, stdin, stdout, stderr);
        return "the run ended (" + std::to_string(status) + ")";
    });
    ::close(started[1]);
    // If a check fails before the signal is sent, the child would wait in its line operation for
    // good. The guard kills and collects it on that way out.
    auto noChildLeft = qScopeGuard([&run] { ::kill(run.pid, SIGKILL); ::waitpid(run.pid, nullptr, 0); });
    char byte = 0;
    QCOMPARE(::read(started[0], &byte, 1), ssize_t(1)); // on the wire: the port is open, changed and locked
    ::close(started[0]);
    termios during {};
    QCOMPARE(::tcgetattr(watch, &during), 0);
    // Shows that there is something to put back. If the run had not changed the settings, the
    // comparisons at the end would pass without proving anything.
    QVERIFY(during.c_lflag != before.c_lflag); // raw for the run
    QVERIFY(QFile::exists(lock));
    QCOMPARE(::kill(run.pid, signal), 0);
    int status = 0;
    QCOMPARE(::waitpid(run.pid, &status, 0), run.pid);
    // The child has been collected by now. Its number may be given to another process, which the
    // guard would then kill.
    noChildLeft.dismiss();
    ::close(run.output);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == signal, "the run did not end by its signal");
    termios after {};
    QCOMPARE(::tcgetattr(watch, &after), 0);
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(after.c_oflag, before.c_oflag);
    QCOMPARE(after.c_cflag, before.c_cflag);
    // Starts at 1 so that only an answer from the system can make it 0: a call that succeeded
    // without writing a result would fail the check below.
    int exclusive = 1;
    QCOMPARE(::ioctl(watch, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 0);
    QVERIFY(!QFile::exists(lock));
#endif
}

// Makes an application object without a display. QProcess and the timed waits need one, but
// nothing here opens a window in this process.
QTEST_GUILESS_MAIN(TestPotctl)
#include "tst_potctl.moc"
