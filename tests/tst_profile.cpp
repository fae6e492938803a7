// Line profiles: their written forms, the wrapper that puts one between
// the line library and a backend, and the simulated interfaces that need
// one.
#include "line_profile.h"
#include "port_lines.h"
#include "portmap.h"
#include "sim_backend.h"
#include "timing.h"
#include "trace_capture.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using portlines::LineProfile;

// Test data columns carry their values through Qt's metatype system, so the two types used with
// addColumn() and QFETCH() here are declared to it.
Q_DECLARE_METATYPE(LineProfile)
Q_DECLARE_METATYPE(std::function<void()>)

namespace {

// The port number in this string has to agree with the 2 in bus() and RunProfile and with the name
// POTPANEL_COM2. The expected OPENCOM lines of the trace test repeat the string in full.
const char *const kSpec = "com2:9600,N,8,1";

// Const, because the tests only watch the bus here and drive it through RTS(), DTR() and TXD().
// The pointer is dereferenced unchecked, so port 2 must be on a simulated bus when this is called.
const sim::Bus &bus() { return *portlines::simBusOn(2); }

// Port 2's profile for this run, taken back on every way out.
struct RunProfile {
    // Create it before OPENCOM(): the tests rely on the port taking up the run's profile as it
    // opens.
    explicit RunProfile(const LineProfile &profile) { portlines::setRunProfile(2, profile); }
    // A failed QVERIFY or QCOMPARE returns from the test function at once. Clearing the profile
    // here rather than at the end of the test keeps it from reaching the next row.
    ~RunProfile() { portlines::setRunProfile(2, std::nullopt); }
};

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data fills the table
// for the one of the same name. init() and cleanup() run around each row, not just each function.
class TestProfile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    // Runs after a failed row too, so the next row's OPENCOM() starts from a closed port. Any
    // RunProfile of the test is already gone by then.
    void cleanup() { CLOSECOM(); }
    void writtenForms_data();
    void writtenForms();
    void programLevelsThroughTheInterface_data();
    void programLevelsThroughTheInterface();
    void profileChangesOnTheOpenPort();
    void traceNamesTheProfileAndKeepsTheProgramsLevels_data();
    void traceNamesTheProfileAndKeepsTheProgramsLevels();
    void readDelayWaitsBeforeEachRead();
    void simulatedInterfaces_data();
    void simulatedInterfaces();
    void everySimItemIsListedAndParsed();

private:
    // Lives as long as the test object, since XDG_CONFIG_HOME points into it for the whole run.
    QTemporaryDir config_;
};

