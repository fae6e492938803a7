// The line library's contract: spec strings, failures kept
// in plain words, operations accepted at any time, and the trace.
#include "adapters.h"
#include "bounded_text.h"
#include "device_name.h"
#include "portmap.h"
#include "port_lines.h"
#include "sim_backend.h"
#include "trace.h"
#include "trace_capture.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Drives the port-line calls (OPENCOM, DTR, RTS, TXD, CTS, CLOSECOM) as a program would, then
// checks their results, the error texts in two languages, the simulated bus and the trace. Many
// tests come in pairs: a _data function fills a table and its partner runs once for each row. The
// open port, the last error, the trace and the environment belong to the whole process, so a test
// sets its POTPANEL variable before OPENCOM, and calls traceReopen after changing POTPANEL_TRACE.
// The metatype lets a table column hold a std::function.
Q_DECLARE_METATYPE(std::function<void()>)

class TestPortLines : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // init and cleanup run around each row of a table, not once per function, so no row can lean
    // on a port that the row before it opened.
    void init();
    void cleanup();
    // Qt Test takes a slot whose name ends in _data as the table of the slot named without it.
    // Rename both together, or the test runs without its rows.
    void specStrings_data();
    void specStrings();
    void comPortNames_data();
    void comPortNames();
    void failedOpen_data();
    void failedOpen();
    void boundedText_data();
    void boundedText();
    void outsideTextInMessages_data();
    void outsideTextInMessages();
    void outsideTextFromTheMachine();
    void simOptions_data();
    void simOptions();
    void simOptionRefusals_data();
    void simOptionRefusals();
    void simulatedFaultsOnTheLines_data();
    void simulatedFaultsOnTheLines();
    void everyOperationWithNoPortOpen_data();
    void everyOperationWithNoPortOpen();
    void openingAnotherPortClosesTheFirst();
    void simulatedChipKeepsItsWiperWhileClosed();
    void traceKeepsOneOperationALine();
    void vcdTraceShowsEachLine_data();
    void vcdTraceShowsEachLine();
    void signalWritesTheTransactionInFlight_data();
    void signalWritesTheTransactionInFlight();
    void vcdStampsRiseWhileTheClockStandsStill();
    void traceReaderGoneLeavesTheProgramRunning();

private:
    // Lives as long as the test object, so the directory named in XDG_CONFIG_HOME exists through
    // all the tests and is removed afterwards.
    QTemporaryDir config_;
};

void TestPortLines::initTestCase()
{
    // A port with no variable of its own falls through to the saved map:
    // this test's, which is empty.
    QVERIFY(config_.isValid());
    // Set once, before any test opens a port; init does not touch it.
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

void TestPortLines::init()
{
    // Tests set these with qputenv, which lasts for the whole process. A variable left out of this
    // list would carry one row's device into the next, so a test that uses another port's variable
    // must add it here.
    for (const char *name : {"POTPANEL_COM", "POTPANEL_COM1", "POTPANEL_COM2", "POTPANEL_COM5"})
        qunsetenv(name);
    // The default for ports without a variable of their own: it is why com1, com3 and com6 open in
    // specStrings without any hardware.
    qputenv("POTPANEL_COM", "sim");
}

void TestPortLines::cleanup()
{
    // Runs after a failed row too, so a test that stops early does not leave its port open.
    // Closing with no port open is accepted.
    CLOSECOM();
}

void TestPortLines::specStrings_data()
{
    // The second column is both the expected port number and the expected outcome. Port 0 is
    // itself refused, so 0 is free to mean a refusal.
    QTest::addColumn<QByteArray>("specString");
    QTest::addColumn<int>("port"); // 0: refused
    QTest::newRow("com1") << QByteArray("com1:9600,N,8,1") << 1;
    QTest::newRow("com6") << QByteArray("com6:9600,N,8,1") << 6;
    QTest::newRow("upper case COM2") << QByteArray("COM2:9600,N,8,1") << 2;
    QTest::newRow("even parity, 7 bits, 2 stops") << QByteArray("com3:19200,E,7,2") << 3;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("no settings") << QByteArray("com2") << 0;
    QTest::newRow("port 0") << QByteArray("com0:9600,N,8,1") << 0;
    QTest::newRow("no number") << QByteArray("com:9600,N,8,1") << 0;
    QTest::newRow("parity X") << QByteArray("com2:9600,X,8,1") << 0;
    QTest::newRow("9 data bits") << QByteArray("com2:9600,N,9,1") << 0;
    // The string has to match to its end: a valid start does not carry the rest through.
    QTest::newRow("trailing text") << QByteArray("com2:9600,N,8,1;rm") << 0;
    // A device path is no spec string. Paths reach the library through the POTPANEL variables.
    QTest::newRow("a path") << QByteArray("/dev/ttyS1") << 0;
}

// For "com6:9600,N,8,1" the row wants OPENCOM to give 1, an open port numbered 6 and an empty
// error. For "com0:9600,N,8,1" it wants 0, no open port and an error that blames the spec string.
void TestPortLines::specStrings()
{
    QFETCH(QByteArray, specString);
    QFETCH(int, port);
    const int result = OPENCOM(specString.constData());
    QCOMPARE(portlines::isOpen(), port != 0);
    QCOMPARE(result, port != 0 ? 1 : 0);
    if (port) {
        QCOMPARE(portlines::portNumber(), port);
        QVERIFY(portlines::lastError().empty());
    } else {
        // The default device here is the simulated bus, so these words show that the parsing
        // refused the string, not the device.
        QVERIFY(QByteArray::fromStdString(portlines::lastError()).contains("spec string"));
    }
}

// The COM port a device name means, which a Windows build runs as its FTDI
// chip where it can; serial: keeps the serial driver.
void TestPortLines::comPortNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("com"); // 0: none
    QTest::newRow("COM7") << "COM7" << 7;
    QTest::newRow("lower case com7") << "com7" << 7;
    // Unescaped, this is \\.\COM12, the Windows device form, which ports above COM9 need.
    QTest::newRow("\\\\.\\COM12") << "\\\\.\\COM12" << 12;
    // This row and the next fix the upper bound: 256 is taken, 257 gives 0.
    QTest::newRow("COM256, the last") << "COM256" << 256;
    QTest::newRow("COM257") << "COM257" << 0;
    QTest::newRow("COM0") << "COM0" << 0;
    // A leading zero is refused, so COM7 has one spelling of its number.
    QTest::newRow("COM07") << "COM07" << 0;
    QTest::newRow("COM") << "COM" << 0;
    QTest::newRow("COM7 and more") << "COM7x" << 0;
    QTest::newRow("serial:COM7, the serial driver") << "serial:COM7" << 0;
    QTest::newRow("ftdi:") << "ftdi:" << 0;
    QTest::newRow("a path") << "/dev/ttyUSB0" << 0;
}

