// Which device each port means: the order of the sources, the saved map
// and its file, the serial ports the machine has (faked), and the words
// that say where the adapter is.
#include "adapters.h"
#include "lock_file.h"
#include "map_text.h"
#include "port_lines.h"
#include "portmap.h"
#include "stderr_capture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#ifndef _WIN32
#include "child_process.h"
#include "stand_in_terminal.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/mount.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using portlines::DeviceSource;

Q_DECLARE_METATYPE(DeviceSource)
Q_DECLARE_METATYPE(portlines::MapField)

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
// A "sim" setting of 10 + 7 * repeats bytes (each option given once: the
// length is in the zeros before the pins' number).
std::string longSetting(qsizetype repeats)
{
    if (repeats < 2)
        return repeats == 0 ? "sim:absent" : "sim:absent,pins=0";
    return "sim:absent,pins=0x" + std::string(std::size_t(7 * repeats - 8), '0');
}

QString platformName(int port)
{
#ifdef _WIN32
    return QStringLiteral("COM%1").arg(port);
#else
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
#endif
}

#ifndef _WIN32
// What process 1 is called here ("systemd", "init", ...): a lock naming it
// by that name names a live process of another user.
QByteArray pidOneName()
{
    return QByteArray::fromStdString(portlines::lock_file::processName(1));
}
#endif

// Named after the program that reads the map: here the test itself.
const QRegularExpression kMapWarning("^tst_portmap: the saved port map .*potpanel.conf cannot be (parsed|read) "
                                     "\\(.*\\): it is ignored, and left as it is$");

// Sets environment variables for one test and puts back what was there
// before, whatever the outcome.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(const QList<QByteArray> &names)
    {
        for (const QByteArray &name : names)
            saved_.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    }
    ~EnvironmentGuard()
    {
        for (const auto &[name, value] : saved_)
            value ? qputenv(name, *value) : qunsetenv(name);
    }
    EnvironmentGuard(const EnvironmentGuard &) = delete;
    EnvironmentGuard &operator=(const EnvironmentGuard &) = delete;

    // A null value unsets the variable.
    static void set(const QByteArray &name, const QByteArray &value)
    {
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }

private:
    QList<QPair<QByteArray, std::optional<QByteArray>>> saved_;
};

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
        // A second link to ttyUSB1, later by name: the first one names it.
        fs::create_symlink("../ttyUSB1", dir.filePath("by-id/usb-serial-second-name-if00-port0").toStdString());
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
    void savingKeepsEveryOtherByte_data();
    void savingKeepsEveryOtherByte();
    void changedEntryKeepsItsComment_data();
    void changedEntryKeepsItsComment();
    void filesQtWritesReadTheSame_data();
    void filesQtWritesReadTheSame();
    void profileAndDeviceKeepEachOther();
    void deviceNamesAreBytes();
    void specialFileInTheMapsPlace();
    void concurrentSavesAllKept();
    void lockedMap_data();
    void lockedMap();
    void anotherUsersLockIsHeld();
    void fullDiskSaysSo_data();
    void fullDiskSaysSo();
    void fullTmpfs_data();
    void fullTmpfs();
    void killedSaveLeavesNoMix_data();
    void killedSaveLeavesNoMix();
    void killedEntrySaveLeavesNoMix_data();
    void killedEntrySaveLeavesNoMix();
    void onlyLeftoversAreRemoved();
    void staleLockIsTakenOverAlone();
    void symlinkedMapIsWrittenThrough();
    void mapTooLargeToSaveIsRefused();
    void rootKeepsTheMapsOwner();
    void openReadsTheMapOnce();
    void lockIsHonouredByEarlierVersions();
    void systemPortsFromSysfs();
    void location_data();
    void location();
    void writeFailuresSayWhy_data();
    void writeFailuresSayWhy();
    void messagesShowThePathTried();
    void portsFound_data();
    void portsFound();
    void hint_data();
    void hint();
    void openFailureSaysWhereTheAdapterIs_data();
    void openFailureSaysWhereTheAdapterIs();

private:
    // The map's warning is expected once in this test (it is on stderr).
    void expectMapWarning() { mapWarnings_ = 1; }

    QTemporaryDir config_;
    std::optional<StderrCapture> stderr_;
    int mapWarnings_ = 0;
};

void TestPortMap::initTestCase()
{
    // Every test's map is in this folder (read at each question).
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
    mapWarnings_ = 0;
    stderr_.emplace();
}

