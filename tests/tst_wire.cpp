// What potctl puts on the wire, read by an independent two-wire decoder.
//
// Two ways to the wire, both decoded by sigrok's I2C decoder: the VCD trace
// the program writes itself (POTPANEL_TRACE=FILE.vcd), and the text trace
// replayed through a fresh simulated bus and chip (both wires as they were,
// the chip's acknowledges and read bits included) and written out as a VCD
// file here. Skipped where sigrok-cli is not installed.
#include "ds1803.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

namespace {

// Runs potctl on the simulated bus `device` with its trace into
// `tracePath`; returns the trace's lines.
QStringList runPotctl(const QString &build, const QStringList &args, const QString &device,
                      const QString &tracePath)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("POTPANEL_COM", device);
    e.insert("POTPANEL_TRACE", tracePath);
    p.setProcessEnvironment(e);
    p.start(POTCTL_PATH, QStringList{"--build", build} + args);
    p.waitForFinished(60000);
    QFile f(tracePath);
    f.open(QIODevice::ReadOnly);
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Replays the trace; returns the VCD text, or an error starting with "!".
QString wireOf(const QStringList &trace)
{
    sim::Bus bus;
    QString vcd;
    QTextStream out(&vcd);
    out << "$timescale 1 us $end\n$scope module bus $end\n"
           "$var wire 1 c SCL $end\n$var wire 1 d SDA $end\n"
           "$upscope $end\n$enddefinitions $end\n";
    long long t = 0;
    bool scl = true, sda = true;
    out << "#0\n1c\n1d\n";
    for (const QString &line : trace) {
        const QString op = line.section(' ', 0, 0);
        const int value = line.section(' ', 1).toInt();
        if (op == "RTS")
            bus.setClock(value);
        else if (op == "DTR")
            bus.setData(value);
        else if (op == "DELAYUS")
            t += value;
        else if (op == "CTS" && value != int(bus.data()))
            return "!trace reads CTS " + QString::number(value) + " where the wire is "
                + QString::number(bus.data()) + " at " + QString::number(t) + " us";
        if (op == "RTS" || op == "DTR") {
            ++t;
            if (bus.clock() != scl || bus.data() != sda) {
                out << '#' << t << '\n';
                if (bus.clock() != scl)
                    out << int(bus.clock()) << "c\n";
                if (bus.data() != sda)
                    out << int(bus.data()) << "d\n";
                scl = bus.clock();
                sda = bus.data();
            }
        }
    }
    out << '#' << t + 20 << '\n';
    return vcd;
}

} // namespace

class TestWire : public QObject {
    Q_OBJECT

private slots:
    void decodedBySigrok_data();
    void decodedBySigrok();
};