void TestProfile::initTestCase()
{
    // A failure here stops the whole run: Qt Test calls no test function once initTestCase() has
    // failed.
    QVERIFY(config_.isValid());
    // Keeps the configuration of whoever runs the tests from having a say in the results.
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

void TestProfile::init()
{
    // Drops the device an earlier row gave port 2, so a test that sets none gets the plain
    // simulation chosen on the next line.
    qunsetenv("POTPANEL_COM2");
    qputenv("POTPANEL_COM", "sim");
}

void TestProfile::writtenForms_data()
{
    QTest::addColumn<QString>("invert");
    QTest::addColumn<QString>("delay");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("written");  // invertedText()
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("en");       // describe()
    QTest::addColumn<QString>("fr");
    QTest::newRow("default") << "none" << "0" << true << "none" << "" << "as wired" << "aucune ligne inversée";
    QTest::newRow("one line") << "cts" << "0" << true << "cts" << "--invert cts" << "CTS inverted" << "CTS inversée";
    // The order typed is not kept: cts,rts,dtr comes back as dtr,rts,cts, in the text, the options
    // and the description alike.
    QTest::newRow("three lines, any order") << "cts,rts,dtr" << "0" << true << "dtr,rts,cts" << "--invert dtr,rts,cts"
        << "DTR, RTS, CTS inverted" << "DTR, RTS, CTS inversées";
    QTest::newRow("delay only") << "none" << "300" << true << "none" << "--read-delay 300"
        << "300 µs before each CTS read" << "attendre 300 µs avant chaque lecture de CTS";
    QTest::newRow("both") << "txd,dtr" << "2000" << true << "dtr,txd" << "--invert dtr,txd --read-delay 2000"
        << "DTR, TXD inverted; 2000 µs before each CTS read" << "DTR, TXD inversées ; attendre 2000 µs avant chaque lecture de CTS";
    // 100000 µs is 0.1 s, the last value accepted; 100001 is refused further down.
    QTest::newRow("longest delay") << "none" << "100000" << true << "none" << "--read-delay 100000"
        << "100000 µs before each CTS read" << "attendre 100000 µs avant chaque lecture de CTS";
    // 0x12C is 256 + 32 + 12 = 300, and it is written back in decimal.
    QTest::newRow("delay in hex") << "none" << "0x12C" << true << "none" << "--read-delay 300"
        << "300 µs before each CTS read" << "attendre 300 µs avant chaque lecture de CTS";
    // From here on the rows are refused. Each spoils only one of its two inputs, so the failure
    // belongs to one parser, and the last four columns stay blank because the test returns before
    // reading them.
    QTest::newRow("a line twice") << "dtr,dtr" << "0" << false << "" << "" << "" << "";
    QTest::newRow("none with a line") << "none,dtr" << "0" << false << "" << "" << "" << "";
    QTest::newRow("empty lines") << "" << "0" << false << "" << "" << "" << "";
    QTest::newRow("trailing comma") << "dtr," << "0" << false << "" << "" << "" << "";
    QTest::newRow("upper case") << "DTR" << "0" << false << "" << "" << "" << "";
    QTest::newRow("unknown line") << "dsr" << "0" << false << "" << "" << "" << "";
    QTest::newRow("delay past 0.1 s") << "none" << "100001" << false << "" << "" << "" << "";
    QTest::newRow("delay with a sign") << "none" << "-5" << false << "" << "" << "" << "";
    // 0300 could mean 300 or, read as octal, 192; it is refused, while a lone 0 and the 0x form
    // are accepted.
    QTest::newRow("delay with a leading zero") << "none" << "0300" << false << "" << "" << "" << "";
    QTest::newRow("delay in another unit") << "none" << "2ms" << false << "" << "" << "" << "";
    // Twenty nines exceed what 64 bits can hold, so this must be refused and not wrap round to
    // some small delay.
    QTest::newRow("delay too long to count") << "none" << "99999999999999999999" << false << "" << "" << "" << "";
    QTest::newRow("empty delay") << "none" << "" << false << "" << "" << "" << "";
}

void TestProfile::writtenForms()
{
    QFETCH(QString, invert);
    QFETCH(QString, delay);
    QFETCH(bool, accepted);
    QFETCH(QString, written);
    QFETCH(QString, options);
    QFETCH(QString, en);
    QFETCH(QString, fr);
    // Starts from values no row expects, so a parser that merely added to the profile would show:
    // "none" has to clear RTS, and "0" has to replace the 7.
    const LineProfile before{.invertRts = true, .readDelayUs = 7};
    LineProfile profile = before;
    portlines::Cause why;
    // The && stops at the first refusal, so `why` holds the reason of the parser that failed.
    const bool ok = portlines::parseInvertedLines(invert.toStdString(), profile, why)
        && portlines::parseReadDelay(delay.toStdString(), profile, why);
    QCOMPARE(ok, accepted);
    if (!accepted) {
        QVERIFY(!why.en.empty() && !why.fr.empty());
        return;
    }
    QCOMPARE(QString::fromStdString(profile.invertedText()), written);
    QCOMPARE(QString::fromStdString(profile.options()), options);
    QCOMPARE(QString::fromStdString(profile.describe().en), en);
    QCOMPARE(QString::fromStdString(profile.describe().fr), fr);
    QCOMPARE(profile.isDefault(), written == "none" && delay == "0");
    // The written forms read back to the same profile.
    LineProfile again;
    QVERIFY(portlines::parseInvertedLines(profile.invertedText(), again, why));
    QVERIFY(portlines::parseReadDelay(std::to_string(profile.readDelayUs), again, why));
    QCOMPARE(again, profile);
}

// Under the profile of the interface, the program's levels reach the bus
// as a textbook interface would carry them; under the default they do not.
void TestProfile::programLevelsThroughTheInterface_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("inverted");
    // The interface and the profile invert the same line, so the two inversions cancel and the
    // program's level arrives unchanged.
    QTest::newRow("DTR") << QByteArray("sim:invert-dtr") << "dtr";
    QTest::newRow("RTS") << QByteArray("sim:invert-rts") << "rts";
    QTest::newRow("CTS") << QByteArray("sim:invert-cts") << "cts";
    // TXD carries neither clock nor data, so its inversion only shows through the power it
    // supplies; hence txd-power in this row.
    QTest::newRow("TXD powering the interface") << QByteArray("sim:invert-txd,txd-power") << "txd";
    QTest::newRow("all four") << QByteArray("sim:invert-dtr,invert-rts,invert-cts,invert-txd,txd-power")
                              << "dtr,rts,cts,txd";
}