void TestPortMap::cleanup()
{
    CLOSECOM();
    for (int n = 1; n <= 7; ++n)
        portlines::setRunDevice(n, {});
    QFile::setPermissions(mapFile(), QFile::ReadOwner | QFile::WriteOwner);

    // No warning about the map but the one expected, and that one once.
    const QByteArray said = stderr_->release();
    stderr_.reset();
    int warnings = 0;
    for (const QByteArray &line : said.split('\n')) {
        if (!line.contains("potpanel"))
            continue;
        QVERIFY2(kMapWarning.match(QString::fromLocal8Bit(line)).hasMatch(), line.constData());
        ++warnings;
    }
    QVERIFY2(warnings == mapWarnings_, said.constData());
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
    const StandInTerminal terminal;
    QVERIFY(terminal.linkAs(devices.filePath("adapter").toStdString()));
    const QString before = QDir::currentPath();
    QDir::setCurrent(devices.path());
    const bool savedRelative = portlines::saveDevice(3, "./adapter", why); // kept as an absolute path
    const bool bareRefused = !portlines::saveDevice(4, "adapter", why);   // a bare name is under /dev
    QDir::setCurrent(before);
    QVERIFY2(savedRelative, why.en.c_str());
    QVERIFY(bareRefused);
    QVERIFY2(portlines::saveDevice(4, "tty", why), why.en.c_str());
    QCOMPARE(portlines::savedDevice(4), "/dev/tty");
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
    QTest::newRow("a bare name, looked for under /dev") << good << 2 << QByteArray("potpanel-no-such-tty")
        << QStringList{"COM2 not saved", "/dev/potpanel-no-such-tty does not exist"} << false;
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
        expectMapWarning();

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
    QTest::newRow("a folder") << kFolder << "cannot be read (it is a folder, not a file)";
    QTest::newRow("a line without =") << QByteArray("[ports]\nCOM2 /dev/ttyUSB0\nCOM3=sim\n")
                                      << "cannot be parsed (line 2: \"COM2 /dev/ttyUSB0\" is neither";
    QTest::newRow("binary junk") << QByteArray("[ports]\nCOM3=sim\n\x89PNG\x1a\0\xff\n", 25)
                                 << "cannot be parsed (line 3: a control character (0x1A))";
    QTest::newRow("stray text after a quoted value") << QByteArray("[ports]\nCOM3=\"sim\" and more\n")
                                                     << "cannot be parsed (line 2: COM3: text after the closing quote)";
    QTest::newRow("an unknown entry") << QByteArray("[ports]\nCOM3=sim\nCOM7=sim\n")
                                      << "cannot be parsed (line 3: unknown entry \"COM7\" in [ports]";
    QTest::newRow("an entry twice") << QByteArray("[ports]\nCOM3=sim\nCOM3=sim:absent\n")
                                    << "cannot be parsed (line 3: COM3 again (first on line 2))";
    QTest::newRow("a profile value refused") << QByteArray("[ports]\nCOM3=sim\nCOM3.invert=dtx\n")
                                             << "cannot be parsed (line 3: COM3.invert: ";
    QTest::newRow("far too large") << "[ports]\n; " + QByteArray(300 * 1024, 'x') + "\n"
                                   << "cannot be parsed (it is larger than 256 KiB";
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

    expectMapWarning(); // once, however often it is read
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
    QCOMPARE(QDir(QFileInfo(mapFile()).path()).entryList({"potpanel.conf.*"}, QDir::AllEntries | QDir::System),
             QStringList()); // nor is anything it left kept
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
    putMap(("[ports]\nCOM4=" + machine.ftdi + "\n").toUtf8()); // its stand-in devices are files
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

void TestPortMap::savingKeepsEveryOtherByte_data()
{
    // A map, and the same map once COM5 is saved as sim:pins=5.
    QTest::addColumn<QByteArray>("map");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("comments, blank lines and other sections")
        << QByteArray("# mine\n[window]\ngeometry=1\n\n[ports]\n; COM1 is the bench\nCOM1=sim\n\nCOM6=sim:absent\n")
        << QByteArray("# mine\n[window]\ngeometry=1\n\n[ports]\n; COM1 is the bench\nCOM1=sim\nCOM5=sim:pins=5\n\n"
                      "COM6=sim:absent\n");
    QTest::newRow("a byte order mark") << QByteArray("\xEF\xBB\xBF[ports]\nCOM1=sim\n")
                                       << QByteArray("\xEF\xBB\xBF[ports]\nCOM1=sim\nCOM5=sim:pins=5\n");
    QTest::newRow("CRLF line ends") << QByteArray("[ports]\r\nCOM1=sim\r\n")
                                    << QByteArray("[ports]\r\nCOM1=sim\r\nCOM5=sim:pins=5\r\n");
    QTest::newRow("tabs: an indented key, around the =, before a comment")
        << QByteArray("[ports]\n\tCOM1\t=\tsim\t; tabbed\nCOM6=sim:absent\n")
        << QByteArray("[ports]\n\tCOM1\t=\tsim\t; tabbed\nCOM5=sim:pins=5\nCOM6=sim:absent\n");
    QTest::newRow("no final line end") << QByteArray("[ports]\nCOM1=sim")
                                       << QByteArray("[ports]\nCOM1=sim\nCOM5=sim:pins=5\n");
    QTest::newRow("no [ports] yet") << QByteArray("[window]\ngeometry=1\n")
                                    << QByteArray("[window]\ngeometry=1\n\n[ports]\nCOM5=sim:pins=5\n");
    QTest::newRow("COM5 there already, spaced, with a comment")
        << QByteArray("[ports]\nCOM4 = sim ; the bench\nCOM5 = sim ; old\nCOM6=sim\n")
        << QByteArray("[ports]\nCOM4 = sim ; the bench\nCOM5=sim:pins=5 ; old\nCOM6=sim\n");
    QTest::newRow("a device with bytes that are not UTF-8")
        << QByteArray("[ports]\nCOM2=/dev/serial/by-id/usb-caf\xe9\nCOM2.invert=\"dtr,cts\"\n")
        << QByteArray("[ports]\nCOM2=/dev/serial/by-id/usb-caf\xe9\nCOM2.invert=\"dtr,cts\"\nCOM5=sim:pins=5\n");
    QTest::newRow("as QSettings of Qt 6.4 wrote it")
        << QByteArray("[other]\na%20b=x\n\n[ports]\nCOM1=/dev/with space\nCOM2=\"sim:absent,pins=3\"\n"
                      "COM2.invert=\"dtr,cts\"\nCOM2.read-delay=300\nCOM3=/dev/quo\\\"te\nCOM4=/dev/back\\\\slash\n"
                      "COM6=@@at\n")
        << QByteArray("[other]\na%20b=x\n\n[ports]\nCOM1=/dev/with space\nCOM2=\"sim:absent,pins=3\"\n"
                      "COM2.invert=\"dtr,cts\"\nCOM2.read-delay=300\nCOM3=/dev/quo\\\"te\nCOM4=/dev/back\\\\slash\n"
                      "COM5=sim:pins=5\nCOM6=@@at\n");
}

// The map read strictly is kept whole: a save changes its own line and no
// other byte, and the entries it had read the same afterwards.
void TestPortMap::savingKeepsEveryOtherByte()
{
    QFETCH(QByteArray, map);
    QFETCH(QByteArray, after);
    putMap(map);
    std::string before[7];
    for (int n = 1; n <= 6; ++n)
        before[n] = portlines::savedDevice(n);
    QVERIFY(portlines::mapProblem().en.empty());
    portlines::Cause why;
    QVERIFY2(portlines::saveDevice(5, "sim:pins=5", why), why.en.c_str());
    QCOMPARE(mapState(), after);
    for (int n = 1; n <= 6; ++n)
        QCOMPARE(portlines::savedDevice(n), n == 5 ? "sim:pins=5" : before[n]);

    // Removed again, the map is what it was (but for a line end added).
    QVERIFY(portlines::forgetDevice(5, why));
    if (!map.contains("COM5") && map.contains("[ports]"))
        QCOMPARE(mapState(), map.endsWith('\n') ? map : map + '\n');
}

void TestPortMap::changedEntryKeepsItsComment_data()
{
    using portlines::MapField;
    QTest::addColumn<QByteArray>("map");
    QTest::addColumn<MapField>("field"); // of COM3
    QTest::addColumn<QByteArray>("value"); // null: the entry is removed
    QTest::addColumn<QByteArray>("after");
    const QByteArray bench = "[ports]\nCOM3=sim ; the bench rig, do not change\nCOM4=sim\n";
    QTest::newRow("changed, its comment stays") << bench << MapField::Device << QByteArray("sim:absent")
        << QByteArray("[ports]\nCOM3=sim:absent ; the bench rig, do not change\nCOM4=sim\n");
    QTest::newRow("removed, its comment stays as a line") << bench << MapField::Device << QByteArray()
        << QByteArray("[ports]\n; the bench rig, do not change\nCOM4=sim\n");
    QTest::newRow("removed, no comment: the line goes") << QByteArray("[ports]\nCOM3=sim\nCOM4=sim\n")
        << MapField::Device << QByteArray() << QByteArray("[ports]\nCOM4=sim\n");
    QTest::newRow("no blank before the comment") << QByteArray("[ports]\nCOM3=sim;mine\n") << MapField::Device
        << QByteArray("/dev/ttyUSB0") << QByteArray("[ports]\nCOM3=/dev/ttyUSB0;mine\n");
    QTest::newRow("quoted value holding ;, with a comment")
        << QByteArray("[ports]\nCOM3 = \"/dev/a;b\"\t; mine ; all of it\n") << MapField::Device
        << QByteArray("/dev/c") << QByteArray("[ports]\nCOM3=/dev/c\t; mine ; all of it\n");
    QTest::newRow("quoted value holding ;, no comment") << QByteArray("[ports]\nCOM3=\"/dev/a;b\"\n")
        << MapField::Device << QByteArray("/dev/c") << QByteArray("[ports]\nCOM3=/dev/c\n");
    QTest::newRow("a new value that needs quotes") << QByteArray("[ports]\nCOM3=sim ; mine\n") << MapField::Device
        << QByteArray("/dev/a;b") << QByteArray("[ports]\nCOM3=\"/dev/a;b\" ; mine\n");
    QTest::newRow("an escaped blank ends the value") << QByteArray("[ports]\nCOM3=/dev/a\\x20 ; mine\n")
        << MapField::Device << QByteArray("sim") << QByteArray("[ports]\nCOM3=sim ; mine\n");
    QTest::newRow("# is part of a value") << QByteArray("[ports]\nCOM3=/dev/a#b\n") << MapField::Device
        << QByteArray("sim") << QByteArray("[ports]\nCOM3=sim\n");
    QTest::newRow("an empty comment") << QByteArray("[ports]\nCOM3=sim ;\n") << MapField::Device
        << QByteArray("sim:absent") << QByteArray("[ports]\nCOM3=sim:absent ;\n");
    QTest::newRow("a profile entry, CRLF") << QByteArray("[ports]\r\nCOM3.read-delay=300 ; slow adapter\r\n")
        << MapField::ReadDelay << QByteArray("700") << QByteArray("[ports]\r\nCOM3.read-delay=700 ; slow adapter\r\n");
    QTest::newRow("a profile entry removed") << QByteArray("[ports]\n  COM3.invert=\"dtr,cts\" ; as wired here\n")
        << MapField::Invert << QByteArray() << QByteArray("[ports]\n; as wired here\n");
}

// The comment on an entry's line is the user's: a change keeps it after the
// new value, as the reader found it (after a quoted value holding ";"
// too); a removal keeps it as a comment line. What is written reads back.
void TestPortMap::changedEntryKeepsItsComment()
{
    QFETCH(QByteArray, map);
    QFETCH(portlines::MapField, field);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    portlines::Cause why;
    auto text = portlines::MapText::parse(map.toStdString(), why);
    QVERIFY2(text, why.en.c_str());
    text->set(3, field, value.isNull() ? std::nullopt : std::optional(value.toStdString()));
    QCOMPARE(QByteArray::fromStdString(text->bytes()), after);
    const auto reread = portlines::MapText::parse(text->bytes(), why);
    QVERIFY2(reread, why.en.c_str());
    const auto now = reread->value(3, field);
    QCOMPARE(now ? QByteArray::fromStdString(*now) : QByteArray(), value);
}

void TestPortMap::filesQtWritesReadTheSame_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("blanks inside") << "/dev/with space";
    QTest::newRow("commas") << "sim:absent,pins=3";
    QTest::newRow("a quote") << "/dev/quo\"te";
    QTest::newRow("a backslash") << "/dev/back\\slash";
    QTest::newRow("not ASCII") << QString::fromUtf8("/dev/serial/by-id/usb-caf\xc3\xa9-\xe2\x80\xa8");
    QTest::newRow("blanks around, ; # = and a tab") << " lead;semi#hash\ttab= ";
    QTest::newRow("an @ first") << "@Variant(x)";
    QTest::newRow("a control character before a hex digit") << QStringLiteral("\x01" "b\x1f" "7");
    QTest::newRow("DEL and C1 controls") << QString::fromUtf8("a\x7f\xc2\x85z");
}

