// The FTDI bit-bang backend on the real libftdi and libusb, over FT232R
// models (ft232r_model.h) that umockdev puts on an emulated USB bus. Runs
// under umockdev-wrapper; potctl runs in-process, as its main runs it.
#include "adapters.h"
#include "bitbang_engine.h"
#include "emulated_ftdi.h"
#include "ftdi_backend.h"
#include "port_lines.h"
#include "potctl.h"
#include "serial_backend.h"
#include "wiper.h"
#include "i2c_rs232.h"

#include <ftdi.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <cstdlib>

#include <signal.h>
#include <unistd.h>

using ftdimodel::EmulatedUsb;
using ftdimodel::Ft232r;
using ftdimodel::Options;

Q_DECLARE_METATYPE(ftdimodel::Options)

namespace {

struct Run {
    int status = -1;
    QString out, err;
};

QString readAll(FILE *f)
{
    std::rewind(f);
    QByteArray bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.append(buffer, static_cast<qsizetype>(n));
    std::fclose(f);
    return QString::fromUtf8(bytes);
}

// potctl with `arguments`, in the environment as it stands.
Run runPotctl(const QStringList &arguments)
{
    std::vector<std::string> args;
    for (const QString &a : arguments)
        args.push_back(a.toStdString());
    FILE *in = std::tmpfile(), *out = std::tmpfile(), *err = std::tmpfile();
    Run run;
    run.status = potctlMain(args, in, out, err);
    std::fclose(in);
    run.out = readAll(out);
    run.err = readAll(err);
    return run;
}

// potctl with `arguments`, COM2 on `device`, tracing into `trace` when given.
Run potctl(const QStringList &arguments, const QString &device = "ftdi:", const QString &trace = {})
{
    qputenv("POTPANEL_COM2", device.toUtf8());
    if (trace.isEmpty())
        qunsetenv("POTPANEL_TRACE");
    else
        qputenv("POTPANEL_TRACE", trace.toUtf8());
    portlines::traceReopen();
    const Run run = runPotctl(arguments);
    qunsetenv("POTPANEL_TRACE");
    portlines::traceReopen();
    return run;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(cannot read " + path.toUtf8() + ")");
}

Options withSerial(const QString &serial)
{
    Options o;
    o.serial = serial.toStdString();
    return o;
}

// The wires the model saw, as a VCD for sigrok.
QByteArray vcdOf(const std::vector<Ft232r::Wires> &wires)
{
    QByteArray vcd = "$timescale 1 ns $end\n$scope module bus $end\n$var wire 1 c SCL $end\n"
                     "$var wire 1 d SDA $end\n$upscope $end\n$enddefinitions $end\n";
    long long last = -1;
    for (const Ft232r::Wires &w : wires) {
        const long long t = std::max(w.ns, last + 1);
        vcd += '#' + QByteArray::number(t) + '\n' + (w.scl ? "1c\n" : "0c\n") + (w.sda ? "1d\n" : "0d\n");
        last = t;
    }
    vcd += '#' + QByteArray::number(last + 100000) + '\n';
    return vcd;
}

} // namespace

class TestFtdi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void transaction_data();
    void transaction();
    void refused_data();
    void refused();
    void invertingCableFoundByDetect();
    void listedAndMapped();
    void wiresDecodedBySigrok();
    void longSection();
    void longWriteWithoutReadsStalls();
    void latency_data();
    void latency();
    void detachModes_data();
    void detachModes();
    void ttyAndLinesGivenBack();
    void killedProgramGivesTheChipBack_data();
    void killedProgramGivesTheChipBack();
    void noAccess_data();
    void noAccess();
    void anotherProgramKeepsTheChip_data();
    void anotherProgramKeepsTheChip();
    void readDelayOfAnotherDevice();
    void faults_data();
    void faults();
    void haltLeftBehind();
    void samplingOrder();
    void branchingSectionRefused_data();
    void branchingSectionRefused();
    void sectionEndingOnARead();

private:
    std::unique_ptr<EmulatedUsb> usb_;
    QTemporaryDir dir_;
};

void TestFtdi::initTestCase()
{
    if (!EmulatedUsb().usable())
        QSKIP("not under umockdev-wrapper: the emulated USB bus needs its preload library");
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
}

void TestFtdi::init() { usb_ = std::make_unique<EmulatedUsb>(); }
void TestFtdi::cleanup() { usb_.reset(); }