void TestPortLines::comPortNames()
{
    QFETCH(QString, name);
    QFETCH(int, com);
    QCOMPARE(portlines::comPortNumber(name.toStdString()), com);
}

void TestPortLines::failedOpen_data()
{
    // The English column lists fragments that must all appear; the French one is a single run of
    // text. Both leave the wording around them free to change.
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QStringList>("reasonHas");
    QTest::addColumn<QString>("french"); // what the window shows
    QTest::newRow("unknown sim option") << QByteArray("sim:loud") << QStringList{"COM2", "sim:loud", "\"loud\""}
                                        << "COM2 (sim:loud) : option inconnue du bus simulé « loud »";
    QTest::newRow("bad address pins") << QByteArray("sim:pins=9") << QStringList{"COM2", "sim:pins=9", "pins: \"9\""}
                                      << "option du bus simulé pins : « 9 » est hors de 0 à 7 ; elle prend pins=N, N de 0 à 7";
    QTest::newRow("no such device") << QByteArray("/nonexistent/ttyX") << QStringList{"COM2", "/nonexistent/ttyX"}
                                    << "COM2 (/nonexistent/ttyX) : périphérique introuvable";
#ifndef _WIN32
    // The file exists, so this refusal is about what kind of thing the path names, unlike the row
    // above. The path is a POSIX one, hence the guard.
    QTest::newRow("a regular file") << QByteArray("/etc/passwd") << QStringList{"COM2", "regular file"}
                                    << "pas un port série (un fichier ordinaire)";
#endif
}

void TestPortLines::failedOpen()
{
    QFETCH(QByteArray, device);
    QFETCH(QStringList, reasonHas);
    // Overrides the default for port 2 alone. It must come before OPENCOM, and init removes it
    // ahead of the next row.
    qputenv("POTPANEL_COM2", device);
    // Started before OPENCOM so that the failed open is captured as well.
    TraceCapture trace;
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 0);
    QVERIFY(!portlines::isOpen());
    const QString reason = QString::fromStdString(portlines::lastError());
    for (const QString &part : reasonHas)
        QVERIFY2(reason.contains(part), qPrintable(reason));
    QFETCH(QString, french);
    // The language is chosen when the error is read, not when it happens: one failure gives both
    // texts.
    const QString shown = QString::fromStdString(portlines::lastError(portlines::Language::French));
    QVERIFY2(shown.contains(french), qPrintable(shown));
    // Everything is still accepted, and the released line reads 1.
    DTR(0);
    RTS(0);
    TXD(1);
    // DTR(0) would pull data low on a working bus and CTS would read 0, as it does on COM5 in
    // openingAnotherPortClosesTheFirst. With no port open, the 0 goes nowhere.
    QCOMPARE(CTS(), 1);
    CLOSECOM();
    // Calls made with no port open are traced like others, and CTS is written with the value it
    // returned.
    QCOMPARE(trace.take(), (QStringList{"OPENCOM com2:9600,N,8,1", "DTR 0", "RTS 0", "TXD 1", "CTS 1", "CLOSECOM"}));
}

