// Which device each port means: the order of the sources, the saved map
// and its file, the serial ports the machine has (faked), and the words
// that say where the adapter is.
#include "adapters.h"
#include "port_lines.h"
#include "portmap.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using portlines::DeviceSource;

Q_DECLARE_METATYPE(DeviceSource)

namespace {

// The map file's state: its bytes, kFolder where a folder stands in its
// place, null where there is none.
const QByteArray kFolder = "<a folder>";

QString mapFile()
{
    return QString::fromStdString(portlines::mapLocation());
}

void putMap(const QByteArray &state)
{
    QDir().mkpath(QFileInfo(mapFile()).path());
    if (state == kFolder) {
        QDir().mkpath(mapFile());
    } else if (!state.isNull()) {
        QFile file(mapFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(state);
    }
}

QByteArray mapState()
{
    const QFileInfo info(mapFile());
    if (info.isDir())
        return kFolder;
    QFile file(mapFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "sim:absent,absent,...": a valid setting as long as one likes.
std::string longSetting(qsizetype repeats)
{
    std::string setting = "sim:absent";
    for (qsizetype i = 0; i < repeats; ++i)
        setting += ",absent";
    return setting;
}

QString platformName(int port)
{
#ifdef _WIN32
    return QStringLiteral("COM%1").arg(port);
#else
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
#endif
}

// Warnings begin with the running program's name, as potctl's and the windows' do.
const QRegularExpression kMapWarning("^tst_portmap: the saved port map .*potpanel.conf cannot be (parsed|read): "
                                     "it is ignored, and left as it is$");

// The serial ports a fake machine has: files in a temporary folder stand
// for the devices, with a by-id folder of links to some of them.
std::vector<portlines::MachinePort> g_fakePorts;
std::vector<portlines::MachinePort> fakePorts() { return g_fakePorts; }

struct FakeMachine {
    QTemporaryDir dir;
    QString ftdi = dir.filePath("by-id/usb-FTDI_FT232R_USB_UART_A10K3L2P-if00-port0");
    QString prolific = dir.filePath("by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0");

    FakeMachine()
    {
        for (const char *name : {"ttyUSB0", "ttyUSB1", "ttyACM0"}) {
            QFile device(dir.filePath(name));
            device.open(QIODevice::WriteOnly);
        }
        QDir(dir.path()).mkdir("by-id");
        namespace fs = std::filesystem;
        fs::create_symlink("../ttyUSB0", ftdi.toStdString()); // relative, as udev makes them
        fs::create_symlink(path("ttyUSB1"), prolific.toStdString());
        fs::create_symlink("../ttyUSB9", dir.filePath("by-id/usb-gone-if00-port0").toStdString()); // unplugged
        g_fakePorts = {
            {.kernelName = path("ttyUSB0"), .description = "FT232R USB UART", .manufacturer = "FTDI",
             .serialNumber = "A10K3L2P"},
            {.kernelName = path("ttyUSB1"), .description = "USB-Serial Controller", .manufacturer = "Prolific"},
            {.kernelName = path("ttyACM0")},
        };
        portlines::setPortFinder(fakePorts);
        portlines::setByIdDirectory(dir.filePath("by-id").toStdString());
    }
    ~FakeMachine()
    {
        portlines::setPortFinder(nullptr);
        portlines::setByIdDirectory({});
    }

    std::string path(const char *name) const { return dir.filePath(name).toStdString(); }

    // "POTPANEL_COM2=@/ttyUSB9": @ stands for the fake machine's folder.
    void setEnvironment(const QStringList &assignments) const
    {
        for (QString assignment : assignments) {
            assignment.replace('@', dir.path());
            const qsizetype equals = assignment.indexOf('=');
            qputenv(qPrintable(assignment.left(equals)), assignment.mid(equals + 1).toLocal8Bit());
        }
    }
};

} // namespace

class TestPortMap : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void precedence_data();
    void precedence();
    void saveAndRemove();
    void saveRefused_data();
    void saveRefused();
    void unusableMapIsIgnored_data();
    void unusableMapIsIgnored();
    void killedWriterLeavesTheOldMap();
    void portsFound_data();
    void portsFound();
    void hint_data();
    void hint();
    void openFailureSaysWhereTheAdapterIs_data();
    void openFailureSaysWhereTheAdapterIs();

private:
    QTemporaryDir config_;
};

void TestPortMap::initTestCase()
{
    // Before anything reads settings: QSettings takes its folder once.
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
    if (!mapFile().startsWith(config_.path()))
        QFAIL(qPrintable("the map is not isolated: " + mapFile()));
    QCOMPARE(mapFile(), config_.filePath("potpanel/potpanel.conf"));
}

void TestPortMap::init()
{
    for (int n = 0; n <= 7; ++n)
        qunsetenv(n ? qPrintable(QStringLiteral("POTPANEL_COM%1").arg(n)) : "POTPANEL_COM");
    QFile::remove(config_.filePath("potpanel"));
    QDir(config_.filePath("potpanel")).removeRecursively();
    QTest::failOnWarning(QRegularExpression("potpanel"));
}

void TestPortMap::cleanup()
{
    CLOSECOM();
    for (int n = 1; n <= 7; ++n)
        portlines::setRunDevice(n, {});
    QFile::setPermissions(mapFile(), QFile::ReadOwner | QFile::WriteOwner);
}

void TestPortMap::precedence_data()
{
    // A run device, the two variables and a saved entry for COM2 (null:
    // not set), and what port N then means.
    QTest::addColumn<QByteArray>("run");
    QTest::addColumn<QByteArray>("com2");
    QTest::addColumn<QByteArray>("com");
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");
    QTest::addColumn<DeviceSource>("source");
    QTest::addColumn<QString>("variable");
    const QByteArray none;
    QTest::newRow("run device beats everything")
        << QByteArray("sim:pins=1") << QByteArray("sim:pins=2") << QByteArray("sim:pins=3") << QByteArray("sim:pins=4")
        << 2 << "sim:pins=1" << DeviceSource::Run << "";
    QTest::newRow("own variable beats the shared one and the map")
        << none << QByteArray("sim:pins=2") << QByteArray("sim:pins=3") << QByteArray("sim:pins=4")
        << 2 << "sim:pins=2" << DeviceSource::Environment << "POTPANEL_COM2";
    QTest::newRow("shared variable beats the map")
        << none << none << QByteArray("sim:pins=3") << QByteArray("sim:pins=4")
        << 2 << "sim:pins=3" << DeviceSource::Environment << "POTPANEL_COM";
    QTest::newRow("empty own variable falls through")
        << none << QByteArray("") << QByteArray("sim:pins=3") << QByteArray("sim:pins=4")
        << 2 << "sim:pins=3" << DeviceSource::Environment << "POTPANEL_COM";
    QTest::newRow("shared variable for the ports not named alone")
        << none << QByteArray("/dev/ttyUSB0") << QByteArray("sim:absent") << none
        << 5 << "sim:absent" << DeviceSource::Environment << "POTPANEL_COM";
    QTest::newRow("map beats the platform's name")
        << none << none << none << QByteArray("sim:pins=4") << 2 << "sim:pins=4" << DeviceSource::Saved << "";
    QTest::newRow("empty variables fall through to the map")
        << none << QByteArray("") << QByteArray("") << QByteArray("sim:pins=4")
        << 2 << "sim:pins=4" << DeviceSource::Saved << "";
    QTest::newRow("platform's name when nothing is set")
        << none << none << none << none << 2 << platformName(2) << DeviceSource::Default << "";
    QTest::newRow("COM2's run device and map entry leave COM5 alone")
        << QByteArray("sim:pins=1") << none << none << QByteArray("sim:pins=4")
        << 5 << platformName(5) << DeviceSource::Default << "";
}

void TestPortMap::precedence()
{
    QFETCH(QByteArray, run);
    QFETCH(QByteArray, com2);
    QFETCH(QByteArray, com);
    QFETCH(QByteArray, saved);
    QFETCH(int, port);
    QFETCH(QString, device);
    QFETCH(DeviceSource, source);
    QFETCH(QString, variable);
    if (!run.isNull())
        portlines::setRunDevice(2, run.toStdString());
    if (!com2.isNull())
        qputenv("POTPANEL_COM2", com2);
    if (!com.isNull())
        qputenv("POTPANEL_COM", com);
    portlines::Cause why;
    if (!saved.isNull())
        QVERIFY2(portlines::saveDevice(2, saved.toStdString(), why), why.en.c_str());

    const portlines::DeviceChoice choice = portlines::chooseDevice(port);
    QCOMPARE(QString::fromStdString(choice.device), device);
    QCOMPARE(choice.source, source);
    QCOMPARE(QString::fromStdString(choice.variable), variable);
    QCOMPARE(QString::fromStdString(portlines::deviceFor(port)), device);
    if (!variable.isEmpty())
        QVERIFY(QString::fromStdString(portlines::describeSource(choice).en).contains(variable));
}

void TestPortMap::saveAndRemove()
{
    // Removing what is not there makes no file.
    portlines::Cause why;
    QVERIFY(portlines::forgetDevice(1, why));
    QVERIFY(!QFile::exists(mapFile()));

    // What else the file holds stays.
    putMap("[window]\ngeometry=1\n");
    QTemporaryDir devices;
    QFile(devices.filePath("adapter")).open(QIODevice::WriteOnly);
    const QString before = QDir::currentPath();
    QDir::setCurrent(devices.path());
    const bool savedRelative = portlines::saveDevice(3, "./adapter", why); // kept as an absolute path
    const bool bareRefused = !portlines::saveDevice(4, "adapter", why);   // a bare name is under /dev
    QDir::setCurrent(before);
    QVERIFY2(savedRelative, why.en.c_str());
    QVERIFY(bareRefused);
    QVERIFY2(portlines::saveDevice(4, "null", why), why.en.c_str());
    QCOMPARE(portlines::savedDevice(4), "/dev/null");
    QVERIFY(portlines::forgetDevice(4, why));
    QVERIFY2(portlines::saveDevice(2, "sim:absent", why), why.en.c_str());

    const QString adapter = QFileInfo(devices.filePath("adapter")).absoluteFilePath();
    QCOMPARE(QString::fromStdString(portlines::savedDevice(3)), adapter);
    QCOMPARE(portlines::chooseDevice(3).source, DeviceSource::Saved);
    QString text = QString::fromUtf8(mapState());
    for (const QString &line : {QStringLiteral("[window]"), QStringLiteral("geometry=1"), QStringLiteral("[ports]"),
                                QStringLiteral("COM2=sim:absent"), "COM3=" + adapter})
        QVERIFY2(text.contains(line), qPrintable(text));

    QVERIFY(portlines::forgetDevice(2, why));
    QCOMPARE(portlines::savedDevice(2), std::string());
    QCOMPARE(portlines::chooseDevice(2).source, DeviceSource::Default);
    text = QString::fromUtf8(mapState());
    QVERIFY2(!text.contains("COM2") && text.contains("COM3=" + adapter) && text.contains("geometry=1"),
             qPrintable(text));
}

void TestPortMap::saveRefused_data()
{
    QTest::addColumn<QByteArray>("mapBefore");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QStringList>("causeHas"); // "@" stands for the map file
    QTest::addColumn<bool>("warns");           // the map is named as ignored
    const QByteArray good = "[ports]\nCOM1=sim\n";
    QTest::newRow("missing device") << good << 2 << QByteArray("/nonexistent/ttyUSB9")
                                    << QStringList{"COM2 not saved", "/nonexistent/ttyUSB9 does not exist"} << false;
    QTest::newRow("unknown sim option") << QByteArray() << 2 << QByteArray("sim:loud")
                                        << QStringList{"COM2 not saved", "\"loud\""} << false;
    QTest::newRow("no device") << good << 2 << QByteArray("") << QStringList{"COM2 not saved", "no device given"}
                               << false;
    QTest::newRow("port 7") << good << 7 << QByteArray("sim") << QStringList{"COM7", "COM1 to COM6"} << false;
    QTest::newRow("port 0") << good << 0 << QByteArray("sim") << QStringList{"COM0", "COM1 to COM6"} << false;
    QTest::newRow("unparseable map") << QByteArray("[ports\nCOM1=sim\n") << 2 << QByteArray("sim")
                                     << QStringList{"COM2 not saved", "@ cannot be parsed", "left as it is"} << true;
    QTest::newRow("a folder in the map's place") << kFolder << 2 << QByteArray("sim")
                                                 << QStringList{"COM2 not saved", "@ cannot be read"} << true;
#ifndef _WIN32
    QTest::newRow("the map's folder is a file") << QByteArray() << 2 << QByteArray("sim")
                                                << QStringList{"COM2 not saved", "cannot write @"} << false;
#endif
}

void TestPortMap::saveRefused()
{
    QFETCH(QByteArray, mapBefore);
    QFETCH(int, port);
    QFETCH(QByteArray, device);
    QFETCH(QStringList, causeHas);
    QFETCH(bool, warns);
    if (QByteArray(QTest::currentDataTag()) == "the map's folder is a file") {
        QFile blocker(QFileInfo(mapFile()).path());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    putMap(mapBefore);
    if (warns)
        QTest::ignoreMessage(QtWarningMsg, kMapWarning);

    portlines::Cause why;
    QVERIFY(!portlines::saveDevice(port, device.toStdString(), why));
    const QString en = QString::fromStdString(why.en);
    for (QString part : causeHas)
        QVERIFY2(en.contains(part.replace('@', mapFile())), qPrintable(en));
    QVERIFY(!why.fr.empty() && why.fr != why.en);
    QCOMPARE(mapState(), mapBefore);
}

void TestPortMap::unusableMapIsIgnored_data()
{
    QTest::addColumn<QByteArray>("map");
    QTest::addColumn<QString>("problem");
    QTest::newRow("unparseable") << QByteArray("[ports\nCOM2=sim:absent\n") << "cannot be parsed";
    QTest::newRow("a folder") << kFolder << "cannot be read";
#ifndef _WIN32
    QTest::newRow("no read permission") << QByteArray("[ports]\nCOM2=sim:absent\n") << "cannot be read";
#endif
}

void TestPortMap::unusableMapIsIgnored()
{
    QFETCH(QByteArray, map);
    QFETCH(QString, problem);
    putMap(map);
    if (QByteArray(QTest::currentDataTag()) == "no read permission") {
        QFile::setPermissions(mapFile(), {});
        QFile file(mapFile());
        if (file.open(QIODevice::ReadOnly))
            QSKIP("root reads any file");
    }

    QTest::ignoreMessage(QtWarningMsg, kMapWarning); // once, however often it is read
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(portlines::chooseDevice(2).source, DeviceSource::Default);
        QCOMPARE(portlines::savedDevice(2), std::string());
    }
    const portlines::Cause why = portlines::mapProblem();
    QVERIFY2(QString::fromStdString(why.en).contains(mapFile() + " " + problem), why.en.c_str());
    QVERIFY(!why.fr.empty());
    portlines::Cause refused;
    QVERIFY(!portlines::forgetDevice(2, refused));
    QVERIFY2(QString::fromStdString(refused.en).contains("COM2"), refused.en.c_str());
    QFile::setPermissions(mapFile(), QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(mapState(), map); // never written over

    // Mended, it is read again.
    QDir(config_.filePath("potpanel")).removeRecursively();
    putMap("[ports]\nCOM2=sim:pins=5\n");
    QCOMPARE(portlines::chooseDevice(2).device, "sim:pins=5");
    QVERIFY(portlines::mapProblem().en.empty());
}

// A save is a new file renamed over the old: a writer stopped while
// writing leaves the old map whole. The file-size limit stops the writer
// with SIGXFSZ in the middle of writing a map larger than the limit, where
// a writer that wrote in place would leave half a file.
void TestPortMap::killedWriterLeavesTheOldMap()
{
#ifdef _WIN32
    QSKIP("POSIX signals and limits only");
#else
    portlines::Cause why;
    for (int n = 1; n <= 6; ++n)
        QVERIFY2(portlines::saveDevice(n, longSetting(10 * n), why), why.en.c_str());
    const QByteArray before = mapState();
    QVERIFY(before.size() > 1000);
    const std::string longer = longSetting(before.size() / 3);

    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit size{rlim_t(before.size() / 2), rlim_t(before.size() / 2)};
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_FSIZE, &size);
        setrlimit(RLIMIT_CORE, &noCore);
        signal(SIGXFSZ, SIG_DFL);
        portlines::Cause ignored;
        portlines::saveDevice(1, longer, ignored);
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ, "the writer was not stopped while writing");
    QCOMPARE(mapState(), before);

    // The next save is not held up by what the stopped writer left.
    QVERIFY2(portlines::saveDevice(1, longer, why), why.en.c_str());
    QCOMPARE(portlines::savedDevice(1), longer);
    QCOMPARE(portlines::savedDevice(6), longSetting(60));
#endif
}

void TestPortMap::portsFound_data()
{
    QTest::addColumn<QString>("kernelName"); // in the fake machine's folder
    QTest::addColumn<QString>("stableName"); // in by-id; empty: the kernel name is shown
    QTest::addColumn<QList<int>>("mappedBy");
    QTest::newRow("stable name, mapped by a saved link and a run device")
        << "ttyUSB0" << "usb-FTDI_FT232R_USB_UART_A10K3L2P-if00-port0" << QList<int>{4, 5};
    QTest::newRow("stable name from an absolute link, unmapped")
        << "ttyUSB1" << "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0" << QList<int>{};
    QTest::newRow("no stable name, mapped by the environment") << "ttyACM0" << "" << QList<int>{3};
}

void TestPortMap::portsFound()
{
    QFETCH(QString, kernelName);
    QFETCH(QString, stableName);
    QFETCH(QList<int>, mappedBy);
    const FakeMachine machine;
    machine.setEnvironment({"POTPANEL_COM1=sim", "POTPANEL_COM2=sim", "POTPANEL_COM3=@/ttyACM0", "POTPANEL_COM6=sim"});
    portlines::Cause why;
    QVERIFY2(portlines::saveDevice(4, machine.ftdi.toStdString(), why), why.en.c_str());
    portlines::setRunDevice(5, machine.path("ttyUSB0"));

    const auto ports = portlines::machinePorts();
    QCOMPARE(ports.size(), size_t(3)); // the dangling link adds none
    const std::string kernel = machine.path(qPrintable(kernelName));
    const auto port = std::find_if(ports.begin(), ports.end(), [&](const auto &p) { return p.kernelName == kernel; });
    QVERIFY(port != ports.end());
    const QString device = stableName.isEmpty() ? machine.dir.filePath(kernelName)
                                                : machine.dir.filePath("by-id/" + stableName);
    QCOMPARE(QString::fromStdString(port->device), device);
    QCOMPARE(QList<int>(port->mappedBy.begin(), port->mappedBy.end()), mappedBy);
}

void TestPortMap::hint_data()
{
    QTest::addColumn<QStringList>("environment"); // "@" stands for the fake machine's folder
    QTest::addColumn<QStringList>("enHas");        // empty: no hint
    QTest::addColumn<QStringList>("frHas");
    const QString ftdi = "@/by-id/usb-FTDI_FT232R_USB_UART_A10K3L2P-if00-port0";
    const QString prolific = "@/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0";
    QTest::newRow("one port unused: named, with its command")
        << QStringList{"POTPANEL_COM2=@/ttyUSB9", "POTPANEL_COM3=@/ttyACM0", "POTPANEL_COM4=" + ftdi}
        << QStringList{"serial port found that no COM port uses: " + prolific + " (ttyUSB1, USB-Serial Controller)",
                       "; to use it: potctl map 2 " + prolific}
        << QStringList{"port série présent qu'aucun COM n'utilise : " + prolific,
                       " ; clic droit sur COM2 pour choisir ce port"};
    QTest::newRow("several unused: each named")
        << QStringList{"POTPANEL_COM2=@/ttyUSB9"}
        << QStringList{"serial ports found that no COM port uses: " + ftdi + " (ttyUSB0, FT232R USB UART), "
                           + prolific + " (ttyUSB1, USB-Serial Controller), @/ttyACM0;",
                       "potctl map 2 DEVICE"}
        << QStringList{"ports série présents qu'aucun COM n'utilise : " + ftdi,
                       "clic droit sur COM2 pour choisir l'un d'eux"};
    QTest::newRow("every port in use: none")
        << QStringList{"POTPANEL_COM2=@/ttyUSB9", "POTPANEL_COM3=@/ttyACM0", "POTPANEL_COM4=@/ttyUSB0",
                       "POTPANEL_COM5=@/ttyUSB1"}
        << QStringList{} << QStringList{};
    QTest::newRow("the device is there: none") << QStringList{"POTPANEL_COM2=" + prolific} << QStringList{}
                                               << QStringList{};
    QTest::newRow("simulated bus: none") << QStringList{"POTPANEL_COM2=sim:loud"} << QStringList{} << QStringList{};
}

void TestPortMap::hint()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, enHas);
    QFETCH(QStringList, frHas);
    const FakeMachine machine;
    machine.setEnvironment(QStringList{"POTPANEL_COM=sim"} + environment);
    const portlines::Cause hint = portlines::adapterHint(2);
    const QString en = QString::fromStdString(hint.en);
    const QString fr = QString::fromStdString(hint.fr);
    if (enHas.isEmpty()) {
        QCOMPARE(en, QString());
        QCOMPARE(fr, QString());
    }
    for (QString part : enHas)
        QVERIFY2(en.contains(part.replace('@', machine.dir.path())), qPrintable(en));
    for (QString part : frHas)
        QVERIFY2(fr.contains(part.replace('@', machine.dir.path())), qPrintable(fr));
}