// A whole transaction through potctl: the trace is a tty's, whatever the
// chip's packets and states do.
void TestFtdi::transaction_data()
{
    QTest::addColumn<Options>("chip");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("out");
    const QStringList set{"set", "1", "127", "255"};
    Options stretched;
    stretched.stretchNs = 40000; // up to four more states' worth each
    Options shortPackets;
    shortPackets.maxDataPerPacket = 5;
    shortPackets.statusOnlyEvery = 3;
    Options stale;
    stale.staleSamples.assign(300, 0x00); // they would read as acknowledges
    stale.startInBitBang = true;          // a killed user's
    stale.txdPower = true;
    QTest::newRow("six-port set") << Options{} << QStringList{"--build", "6"} + set << "1\n127\n255\n";
    QTest::newRow("four-port set") << Options{} << QStringList{"--build", "4"} + set << "1\n127\n255\n";
    QTest::newRow("stretched states") << stretched << QStringList{"--build", "6"} + set << "1\n127\n255\n";
    QTest::newRow("short and status-only IN packets")
        << shortPackets << QStringList{"--build", "6"} + set << "1\n127\n255\n";
    QTest::newRow("stale samples and bit-bang left by a killed user")
        << stale << QStringList{"--build", "6"} + set << "1\n127\n255\n";
    Options inFlight;
    inFlight.staleInFlight.assign(40, 0x00); // they would read as acknowledges
    QTest::newRow("stale samples no reset or purge reaches")
        << inFlight << QStringList{"--build", "6"} + set << "1\n127\n255\n";
    QTest::newRow("a read delay, as states on the wire")
        << Options{} << QStringList{"--read-delay", "300", "set", "5"} << "5\n";
    QTest::newRow("both wipers, then get") << Options{} << QStringList{"--pot", "both", "set", "99"} << "99\n";
}

// A whole transaction through potctl: the trace is byte for byte the one
// over the simulated bus (the reference trace of the wire), whatever the
// chip's packets and states do; the chip confirms; the tty is given back.
void TestFtdi::transaction()
{
    QFETCH(Options, chip);
    QFETCH(QStringList, args);
    QFETCH(QString, out);
    usb_->plug(chip);
    const QString reference = dir_.filePath("sim.txt"), trace = dir_.filePath("ftdi.txt");
    QCOMPARE(potctl(args, "sim", reference).status, 0);
    const Run run = potctl(args, "ftdi:", trace);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(run.out, out);
    QCOMPARE(fileBytes(trace), fileBytes(reference));
    if (args.contains("both"))
        QCOMPARE(potctl({"get"}).out, QString("pot0=99 pot1=99\n"));
    usb_->with(0, [](Ft232r &m) {
        QVERIFY(!m.bitBang());
        QVERIFY(m.driverBound);
    });
}