// Both ways: what QSettings (Qt 6.4) wrote reads the same here, and what is
// written here reads the same in QSettings, so earlier versions read it too.
void TestPortMap::filesQtWritesReadTheSame()
{
    QFETCH(QString, device);
    putMap(QByteArray());
    {
        QSettings qt(mapFile(), QSettings::IniFormat);
        qt.setValue("ports/COM2", device);
        qt.setValue("ports/COM2.invert", QStringLiteral("dtr,cts"));
        qt.setValue("ports/COM2.read-delay", 300);
        qt.setValue("window/geometry", QStringLiteral("1,2"));
    }
    const QByteArray written = mapState();
    QCOMPARE(QString::fromStdString(portlines::savedDevice(2)), device);
    portlines::LineProfile profile;
    profile.invertDtr = profile.invertCts = true;
    profile.readDelayUs = 300;
    QCOMPARE(portlines::savedProfile(2), profile);
    QVERIFY2(portlines::mapProblem().en.empty(), portlines::mapProblem().en.c_str());

    // A file of its own: QSettings keeps what it has read of a file.
    portlines::MapText map;
    map.set(3, portlines::MapField::Device, device.toStdString());
    const QString other = config_.filePath("written-here.conf");
    QFile file(other);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(map.bytes()));
    file.close();
    QSettings qt(other, QSettings::IniFormat);
    QCOMPARE(qt.value("ports/COM3").toString(), device);
    QVERIFY2(written.size() > 0, written.constData());
}

void TestPortMap::profileAndDeviceKeepEachOther()
{
    portlines::LineProfile profile;
    profile.invertDtr = true;
    profile.readDelayUs = 250;
    portlines::Cause why;
    QVERIFY2(portlines::saveProfile(3, profile, why), why.en.c_str()); // a profile and no device
    QCOMPARE(portlines::chooseDevice(3).source, DeviceSource::Default);
    QCOMPARE(portlines::chooseProfile(3).profile, profile);
    QCOMPARE(portlines::chooseProfile(3).source, DeviceSource::Saved);

    QVERIFY2(portlines::saveDevice(3, "sim:absent", why), why.en.c_str());
    QVERIFY2(portlines::saveDevice(2, "sim", why), why.en.c_str());
    QCOMPARE(portlines::savedProfile(3), profile);
    QCOMPARE(portlines::savedProfile(2), portlines::LineProfile{});

    QVERIFY2(portlines::saveProfile(3, {}, why), why.en.c_str()); // the default removes the entries
    QCOMPARE(portlines::savedDevice(3), "sim:absent");
    QCOMPARE(mapState(), QByteArray("[ports]\nCOM2=sim\nCOM3=sim:absent\n"));
}

// Device names are bytes on Linux: a name that is not UTF-8 is read,
// found, saved and kept as it is.
void TestPortMap::deviceNamesAreBytes()
{
#ifdef _WIN32
    QSKIP("device names are text on Windows");
#else
    QTemporaryDir devices;
    const std::string folder = QFile::encodeName(devices.path()).toStdString();
    const std::string cafe = folder + "/usb-caf\xe9";         // Latin-1: not UTF-8
    const std::string control = folder + "/usb-\x01" "beef"; // a control character before hex digits
    const std::string link = folder + "/tty-caf\xe9";
    const auto removeThem = qScopeGuard([&] { // QTemporaryDir cannot name them
        for (const std::string &name : {cafe, control, link})
            ::unlink(name.c_str());
    });
    const StandInTerminal terminal;
    for (const std::string &name : {cafe, control})
        QVERIFY(terminal.linkAs(name));

    putMap(QByteArray::fromStdString("[ports]\nCOM2=" + cafe + "\n")); // as a hand-edited file may hold it
    QCOMPARE(portlines::savedDevice(2), cafe);
    QVERIFY(portlines::deviceExists(cafe));
    portlines::Cause why;
    QVERIFY2(portlines::saveDevice(3, "sim", why), why.en.c_str());
    QCOMPARE(mapState(), QByteArray::fromStdString("[ports]\nCOM2=" + cafe + "\nCOM3=sim\n"));

    QVERIFY2(portlines::saveDevice(4, cafe, why), why.en.c_str());
    QVERIFY2(portlines::saveDevice(5, control, why), why.en.c_str());
    QVERIFY2(mapState().contains("COM4=" + QByteArray::fromStdString(folder) + "/usb-caf\\xe9\n"), mapState());
    QVERIFY2(mapState().contains("COM5=" + QByteArray::fromStdString(folder) + "/usb-\\x01\\x62\\x65\\x65\\x66\n"),
             mapState());
    QCOMPARE(portlines::savedDevice(4), cafe);
    QCOMPARE(portlines::savedDevice(5), control);
    QCOMPARE(portlines::savedDevice(2), cafe);

    // Such a name opens: here a link to a pseudo-terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    QVERIFY(::symlink(::ptsname(master), link.c_str()) == 0);
    qputenv("POTPANEL_COM2", QByteArray::fromStdString(link));
    const int opened = OPENCOM("com2:9600,N,8,1");
    const std::string error = portlines::lastError();
    CLOSECOM();
    ::close(master);
    QVERIFY2(opened == 1, error.c_str());
#endif
}

