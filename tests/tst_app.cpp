// The windows' mains before any window: --help and --version without a
// display, one plain line and exit 1 when there is no graphical session,
// and the window still starting where Qt is given a platform to use.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A window's process, with no display, no platform and its settings in a
// folder of its own; every port on the simulated bus.
struct Window {
    QTemporaryDir config;
    QProcess process;

    Window(const QStringList &unset, const QStringList &set)
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString &name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            e.remove(name);
        for (const QString &name : unset)
            e.remove(name);
        for (const QString &pair : set)
            e.insert(pair.section('=', 0, 0), pair.section('=', 1));
        e.insert("POTPANEL_COM", "sim");
        e.insert("XDG_CONFIG_HOME", config.path());
        e.insert("XDG_RUNTIME_DIR", config.path());
        process.setProcessEnvironment(e);
    }
    ~Window()
    {
        process.kill();
        process.waitForFinished();
    }
};

} // namespace

class TestApp : public QObject {
    Q_OBJECT
private slots:
    void withoutDisplay_data();
    void withoutDisplay();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();
    void startsOnANamedPlatform_data();
    void startsOnANamedPlatform();
    void unknownArgumentsAreSaid_data();
    void unknownArgumentsAreSaid();
};

// An X display number with no server behind it on this machine.
QString displayNobodyServes()
{
    int n = 917;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
        ++n;
    return QStringLiteral(":%1").arg(n);
}

void TestApp::withoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("said"); // how the one line starts (a whole line ends in "\n")

    const QString none = ": needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set\n";
    QTest::newRow("potpanel6, nothing set") << POTPANEL6_PATH << QStringList{} << "potpanel6" + none;
    QTest::newRow("potpanel4, nothing set") << POTPANEL4_PATH << QStringList{} << "potpanel4" + none;
    QTest::newRow("potpanel6, DISPLAY empty") << POTPANEL6_PATH << QStringList{"DISPLAY="} << "potpanel6" + none;
    const QString x = displayNobodyServes();
    const QString unreachable = ": cannot reach the graphical session (";
    QTest::newRow("potpanel6, DISPLAY with no server") << POTPANEL6_PATH << QStringList{"DISPLAY=" + x}
                                                       << "potpanel6" + unreachable + "DISPLAY=" + x + "): ";
    QTest::newRow("potpanel4, DISPLAY with no server") << POTPANEL4_PATH << QStringList{"DISPLAY=" + x}
                                                       << "potpanel4" + unreachable + "DISPLAY=" + x + "): ";
    QTest::newRow("potpanel6, WAYLAND_DISPLAY with no compositor")
        << POTPANEL6_PATH << QStringList{"WAYLAND_DISPLAY=potpanel-test-nowhere"}
        << "potpanel6" + unreachable + "WAYLAND_DISPLAY=potpanel-test-nowhere): ";
}

// No graphical session, or one that is named but cannot be reached: one
// line that says which, and exit status 1; not Qt's lines and an abort.
void TestApp::withoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QStringList, env);
    QFETCH(QString, said);
    Window w({}, env);
    w.process.start(program, {});
    QVERIFY(w.process.waitForFinished(30000));
    const QByteArray err = w.process.readAllStandardError();
    QCOMPARE(w.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(w.process.exitCode(), 1);
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.startsWith(said.toUtf8()), err.constData());
    QCOMPARE(w.process.readAllStandardOutput(), QByteArray());
}

void TestApp::helpAndVersionNeedNoDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("potpanel6 --help") << POTPANEL6_PATH << "--help" << QByteArray("Usage: potpanel6 ");
    QTest::newRow("potpanel4 -h") << POTPANEL4_PATH << "-h" << QByteArray("Usage: potpanel4 ");
    QTest::newRow("potpanel6 --version") << POTPANEL6_PATH << "--version"
                                         << QByteArray("potpanel6 " POTPANEL_VERSION "\n");
    QTest::newRow("potpanel4 -V") << POTPANEL4_PATH << "-V" << QByteArray("potpanel4 " POTPANEL_VERSION "\n");
}

void TestApp::helpAndVersionNeedNoDisplay()
{
    QFETCH(QString, program);
    QFETCH(QString, argument);
    QFETCH(QByteArray, start);
    Window w({}, {});
    w.process.start(program, {argument});
    QVERIFY(w.process.waitForFinished(30000));
    QCOMPARE(w.process.exitCode(), 0);
    const QByteArray out = w.process.readAllStandardOutput();
    QVERIFY2(out.startsWith(start), out.constData());
    QCOMPARE(w.process.readAllStandardError(), QByteArray());
}

// The window opens its start port on the simulated bus: the trace file
// filling up shows it got past the check and Qt's start.
void TestApp::startsOnANamedPlatform_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("env");
    QTest::newRow("potpanel6, QT_QPA_PLATFORM") << POTPANEL6_PATH << QStringList{}
                                                << QStringList{"QT_QPA_PLATFORM=offscreen"};
    QTest::newRow("potpanel4, QT_QPA_PLATFORM") << POTPANEL4_PATH << QStringList{}
                                                << QStringList{"QT_QPA_PLATFORM=offscreen"};
    QTest::newRow("potpanel6, -platform") << POTPANEL6_PATH << QStringList{"-platform", "offscreen"}
                                          << QStringList{};
}

void TestApp::startsOnANamedPlatform()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, env);
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.txt");
    Window w({}, env + QStringList{"POTPANEL_TRACE=" + trace});
    w.process.start(program, arguments);
    QVERIFY(w.process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(trace).size() > 0 || w.process.state() == QProcess::NotRunning, 30000);
    QVERIFY2(w.process.state() == QProcess::Running, w.process.readAllStandardError().constData());
}

// An argument neither the window nor Qt takes is said on stderr, and the
// window opens all the same; Qt's own options, with one dash or two and
// their values, are not taken for unknown ones.
void TestApp::unknownArgumentsAreSaid_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said"); // empty: nothing on stderr
    QTest::newRow("potpanel6, an unknown option")
        << POTPANEL6_PATH << QStringList{"--port", "3"}
        << "potpanel6: unknown option --port, ignored (potpanel6 --help says what it takes)\n"
           "potpanel6: unexpected argument \"3\", ignored (potpanel6 --help says what it takes)\n";
    QTest::newRow("potpanel4, a stray argument")
        << POTPANEL4_PATH << QStringList{"COM3"}
        << "potpanel4: unexpected argument \"COM3\", ignored (potpanel4 --help says what it takes)\n";
    QTest::newRow("potpanel6, Qt's options") << POTPANEL6_PATH
        << QStringList{"-style", "fusion", "--qwindowtitle=x", "-reverse", "--platform", "offscreen"} << QString();
}

void TestApp::unknownArgumentsAreSaid()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.txt");
    Window w({}, {"QT_QPA_PLATFORM=offscreen", "POTPANEL_TRACE=" + trace});
    w.process.start(program, arguments);
    QVERIFY(w.process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(trace).size() > 0 || w.process.state() == QProcess::NotRunning, 30000);
    const bool running = w.process.state() == QProcess::Running;
    w.process.kill();
    w.process.waitForFinished();
    const QString err = QString::fromLocal8Bit(w.process.readAllStandardError());
    QVERIFY2(running, qPrintable(err));
    // The program's own lines (Qt may add warnings of its platform's).
    QString own;
    const QString name = QFileInfo(program).fileName() + ": ";
    for (const QString &line : err.split('\n'))
        if (line.startsWith(name))
            own += line + '\n';
    QCOMPARE(own, said);
}

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