void TestFtdi::refused_data()
{
    QTest::addColumn<QList<Options>>("chips");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    Options ft230x;
    ft230x.product = "FT230X Basic UART";
    ft230x.bcdDevice = 0x1000;
    ft230x.productId = 0x6015;
    Options ttl;
    ttl.product = "TTL232R-3V3";
    QTest::newRow("no chip") << QList<Options>{} << QStringList{"set", "5"} << "ftdi:" << 3
                             << "potctl: cannot open COM2 (ftdi:): no FTDI chip found (is the adapter plugged in?)\n";
    QTest::newRow("two chips: ftdi: names both")
        << QList<Options>{withSerial("AAA"), withSerial("BBB")} << QStringList{"set", "5"} << "ftdi:" << 3
        << "potctl: cannot open COM2 (ftdi:): several FTDI chips are attached (ftdi:AAA, ftdi:BBB): name one, as "
           "ftdi:SERIAL or ftdi:@BUS-PORT\n";
    QTest::newRow("a chip without serial number beside another: named by its place")
        << QList<Options>{withSerial(""), withSerial("BBB")} << QStringList{"set", "5"} << "ftdi:" << 3
        << "potctl: cannot open COM2 (ftdi:): several FTDI chips are attached (ftdi:@1-1, ftdi:BBB): name one, as "
           "ftdi:SERIAL or ftdi:@BUS-PORT\n";
    QTest::newRow("two chips sharing a serial number: named by their places")
        << QList<Options>{withSerial("AAA"), withSerial("AAA")} << QStringList{"set", "5"} << "ftdi:AAA" << 3
        << "potctl: cannot open COM2 (ftdi:AAA): several FTDI chips are attached (ftdi:@1-1, ftdi:@1-2): name one, "
           "as ftdi:SERIAL or ftdi:@BUS-PORT\n";
    QTest::newRow("unknown place") << QList<Options>{withSerial("AAA")} << QStringList{"set", "5"} << "ftdi:@1-7"
                                   << 3
                                   << "potctl: cannot open COM2 (ftdi:@1-7): no FTDI chip is plugged in at USB 1-7 "
                                      "(attached: ftdi:AAA)\n";
    QTest::newRow("unknown serial") << QList<Options>{withSerial("AAA")} << QStringList{"set", "5"} << "ftdi:ZZZ" << 3
                                    << "potctl: cannot open COM2 (ftdi:ZZZ): no FTDI chip has the serial number ZZZ "
                                       "(attached: ftdi:AAA)\n";
    QTest::newRow("FT230X refused") << QList<Options>{ft230x} << QStringList{"set", "5"} << "ftdi:" << 3
                                    << "potctl: cannot open COM2 (ftdi:): an FT230X has no DTR pin: use an FT232R or "
                                       "FT231X cable that brings out all lines\n";
    QTest::newRow("TTL cable without DTR refused")
        << QList<Options>{ttl} << QStringList{"set", "5"} << "ftdi:" << 3
        << "potctl: cannot open COM2 (ftdi:): a TTL-232R cable brings out no DTR: use an RS-232 cable that has all "
           "lines (DTR, RTS, CTS, TXD)\n";
    Options atPins3;
    atPins3.bus.addressPins = 3;
    QTest::newRow("wrong address") << QList<Options>{atPins3} << QStringList{"set", "5"} << "ftdi:" << 1
                                   << "potctl: COM2 (ftdi:): writing 5: the chip did not answer (no acknowledge of "
                                      "the write address 0x50 (0x28)); the data line read 255; a chip answers at pins "
                                      "3: potctl scan lists the addresses that answer\n";
    QTest::newRow("ftdi:SERIAL picks one of two") << QList<Options>{withSerial("AAA"), withSerial("BBB")}
                                                  << QStringList{"set", "5"} << "ftdi:BBB" << 0 << QString();
    QTest::newRow("ftdi:@PLACE picks one of two the same") << QList<Options>{withSerial("AAA"), withSerial("AAA")}
                                                           << QStringList{"set", "5"} << "ftdi:@1-2" << 0 << QString();
}

void TestFtdi::refused()
{
    QFETCH(QList<Options>, chips);
    QFETCH(QStringList, args);
    QFETCH(QString, device);
    QFETCH(int, status);
    QFETCH(QString, message);
    for (const Options &chip : chips)
        usb_->plug(chip);
    const Run run = potctl(args, device);
    QCOMPARE(run.err, message);
    QCOMPARE(run.status, status);
    if (status == 0) {
        usb_->with(0, [](Ft232r &m) { QCOMPARE(m.bus().chip().wiper(0), 0); });
        usb_->with(1, [](Ft232r &m) { QCOMPARE(m.bus().chip().wiper(0), 5); });
    }
}

// A TTL cable drives every line the other way: detect finds the profile
// the same as through the tty.
void TestFtdi::invertingCableFoundByDetect()
{
    Options ttl;
    ttl.ttlCable = true;
    usb_->plug(ttl);
    const Run run = potctl({"detect"});
    QVERIFY2(run.out.contains("Found: DTR, RTS, CTS inverted"), qPrintable(run.out + run.err));
    QCOMPARE(run.status, 0);
    const Run set = potctl({"--invert", "dtr,rts,cts", "set", "42"});
    QCOMPARE(set.out, QString("42\n"));
}

// potctl list shows the chip as ftdi:SERIAL beside its tty; map saves it.
void TestFtdi::listedAndMapped()
{
    usb_->plug(Options{});
    portlines::setPortFinder([] {
        return std::vector<portlines::MachinePort>{
            {"", "/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A10K3L2P", {}}};
    });
    const QByteArray all = qgetenv("POTPANEL_COM");
    qunsetenv("POTPANEL_COM");
    qunsetenv("POTPANEL_COM2");
    std::vector<std::string> none;
    const auto run = runPotctl;
    const Run map = run({"map", "2", "ftdi:A10K3L2P"});
    const Run missing = run({"map", "3", "ftdi:NOPE"});
    const Run list = run({"list"});
    portlines::setPortFinder(nullptr);
    qputenv("POTPANEL_COM", all);
    QCOMPARE(map.err, QString());
    QCOMPARE(map.out, QString("COM2  ftdi:A10K3L2P  (saved, present)\n"));
    QCOMPARE(missing.status, 2);
    QVERIFY2(missing.err.contains("no FTDI chip is attached as ftdi:NOPE"), qPrintable(missing.err));
    QVERIFY2(list.out.contains("  ftdi:A10K3L2P  (/dev/ttyUSB0, FT232R USB UART, FTDI, serial A10K3L2P; COM2)\n"),
             qPrintable(list.out));
}