void TestPortLines::boundedText_data()
{
    // maxLength counts characters of the shown text, after escaping. Rows with 120 test the
    // escaping alone, rows with 10 test the cut.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain text stands") << QByteArray("/dev/ttyUSB0") << 120 << "/dev/ttyUSB0";
    QTest::newRow("accents stand") << QByteArray("/dev/série") << 120 << "/dev/série";
    QTest::newRow("escape, newline, DEL escaped") << QByteArray("a\x1b[2Jb\nc\x7f") << 120 << "a\\x1b[2Jb\\x0ac\\x7f";
    // The bytes C2 9B are the one character U+009B, so the escape shows the code point and not the
    // two bytes. The literal is split because "\x9b31" would be read as one longer hex escape.
    QTest::newRow("C1 control escaped") << QByteArray("a\xc2\x9b" "31m") << 120 << "a\\x9b31m";
    QTest::newRow("bidi override escaped") << QByteArray("tty\xe2\x80\xae" "0BSU") << 120 << "tty\\u202e0BSU";
    QTest::newRow("exactly at the bound") << QByteArray("abcdefghij") << 10 << "abcdefghij";
    // Eleven characters against a bound of 10: the first five, the ellipsis and the last four make
    // exactly 10.
    QTest::newRow("cut in the middle") << QByteArray("abcdefghijk") << 10 << "abcde…hijk";
    // Escaped, the text is ab\x01cdefgh\x02ij, 18 characters. Five from the front and four from
    // the back would each slice an escape, so both sides shrink to whole pieces and the result is
    // shorter than the bound.
    QTest::newRow("an escape is never cut") << QByteArray("ab\x01" "cdefgh\x02" "ij") << 10 << "ab…ij";
    QTest::newRow("stray continuation byte shows as U+FFFD") << QByteArray("a\x80z") << 120 << "a\uFFFDz";
    // One U+FFFD stands for each byte that cannot be decoded, so two leftover bytes give two.
    QTest::newRow("cut sequence shows as U+FFFD") << QByteArray("a\xe2\x80") << 120 << "a\uFFFD\uFFFD";
    // C0 AF is a two-byte spelling of "/", which UTF-8 forbids. Decoding it leniently would show a
    // slash that the text does not properly hold.
    QTest::newRow("overlong slash shows as U+FFFD") << QByteArray("\xc0\xaf") << 120 << "\uFFFD\uFFFD";
    // These bytes would spell U+D800, half of a surrogate pair, which is not a character on its
    // own.
    QTest::newRow("encoded surrogate shows as U+FFFD") << QByteArray("\xed\xa0\x80") << 120 << "\uFFFD\uFFFD\uFFFD";
    // E9 opens a three-byte sequence in UTF-8, but "r" cannot continue it. Just the E9 is
    // replaced, and "rie" is kept.
    QTest::newRow("Latin-1 byte shows as U+FFFD") << QByteArray("s\xe9rie") << 120 << "s\uFFFDrie";
    QTest::newRow("zero-width space and soft hyphen escaped") << QByteArray("a\xe2\x80\x8b" "b\xc2\xad") << 120
                                                              << "a\\u200bb\\xad";
    QTest::newRow("line separator escaped") << QByteArray("a\xe2\x80\xa8" "b") << 120 << "a\\u2028b";
    QTest::newRow("tag character escaped in full") << QByteArray("a\xf3\xa0\x81\x81") << 120 << "a\\U000e0041";
    QTest::newRow("character beyond the BMP stands") << QByteArray("\xf0\x9f\x94\x8c") << 120 << "\U0001F50C";
    // Twelve letters take 24 bytes. Counting characters gives five, the ellipsis and four;
    // counting bytes could split an é in half.
    QTest::newRow("cut counts characters, not bytes") << QByteArray("éééééééééééé") << 10 << "ééééé…éééé";
}

void TestPortLines::boundedText()
{
    QFETCH(QByteArray, text);
    QFETCH(int, maxLength);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(portlines::bounded(text.toStdString(), std::size_t(maxLength))), shown);
}

// Wherever the library quotes text from outside, it shows it bounded and
// escaped, in both languages.
void TestPortLines::outsideTextInMessages_data()
{
    QTest::addColumn<QByteArray>("device");     // POTPANEL_COM2
    QTest::addColumn<QByteArray>("specString"); // what OPENCOM is given
    QTest::addColumn<QStringList>("shows");     // in the message, both languages
    const QByteArray good = "com2:9600,N,8,1"; // the spec string the programs pass
    // Far longer than the 600 characters a message may have, so a value quoted without a cut fails
    // the length check.
    const QByteArray huge(100000, 'a');
    QTest::newRow("escape sequence in a device name")
        << QByteArray("/nonexistent/\x1b[31mtty") << good << QStringList{"COM2 (/nonexistent/\\x1b[31mtty)"};
    // The three parts show that the start of the name, the cut and the end of the name all reach
    // the message.
    QTest::newRow("100 KB device name") << "/nonexistent/" + huge + "/end" << good << QStringList{"COM2 (/nonexistent/aaa", "a…a", "a/end)"};
    QTest::newRow("escape sequence in a sim option")
        << QByteArray("sim:\x1b]0;title\x07") << good << QStringList{"\\x1b]0;title\\x07"};
    QTest::newRow("100 KB sim option") << "sim:" + huge << good << QStringList{"COM2 (sim:aaa", "a…a"};
    // Here the spec string is what gets refused, so the device stays a plain sim.
    QTest::newRow("control characters in a spec string")
        << QByteArray("sim") << QByteArray("com2:9600,N,8,1\r\x1b[2K") << QStringList{"com2:9600,N,8,1\\x0d\\x1b[2K"};
    QTest::newRow("100 KB spec string") << QByteArray("sim") << "com2:" + huge << QStringList{"com2:aaa", "a…a"};
}