// A FIFO where the map should be is named, never opened: nothing hangs.
void TestPortMap::specialFileInTheMapsPlace()
{
#ifdef _WIN32
    QSKIP("FIFOs are POSIX");
#else
    QDir().mkpath(QFileInfo(mapFile()).path());
    QCOMPARE(::mkfifo(QFile::encodeName(mapFile()).constData(), 0600), 0);
    qputenv("POTPANEL_COM", "sim");
    expectMapWarning(); // from the child
    const Child child = startChild([] {
        std::string said = portlines::savedDevice(2) + "|" + portlines::chooseDevice(3).device + "|"
            + std::to_string(portlines::chooseProfile(2).profile.readDelayUs) + "|" + portlines::mapProblem().en;
        portlines::Cause why;
        said += portlines::saveDevice(2, "sim:absent", why) ? "|saved" : "|" + why.en;
        return said;
    });
    const auto said = finish(child, 10000);
    QVERIFY2(said, "reading or saving the map hangs on a FIFO");
    const QString problem = "the saved port map " + mapFile() + " cannot be read (it is a FIFO, not a file)";
    QCOMPARE(QString::fromUtf8(*said),
             "|sim|0|" + problem + "|COM2 not saved: " + problem + " (fix or remove it first; it is left as it is)");
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(mapFile()).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
#endif
}

// Programs saving at once each keep their entry: every save reported done
// is in the file until its writer saves again, and the last ones at the end.
void TestPortMap::concurrentSavesAllKept()
{
#ifdef _WIN32
    QSKIP("fork() only");
#else
    // Values of one length: a reader that goes by the file's size and
    // time alone misses the other's saves.
    constexpr int kSaves = 40;
    const auto device = [](int i) { return "sim:pins=" + std::to_string(i % 8); };
    const auto delay = [](int i) { return 100 + i; };
    // One save as potctl map makes it, in a process of its own: its
    // writer's previous save must still be there.
    const auto saveOnce = [&](int port, int i) {
        const std::string was = port == 3 ? std::to_string(portlines::savedProfile(port).readDelayUs)
                                           : portlines::savedDevice(port);
        const std::string expected = port == 3 ? std::to_string(delay(i - 1)) : device(i - 1);
        const std::string which = " " + std::to_string(i) + " of COM" + std::to_string(port);
        if (i > 1 && was != expected)
            return "save" + which + ": the one before is lost (" + was + ")";
        portlines::Cause failed;
        portlines::LineProfile profile;
        profile.readDelayUs = delay(i);
        const bool done = port == 3 ? portlines::saveProfile(port, profile, failed)
                                    : portlines::saveDevice(port, device(i), failed);
        return done ? std::string() : "save" + which + ": " + failed.en;
    };
    portlines::Cause why;
    QVERIFY(portlines::saveDevice(6, "sim", why)); // the file and its folder are there
    std::vector<Child> writers;
    for (int port = 1; port <= 3; ++port) {
        writers.push_back(startChild([port, saveOnce] {
            for (int i = 1; i <= kSaves; ++i) {
                const auto said = finish(startChild([port, i, saveOnce] { return saveOnce(port, i); }), 20000);
                if (!said || !said->isEmpty())
                    return said ? said->toStdString() : "save " + std::to_string(i) + " hung or died";
            }
            return std::string();
        }));
    }
    for (const Child &writer : writers) {
        const auto said = finish(writer, 90000);
        QVERIFY2(said && said->isEmpty(), said ? said->constData() : "a writer hung or died");
    }
    QCOMPARE(portlines::savedDevice(1), device(kSaves));
    QCOMPARE(portlines::savedDevice(2), device(kSaves));
    QCOMPARE(portlines::savedProfile(3).readDelayUs, delay(kSaves));
    QCOMPARE(portlines::savedDevice(6), "sim");
#endif
}

void TestPortMap::lockedMap_data()
{
    QTest::addColumn<QString>("holder");   // what holds potpanel.conf.lock
    QTest::addColumn<QString>("causeHas"); // "@" stands for the map file, "#" for this host; empty: the save is done
    QTest::addColumn<bool>("waits");       // the answer comes only after the whole wait
    QTest::newRow("a folder in the lock's place") << "folder" << "cannot save: @ is locked by a folder, @.lock (remove it)"
                                                  << false;
    QTest::newRow("a FIFO in the lock's place") << "fifo" << "cannot save: @ is locked by a FIFO, @.lock (remove it)"
                                                << false;
    QTest::newRow("an earlier version's writer that stopped") << "process" << "cannot save: @ is locked by process "
                                                              << true;
    QTest::newRow("a live process of another user")
        << "1\n$\n#\n" << "cannot save: @ is locked by process 1 ($ on #); try again once it is done (lock file @.lock)"
        << true;
    // The process a lock names is judged by what it is, not by its number alone.
    QTest::newRow("a PID that another program has now") << "1\npotctl\n#\n" << "" << false;
    QTest::newRow("a PID reused since the lock was written") << "reused" << "" << false;
    QTest::newRow("a zombie of this host") << "zombie" << "" << false;
    QTest::newRow("a process of another host")
        << "4242\npotctl\nother-host.example\n"
        << "cannot save: @ is locked by process 4242 (potctl on other-host.example)" << true;
    QTest::newRow("a lock file naming no process")
        << "junk\n" << "cannot save: @ is locked by @.lock, which names no process (remove it)" << true;
    QTest::newRow("a dead process of this host") << "dead" << "" << false;
    QTest::newRow("an empty lock file, old") << "old empty" << "" << false;
    QTest::newRow("an empty lock file, fresh: waited on, then taken over") << "" << "" << true;
}

// A lock held by a running process of another user is held, though this
// user may not signal it (kill() fails with EPERM, not ESRCH). As root every
// process may be signalled, so the save runs as user nobody there.
void TestPortMap::anotherUsersLockIsHeld()
{
#ifdef _WIN32
    QSKIP("fork() and users: POSIX only");
#else
    putMap("[ports]\nCOM1=sim\n");
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    {
        QFile lock(mapFile() + ".lock");
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("1\n" + pidOneName() + "\n" + QByteArray(host) + "\n"); // pid 1 is root's
    }
    if (::getuid() == 0) { // nobody must reach and write the map's folder
        for (QString dir = QFileInfo(mapFile()).path(); dir.startsWith(config_.path()); dir = QFileInfo(dir).path())
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(mapFile()).constData(), 0666) == 0);
    }
    const auto said = finish(startChild([] {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return std::string("cannot become nobody");
        if (::kill(1, 0) == 0)
            return std::string("pid 1 may be signalled: no other user's process to hold the lock");
        portlines::Cause why;
        return portlines::saveDevice(1, "sim:absent", why) ? std::string("saved over the lock") : why.en;
    }), 20000);
    QVERIFY2(said, "the save as another user hung or died");
    if (said->startsWith("pid 1 may be signalled"))
        QSKIP(said->constData());
    QVERIFY2(said->contains("is locked by process 1 (" + pidOneName() + " on"), said->constData());
    QCOMPARE(portlines::savedDevice(1), "sim");
#endif
}