// What the chip's pins did, read by sigrok's I2C decoder as the tty path's
// wire is (tst_wire).
void TestFtdi::wiresDecodedBySigrok()
{
    const QString sigrok = QStandardPaths::findExecutable("sigrok-cli");
    if (sigrok.isEmpty())
        QSKIP("sigrok-cli is not installed");
    usb_->plug(Options{});
    QFile file(dir_.filePath("wires.vcd"));
    QCOMPARE(potctl({"set", "127", "127"}).status, 0);
    QVERIFY(file.open(QIODevice::WriteOnly));
    usb_->with(0, [&](Ft232r &m) { file.write(vcdOf(m.wires())); });
    file.close();
    QProcess p;
    p.start(sigrok, {"-I", "vcd", "-i", file.fileName(), "-P", "i2c:scl=SCL:sda=SDA", "-A", "i2c=addr-data"});
    QVERIFY(p.waitForFinished(60000));
    QStringList decoded;
    for (const QString &line : QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        decoded << line.section(": ", 1).trimmed();
    const QStringList write = {"Write", "Address write: 28", "ACK", "Data write: A9", "ACK", "Data write: 7F", "ACK"};
    const QStringList read = {"Read", "Address read: 28", "ACK", "Data read: 7F", "NACK"};
    const QStringList six = QStringList{"Start"} + write + QStringList{"Start repeat"} + read;
    QCOMPARE(decoded, six + QStringList{"Stop"} + six);
}

// A section of about 700 states, far past both FIFOs: it goes in one OUT
// transfer all the same, its samples read by transfers queued before it.
void TestFtdi::longSection()
{
    usb_->plug(Options{});
    qputenv("POTPANEL_COM2", "ftdi:");
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 1);
    TXD(1);
    I2C_RS232::unit.BusIdle();
    std::array<int, 3> read{};
    portlines::timeCritical([&] {
        for (int i = 0; i < 3; ++i) {
            const BusUnit &bus = I2C_RS232::unit;
            bus.BusStart();
            bus.BusWriteByte(0x50);
            bus.BusWriteByte(0xA9);
            bus.BusWriteByte(static_cast<std::uint8_t>(10 + i));
            bus.BusStop();
            bus.BusStart();
            bus.BusWriteByte(0x51);
            read[static_cast<std::size_t>(i)] = bus.BusReadByte();
            bus.BusEndRead();
        }
    });
    const portlines::FtdiFigures figures = portlines::ftdiFigures();
    QVERIFY2(portlines::isOpen(), portlines::lastError().c_str());
    CLOSECOM();
    QCOMPARE(read, (std::array<int, 3>{10, 11, 12}));
    QVERIFY(figures.lastBatchStates > 600);
    QCOMPARE(figures.lastBatchWrites, 1);
}

// The model is faithful where it matters: 400 bytes written with no read
// beside them stall the chip, and the write never completes.
void TestFtdi::longWriteWithoutReadsStalls()
{
    usb_->plug(Options{});
    ftdi_context *ctx = ftdi_new();
    QVERIFY(ctx);
    ctx->usb_write_timeout = 300;
    QCOMPARE(ftdi_usb_open(ctx, 0x0403, 0x6001), 0);
    QCOMPARE(ftdi_set_bitmode(ctx, 0x15, BITMODE_SYNCBB), 0);
    std::vector<unsigned char> bytes(400, 0x15);
    const int written = ftdi_write_data(ctx, bytes.data(), static_cast<int>(bytes.size()));
    ftdi_usb_close(ctx);
    ftdi_free(ctx);
    QVERIFY2(written < 0, qPrintable(QString::number(written)));
}

// The latency timer decides what a transaction costs: the last partial IN
// packet waits for it.
void TestFtdi::latency_data()
{
    QTest::addColumn<bool>("stays16");
    QTest::addColumn<double>("fromMs");
    QTest::addColumn<double>("toMs");
    QTest::newRow("latency 1 ms: within 5 ms") << false << 2.0 << 5.0;
    QTest::newRow("latency 16 ms: over 16 ms") << true << 16.0 << 40.0;
}