void TestPortLines::outsideTextInMessages()
{
    QFETCH(QByteArray, device);
    QFETCH(QByteArray, specString);
    QFETCH(QStringList, shows);
    qputenv("POTPANEL_COM2", device);
    QCOMPARE(OPENCOM(specString.constData()), 0);
    // The two descriptions of the device go through the length and control checks below but not
    // through the comparison with shows, which is about the two error texts.
    const QStringList said{QString::fromStdString(portlines::lastError()),
                           QString::fromStdString(portlines::lastError(portlines::Language::French)),
                           QString::fromStdString(portlines::describeDevice(device.toStdString())),
                           QString::fromStdString(portlines::describeDevice(device.toStdString(),
                                                                            portlines::Language::French))};
    for (const QString &text : said) {
        // The failure text is cut to 600 as well, so that a 100 KB message does not flood the test
        // log.
        QVERIFY2(text.size() < 600, qPrintable(text.left(600))); // a few quoted values and fixed words
        for (const QChar c : text)
            QVERIFY2(c.category() != QChar::Other_Control, qPrintable(text));
    }
    for (const QString &part : shows) {
        QVERIFY2(said[0].contains(part), qPrintable(said[0]));
        QVERIFY2(said[1].contains(part), qPrintable(said[1]));
    }
}

// One rule for the options: items between "sim:", single commas and the
// end, none empty; numbers as potctl reads them, within their range.
void TestPortLines::simOptions_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("described"); // empty: refused
    QTest::newRow("plain") << QByteArray("sim") << "simulated DS1803 at address pins 0";
    QTest::newRow("pins=7") << QByteArray("sim:pins=7") << "simulated DS1803 at address pins 7";
    // Several options combine into one description, in which "no chip" takes the place of the
    // address pins.
    QTest::newRow("two options") << QByteArray("sim:absent,stuck-low") << "simulated bus with no chip, data line stuck low";
    QTest::newRow("unpowered") << QByteArray("sim:unpowered") << "simulated DS1803 at address pins 0, interface without power";
    QTest::newRow("broken path") << QByteArray("sim:broken-path") << "simulated DS1803 at address pins 0, read-back path cut (CTS always 1)";
    QTest::newRow("latency") << QByteArray("sim:latency=250") << "simulated DS1803 at address pins 0, 250 µs a line operation";
    QTest::newRow("unplug after") << QByteArray("sim:unplug-after=12") << "simulated DS1803 at address pins 0, unplugged after 12 line operations";
    // 0xFA is 250, so this row expects the same description as the decimal one.
    QTest::newRow("latency in hex") << QByteArray("sim:latency=0xFA") << "simulated DS1803 at address pins 0, 250 µs a line operation";
    QTest::newRow("nothing after the colon") << QByteArray("sim:") << QString();
    QTest::newRow("leading comma") << QByteArray("sim:,absent") << QString();
    QTest::newRow("trailing comma") << QByteArray("sim:absent,") << QString();
    QTest::newRow("double comma") << QByteArray("sim:absent,,stuck-low") << QString();
    QTest::newRow("pins=8") << QByteArray("sim:pins=8") << QString();
    // strtol on its own would take the sign here and the space in the next row; the option's
    // number may have neither.
    QTest::newRow("pins with a sign") << QByteArray("sim:pins=+1") << QString();
    QTest::newRow("pins with a space") << QByteArray("sim:pins= 1") << QString();
    // The bound is 100000 µs, which is 0.1 s, and this is one more.
    QTest::newRow("latency beyond 0.1 s") << QByteArray("sim:latency=100001") << QString();
    // Twenty nines do not fit in 64 bits. The value has to be refused, not wrapped or clamped into
    // the range.
    QTest::newRow("latency too long to count") << QByteArray("sim:latency=99999999999999999999") << QString();
    QTest::newRow("unplug-after with no number") << QByteArray("sim:unplug-after=") << QString();
    QTest::newRow("upper case") << QByteArray("sim:ABSENT") << QString();
}