// A save waits a few seconds for another one at most, then says who holds
// the map; a lock whose writer is gone is taken over.
void TestPortMap::lockedMap()
{
#ifdef _WIN32
    QSKIP("fork() only");
#else
    QFETCH(QString, holder);
    QFETCH(QString, causeHas);
    QFETCH(bool, waits);
    putMap("[ports]\nCOM1=sim\n");
    const QString lockFile = mapFile() + ".lock";
    const QByteArray lockPath = QFile::encodeName(lockFile);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    Child writer;
    if (holder == "folder") {
        QVERIFY(QDir().mkpath(lockFile));
    } else if (holder == "fifo") {
        QCOMPARE(::mkfifo(lockPath.constData(), 0600), 0);
    } else if (holder == "process") {
        // QLockFile, as earlier versions of this program lock the map.
        writer = startChild([lockFile] {
            QLockFile lock(lockFile);
            if (!lock.lock())
                return std::string("no lock");
            ::raise(SIGSTOP); // stopped while saving
            return std::string();
        });
        int status = 0;
        QCOMPARE(::waitpid(writer.pid, &status, WUNTRACED), writer.pid);
        QVERIFY(WIFSTOPPED(status));
        causeHas += QString::number(writer.pid) + " (tst_portmap on " + host + ")";
    } else {
        QByteArray content = holder.toUtf8().replace('#', host).replace('$', pidOneName());
        Child zombie;
        if (holder == "zombie") {
            zombie = startChild([] { return std::string(); });
            siginfo_t info {};
            QCOMPARE(::waitid(P_PID, id_t(zombie.pid), &info, WEXITED | WNOWAIT), 0); // ended, not reaped
            content = QByteArray::number(zombie.pid) + "\ntst_portmap\n" + host + "\n";
        } else if (holder == "reused") { // this very process, started long after the lock was written
            content = QByteArray::number(::getpid()) + "\ntst_portmap\n" + host + "\n";
        } else if (holder == "dead") {
            const Child gone = startChild([] { return std::string(); });
            QVERIFY(finish(gone, 5000));
            content = QByteArray::number(gone.pid) + "\npotctl\n" + host + "\n";
        } else if (holder == "old empty") {
            content.clear();
        }
        QFile lock(lockFile);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(content);
        lock.close();
        if (holder == "old empty" || holder == "reused") {
            const std::time_t then = ::time(nullptr) - (holder == "reused" ? 3600 : 60);
            const timespec times[2] = {{then, 0}, {then, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, lockPath.constData(), times, 0), 0);
        }
    }

    portlines::Cause why;
    QElapsedTimer took;
    took.start();
    const bool saved = portlines::saveDevice(2, "sim", why);
    const qint64 ms = took.elapsed();
    QVERIFY2(ms < 20000, "the save waited on and on");
    QVERIFY2(waits ? ms >= 2500 : ms < 2500, qPrintable(QString::number(ms) + " ms"));
    if (causeHas.isEmpty()) {
        QVERIFY2(saved, why.en.c_str());
        QCOMPARE(mapState(), QByteArray("[ports]\nCOM1=sim\nCOM2=sim\n"));
        QVERIFY(!QFile::exists(lockFile)); // the lock is given back
    } else {
        QVERIFY(!saved);
        QVERIFY2(QString::fromStdString(why.en).contains(
                     causeHas.replace('@', mapFile()).replace('#', host).replace('$', pidOneName())),
                 why.en.c_str());
        QVERIFY(!why.fr.empty());
        QCOMPARE(mapState(), QByteArray("[ports]\nCOM1=sim\n"));
    }

    if (holder == "process") {
        ::kill(writer.pid, SIGKILL);
        QVERIFY(!finish(writer, 5000));
        QVERIFY2(portlines::saveDevice(2, "sim", why), why.en.c_str()); // a dead writer's lock is stale
        QCOMPARE(portlines::savedDevice(2), "sim");
    }
    QFile::remove(lockFile);
    QDir(lockFile).removeRecursively();
#endif
}

#ifndef _WIN32
namespace {
// Write seams: the lock's line is the first write of a save, the new map
// the second.
int g_writes = 0;
int g_failAt = 0;     // the write that fails
int g_failWith = 0;   // with this error
bool g_stop = false;  // or that stops the process (SIGSTOP) before writing
bool g_kill = false;  // or that writes half and kills the process

ssize_t seamWrite(int fd, const void *data, size_t size)
{
    if (++g_writes != g_failAt)
        return ::write(fd, data, size);
    if (g_stop) {
        ::raise(SIGSTOP);
        return ::write(fd, data, size);
    }
    if (g_kill) {
        if (::write(fd, data, size / 2) < 0)
            ::_exit(1);
        ::raise(SIGKILL);
    }
    errno = g_failWith;
    return -1;
}

int seamOpen(const char *path, int flags, mode_t mode)
{
    if (g_failAt == 0 && (flags & O_CREAT)) { // the lock file cannot be made
        errno = g_failWith;
        return -1;
    }
    return ::open(path, flags, mode);
}

void injectFailure(int at, int code, bool stop = false, bool kill = false)
{
    g_writes = 0;
    g_failAt = at, g_failWith = code, g_stop = stop, g_kill = kill;
    portlines::setFileCalls(seamOpen, seamWrite);
}

// The files beside the map that a save may leave: its lock, its new map.
QStringList leftBeside()
{
    QStringList names = QDir(QFileInfo(mapFile()).path()).entryList({"potpanel.conf.*"}, QDir::AllEntries | QDir::System);
    names.sort();
    return names;
}
} // namespace
#endif

void TestPortMap::fullDiskSaysSo_data()
{
    QTest::addColumn<int>("at");   // 0: making the lock; 1: writing its line; 2: writing the new map
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("cause"); // "@" stands for the map file
    const QString full = "COM1 not saved: cannot write @: " + QString::fromLocal8Bit(std::strerror(ENOSPC)).toLower();
    QTest::newRow("no inode for the lock") << 0 << ENOSPC << full;
    QTest::newRow("no quota for the lock") << 0 << EDQUOT
        << "COM1 not saved: cannot write @: " + QString::fromLocal8Bit(std::strerror(EDQUOT)).toLower();
    QTest::newRow("no space for the lock's line") << 1 << ENOSPC << full;
    QTest::newRow("no space for the new map") << 2 << ENOSPC << full;
    QTest::newRow("the lock refused otherwise") << 0 << EACCES
        << "COM1 not saved: cannot save: @ is locked by @.lock, which cannot be made ("
               + QString::fromLocal8Bit(std::strerror(EACCES)).toLower() + ")";
}

// A full disk is said as such wherever it stops the save, and the save
// leaves the map, and nothing else, behind.
void TestPortMap::fullDiskSaysSo()
{
#ifdef _WIN32
    QSKIP("POSIX seams only");
#else
    QFETCH(int, at);
    QFETCH(int, code);
    QFETCH(QString, cause);
    putMap("[ports]\nCOM2=sim\n");
    injectFailure(at, code);
    const auto restore = qScopeGuard([] { portlines::setFileCalls(nullptr, nullptr); });
    portlines::Cause why;
    QVERIFY(!portlines::saveDevice(1, "sim:absent", why));
    QCOMPARE(QString::fromStdString(why.en), cause.replace('@', mapFile()));
    QVERIFY(!why.fr.empty());
    QCOMPARE(mapState(), QByteArray("[ports]\nCOM2=sim\n"));
    QCOMPARE(leftBeside(), QStringList());
#endif
}

void TestPortMap::fullTmpfs_data()
{
    QTest::addColumn<QString>("fill"); // what runs out: "inodes" or "bytes"
    QTest::newRow("no inode left") << "inodes";
    QTest::newRow("no byte left") << "bytes";
}

// A real full disk, where one can be mounted (root, a small tmpfs as the
// map's folder): the save says so, leaves the map and nothing else, and
// saves once there is room again.
void TestPortMap::fullTmpfs()
{
#ifndef __linux__
    QSKIP("tmpfs is Linux'");
#else
    QFETCH(QString, fill);
    const QString folder = QFileInfo(mapFile()).path();
    QVERIFY(QDir().mkpath(folder));
    const QByteArray where = QFile::encodeName(folder);
    if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,nr_inodes=32,mode=0700") != 0)
        QSKIP("no tmpfs can be mounted here (not root)");
    const auto unmount = qScopeGuard([&] { ::umount2(where.constData(), MNT_DETACH); });
    putMap("[ports]\nCOM2=sim\n");
    QStringList fillers;
    for (int i = 0;; ++i) {
        const QString name = folder + "/filler" + QString::number(i);
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            break;
        fillers << name;
        if (fill == "bytes") {
            const QByteArray block(4096, 'x');
            while (::write(fd, block.constData(), block.size()) > 0) {
            }
            ::close(fd);
            break;
        }
        ::close(fd);
    }
    QVERIFY(!fillers.isEmpty());

    portlines::Cause why;
    QVERIFY(!portlines::saveDevice(1, "sim:absent", why));
    const QString full = "COM1 not saved: cannot write " + mapFile() + ": "
        + QString::fromLocal8Bit(std::strerror(ENOSPC)).toLower();
    QCOMPARE(QString::fromStdString(why.en), full);
    QCOMPARE(mapState(), QByteArray("[ports]\nCOM2=sim\n"));
    QCOMPARE(leftBeside(), QStringList());

    for (const QString &name : fillers)
        QFile::remove(name);
    QVERIFY2(portlines::saveDevice(1, "sim:absent", why), why.en.c_str());
    QCOMPARE(mapState(), QByteArray("[ports]\nCOM1=sim:absent\nCOM2=sim\n"));
#endif
}