void TestFtdi::latency()
{
    QFETCH(bool, stays16);
    QFETCH(double, fromMs);
    QFETCH(double, toMs);
    Options o;
    o.latencyStays16 = stays16;
    usb_->plug(o);
    qputenv("POTPANEL_COM2", "ftdi:");
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 1);
    TXD(1);
    I2C_RS232::unit.BusIdle();
    long long before = 0, after = 0;
    usb_->with(0, [&](Ft232r &m) { before = m.nowNs(); });
    const WiperResult r = SetWiperAndConfirm(I2C_RS232::unit, 77);
    usb_->with(0, [&](Ft232r &m) { after = m.nowNs(); });
    CLOSECOM();
    QCOMPARE(int(r.confirmed), 77);
    const double ms = double(after - before) / 1e6;
    QVERIFY2(ms >= fromMs && ms <= toMs, qPrintable(QString::number(ms) + " ms"));
}

// libftdi's three ways with ftdi_sio, on the model's driver binding.
void TestFtdi::detachModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("boundAfter");
    QTest::newRow("detach: the tty stays away") << int(AUTO_DETACH_SIO_MODULE) << true << false;
    QTest::newRow("do not detach: refused while bound") << int(DONT_DETACH_SIO_MODULE) << false << true;
    QTest::newRow("detach and reattach: the tty comes back") << int(AUTO_DETACH_REATACH_SIO_MODULE) << true << true;
}

void TestFtdi::detachModes()
{
    QFETCH(int, mode);
    QFETCH(bool, opens);
    QFETCH(bool, boundAfter);
    usb_->plug(Options{});
    ftdi_context *ctx = ftdi_new();
    ctx->module_detach_mode = static_cast<ftdi_module_detach_mode>(mode);
    const int r = ftdi_usb_open(ctx, 0x0403, 0x6001);
    QCOMPARE(r == 0, opens);
    if (r == 0)
        usb_->with(0, [](Ft232r &m) { QVERIFY(!m.driverBound && m.claimed); });
    ftdi_usb_close(ctx);
    ftdi_free(ctx);
    usb_->with(0, [&](Ft232r &m) { QCOMPARE(m.driverBound, boundAfter); });
}

// Closing hands the lines to the UART side as bit-bang left them: the
// board keeps its power and the bus stays idle; ftdi_sio has the chip again.
void TestFtdi::ttyAndLinesGivenBack()
{
    Options o;
    o.txdPower = true;
    usb_->plug(o);
    qputenv("POTPANEL_COM2", "ftdi:");
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 1);
    usb_->with(0, [](Ft232r &m) { QVERIFY(m.bitBang() && !m.driverBound); });
    TXD(1);
    I2C_RS232::unit.BusIdle();
    usb_->with(0, [](Ft232r &m) { m.clearPowerLost(); });
    CLOSECOM();
    usb_->with(0, [](Ft232r &m) {
        QVERIFY(!m.bitBang());
        QVERIFY(m.driverBound);
        QVERIFY(!m.powerLost());
        QVERIFY(m.bus().clock());
        QVERIFY(m.bus().data());
    });
}

// A program that dies without closing (a signal, a crash) leaves its guard
// to put the chip back: out of bit-bang, the board powered (break on),
// ftdi_sio bound, the tty back. The signal may come to potctl alone or to
// its whole process group (a terminal's Ctrl+C or hang-up, a service
// stopped), while it holds the chip or at the moment the kernel's driver
// lets go of it; the chip may have no serial number.
void TestFtdi::killedProgramGivesTheChipBack_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("group");
    QTest::addColumn<bool>("atUnbind");
    QTest::addColumn<QString>("serial");
    const QStringList hold{"--hold", "set", "5"}, waits{"set", "-"}, once{"set", "5"};
    QTest::newRow("SIGKILL while holding the port") << hold << int(SIGKILL) << false << false << "A10K3L2P";
    QTest::newRow("Ctrl+C while set - waits for a value") << waits << int(SIGINT) << false << false << "A10K3L2P";
    QTest::newRow("a chip without serial number, SIGKILL") << hold << int(SIGKILL) << false << false << "";
    QTest::newRow("group SIGINT while set - waits") << waits << int(SIGINT) << true << false << "A10K3L2P";
    QTest::newRow("group SIGHUP while set - waits") << waits << int(SIGHUP) << true << false << "A10K3L2P";
    QTest::newRow("group SIGTERM while holding") << hold << int(SIGTERM) << true << false << "A10K3L2P";
    QTest::newRow("group SIGKILL while holding") << hold << int(SIGKILL) << true << false << "A10K3L2P";
    QTest::newRow("group SIGINT at the unbind") << once << int(SIGINT) << true << true << "A10K3L2P";
    QTest::newRow("group SIGHUP at the unbind") << once << int(SIGHUP) << true << true << "A10K3L2P";
    QTest::newRow("group SIGTERM at the unbind") << once << int(SIGTERM) << true << true << "A10K3L2P";
    QTest::newRow("group SIGKILL at the unbind") << once << int(SIGKILL) << true << true << "A10K3L2P";
    QTest::newRow("SIGKILL at the unbind") << once << int(SIGKILL) << false << true << "A10K3L2P";
}