// An accepted device is compared through its English description. A refused one must give a cause
// in both languages, and OPENCOM must refuse it too and quote it, so that the parser and the open
// agree.
void TestPortLines::simOptions()
{
    QFETCH(QByteArray, device);
    QFETCH(QString, described);
    portlines::Cause why;
    const auto options = portlines::parseSimOptions(device.toStdString(), why);
    QCOMPARE(options.has_value(), !described.isEmpty());
    if (options) {
        QCOMPARE(QString::fromStdString(portlines::describeSim(*options).en), described);
    } else {
        QVERIFY(!why.en.empty() && !why.fr.empty());
        qputenv("POTPANEL_COM2", device);
        QCOMPARE(OPENCOM("com2:9600,N,8,1"), 0);
        // The refused devices in the table are short and hold no control characters, so the
        // message quotes them unchanged and a plain search finds them.
        QVERIFY2(portlines::lastError().find(device.toStdString()) != std::string::npos, portlines::lastError().c_str());
    }
}

// An item the table knows, with a value it does not take, is named with
// what it takes; only a word the table does not know is "unknown".
void TestPortLines::simOptionRefusals_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("fr");
    QTest::newRow("latency past its most") << QByteArray("sim:latency=100001")
        << "simulated-bus option latency: \"100001\" is outside 0 to 100000; it takes latency=US, US from 0 to 100000"
        << "option du bus simulé latency : « 100001 » est hors de 0 à 100000 ; elle prend latency=US, US de 0 à 100000";
    // The first item is good and the second is not: the message names pins alone, with its own
    // value.
    QTest::newRow("pins=8") << QByteArray("sim:absent,pins=8")
        << "simulated-bus option pins: \"8\" is outside 0 to 7; it takes pins=N, N from 0 to 7"
        << "option du bus simulé pins : « 8 » est hors de 0 à 7 ; elle prend pins=N, N de 0 à 7";
    // "010" is 8 to a reader of octal and 10 to most people, so it is refused although both lie in
    // the range, and the message offers a clear spelling of each.
    QTest::newRow("latency with a leading zero") << QByteArray("sim:latency=010")
        << "simulated-bus option latency: \"010\" has a leading zero, so strtol would read it as octal 8; write 8, 10 or 0x0A; it takes latency=US, US from 0 to 100000"
        << "option du bus simulé latency : « 010 » commence par un zéro, que strtol lirait en octal 8 ; écrivez 8, 10 ou 0x0A ; elle prend latency=US, US de 0 à 100000";
    QTest::newRow("a number item without its value") << QByteArray("sim:cts-lag")
        << "simulated-bus option cts-lag: it takes cts-lag=US, US from 0 to 200000, not \"cts-lag\""
        << "option du bus simulé cts-lag : elle prend cts-lag=US, US de 0 à 200000, pas « cts-lag »";
    QTest::newRow("a word given a value") << QByteArray("sim:absent=1")
        << "simulated-bus option absent: it takes absent alone, without a value, not \"absent=1\""
        << "option du bus simulé absent : elle prend absent seul, sans valeur, pas « absent=1 »";
    // The expected text stops inside the list of known options. The test compares beginnings, so
    // options listed later can change without touching this row.
    QTest::newRow("an unknown word") << QByteArray("sim:latencies=5")
        << "unknown simulated-bus option \"latencies=5\" (known: absent, pins=0 to pins=7"
        << "option inconnue du bus simulé « latencies=5 » (connues : absent, pins=0 à pins=7";
}

void TestPortLines::simOptionRefusals()
{
    QFETCH(QByteArray, device);
    QFETCH(QString, en);
    QFETCH(QString, fr);
    portlines::Cause why;
    QVERIFY(!portlines::parseSimOptions(device.toStdString(), why));
    QVERIFY2(QString::fromStdString(why.en).startsWith(en), why.en.c_str());
    QVERIFY2(QString::fromStdString(why.fr).startsWith(fr), why.fr.c_str());
}

// What each simulated fault does to the lines, as a program sees them.
void TestPortLines::simulatedFaultsOnTheLines_data()
{
    using Op = std::function<void()>;
    QTest::addColumn<QByteArray>("device");
    // Each row carries its own calls and checks, run after the port has been opened on that row's
    // device.
    QTest::addColumn<Op>("lines");
    QTest::newRow("unpowered: CTS reads 0 with data released") << QByteArray("sim:unpowered") << Op([] {
        DTR(1);
        RTS(1);
        QCOMPARE(CTS(), 0);
    });
    // Two views are compared: CTS, which goes through the cut path and stays 1, and the simulated
    // bus, asked directly, which shows that DTR(0) did pull the wire low.
    QTest::newRow("broken path: CTS reads 1 with data pulled low") << QByteArray("sim:broken-path") << Op([] {
        RTS(0);
        DTR(0);
        QCOMPARE(CTS(), 1);
        QVERIFY(!portlines::simBusOn(2)->data()); // the wire itself is low
    });
    // DTR, RTS and CTS use up the three operations, the read counting like the writes. OPENCOM is
    // not counted.
    QTest::newRow("unplugged after 3 operations: the fourth closes the port") << QByteArray("sim:unplug-after=3") << Op([] {
        DTR(1);
        RTS(1);
        QCOMPARE(CTS(), 1);
        QVERIFY(portlines::isOpen());
        // The fourth operation meets the missing device. DTR returns nothing, so the failure shows
        // in isOpen and lastError.
        DTR(0);
        QVERIFY(!portlines::isOpen());
        QCOMPARE(portlines::lastError(), "COM2 (simulated DS1803 at address pins 0, unplugged after 3 line operations): the device vanished (unplugged?)");
        QCOMPARE(CTS(), 1); // closed: a released line
        // Opened again, the device is back for three more operations.
        QCOMPARE(OPENCOM("com2:9600,N,8,1"), 1);
        DTR(1);
        QVERIFY(portlines::isOpen());
    });
}