void TestProfile::programLevelsThroughTheInterface()
{
    QFETCH(QByteArray, device);
    QFETCH(QString, inverted);
    LineProfile profile;
    portlines::Cause why;
    QVERIFY(portlines::parseInvertedLines(inverted.toStdString(), profile, why));
    qputenv("POTPANEL_COM2", device);
    const RunProfile run(profile);
    QCOMPARE(OPENCOM(kSpec), 1);
    QCOMPARE(portlines::profile(), profile);
    // Where TXD powers the interface, this has to come before the reads. The inverting profile
    // turns TXD 1 into "out of break", which is the state that powers an inverted TXD interface.
    TXD(1);
    for (const int clock : {0, 1}) {
        RTS(clock);
        QCOMPARE(int(bus().clock()), clock);
    }
    RTS(0); // no START or STOP from the data changes below
    for (const int data : {0, 1, 0, 1}) {
        DTR(data);
        QCOMPARE(int(bus().data()), data);
        QCOMPARE(CTS(), data);
    }
    // The loop left the data line at 1, so a 0 read after this comes from the lost power and not
    // from the data.
    TXD(0);
    if (device.contains("txd-power"))
        QCOMPARE(CTS(), 0); // the interface has lost its power
}

// The profile of an open port changes without closing it; it lasts until
// the port is closed.
void TestProfile::profileChangesOnTheOpenPort()
{
    qputenv("POTPANEL_COM2", "sim:invert-dtr");
    QCOMPARE(OPENCOM(kSpec), 1);
    RTS(0);
    DTR(1);
    QVERIFY(!bus().data());
    // The level is written again after each change of profile that is followed by a look at the
    // bus, so the test does not depend on whether useProfile() itself drives the lines.
    portlines::useProfile({.invertDtr = true});
    DTR(1);
    QVERIFY(bus().data());
    portlines::useProfile({.invertDtr = true, .readDelayUs = 100});
    DTR(0);
    QVERIFY(!bus().data());
    // A profile replaces the one before it as a whole: with nothing set, DTR 0 again leaves the
    // data line high on this inverting interface.
    portlines::useProfile({});
    DTR(0);
    QVERIFY(bus().data());
    // Sets something other than the default just before closing, so that the default found after
    // reopening proves the profile was dropped.
    portlines::useProfile({.invertDtr = true});
    CLOSECOM();
    QCOMPARE(OPENCOM(kSpec), 1);
    QCOMPARE(portlines::profile(), LineProfile{});
}

void TestProfile::traceNamesTheProfileAndKeepsTheProgramsLevels_data()
{
    QTest::addColumn<LineProfile>("profile");
    QTest::addColumn<QString>("opening");
    QTest::newRow("default: as it always was") << LineProfile{} << "OPENCOM com2:9600,N,8,1";
    QTest::newRow("DTR and CTS inverted") << LineProfile{.invertDtr = true, .invertCts = true}
                                          << "OPENCOM com2:9600,N,8,1 --invert dtr,cts";
    QTest::newRow("read delay") << LineProfile{.readDelayUs = 300} << "OPENCOM com2:9600,N,8,1 --read-delay 300";
}

void TestProfile::traceNamesTheProfileAndKeepsTheProgramsLevels()
{
    QFETCH(LineProfile, profile);
    QFETCH(QString, opening);
    // The same interface serves every row. The DTR and RTS lines expected in the trace are
    // therefore the same under each profile, even where the level sent to the interface differs.
    qputenv("POTPANEL_COM2", "sim:invert-dtr,invert-cts");
    const RunProfile run(profile);
    // Has to exist before OPENCOM(), or the opening line would be missing from the trace.
    TraceCapture trace;
    QCOMPARE(OPENCOM(kSpec), 1);
    RTS(0);
    DTR(1);
    const int released = CTS();
    DTR(0);
    const int pulled = CTS();
    QCOMPARE(trace.take(), (QStringList{opening, "RTS 0", "DTR 1", QStringLiteral("CTS %1").arg(released), "DTR 0",
                                        QStringLiteral("CTS %1").arg(pulled)}));
    if (profile.invertDtr)
        QCOMPARE(std::pair(released, pulled), std::pair(1, 0));
}

// The delay is a wait before each read, not an operation of its own.
void TestProfile::readDelayWaitsBeforeEachRead()
{
    const RunProfile run({.readDelayUs = 3000});
    QCOMPARE(OPENCOM(kSpec), 1);
    // Created after OPENCOM() this time, so the trace holds the reads alone.
    TraceCapture trace;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(CTS(), 1);
    QCOMPARE(CTS(), 1);
    // Two reads at 3000 µs each make 6,000,000 ns. Only the lower bound is checked, as a busy
    // machine may take longer.
    QVERIFY(timer.nsecsElapsed() >= 6'000'000);
    QCOMPARE(trace.take(), (QStringList{"CTS 1", "CTS 1"}));
}