void TestFtdi::killedProgramGivesTheChipBack()
{
    QFETCH(QStringList, args);
    QFETCH(int, signal);
    QFETCH(bool, group);
    QFETCH(bool, atUnbind);
    QFETCH(QString, serial);
    usb_->plug(withSerial(serial));
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("POTPANEL_COM2", "ftdi:");
    e.remove("POTPANEL_COM");
    p.setProcessEnvironment(e);
    p.setChildProcessModifier([] { ::setpgid(0, 0); }); // a group of its own, as a terminal's job
    const auto target = std::make_shared<std::atomic<pid_t>>(0);
    const auto hit = [target, signal, group] {
        if (const pid_t pid = target->exchange(0))
            ::kill(group ? -pid : pid, signal);
    };
    // Just after the unbind, as the program goes on with its open.
    if (atUnbind)
        usb_->onUnbind(0, [&] { std::thread([hit] { hit(); }).detach(); });
    p.start(POTCTL_PATH, args);
    QVERIFY(p.waitForStarted());
    *target = static_cast<pid_t>(p.processId());
    if (!atUnbind) {
        p.write("5\n");
        QVERIFY2(p.waitForReadyRead(30000), p.readAllStandardError().constData());
        QCOMPARE(p.readLine(), QByteArray("5\n"));
        bool inBitBang = false;
        usb_->with(0, [&](Ft232r &m) { inBitBang = m.bitBang() && !m.driverBound; });
        QVERIFY(inBitBang);
        hit();
    }
    QVERIFY(p.waitForFinished(10000));
    usb_->programEnded(0);
    if (!group && !atUnbind)
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    bool back = false;
    for (int i = 0; i < 500 && !back; ++i) {
        usb_->with(0, [&](Ft232r &m) { back = !m.bitBang() && m.driverBound && !m.claimed && m.breakOn(); });
        if (!back)
            QTest::qWait(20);
    }
    usb_->onUnbind(0, nullptr);
    QVERIFY(back);
    // A program that ends the ordinary way leaves the lines as its close does.
    if (p.exitStatus() == QProcess::CrashExit)
        usb_->with(0, [](Ft232r &m) {
            QVERIFY(m.bus().clock());
            QVERIFY(m.bus().data());
        });
}

// A user who may not open the USB node (not at the seat, not in the group
// plugdev) reads no strings of the chip: whatever name the chip is given
// by, the cause says it is a matter of access. (The emulated bus cannot
// refuse an open: root runs the tests, and umockdev's nodes let anyone in.)
void TestFtdi::noAccess_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("cause");
    const QString noAccess = QString::fromStdString(portlines::kFtdiNoAccess.en);
    QTest::newRow("ftdi:") << "ftdi:" << noAccess;
    QTest::newRow("ftdi:SERIAL, as a saved mapping has it") << "ftdi:EMUL0001" << noAccess;
    QTest::newRow("ftdi:@BUS-PORT") << "ftdi:@1-1" << noAccess;
    QTest::newRow("ftdi:SERIAL of the chip this user can read")
        << "ftdi:AAA" << QString();
    QTest::newRow("ftdi:@BUS-PORT of no chip") << "ftdi:@1-9"
                                               << "no FTDI chip is plugged in at USB 1-9 (attached: ftdi:@1-1, ftdi:AAA)";
}

void TestFtdi::noAccess()
{
    QFETCH(QString, device);
    QFETCH(QString, cause);
    std::vector<portlines::FtdiChip> chips(2);
    chips[0].busPath = "1-1";
    chips[0].readable = false;
    chips[1].busPath = "1-2";
    chips[1].serial = "AAA";
    chips[1].product = "FT232R USB UART";
    portlines::nameFtdiChips(chips);
    const bool forOne = device != "ftdi:";
    if (!forOne)
        chips.pop_back();
    portlines::Cause why;
    const int chosen = portlines::chooseFtdiChip(chips, device.toStdString(), why);
    QCOMPARE(QString::fromStdString(why.en), cause);
    QCOMPARE(chosen >= 0, cause.isEmpty());
}