void TestPortLines::simulatedFaultsOnTheLines()
{
    QFETCH(QByteArray, device);
    QFETCH(std::function<void()>, lines);
    qputenv("POTPANEL_COM2", device);
    // The open succeeds for all three faults, which appear later, on the lines.
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 1);
    // Kept last: a failed check inside the lambda returns from the lambda, not from this function,
    // so code placed after it would still run.
    lines();
}

namespace {
// An adapter whose USB descriptor carries an escape sequence: the device
// is outside text too.
std::vector<portlines::MachinePort> adapterWithEscapes()
{
    return {{.kernelName = "/nonexistent/ttyUSB7", .description = "UART\x1b]0;owned\x07"}};
}

// Closes the port, ends the trace file at `path` and gives its lines.
QStringList endedTrace(const QString &path)
{
    // Closed while the trace is still on, so that the closing changes are part of the lines
    // returned.
    CLOSECOM();
    // Must come before traceReopen, which would otherwise start a trace at the same path again.
    qunsetenv("POTPANEL_TRACE");
    portlines::traceReopen(); // ends the file
    QFile file(path);
    // A file that cannot be opened gives a marker line, so a comparison fails with a readable
    // reason. Skipping empty parts drops the one after the last newline.
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                          : QStringList{"(no trace file)"};
}
} // namespace

void TestPortLines::outsideTextFromTheMachine()
{
    portlines::setPortFinder(adapterWithEscapes);
    // Puts the finder back even when a check below returns early; otherwise later tests would see
    // the invented adapter.
    const auto restore = qScopeGuard([] { portlines::setPortFinder(nullptr); });
    // Not the adapter's own name, ttyUSB7: the open fails, and the error text is expected to
    // mention the adapter that was found.
    qputenv("POTPANEL_COM2", "/nonexistent/ttyUSB9");
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 0);
    portlines::Cause notSaved;
    // The refused save is a second route for outside text: its cause quotes the device name it was
    // given.
    QVERIFY(!portlines::saveDevice(2, "/nonexistent/\x1b[2J", notSaved));
    const QStringList said{QString::fromStdString(portlines::lastError()),
                           QString::fromStdString(portlines::lastError(portlines::Language::French)),
                           QString::fromStdString(notSaved.en), QString::fromStdString(notSaved.fr)};
    for (const QString &text : said)
        for (const QChar c : text)
            QVERIFY2(c.category() != QChar::Other_Control, qPrintable(text));
    QVERIFY2(said[0].contains("UART\\x1b]0;owned\\x07"), qPrintable(said[0]));
    QVERIFY2(said[1].contains("UART\\x1b]0;owned\\x07"), qPrintable(said[1]));
    QVERIFY2(said[2].contains("/nonexistent/\\x1b[2J"), qPrintable(said[2]));
}

void TestPortLines::everyOperationWithNoPortOpen_data()
{
    using Op = std::function<void()>;
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("traced");
    QTest::newRow("CLOSECOM") << Op([] { CLOSECOM(); }) << "CLOSECOM";
    QTest::newRow("DTR 1") << Op([] { DTR(1); }) << "DTR 1";
    QTest::newRow("DTR 0") << Op([] { DTR(0); }) << "DTR 0";
    QTest::newRow("RTS 1") << Op([] { RTS(1); }) << "RTS 1";
    QTest::newRow("RTS 0") << Op([] { RTS(0); }) << "RTS 0";
    QTest::newRow("TXD 1") << Op([] { TXD(1); }) << "TXD 1";
    QTest::newRow("CTS reads a released line") << Op([] { QCOMPARE(CTS(), 1); }) << "CTS 1";
    QTest::newRow("DELAYUS 10") << Op([] { DELAYUS(10); }) << "DELAYUS 10";
    QTest::newRow("REALTIME 1") << Op([] { REALTIME(1); }) << "REALTIME 1";
    QTest::newRow("REALTIME 0") << Op([] { REALTIME(0); }) << "REALTIME 0";
    // A null spec string is refused without a crash and traced as an empty one, which leaves the
    // space after OPENCOM.
    QTest::newRow("OPENCOM with null") << Op([] { QCOMPARE(OPENCOM(nullptr), 0); }) << "OPENCOM ";
}

