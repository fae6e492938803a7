// potctl as a script sees it: output, exit status, messages, and the trace
// it leaves.
#include "ops.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run potctl(const QStringList &args, const QStringList &env = {})
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("POTPANEL_COM", "sim");
    e.remove("POTPANEL_TRACE");
    for (const QString &kv : env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    p.start(POTCTL_PATH, args);
    if (!p.waitForFinished(60000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestPotctl : public QObject {
    Q_OBJECT

private slots:
    void runs_data();
    void runs();
    void badUsageSendsNothing_data();
    void badUsageSendsNothing();
    void traceOfARun_data();
    void traceOfARun();
    void unwritableTraceWarnsOnceAndGoesOn_data();
    void unwritableTraceWarnsOnceAndGoesOn();
    void traceSurvivesSigterm();
    void helpNamesTheDevices();
};

void TestPotctl::runs_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QStringList>("errHas");

    const QStringList none;
    QTest::newRow("six-port sets and confirms") << QStringList{"--build", "6", "set", "0", "127", "255"} << none << 0 << "0\n127\n255\n" << none;
    QTest::newRow("four-port sets and confirms") << QStringList{"--build", "4", "set", "0", "127", "255"} << none << 0 << "0\n127\n255\n" << none;
    QTest::newRow("defaults: build 6, COM2") << QStringList{"set", "42"} << QStringList{"POTPANEL_COM=sim:absent", "POTPANEL_COM2=sim"} << 0 << "42\n" << none;
    QTest::newRow("another port") << QStringList{"--port", "6", "set", "9"} << QStringList{"POTPANEL_COM=sim:absent", "POTPANEL_COM6=sim"} << 0 << "9\n" << none;
    QTest::newRow("absent chip") << QStringList{"set", "5"} << QStringList{"POTPANEL_COM=sim:absent"} << 1 << "" << QStringList{"COM2", "writing 5", "did not answer", "read 255"};
    QTest::newRow("chip at other pins") << QStringList{"--build", "4", "set", "5"} << QStringList{"POTPANEL_COM=sim:pins=2"} << 1 << "" << QStringList{"did not answer", "0x50"};
    const QStringList lineLow{"writing 5", "data line stays low while released", "read 0"};
    QTest::newRow("six-port: stuck-low line") << QStringList{"set", "5"} << QStringList{"POTPANEL_COM=sim:stuck-low"} << 1 << "" << lineLow;
    QTest::newRow("four-port: stuck-low line") << QStringList{"--build", "4", "set", "5"} << QStringList{"POTPANEL_COM=sim:stuck-low"} << 1 << "" << lineLow;
    QTest::newRow("unpowered interface") << QStringList{"set", "5"} << QStringList{"POTPANEL_COM=sim:unpowered"} << 1 << "" << lineLow;
    QTest::newRow("no chip, line stuck low: 0 is not confirmed") << QStringList{"set", "0"} << QStringList{"POTPANEL_COM=sim:absent,stuck-low"} << 1 << "" << QStringList{"writing 0", "data line stays low"};
    QTest::newRow("four-port: unpowered, 0 is not confirmed") << QStringList{"--build", "4", "set", "0"} << QStringList{"POTPANEL_COM=sim:unpowered"} << 1 << "" << QStringList{"writing 0", "data line stays low"};
    QTest::newRow("stops at the first value not confirmed") << QStringList{"set", "5", "6", "7"} << QStringList{"POTPANEL_COM=sim:absent"} << 1 << "" << QStringList{"writing 5", "stopped at value 1 of 3"};
    QTest::newRow("device lost after the first value") << QStringList{"set", "5", "6"} << QStringList{"POTPANEL_COM=sim:unplug-after=200"} << 3 << "5\n" << QStringList{"vanished", "stopped at value 2 of 2"};
    QTest::newRow("value too large") << QStringList{"set", "256"} << none << 2 << "" << QStringList{"256"};
    QTest::newRow("negative value") << QStringList{"set", "-1"} << none << 2 << "" << QStringList{"-1"};
    QTest::newRow("not a number") << QStringList{"set", "12", "abc"} << none << 2 << "" << QStringList{"abc"};
    QTest::newRow("no value") << QStringList{"set"} << none << 2 << "" << QStringList{"VALUE"};
    QTest::newRow("no command") << QStringList{} << none << 2 << "" << QStringList{"potctl --help"};
    QTest::newRow("unknown command") << QStringList{"get"} << none << 2 << "" << QStringList{"get"};
    QTest::newRow("unknown option") << QStringList{"--loud", "set", "1"} << none << 2 << "" << QStringList{"loud"};
    QTest::newRow("unknown build") << QStringList{"--build", "5", "set", "1"} << none << 2 << "" << QStringList{"5"};
    QTest::newRow("port 7 of six") << QStringList{"--port", "7", "set", "1"} << none << 2 << "" << QStringList{"COM6"};
    QTest::newRow("port 5 of four") << QStringList{"--build", "4", "--port", "5", "set", "1"} << none << 2 << "" << QStringList{"COM4"};
    QTest::newRow("port 0") << QStringList{"--port", "0", "set", "1"} << none << 2 << "" << QStringList{"COM1"};
    QTest::newRow("device missing") << QStringList{"set", "1"} << QStringList{"POTPANEL_COM2=/nonexistent/ttyUSB9"} << 3 << "" << QStringList{"COM2", "/nonexistent/ttyUSB9", "cannot open"};
    QTest::newRow("unknown sim option") << QStringList{"set", "1"} << QStringList{"POTPANEL_COM2=sim:loud"} << 3 << "" << QStringList{"COM2", "loud"};
}

void TestPotctl::runs()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QStringList, errHas);
    const Run r = potctl(args, env);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.out, out);
    for (const QString &part : errHas)
        QVERIFY2(r.err.contains(part), qPrintable(r.err));
    if (exitCode == 0)
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    else
        QVERIFY(!r.err.isEmpty());
}