// Another program on the adapter keeps it: one with the chip's tty open
// (a terminal program, ModemManager), one that left its lock file on it, or
// one that holds the chip in bit-bang. potctl refuses (exit 3) naming what
// it can of the holder, and leaves the tty where it is.
void TestFtdi::anotherProgramKeepsTheChip_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("said");
    QTest::newRow("a program with the tty open")
        << "open" << "already in use by another program (process PID (sleep) has /dev/ttyUSB0 open; close it, then run "
                     "again)";
    QTest::newRow("a program's lock file on the tty")
        << "lock" << "already in use by another program (process PID (sleep), lock file LOCKS/LCK..ttyUSB0; close "
                     "it, then run again)";
    QTest::newRow("a program holding the chip in bit-bang")
        << "claim" << "already in use by another program (close it, then run again)";
}

void TestFtdi::anotherProgramKeepsTheChip()
{
    QFETCH(QString, how);
    QFETCH(QString, said);
    Options withTty;
    withTty.tty = true;
    usb_->plug(withTty);
    QTemporaryDir locks;
    portlines::serial::setLockDirectories({{locks.path().toStdString()}});
    QProcess holder;
    if (how == "open")
        holder.setStandardInputFile("/dev/ttyUSB0");
    holder.start("sleep", {"30"});
    QVERIFY(holder.waitForStarted());
    const QString pid = QString::number(holder.processId());
    if (how == "lock") {
        QFile lock(locks.filePath("LCK..ttyUSB0"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QString("%1\n").arg(pid, 10).toLatin1());
    }
    ftdi_context *other = nullptr;
    if (how == "claim") {
        other = ftdi_new();
        QCOMPARE(ftdi_usb_open(other, 0x0403, 0x6001), 0);
    }
    const Run run = potctl({"set", "5"});
    bool bound = false;
    usb_->with(0, [&](Ft232r &m) { bound = m.driverBound; });
    if (other) {
        ftdi_usb_close(other);
        ftdi_free(other);
    }
    holder.kill();
    holder.waitForFinished();
    portlines::serial::setLockDirectories({});
    QCOMPARE(run.err, "potctl: cannot open COM2 (ftdi:): " + QString(said).replace("PID", pid).replace("LOCKS", locks.path())
                          + "\n");
    QCOMPARE(run.status, 3);
    if (how != "claim")
        QVERIFY(bound); // the tty stays
    usb_->with(0, [](Ft232r &m) { QCOMPARE(m.bus().chip().wiper(0), 0); });
}

// A read delay saved for the adapter's tty is that tty's: mapped to the
// chip in bit-bang, COM2 reads CTS without it (each read would wait as
// repeated states), unless one is given for the chip.
void TestFtdi::readDelayOfAnotherDevice()
{
    usb_->plug(Options{});
    const QByteArray all = qgetenv("POTPANEL_COM");
    qunsetenv("POTPANEL_COM");
    const auto run = [](const QStringList &arguments) {
        qunsetenv("POTPANEL_COM2");
        return runPotctl(arguments);
    };
    const Run tty = run({"map", "2", "sim", "--read-delay", "300"});
    const Run chip = run({"map", "2", "ftdi:A10K3L2P"});
    const Run set = run({"set", "5"});
    const int states = portlines::ftdiFigures().lastBatchStates;
    const Run given = run({"map", "2", "ftdi:A10K3L2P", "--read-delay", "300"});
    const Run setGiven = run({"set", "6"});
    const int statesGiven = portlines::ftdiFigures().lastBatchStates;
    run({"map", "2", "--default"});
    qputenv("POTPANEL_COM", all);
    QVERIFY2(tty.status == 0 && chip.status == 0 && given.status == 0, qPrintable(tty.err + chip.err + given.err));
    QCOMPARE(set.out, QString("5\n"));
    QCOMPARE(setGiven.out, QString("6\n"));
    QVERIFY2(states < 300, qPrintable(QString::number(states)));
    QVERIFY2(statesGiven > states + 300, qPrintable(QString::number(statesGiven)));
}

// A chip that goes wrong in the middle of a transaction: potctl says what
// happened, within the deadline, and never reports success; a stall the
// host can clear is cleared.
void TestFtdi::faults_data()
{
    QTest::addColumn<Options>("chip");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("nextRunGood");
    Options stops;
    stops.clockStopsAfter = 100; // in the middle of the set's section
    QTest::newRow("the clock stops for good") << stops << QString::fromStdString(portlines::kClockStopped.en)
                                              << false;
    Options overrun;
    overrun.overrunAfter = 100;
    QTest::newRow("an overrun loses samples") << overrun << QString::fromStdString(portlines::kSamplesLost.en)
                                              << false;
    Options stalls;
    stalls.stallAfterOuts = 1; // the set's section, after the open's first state
    QTest::newRow("an endpoint stalls once: its halt cleared, the transfer goes on") << stalls << QString() << true;
}

void TestFtdi::faults()
{
    QFETCH(Options, chip);
    QFETCH(QString, cause);
    QFETCH(bool, nextRunGood);
    usb_->plug(chip);
    const Run run = potctl({"set", "5"});
    QVERIFY2(cause.isEmpty() ? run.err.isEmpty() : run.err.contains(cause), qPrintable(run.err));
    QCOMPARE(run.status == 0, cause.isEmpty());
    if (nextRunGood) {
        const Run next = potctl({"set", "6"});
        QVERIFY2(next.status == 0, qPrintable(next.err));
    }
}

// The bulk endpoints may be left halted by an earlier fault: the open
// clears them.
void TestFtdi::haltLeftBehind()
{
    usb_->plug(Options{});
    usb_->with(0, [](Ft232r &m) { m.halted = true; });
    const Run run = potctl({"set", "5"});
    QVERIFY2(run.status == 0, qPrintable(run.err));
}

// Sample i+1 is the state at the end of state i (FTDI's own example: pins
// at 0xFF, 0x55 then 0xAA written, 0xFF then 0x55 read). A chip, or a
// backend, one byte off confirms nothing.
void TestFtdi::samplingOrder()
{
    Options late;
    late.driveThenSample = true;
    usb_->plug(late);
    const Run run = potctl({"set", "127"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("did not answer"), qPrintable(run.err));
    usb_.reset();
    usb_ = std::make_unique<EmulatedUsb>();
    usb_->plug(Options{});
    ftdi_context *ctx = ftdi_new();
    QCOMPARE(ftdi_usb_open(ctx, 0x0403, 0x6001), 0);
    QCOMPARE(ftdi_set_bitmode(ctx, 0x15, BITMODE_SYNCBB), 0);
    unsigned char out[] = {0x15, 0x04, 0x10, 0x10}, in[4] = {};
    QCOMPARE(ftdi_write_data(ctx, out, 4), 4);
    int got = 0;
    for (int i = 0; i < 20 && got < 4; ++i)
        got += ftdi_read_data(ctx, in + got, 4 - got);
    ftdi_usb_close(ctx);
    ftdi_free(ctx);
    QCOMPARE(got, 4);
    // Entering bit-bang drove the latch (0): then 0x15, 0x04, 0x10.
    QCOMPARE(in[0] & 0x15, 0x00);
    QCOMPARE(in[1] & 0x15, 0x15);
    QCOMPARE(in[2] & 0x15, 0x04);
    QCOMPARE(in[3] & 0x15, 0x10);
}

// A section that goes another way on a read cannot be replayed from one
// burst: the port says so instead of answering reads never made, whether
// the replay then does another operation or fewer of them.
void TestFtdi::branchingSectionRefused_data()
{
    QTest::addColumn<bool>("branchLast");
    QTest::newRow("another operation after the branch") << false;
    QTest::newRow("the branch is the section's end: a shorter replay") << true;
}

void TestFtdi::branchingSectionRefused()
{
    QFETCH(bool, branchLast);
    usb_->plug(Options{});
    qputenv("POTPANEL_COM2", "ftdi:");
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 1);
    portlines::timeCritical([branchLast] {
        DTR(0);
        if (CTS() == 1) // collected as 1; the wire, pulled low, reads 0
            RTS(0);
        if (!branchLast)
            DTR(1);
    });
    QVERIFY(!portlines::isOpen());
    QVERIFY2(portlines::lastError().find("depended on what CTS read") != std::string::npos,
             portlines::lastError().c_str());
    CLOSECOM();
}

// A section may end on a read: the state after it brings its sample.
void TestFtdi::sectionEndingOnARead()
{
    usb_->plug(Options{});
    qputenv("POTPANEL_COM2", "ftdi:");
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 1);
    int released = -1, pulled = -1;
    portlines::timeCritical([&] {
        DTR(1);
        released = CTS();
        DTR(0);
        pulled = CTS();
    });
    const bool open = portlines::isOpen();
    CLOSECOM();
    QVERIFY2(open, portlines::lastError().c_str());
    QCOMPARE(released, 1);
    QCOMPARE(pulled, 0);
}

QTEST_GUILESS_MAIN(TestFtdi)
#include "tst_ftdi.moc"