void TestPortLines::everyOperationWithNoPortOpen()
{
    QFETCH(std::function<void()>, op);
    QFETCH(QString, traced);
    // Comes before the capture, or its own CLOSECOM would stand in front of the one line expected.
    CLOSECOM();
    TraceCapture trace;
    op();
    QVERIFY(!portlines::isOpen());
    QCOMPARE(trace.take(), QStringList{traced});
}

void TestPortLines::openingAnotherPortClosesTheFirst()
{
    qputenv("POTPANEL_COM5", "sim:absent");
    QCOMPARE(OPENCOM("com2:9600,N,8,1"), 1);
    QCOMPARE(OPENCOM("com5:9600,N,8,1"), 1);
    QCOMPARE(portlines::portNumber(), 5);
    QCOMPARE(portlines::device(), "sim:absent");
    DTR(0); // the bus on COM5 has no chip: the line reads what we drive
    QCOMPARE(CTS(), 0);
    // The bus of COM2 can still be asked after its port was closed, and its data line is high:
    // DTR(0) reached COM5 alone.
    QVERIFY(portlines::simBusOn(2)->data());
}

void TestPortLines::simulatedChipKeepsItsWiperWhileClosed()
{
    QCOMPARE(OPENCOM("com1:9600,N,8,1"), 1);
    const sim::Bus *bus = portlines::simBusOn(1);
    QVERIFY(bus);
    CLOSECOM();
    QCOMPARE(OPENCOM("com1:9600,N,8,1"), 1);
    // The same bus object comes back after the close, so what the simulated chip holds is carried
    // over and not built anew.
    QCOMPARE(portlines::simBusOn(1), bus);
}

void TestPortLines::traceKeepsOneOperationALine()
{
    TraceCapture trace;
    OPENCOM("com2:9600,N,8,1\nCLOSECOM");
    // The newline becomes "?", so text inside a spec string cannot pass for a second operation in
    // the trace.
    QCOMPARE(trace.take(), QStringList{"OPENCOM com2:9600,N,8,1?CLOSECOM"});
}

void TestPortLines::vcdTraceShowsEachLine_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QStringList>("changes"); // after the header, without the times
    // x is the VCD value for unknown: once the port is closed, nothing is claimed about any line.
    // The letters are c for SCL, d for SDA_OUT, t for TXD and s for SDA.
    const QStringList closed{"xc", "xd", "xt", "xs"};
    // SDA (s) follows the wire where the port sees it, even where CTS reads
    // otherwise; where it does not, each CTS read sets it.
    QTest::newRow("simulated bus") << QByteArray("sim") << QStringList{"1t", "1s", "1c", "1d", "0d", "0s"} + closed;
    QTest::newRow("read-back path cut") << QByteArray("sim:broken-path")
                                        << QStringList{"1t", "1s", "1c", "1d", "0d", "0s"} + closed;
    // The open fails, so no wire can be seen: 1s appears at the end, from the CTS read, which
    // gives 1 although DTR was last set to 0.
    QTest::newRow("no port: CTS tells") << QByteArray("sim:loud") << QStringList{"1t", "1c", "1d", "0d", "1s"} + closed;
}

void TestPortLines::vcdTraceShowsEachLine()
{
    QFETCH(QByteArray, device);
    QFETCH(QStringList, changes);
    QTemporaryDir dir;
    qputenv("POTPANEL_COM2", device);
    qputenv("POTPANEL_TRACE", dir.filePath("trace.vcd").toLocal8Bit());
    // The variable has to be set first, since this call is what puts it into effect. The .vcd
    // ending selects this format; the signal test's trace.txt gets plain lines.
    portlines::traceReopen();
    OPENCOM("com2:9600,N,8,1");
    TXD(1);
    RTS(1);
    DTR(1);
    DELAYUS(1);
    DTR(0);
    CTS();
    const QStringList lines = endedTrace(dir.filePath("trace.vcd"));
    QVERIFY(lines.contains("$timescale 1ns $end"));
    for (const char *name : {"SCL", "SDA_OUT", "TXD", "SDA"})
        QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^\\$var wire 1 . %1 \\$end$").arg(name))).size() == 1);
    QStringList seen;
    // Skips the header and the block of starting values. The search matches whole lines, so
    // "$timescale 1ns $end" does not count as the "$end" that closes $dumpvars.
    for (const QString &line : lines.mid(lines.indexOf("$end", lines.indexOf("$dumpvars")) + 1))
        if (!line.startsWith('#'))
            seen << line;
    QCOMPARE(seen, changes);
}

// A transaction's lines wait in memory until it ends; SIGINT or SIGTERM in
// the middle must still leave them in the file.
void TestPortLines::signalWritesTheTransactionInFlight_data()
{
    QTest::addColumn<int>("sig");
#ifndef _WIN32
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
#endif
}