void TestPortMap::killedSaveLeavesNoMix_data()
{
    QTest::addColumn<int>("at"); // the write the saving process is killed in: 1 its lock's line, 2 the new map
    QTest::addColumn<bool>("waits"); // the next save waits for the lock left to grow old
    QTest::newRow("killed writing its lock (cut short)") << 1 << true;
    QTest::newRow("killed writing the new map") << 2 << false;
}

// A save killed between its steps leaves the old map whole; the next save
// takes over what it left (an empty lock once old, a lock naming it, its
// half-written new map) and keeps both entries.
void TestPortMap::killedSaveLeavesNoMix()
{
#ifdef _WIN32
    QSKIP("POSIX signals only");
#else
    QFETCH(int, at);
    QFETCH(bool, waits);
    portlines::Cause why;
    for (int n = 2; n <= 6; ++n)
        QVERIFY2(portlines::saveDevice(n, longSetting(10 * n), why), why.en.c_str());
    const QByteArray before = mapState();
    const pid_t pid = ::fork();
    if (pid == 0) {
        injectFailure(at, 0, false, true);
        portlines::Cause ignored;
        portlines::saveDevice(1, longSetting(100), ignored);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the save was not killed on the way");
    QCOMPARE(mapState(), before);
    QVERIFY(leftBeside().contains("potpanel.conf.lock"));
    QCOMPARE(leftBeside().size(), at); // with the new map half written: one potpanel.conf.XXXXXX more

    QElapsedTimer took;
    took.start();
    QVERIFY2(portlines::saveDevice(1, "sim", why), why.en.c_str());
    QVERIFY2(waits == (took.elapsed() >= 2500), qPrintable(QString::number(took.elapsed()) + " ms"));
    QCOMPARE(portlines::savedDevice(1), "sim");
    QCOMPARE(portlines::savedDevice(6), longSetting(60));
    QCOMPARE(leftBeside(), QStringList()); // its leftovers are gone
#endif
}

void TestPortMap::killedEntrySaveLeavesNoMix_data()
{
    QTest::addColumn<int>("at"); // the write the saving process is killed in
    QTest::newRow("killed writing its lock") << 1;
    QTest::newRow("killed writing the new map") << 2;
    // Where a device and a profile took two saves, the second one's.
    QTest::newRow("killed at a third write") << 3;
    QTest::newRow("killed at a fourth write") << 4;
}

// "map 2 DEVICE --invert LINES --read-delay US" killed anywhere in its save
// leaves the old device with the old profile, or the new with the new:
// never the new device with the old profile.
void TestPortMap::killedEntrySaveLeavesNoMix()
{
#ifdef _WIN32
    QSKIP("POSIX signals only");
#else
    QFETCH(int, at);
    putMap("[ports]\nCOM2=sim\nCOM2.invert=dtr\nCOM2.read-delay=100\n");
    const QByteArray before = mapState();
    const pid_t pid = ::fork();
    if (pid == 0) {
        injectFailure(at, 0, false, true);
        portlines::Cause ignored;
        portlines::LineProfile lines;
        lines.invertCts = true;
        const bool saved = portlines::saveEntry(2, {.device = "sim:absent", .inverted = lines, .readDelayUs = 700},
                                                ignored);
        ::_exit(saved ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    const QByteArray now = mapState();
    if (WIFSIGNALED(status)) {
        QCOMPARE(now, before);
    } else {
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the save failed");
        QCOMPARE(now, QByteArray("[ports]\nCOM2=sim:absent\nCOM2.invert=cts\nCOM2.read-delay=700\n"));
    }
#endif
}

// Only a save's own temporary files whose maker is gone are leftovers: a
// user's files beside the map stay, whatever their name.
void TestPortMap::onlyLeftoversAreRemoved()
{
#ifdef _WIN32
    QSKIP("POSIX names only");
#else
    putMap("[ports]\nCOM2=sim\n");
    const QDir folder(QFileInfo(mapFile()).path());
    const Child gone = startChild([] { return std::string(); });
    QVERIFY(finish(gone, 5000));
    const QString dead = QString::number(gone.pid), live = QString::number(::getpid());
    const QStringList kept = {"potpanel.conf.bak", "potpanel.conf.backup", "potpanel.conf.orig01",
                              "potpanel.conf.Ab12z9", "potpanel.conf.tmp-" + live + "-Ab12z9",
                              "potpanel.conf.tmp-x" + dead + "-Ab12z9", "potpanel.conf.tmp-" + dead + "-Ab12z"};
    const QString leftover = "potpanel.conf.tmp-" + dead + "-Ab12z9";
    for (const QString &name : kept + QStringList{leftover})
        QVERIFY(QFile(folder.filePath(name)).open(QIODevice::WriteOnly));
    QVERIFY(folder.mkdir("potpanel.conf.tmp-" + dead + "-Zz9999")); // not a file: left alone
    portlines::Cause why;
    QVERIFY2(portlines::saveDevice(1, "sim", why), why.en.c_str());
    QStringList left = kept + QStringList{"potpanel.conf.tmp-" + dead + "-Zz9999"};
    left.sort();
    QCOMPARE(leftBeside(), left);
    for (const QString &name : left)
        QVERIFY(QDir(folder.filePath(name)).removeRecursively() || QFile::remove(folder.filePath(name)));
#endif
}

namespace {
#ifndef _WIN32
// The take-over's pause: another save starts while this one has judged the
// lock stale and is about to remove it.
struct TakeOverRace {
    pid_t parent = 0;
    Child other;
    QByteArray lockDuringPause;
    bool otherDoneDuringPause = false;
};
TakeOverRace g_race;

void otherSaveMeanwhile(const std::string &path)
{
    if (::getpid() != g_race.parent || g_race.other.pid > 0)
        return; // the other save's own take-over, or a second look
    g_race.other = startChild([] {
        portlines::Cause why;
        return portlines::saveDevice(1, "sim:pins=1", why) ? std::string() : why.en;
    });
    ::usleep(500 * 1000); // time enough for it to take the lock, were it free
    siginfo_t info {};
    g_race.otherDoneDuringPause = ::waitid(P_PID, id_t(g_race.other.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0
        && info.si_pid == g_race.other.pid;
    QFile lock(QString::fromStdString(path));
    if (lock.open(QIODevice::ReadOnly))
        g_race.lockDuringPause = lock.readAll();
}
#endif
} // namespace

// Two saves finding the same stale lock: while one takes it over, the
// other never takes it too, and neither removes the other's lock. Both are
// done, and both entries are kept.
void TestPortMap::staleLockIsTakenOverAlone()
{
#ifdef _WIN32
    QSKIP("fork() only");
#else
    putMap("[ports]\nCOM3=sim\n");
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const Child gone = startChild([] { return std::string(); });
    QVERIFY(finish(gone, 5000));
    const QByteArray stale = QByteArray::number(gone.pid) + "\npotctl\n" + host + "\n";
    {
        QFile lock(mapFile() + ".lock");
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(stale);
    }
    g_race = {};
    g_race.parent = ::getpid();
    portlines::lock_file::setTakeOverPause(otherSaveMeanwhile);
    const auto restore = qScopeGuard([] { portlines::lock_file::setTakeOverPause(nullptr); });
    portlines::Cause why;
    QVERIFY2(portlines::saveDevice(2, "sim:pins=2", why), why.en.c_str());
    QVERIFY(g_race.other.pid > 0);
    const auto said = finish(g_race.other, 20000);
    QVERIFY2(said && said->isEmpty(), said ? said->constData() : "the other save hung or died");
    QVERIFY2(!g_race.otherDoneDuringPause, "the other save took the lock being taken over");
    QCOMPARE(g_race.lockDuringPause, stale);
    QCOMPARE(portlines::savedDevice(1), "sim:pins=1");
    QCOMPARE(portlines::savedDevice(2), "sim:pins=2");
    QCOMPARE(portlines::savedDevice(3), "sim");
    QVERIFY(!QFile::exists(mapFile() + ".lock"));
#endif
}

// A map file that is a symbolic link (kept with the user's other settings
// files) is written where the link leads; the link stays a link.
void TestPortMap::symlinkedMapIsWrittenThrough()
{
#ifdef _WIN32
    QSKIP("POSIX links only");
#else
    const QTemporaryDir dotfiles;
    const QString target = dotfiles.filePath("potpanel.conf");
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[ports]\nCOM2=sim\n");
    }
    QDir().mkpath(QFileInfo(mapFile()).path());
    QVERIFY(QFile::link(target, mapFile()));
    portlines::Cause why;
    QVERIFY2(portlines::saveDevice(1, "sim:absent", why), why.en.c_str());
    QVERIFY(QFileInfo(mapFile()).isSymLink());
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[ports]\nCOM1=sim:absent\nCOM2=sim\n"));
    QCOMPARE(QDir(dotfiles.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"potpanel.conf"});
    QCOMPARE(portlines::savedDevice(1), "sim:absent");
    QFile::remove(mapFile());
#endif
}

// A save that would make the map larger than a reader takes is refused,
// and the map stays as it was (and in use).
void TestPortMap::mapTooLargeToSaveIsRefused()
{
    const QByteArray comment = "; " + QByteArray(int(portlines::kMostMapBytes) - 40, 'x') + "\n";
    putMap(comment + "[ports]\nCOM2=sim\n");
    QCOMPARE(portlines::savedDevice(2), "sim"); // within what is read
    portlines::Cause why;
    QVERIFY(!portlines::saveDevice(1, longSetting(10), why));
    QVERIFY2(QString::fromStdString(why.en).startsWith("COM1 not saved: cannot write " + mapFile()
                                                       + ": the map would be "),
             why.en.c_str());
    QVERIFY2(QString::fromStdString(why.en).endsWith("more than the 256 KiB a map may hold; it is left as it was"),
             why.en.c_str());
    QCOMPARE(mapState(), comment + "[ports]\nCOM2=sim\n");
    QCOMPARE(portlines::savedDevice(2), "sim");
}

// Root saving a user's map leaves it the user's, who can save it again.
void TestPortMap::rootKeepsTheMapsOwner()
{
#ifdef _WIN32
    QSKIP("POSIX owners only");
#else
    if (::geteuid() != 0)
        QSKIP("needs root");
    putMap("[ports]\nCOM2=sim\n");
    const QByteArray file = QFile::encodeName(mapFile());
    for (QString dir = QFileInfo(mapFile()).path(); dir.startsWith(config_.path()); dir = QFileInfo(dir).path())
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0777) == 0);
    QCOMPARE(::chown(file.constData(), 65534, 65534), 0);
    portlines::Cause why;
    QVERIFY2(portlines::saveDevice(1, "sim", why), why.en.c_str());
    struct stat st {};
    QCOMPARE(::stat(file.constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(65534));
    QCOMPARE(st.st_gid, gid_t(65534));
    const auto said = finish(startChild([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return std::string("cannot become nobody");
        portlines::Cause why;
        return portlines::saveDevice(3, "sim", why) ? std::string() : why.en;
    }), 20000);
    QVERIFY2(said && said->isEmpty(), said ? said->constData() : "the user's save hung or died");
    QCOMPARE(mapState(), QByteArray("[ports]\nCOM1=sim\nCOM2=sim\nCOM3=sim\n"));
#endif
}

namespace {
#ifndef _WIN32
// Opens the map as asked; before a second opening of it, a save has
// changed both COM1's device and its profile.
int g_mapOpens = 0;
int saveBeforeSecondRead(const char *path, int flags, mode_t mode)
{
    if (QByteArray(path).endsWith("/potpanel.conf") && !(flags & O_CREAT) && ++g_mapOpens == 2) {
        QFile next(QString::fromLocal8Bit(path) + ".next");
        next.open(QIODevice::WriteOnly);
        next.write("[ports]\nCOM1=sim:pins=2\nCOM1.read-delay=300\n");
        next.close();
        ::rename(qPrintable(next.fileName()), path);
    }
    return ::open(path, flags, mode);
}
#endif
} // namespace

// Opening a port takes its device and its profile from one reading of
// the map: a save in between never gives the new device the old profile.
void TestPortMap::openReadsTheMapOnce()
{
#ifdef _WIN32
    QSKIP("POSIX file seam only");
#else
    putMap("[ports]\nCOM1=sim:pins=1\n");
    g_mapOpens = 0;
    portlines::setFileCalls(saveBeforeSecondRead, nullptr);
    const auto restore = qScopeGuard([] { portlines::setFileCalls(nullptr, nullptr); });
    QVERIFY2(OPENCOM("com1:9600,N,8,1") == 1, portlines::lastError(portlines::Language::English).c_str());
    const std::pair<std::string, int> opened{portlines::device(), portlines::profile().readDelayUs};
    CLOSECOM();
    QCOMPARE(opened, (std::pair<std::string, int>{"sim:pins=1", 0}));
    QCOMPARE(g_mapOpens, 1);
#endif
}

// Earlier versions lock the map with QLockFile: while a save here holds
// it, one of theirs sees who holds it, and does not take it.
void TestPortMap::lockIsHonouredByEarlierVersions()
{
#ifdef _WIN32
    QSKIP("fork() only");
#else
    putMap("[ports]\nCOM2=sim\n");
    const Child saver = startChild([] {
        injectFailure(2, 0, true); // stops before writing the new map
        portlines::Cause why;
        return portlines::saveDevice(1, "sim", why) ? std::string() : why.en;
    });
    int status = 0;
    QCOMPARE(::waitpid(saver.pid, &status, WUNTRACED), saver.pid);
    QVERIFY(WIFSTOPPED(status));
    {
        QLockFile theirs(mapFile() + ".lock");
        QVERIFY(!theirs.tryLock(200));
        qint64 pid = 0;
        QString host, program;
        QVERIFY(theirs.getLockInfo(&pid, &host, &program));
        QCOMPARE(pid, qint64(saver.pid));
        QCOMPARE(program, "tst_portmap");
        char here[256] = {};
        ::gethostname(here, sizeof here - 1);
        QCOMPARE(host, QString::fromLocal8Bit(here));
    }
    ::kill(saver.pid, SIGCONT);
    const auto said = finish(saver, 10000);
    QVERIFY(said && said->isEmpty());
    QCOMPARE(mapState(), QByteArray("[ports]\nCOM1=sim\nCOM2=sim\n"));
    QCOMPARE(leftBeside(), QStringList());
#endif
}

// The system's serial ports, from a fake sysfs tree: a USB adapter named
// by its USB device's attributes, a built-in UART, and neither the 8250
// placeholder with no UART behind it, the consoles, nor a tty with no
// device.
void TestPortMap::systemPortsFromSysfs()
{
#ifdef _WIN32
    QSKIP("sysfs is Linux'");
#else
    QTemporaryDir sysfs;
    const QDir root(sysfs.path());
    const auto put = [&](const QString &file, const QByteArray &text) {
        QVERIFY(root.mkpath(QFileInfo(root.filePath(file)).path()));
        QFile out(root.filePath(file));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text);
    };
    // A tty of the class, whose device is `device` (empty: none).
    const auto tty = [&](const QString &name, const QString &device, const QByteArray &type) {
        QVERIFY(root.mkpath("class/tty/" + name));
        if (!device.isEmpty()) {
            QVERIFY(root.mkpath(device));
            std::filesystem::create_symlink("../../../" + device.toStdString(),
                                            root.filePath("class/tty/" + name + "/device").toStdString());
        }
        if (!type.isNull())
            put("class/tty/" + name + "/type", type);
    };
    const QString usb = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    put(usb + "/idVendor", "0403\n");
    put(usb + "/manufacturer", "FTDI\n");
    put(usb + "/product", "FT232R USB UART\n");
    put(usb + "/serial", "A10K3L2P\n");
    tty("ttyUSB7", usb + "/1-2:1.0/ttyUSB7", QByteArray());
    tty("ttyAMA0", "devices/platform/fe201000.serial", "1\n");
    tty("ttyS40", "devices/platform/serial8250", "0\n");       // a placeholder
    tty("ttyS41", "devices/platform/serial8250", "4\n");       // the console, said by console/active
    tty("ttyS42", "devices/platform/serial8250:1", "4\n");     // a console, said by its own attribute
    put("class/tty/ttyS42/console", "Y\n");
    tty("tty0", "", QByteArray());                               // virtual
    put("class/tty/console/active", "tty0 ttyS41\n");
    QTemporaryDir byId;
    portlines::setSysfsRoot(sysfs.path().toStdString());
    portlines::setByIdDirectory(byId.path().toStdString());
    const auto restore = qScopeGuard([] {
        portlines::setSysfsRoot({});
        portlines::setByIdDirectory({});
    });

    QStringList found;
    for (const portlines::MachinePort &port : portlines::machinePorts())
        found << QString::fromStdString(port.kernelName + "|" + port.description + "|" + port.manufacturer + "|"
                                        + port.serialNumber);
    QCOMPARE(found, (QStringList{"/dev/ttyAMA0|||", "/dev/ttyUSB7|FT232R USB UART|FTDI|A10K3L2P"}));
#endif
}

void TestPortMap::location_data()
{
    QTest::addColumn<QByteArray>("xdg");  // null: not set
    QTest::addColumn<QByteArray>("home"); // null: not set
    QTest::addColumn<QString>("location"); // empty: no map
    const QByteArray unset;
    QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/x/cfg") << QByteArray("/h") << "/x/cfg/potpanel/potpanel.conf";
    QTest::newRow("XDG_CONFIG_HOME with a final slash")
        << QByteArray("/x/cfg/") << QByteArray("/h") << "/x/cfg/potpanel/potpanel.conf";
    QTest::newRow("relative XDG_CONFIG_HOME is ignored")
        << QByteArray("cfg") << QByteArray("/h") << "/h/.config/potpanel/potpanel.conf";
    QTest::newRow("empty XDG_CONFIG_HOME") << QByteArray("") << QByteArray("/h") << "/h/.config/potpanel/potpanel.conf";
    QTest::newRow("HOME alone") << unset << QByteArray("/h") << "/h/.config/potpanel/potpanel.conf";
    QTest::newRow("relative XDG_CONFIG_HOME, no HOME: no map") << QByteArray("cfg") << unset << "";
    QTest::newRow("neither: no map") << unset << unset << "";
    QTest::newRow("relative HOME: no map") << unset << QByteArray("h") << "";
}

// Where the map is, by the XDG rules; never /.config, never a folder
// relative to where the program runs.
void TestPortMap::location()
{
#ifdef _WIN32
    QSKIP("XDG folders are not Windows'");
#else
    QFETCH(QByteArray, xdg);
    QFETCH(QByteArray, home);
    QFETCH(QString, location);
    const EnvironmentGuard guard({"XDG_CONFIG_HOME", "HOME"});
    QTemporaryDir here;
    const QString before = QDir::currentPath();
    QDir::setCurrent(here.path());
    EnvironmentGuard::set("XDG_CONFIG_HOME", xdg);
    EnvironmentGuard::set("HOME", home);
    const QString found = QString::fromStdString(portlines::mapLocation());
    const portlines::Cause problem = portlines::mapProblem();
    portlines::Cause why;
    const bool saved = location.isEmpty() && portlines::saveDevice(2, "sim", why);
    const auto source = portlines::chooseDevice(2).source;
    QDir::setCurrent(before);

    QCOMPARE(found, location);
    if (location.isEmpty()) {
        QVERIFY2(QString::fromStdString(problem.en).contains("HOME"), problem.en.c_str());
        QVERIFY(!saved);
        QVERIFY2(QString::fromStdString(why.en).startsWith("COM2 not saved: no place for the saved port map"),
                 why.en.c_str());
        QCOMPARE(source, DeviceSource::Default);
        QVERIFY(QDir(here.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
#endif
}

void TestPortMap::writeFailuresSayWhy_data()
{
    QTest::addColumn<QString>("causeHas"); // "@" stands for the map file
    QTest::newRow("a read-only map file") << "COM1 not saved: cannot write @: it is read-only";
    QTest::newRow("a file size limit") << "COM1 not saved: cannot write @: " + QString::fromLocal8Bit(std::strerror(EFBIG)).toLower();
    QTest::newRow("a folder that cannot be written") << "COM1 not saved: cannot write @: its folder ";
}

// Each failure to write says what is true, and leaves the map as it was.
void TestPortMap::writeFailuresSayWhy()
{
#ifdef _WIN32
    QSKIP("POSIX modes and limits only");
#else
    QFETCH(QString, causeHas);
    const QByteArray tag = QTest::currentDataTag();
    portlines::Cause why;
    for (int n = 1; n <= 6; ++n)
        QVERIFY2(portlines::saveDevice(n, longSetting(10 * n), why), why.en.c_str());
    const QByteArray before = mapState();
    const QString folder = QFileInfo(mapFile()).path();
    std::string said;
    if (tag == "a read-only map file") {
        QVERIFY(QFile::setPermissions(mapFile(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        said = portlines::saveDevice(1, "sim", why) ? "saved" : why.en;
    } else if (tag == "a file size limit") {
        const Child child = startChild([size = before.size()] {
            const rlimit limit{rlim_t(size / 2), rlim_t(size / 2)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
            portlines::Cause failed;
            return portlines::saveDevice(1, longSetting(size), failed) ? std::string("saved") : failed.en;
        });
        const auto output = finish(child, 20000);
        QVERIFY(output);
        said = output->toStdString();
    } else {
        if (::geteuid() == 0)
            QSKIP("root writes into any folder");
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        said = portlines::saveDevice(1, "sim", why) ? "saved" : why.en;
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QVERIFY2(QString::fromStdString(said).startsWith(causeHas.replace('@', mapFile())), said.c_str());
    QVERIFY2(said.find("can its folder be written") == std::string::npos, said.c_str());
    QCOMPARE(mapState(), before);
#endif
}

// A bare name is looked for under /dev: messages show the path tried.
void TestPortMap::messagesShowThePathTried()
{
#ifdef _WIN32
    QSKIP("no /dev on Windows");
#else
    qputenv("POTPANEL_COM2", "potpanel-no-such-tty");
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 0);
    const QString en = QString::fromStdString(portlines::lastError());
    QVERIFY2(en.startsWith("COM2 (potpanel-no-such-tty): device not found (nothing at /dev/potpanel-no-such-tty: "
                           "is the adapter plugged in?)"),
             qPrintable(en));
    const QString fr = QString::fromStdString(portlines::lastError(portlines::Language::French));
    QVERIFY2(fr.contains("rien à /dev/potpanel-no-such-tty"), qPrintable(fr));
#endif
}

QTEST_GUILESS_MAIN(TestPortMap)
#include "tst_portmap.moc"