void TestWire::decodedBySigrok_data()
{
    QTest::addColumn<QString>("build");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("ownVcd"); // the program's VCD trace, else the text trace replayed
    QTest::addColumn<QStringList>("expected");
    const QStringList setTwice{"set", "127", "127"};
    const QStringList write = {"Write", "Address write: 28", "ACK", "Data write: A9", "ACK",
                               "Data write: 7F", "ACK"};
    const QStringList read = {"Read", "Address read: 28", "ACK", "Data read: 7F", "NACK"};
    // Six-port: the STOP after the write first clocks once with data high,
    // then makes a START (reported as a repeated START) and a STOP; the
    // decoder reports no START or STOP inside an address byte, so the STOP
    // and the plain START that follow are not listed. The read is closed
    // by the STOP that the next transaction's START completes.
    const QStringList six = QStringList{"Start"} + write + QStringList{"Start repeat"} + read;
    for (const bool ownVcd : {false, true})
        QTest::newRow(ownVcd ? "six-port, its own VCD" : "six-port, text trace replayed")
            << "6" << setTwice << "sim" << ownVcd << six + QStringList{"Stop"} + six;
    // Four-port: a plain STOP after the write; the read is never closed by a
    // STOP: the next transaction begins with a repeated START.
    const QStringList fourTail = write + QStringList{"Stop", "Start"} + read;
    for (const bool ownVcd : {false, true})
        QTest::newRow(ownVcd ? "four-port, its own VCD" : "four-port, text trace replayed")
            << "4" << setTwice << "sim" << ownVcd << QStringList{"Start"} + fourTail + QStringList{"Start repeat"} + fourTail;

    // The other commands, on a chip at address pins 3 (0x2B), as the
    // program's own VCD shows them. A read of both wipers acknowledges the
    // first byte and not the second; both builds end it with a STOP.
    const QStringList pins3{"--pins", "3"};
    const QStringList get = {"Start", "Read", "Address read: 2B", "ACK", "Data read: 00", "ACK",
                             "Data read: 00", "NACK", "Stop"};
    QTest::newRow("six-port get") << "6" << pins3 + QStringList{"get"} << "sim:pins=3" << true << get;
    QTest::newRow("four-port get") << "4" << pins3 + QStringList{"get"} << "sim:pins=3" << true << get;
    // scan probes the eight write addresses; only 0x2B answers. Six-port:
    // each probe's STOP reads as a repeated START, as after a write above.
    QStringList scan6{"Start"}, scan4;
    for (int address = 0x28; address <= 0x2F; ++address) {
        const QStringList probe{"Write", "Address write: " + QString::number(address, 16).toUpper(),
                                address == 0x2B ? "ACK" : "NACK"};
        scan6 += probe + QStringList{"Start repeat"};
        scan4 += QStringList{"Start"} + probe + QStringList{"Stop"};
    }
    QTest::newRow("six-port scan") << "6" << QStringList{"scan"} << "sim:pins=3" << true << scan6;
    QTest::newRow("four-port scan") << "4" << QStringList{"scan"} << "sim:pins=3" << true << scan4;
    // Writing pot 1 (0xAA) or both (0xAF) reads both wipers back.
    const auto setPot = [](const QString &command, const QString &value, const QString &pot0,
                           const QStringList &between) {
        return QStringList{"Start", "Write", "Address write: 2B", "ACK", "Data write: " + command, "ACK",
                           "Data write: " + value, "ACK"}
            + between
            + QStringList{"Read", "Address read: 2B", "ACK", "Data read: " + pot0, "ACK", "Data read: " + value, "NACK"};
    };
    QTest::newRow("six-port set --pot 1") << "6" << pins3 + QStringList{"--pot", "1", "set", "200"} << "sim:pins=3"
                                          << true << setPot("AA", "C8", "00", {"Start repeat"});
    QTest::newRow("four-port set --pot both") << "4" << pins3 + QStringList{"--pot", "both", "set", "0x5A"}
                                              << "sim:pins=3" << true
                                              << setPot("AF", "5A", "5A", {"Stop", "Start"});
}

void TestWire::decodedBySigrok()
{
    QFETCH(QString, build);
    QFETCH(QStringList, args);
    QFETCH(QString, device);
    QFETCH(bool, ownVcd);
    QFETCH(QStringList, expected);
    const QString sigrok = QStandardPaths::findExecutable("sigrok-cli");
    if (sigrok.isEmpty())
        QSKIP("sigrok-cli is not installed");

    QTemporaryDir dir;
    QFile file(dir.filePath("wire.vcd"));
    if (ownVcd) {
        runPotctl(build, args, device, file.fileName());
        QVERIFY(file.exists());
    } else {
        const QStringList trace = runPotctl(build, args, device, dir.filePath("trace.txt"));
        QVERIFY(trace.size() > 400);
        const QString vcd = wireOf(trace);
        QVERIFY2(!vcd.startsWith('!'), qPrintable(vcd));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(vcd.toLatin1());
        file.close();
    }

    QProcess p;
    p.start(sigrok, {"-I", "vcd", "-i", file.fileName(), "-P", "i2c:scl=SCL:sda=SDA", "-A", "i2c=addr-data"});
    QVERIFY(p.waitForFinished(60000));
    // A channel the file lacks is only a message: sigrok still exits 0.
    const QString errors = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(!errors.contains("channel", Qt::CaseInsensitive), qPrintable(errors));
    QCOMPARE(p.exitCode(), 0);
    QStringList decoded;
    for (const QString &line : QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        decoded << line.section(": ", 1).trimmed();
    QCOMPARE(decoded, expected);
}

QTEST_GUILESS_MAIN(TestWire)
#include "tst_wire.moc"