void TestPotctl::badUsageSendsNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("value too large") << QStringList{"set", "1", "300"};
    QTest::newRow("port out of range") << QStringList{"--port", "9", "set", "1"};
}

void TestPotctl::badUsageSendsNothing()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.txt");
    QCOMPARE(potctl(args, {"POTPANEL_TRACE=" + trace}).exitCode, 2);
    QCOMPARE(readLines(trace), QStringList{});
}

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
    const Run r = potctl({"--build", build, "set", "1", "127", "255"}, {"POTPANEL_TRACE=" + path});
    QCOMPARE(r.exitCode, 0);
    QStringList lines = readLines(path);
    QCOMPARE(lines.mid(0, 4), opening);
    QCOMPARE(lines.last(), "CLOSECOM");
    lines = lines.mid(4, lines.size() - 5);
    QCOMPARE(countOf(lines, "REALTIME 1"), 3);
    QCOMPARE(countOf(lines, "REALTIME 0"), 3);
    QCOMPARE(countOf(lines, "DELAYUS 10"), 3 * waits);
    QCOMPARE(lineOps(lines), 3 * lineOperations);
    QCOMPARE(lines.size(), 3 * (waits + lineOperations + 2));
}

void TestPotctl::unwritableTraceWarnsOnceAndGoesOn_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("cannot be created") << "/nonexistent/dir/trace.txt";
#ifndef _WIN32
    QTest::newRow("disk full") << "/dev/full";
#endif
}

void TestPotctl::unwritableTraceWarnsOnceAndGoesOn()
{
    QFETCH(QString, file);
    const Run r = potctl({"set", "1", "2"}, {"POTPANEL_TRACE=" + file});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, "1\n2\n");
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.contains(file), qPrintable(r.err));
}

// Stopped in the middle of a long run, the trace still ends on a whole
// line, and every value printed has its whole transaction in the file.
void TestPotctl::traceSurvivesSigterm()
{
#ifdef _WIN32
    QSKIP("no SIGTERM on Windows");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.txt");
    QStringList args{"set"};
    for (int i = 0; i < 20000; ++i)
        args << QString::number(i % 256);
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("POTPANEL_COM", "sim");
    e.insert("POTPANEL_TRACE", path);
    p.setProcessEnvironment(e);
    p.start(POTCTL_PATH, args);
    QVERIFY(p.waitForStarted());
    QVERIFY(p.waitForReadyRead(30000)); // transactions are under way
    QTest::qWait(200);
    QCOMPARE(p.state(), QProcess::Running);
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::CrashExit); // died of the signal
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.endsWith('\n'));
    const QStringList lines = QString::fromLatin1(text).split('\n', Qt::SkipEmptyParts);
    QVERIFY(countOf(lines, "REALTIME 0") >= 1);
    QVERIFY(countOf(lines, "REALTIME 1") - countOf(lines, "REALTIME 0") <= 1);
    QCOMPARE(countOf(lines, "CLOSECOM"), 0);
    for (const QString &l : lines)
        QVERIFY2(QRegularExpression("^(OPENCOM .*|[A-Z]+ \\d+)$").match(l).hasMatch(), qPrintable(l));
#endif
}

void TestPotctl::helpNamesTheDevices()
{
    const Run r = potctl({"--help"}, {"POTPANEL_COM4=/dev/ttyUSB0"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("Usage: potctl"));
    QVERIFY(r.out.contains("COM4  /dev/ttyUSB0"));
    QVERIFY(r.out.contains("COM2  simulated DS1803"));
}

QTEST_GUILESS_MAIN(TestPotctl)
#include "tst_potctl.moc"