void TestPortLines::signalWritesTheTransactionInFlight()
{
#ifdef _WIN32
    QSKIP("POSIX signals only");
#else
    QFETCH(int, sig);
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("trace.txt").toLocal8Bit();
    // The signal has to end a process, so a child takes it and the test reads what the child left
    // behind.
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("POTPANEL_TRACE", path.constData(), 1);
        portlines::traceReopen();
        OPENCOM("com2:9600,N,8,1");
        // Opens the transaction. No REALTIME(0) follows, so the lines after it are still waiting
        // when the signal arrives.
        REALTIME(1);
        DTR(0);
        RTS(1);
        raise(sig);
        // Reached if the signal did not end the child, and then WIFSIGNALED fails below. _exit
        // skips the exit handlers and stdio buffers inherited from the parent.
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    QVERIFY(WIFSIGNALED(status));
    // The child must die of the signal it was sent, so that whoever started a program can still
    // tell how it ended.
    QCOMPARE(WTERMSIG(status), sig);
    QFile file(QString::fromLocal8Bit(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // There is no CLOSECOM line because the child never got that far.
    QCOMPARE(file.readAll(), QByteArray("OPENCOM com2:9600,N,8,1\nREALTIME 1\nDTR 0\nRTS 1\n"));
#endif
}

// Changes that the clock cannot tell apart still follow one another in the
// file: each time stamp is later than the last, by 1 ns where the clock
// did not move.
void TestPortLines::vcdStampsRiseWhileTheClockStandsStill()
{
    // Installed before the trace is opened, so its start and all its changes fall on the same
    // instant.
    portlines::trace::setClock([] { return 1000000LL; });
    const auto clockBack = qScopeGuard([] { portlines::trace::setClock(nullptr); });
    QTemporaryDir dir;
    qputenv("POTPANEL_TRACE", dir.filePath("trace.vcd").toLocal8Bit());
    // Guards run in reverse order: the trace ends first, then the directory goes, and the real
    // clock comes back last.
    const auto traceOff = qScopeGuard([] {
        qunsetenv("POTPANEL_TRACE");
        portlines::traceReopen();
    });
    portlines::traceReopen();
    OPENCOM("com2:9600,N,8,1");
    TXD(1);
    RTS(1);
    DTR(0);
    CTS();
    DTR(1);
    const QStringList lines = endedTrace(dir.filePath("trace.vcd"));
    QStringList stamps;
    for (const QString &line : lines.mid(lines.indexOf("$end", lines.indexOf("$dumpvars")) + 1))
        if (line.startsWith('#'))
            stamps << line;
    // TXD, RTS, DTR 0, DTR 1, CLOSECOM and the end of the file (OPENCOM
    // and the CTS read change nothing the file shows).
    QCOMPARE(stamps, (QStringList{"#1", "#2", "#3", "#4", "#5", "#6"}));
}

// A program whose trace pipe loses its reader lives on without a trace,
// whatever it does with SIGPIPE itself (a window leaves it as it is).
void TestPortLines::traceReaderGoneLeavesTheProgramRunning()
{
#ifdef _WIN32
    QSKIP("POSIX named pipes only");
#else
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // Carries the child's standard error back to the test.
    int said[2];
    QCOMPARE(::pipe(said), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        ::dup2(said[1], 2);
        // With the default action, one write to a pipe without a reader kills the process, so the
        // child survives only if the library deals with that itself.
        std::signal(SIGPIPE, SIG_DFL);
        // The read end is opened first so that the trace finds a reader. Without O_NONBLOCK this
        // open would wait for a writer, and the child, being both, would hang here.
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
        setenv("POTPANEL_TRACE", fifo.constData(), 1);
        portlines::traceReopen();
        OPENCOM("com2:9600,N,8,1");
        ::close(reader);
        // The reader is gone by now, so the trace has nowhere to go, yet this call and the two
        // after it must return as usual.
        DTR(0);
        RTS(1);
        CLOSECOM();
        // Status 3 tells a failed setup of the pipe from a fault in the trace.
        _exit(reader >= 0 ? 0 : 3);
    }
    ::close(said[1]);
    int status = 0;
    // Waiting before reading works because the expected message is one short line, which fits in
    // the pipe's buffer.
    QCOMPARE(waitpid(pid, &status, 0), pid);
    QByteArray err;
    char buffer[1024];
    // read gives 0 once no write end is left, which is why the parent closes its own copy
    // beforehand; otherwise the loop would never end.
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, n);
    ::close(said[0]);
    QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("killed by signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
    // The whole output is compared, so the notice must appear exactly once although several
    // operations follow the loss.
    QCOMPARE(QString::fromLocal8Bit(err), "tst_port_lines: cannot write the trace file " + QString::fromLocal8Bit(fifo)
                                              + ": its reader closed it; going on without a trace\n");
#endif
}

// Runs the tests without creating an application object; nothing here needs an event loop. The
// .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestPortLines)
#include "tst_port_lines.moc"