void TestPortMap::openFailureSaysWhereTheAdapterIs_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("hinted");
    QTest::newRow("an unused port: named") << QStringList{"POTPANEL_COM2=@/ttyUSB9"} << true;
    QTest::newRow("none unused: the cause alone")
        << QStringList{"POTPANEL_COM2=@/ttyUSB9", "POTPANEL_COM3=@/ttyACM0", "POTPANEL_COM4=@/ttyUSB0",
                       "POTPANEL_COM5=@/ttyUSB1"}
        << false;
}

void TestPortMap::openFailureSaysWhereTheAdapterIs()
{
    QFETCH(QStringList, environment);
    QFETCH(bool, hinted);
    const FakeMachine machine;
    machine.setEnvironment(QStringList{"POTPANEL_COM=sim"} + environment);
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 0);
    const QString en = QString::fromStdString(portlines::lastError());
    const QString fr = QString::fromStdString(portlines::lastError(portlines::Language::French));
    const QString missing = "COM2 (" + machine.dir.filePath("ttyUSB9") + ")";
    QVERIFY2(en.startsWith(missing + ": device not found"), qPrintable(en));
    QVERIFY2(fr.startsWith(missing + " : périphérique introuvable"), qPrintable(fr));
    QCOMPARE(en.contains("?); serial ports found that no COM port uses: "), hinted);
    QCOMPARE(fr.contains("?) ; ports série présents qu'aucun COM n'utilise : "), hinted);
    QCOMPARE(en.contains("potctl map 2"), hinted);
    QCOMPARE(fr.contains("clic droit sur COM2"), hinted);
    QVERIFY(!en.endsWith(' ') && !en.endsWith(';'));
}

QTEST_GUILESS_MAIN(TestPortMap)
#include "tst_portmap.moc"
