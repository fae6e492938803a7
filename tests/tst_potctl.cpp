// potctl as a script sees it: output, exit status, messages, and the trace
// it leaves.
#include "ops.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
    void windowsWarnUnderTheirOwnName_data();
    void windowsWarnUnderTheirOwnName();
    void traceThroughANamedPipe();
    void fullDiskEndsTheTraceOnAWholeLine();
    void traceSurvivesSigterm_data();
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
    for (int value = 0; value < 100; ++value) {
        args << QString::number(value);
        out += QString::number(value) + '\n';
    }
    const Run r = potctl(args, {"POTPANEL_TRACE=" + file});
    if (reader >= 0)
        ::close(reader);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, out);
    const QString shown = QString(file).replace(QChar(0x1b), "\\x1b");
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
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("POTPANEL_TRACE", "/nonexistent/dir/trace.txt");
    QTemporaryDir config; // the window's settings stay out of the user's
    e.insert("XDG_CONFIG_HOME", config.path());
    e.insert("XDG_RUNTIME_DIR", config.path());
    p.setProcessEnvironment(e);
    p.start(program);
    QVERIFY(p.waitForStarted());
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("trace"), 30000);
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
    QCOMPARE(potctl({"set", "1", "127"}, {"POTPANEL_TRACE=" + file}).exitCode, 0);
    QFile expected(file);
    QVERIFY(expected.open(QIODevice::ReadOnly));

    const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const Run r = potctl({"set", "1", "127"}, {"POTPANEL_TRACE=" + QString::fromLocal8Bit(fifo)});
    QByteArray carried;
    char buffer[4096];
    ssize_t n;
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
    constexpr rlim_t kLimit = 3001;
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("POTPANEL_COM", "sim");
    e.insert("POTPANEL_TRACE", path);
    p.setProcessEnvironment(e);
    p.setChildProcessModifier([] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    p.start(POTCTL_PATH, {"set", "1", "127", "255"});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardOutput(), QByteArray("1\n127\n255\n"));
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()).count('\n'), 1);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.size() > 0 && text.size() <= qsizetype(kLimit));
    QVERIFY(text.endsWith('\n'));
    for (const QString &l : QString::fromLatin1(text).split('\n', Qt::SkipEmptyParts))
        QVERIFY2(QRegularExpression("^(OPENCOM .*|[A-Z]+ \\d+)$").match(l).hasMatch(), qPrintable(l));
}
#else
void TestPotctl::traceThroughANamedPipe() { QSKIP("POSIX named pipes only"); }
void TestPotctl::fullDiskEndsTheTraceOnAWholeLine() { QSKIP("POSIX file size limits only"); }
#endif

void TestPotctl::traceSurvivesSigterm_data()
{
    QTest::addColumn<QString>("file");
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
    if (file.endsWith(".vcd")) {
        // The header whole, then changes after their times, later and later,
        // up to a last time written as the program died.
        const qsizetype body = lines.indexOf("$end", lines.indexOf("$dumpvars")) + 1;
        QVERIFY(body > 0);
        QVERIFY(lines.contains("$enddefinitions $end"));
        qint64 last = -1;
        int changes = 0;
        for (const QString &l : lines.mid(body)) {
            if (l.startsWith('#')) {
                QVERIFY2(l.mid(1).toLongLong() > last, qPrintable(l));
                last = l.mid(1).toLongLong();
            } else {
                QVERIFY2(QRegularExpression("^[01x][cdts]$").match(l).hasMatch(), qPrintable(l));
                ++changes;
            }
        }
        QVERIFY(changes > 1000);
        QVERIFY(lines.last().startsWith('#'));
        return;
    }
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