// What the new simulated interfaces do to the lines, as wired.
void TestProfile::simulatedInterfaces_data()
{
    using Lines = std::function<void()>;
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<Lines>("lines");
    // The bodies are wrapped in Lines(...) because a row's value must have exactly the column's
    // type. Here the data line falls at once, but CTS() still gives 1; after 2500 µs, more than
    // the 2000 µs lag, it gives 0. The first read must come within the lag.
    QTest::newRow("late CTS: the data line as it stood 2 ms earlier") << QByteArray("sim:cts-lag=2000") << Lines([] {
        RTS(0);
        DTR(0);
        QVERIFY(!bus().data());
        QCOMPARE(CTS(), 1);
        portlines::waitMicroseconds(2500);
        QCOMPARE(CTS(), 0);
        DTR(1);
        QCOMPARE(CTS(), 0);
        portlines::waitMicroseconds(2500);
        QCOMPARE(CTS(), 1);
    });
    QTest::newRow("powered from TXD: only while in break") << QByteArray("sim:txd-power") << Lines([] {
        QCOMPARE(CTS(), 0); // a port opens out of break
        TXD(1);
        QCOMPARE(CTS(), 1);
        RTS(0);
        DTR(0);
        QCOMPARE(CTS(), 0);
        // Releases the data line first, so the 0 read after TXD(0) can only come from the missing
        // power.
        DTR(1);
        TXD(0);
        QCOMPARE(CTS(), 0);
    });
    QTest::newRow("powered from TXD inverted: only out of break") << QByteArray("sim:invert-txd,txd-power") << Lines([] {
        QCOMPARE(CTS(), 1);
        TXD(1);
        QCOMPARE(CTS(), 0);
        QVERIFY(!portlines::simBusOn(2)->chipPowered());
    });
    // Without txd-power the level of TXD makes no difference to what CTS() reads.
    QTest::newRow("inverted TXD alone powers nothing") << QByteArray("sim:invert-txd") << Lines([] {
        TXD(1);
        QCOMPARE(CTS(), 1);
        TXD(0);
        QCOMPARE(CTS(), 1);
    });
    QTest::newRow("inverted CTS reads the opposite") << QByteArray("sim:invert-cts") << Lines([] {
        RTS(0);
        DTR(1);
        QCOMPARE(CTS(), 0);
        DTR(0);
        QCOMPARE(CTS(), 1);
    });
    QTest::newRow("inverted RTS: clock high for RTS 0") << QByteArray("sim:invert-rts") << Lines([] {
        RTS(0);
        QVERIFY(bus().clock());
        RTS(1);
        QVERIFY(!bus().clock());
    });
}

void TestProfile::simulatedInterfaces()
{
    QFETCH(QByteArray, device);
    QFETCH(std::function<void()>, lines);
    qputenv("POTPANEL_COM2", device);
    QCOMPARE(OPENCOM(kSpec), 1);
    // Kept last: a check that fails inside the body returns from the body only, and anything after
    // this call would still run.
    lines();
}

// One list of sim items: each is accepted in its written form, says what
// it simulates in both languages, and is named when a setting is refused.
void TestProfile::everySimItemIsListedAndParsed()
{
    portlines::Cause why;
    // The text of this refusal is searched in the loop below, although the same `why` is passed to
    // each parse there. The test therefore counts on an accepted setting leaving `why` as it was.
    const auto refused = portlines::parseSimOptions("sim:frob", why);
    QVERIFY(!refused);
    for (const portlines::SimItem &item : portlines::simItems()) {
        std::string form = item.item;
        // An item that takes a value is tried with 3 in place of what follows the '=', as in
        // pins=3, so 3 must be a valid value for every such item.
        if (const auto at = form.find('='); at != std::string::npos)
            form = form.substr(0, at + 1) + "3";
        const auto options = portlines::parseSimOptions("sim:" + form, why);
        QVERIFY2(options, form.c_str());
        QVERIFY(!item.about.empty());
        // Only the name before the '=' is looked for; an item without one is searched for whole.
        QVERIFY2(why.en.find(item.item.substr(0, item.item.find('='))) != std::string::npos, item.item.c_str());
        if (form != "pins=3")
            QVERIFY2(portlines::describeSim(*options).en != portlines::describeSim({}).en, form.c_str());
    }
    // Several items in one setting: the three inversions are gathered into one phrase, and the
    // address pins, not given, read as 0.
    const auto combined = portlines::parseSimOptions("sim:invert-dtr,invert-rts,invert-cts,cts-lag=300", why);
    QVERIFY(combined);
    QCOMPARE(QString::fromStdString(portlines::describeSim(*combined).en),
             "simulated DS1803 at address pins 0, interface inverting DTR, RTS, CTS, CTS 300 µs late");
}

// Runs without a GUI application, so no display is needed. The .moc file is included because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
