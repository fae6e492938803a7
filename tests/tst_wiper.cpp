// The wiper transaction over both bus units, on the simulated chip.
#include "builds.h"
#include "detect.h"
#include "i2c_rs232.h"
#include "ops.h"
#include "port_lines.h"
#include "sim_backend.h"
#include "trace_capture.h"
#include "wiper.h"

#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <stdexcept>

// Runs wiper writes, wiper reads, address probes and interface detection through the six-port and
// the four-port bus unit against a simulated chip. A typical test points an environment variable
// at a simulated device, opens the port, makes an exchange, then compares three witnesses: the
// result returned, the traced line operations and the chip's own wipers. The open must come before
// the simulated bus is asked for, and a trace capture shows only what happens after it starts or
// after its last take. The port, the line profile and the environment variables are shared by the
// whole process, so tests close, reset or unset them. The metatype declarations here let pointers
// to builds, pots and results serve as test data columns.
Q_DECLARE_METATYPE(const PanelBuild *)
Q_DECLARE_METATYPE(Pot)
Q_DECLARE_METATYPE(WiperResult)

namespace {

// Opens port N on the given simulated device as the window does at start.
void openSim(const PanelBuild &build, int port, const char *device)
{
    // The variable is set before the open, so that the port number leads to the simulated device:
    // port 3 with "sim:absent" sets POTPANEL_COM3. It stays set after this returns, which is why
    // tests on ports other than 1 unset it themselves.
    qputenv(("POTPANEL_COM" + QByteArray::number(port)).constData(), device);
    OpenPortAtStart(build, port);
}

// The line operations of the rest check in a trace: after the exchange's
// REALTIME 0, up to the next exchange (the look for a chip at other pins,
// where the address went unanswered), if any.
QStringList restCheckOps(const QStringList &lines)
{
    // Both searches have a harmless miss. With no REALTIME 0, indexOf gives -1, and -1 + 1 = 0
    // keeps the whole trace; with no later REALTIME 1, a length of -1 makes mid run to the end of
    // the list.
    const QStringList rest = lines.mid(lines.indexOf("REALTIME 0") + 1);
    return rest.mid(0, rest.indexOf("REALTIME 1"));
}

// The nine pulses of BusClear that do not free a line held low, and its
// STOP, in each unit's own timing.
const QString kClear6 = "D1" + QString(" R0 W R1 W C0").repeated(9) + " R0 D0 R1 W D1";
// Each of the nine groups lowers the clock, raises it and reads CTS as 0, so the line is looked at
// after every pulse. The tail is the STOP: data goes low while the clock is low, then rises once
// the clock is high. The six-port unit waits after both clock edges, this one only after the rise,
// hence two texts.
const QString kClear4 = "D1" + QString(" R0 R1 W C0").repeated(9) + " R0 D0 R1 D1";

// Shared by the tests whose only input is the build. The column holds pointers to the global
// builds, so a row copies no build, and a test fetches it by the same name, "build".
void addBuilds()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::newRow("six-port") << &kBuild6;
    QTest::newRow("four-port") << &kBuild4;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared. A
// slot whose name ends in _data fills the table for the test of the same name, which then runs
// once for each row. A new test needs both names to match exactly, or its table is not found.
class TestWiper : public QObject {
    Q_OBJECT

private slots:
    // Runs after every row, also one that failed, so the next row starts from a closed port and
    // not from the lines as the last exchange left them.
    void cleanup() { CLOSECOM(); }
    void everyPositionIsConfirmed_data() { addBuilds(); }
    void everyPositionIsConfirmed();
    void transactionShape_data();
    void transactionShape();
    void transactionIsThePrimitivesInOrder_data();
    void transactionIsThePrimitivesInOrder();
    void faultyBus_data();
    void faultyBus();
    void backToBack_data() { addBuilds(); }
    void backToBack();
    void fourPortReadIsNeverClosedByAStop();
    void onlyTheLowByteIsSent();
    void leavesTimeCriticalModeWhenAPrimitiveThrows();
    void restCheck_data();
    void restCheck();
    void otherWipersAndAddresses_data();
    void otherWipersAndAddresses();
    void readWipers_data();
    void readWipers();
    void readWipersLooksAtRestOutOfTimeCriticalMode_data();
    void readWipersLooksAtRestOutOfTimeCriticalMode();
    void dataPathReadsMakeNoStartNorStop_data();
    void dataPathReadsMakeNoStartNorStop();
    void probe_data() { addBuilds(); }
    void probe();
    void whyNotConfirmedWords_data();
    void whyNotConfirmedWords();
    void anotherChipAnswers_data();
    void anotherChipAnswers();
    void detectFindsTheInterface_data();
    void detectFindsTheInterface();
    void detectAfterAHeldBus_data();
    void detectAfterAHeldBus();
    void detectFindsNothing_data();
    void detectFindsNothing();
    void readDelayAndLagWords_data();
    void readDelayAndLagWords();
    void detectNeverWrites_data();
    void detectNeverWrites();
    void detectLooksAtThePinsGiven_data();
    void detectLooksAtThePinsGiven();
    void detectWantsTheSameWipersTwice();
    void detectFreesABusHeldLow();
    void aChipLeftMidReadIsFreedAndSaid_data() { addBuilds(); }
    void aChipLeftMidReadIsFreedAndSaid();
    void aHeldBusIsFreedAndTheExchangeMadeAgain_data() { addBuilds(); }
    void aHeldBusIsFreedAndTheExchangeMadeAgain();
};

// Walks the whole byte range, 0 to 255, over one open port, so each exchange also starts from the
// bus as the one before left it. The value is compared twice, in the result and in the chip's own
// register, so that a read-back wrong in the same way as the write would not pass.
void TestWiper::everyPositionIsConfirmed()
{
    QFETCH(const PanelBuild *, build);
    openSim(*build, 1, "sim");
    for (int position = 0; position <= 255; ++position) {
        const WiperResult r = SetWiperAndConfirm(build->bus, position);
        // The acknowledges are checked apart from the value, because a bus where nobody answers
        // reads 255: without this, the last position would look confirmed with no chip at all.
        QVERIFY2(r.chipAnswered(), qPrintable(QString::number(position)));
        QCOMPARE(int(r.confirmed), position);
        QCOMPARE(int(portlines::simBusOn(1)->chip().wiper(0)), position);
    }
    QCOMPARE(int(portlines::simBusOn(1)->chip().wiper(1)), 0); // pot 1 never written
}

// The expected counts are the same for 0, 127 and 255: the bits sent change the level put on the
// data line, not the number of operations or waits. The two units differ mostly in waits, 85
// against 45, and by a single line operation, 155 against 154.
void TestWiper::transactionShape_data()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("waits");
    QTest::addColumn<int>("lineOperations");
    for (int position : {0, 127, 255}) {
        QTest::addRow("six-port, %d", position) << &kBuild6 << position << 85 << 155;
        QTest::addRow("four-port, %d", position) << &kBuild4 << position << 45 << 154;
    }
}

// Checks the transaction by count, not by content; the next test checks the content. The two
// REALTIME entries must be the first and the last, so that every operation and wait falls inside
// time-critical mode.
void TestWiper::transactionShape()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(int, position);
    QFETCH(int, waits);
    QFETCH(int, lineOperations);
    openSim(*build, 1, "sim");
    TraceCapture trace;
    SetWiperAndConfirm(build->bus, position);
    const QStringList lines = trace.take();
    QCOMPARE(lines.first(), "REALTIME 1");
    QCOMPARE(lines.last(), "REALTIME 0");
    QCOMPARE(countOf(lines, "REALTIME "), 2);
    QCOMPARE(countOf(lines, "DELAYUS 10"), waits);
    QCOMPARE(lineOps(lines), lineOperations);
    // The sum shows that nothing of another kind was traced: 85 + 155 + 2 = 242 entries for the
    // six-port unit, 45 + 154 + 2 = 201 for the four-port one, where the 2 are the REALTIME
    // entries.
    QCOMPARE(lines.size(), waits + lineOperations + 2);
    QCOMPARE(countOf(lines, "TXD "), 0);
}

// With no chip, what each primitive does is fixed; the transaction must be
// exactly START, three writes, STOP, START, a write, a read and the end of
// the read, with nothing added or skipped.
void TestWiper::transactionIsThePrimitivesInOrder_data()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::addColumn<int>("position");
    QTest::newRow("six-port, 0x7F") << &kBuild6 << 0x7F;
    QTest::newRow("four-port, 0x7F") << &kBuild4 << 0x7F;
    QTest::newRow("six-port, 0x00") << &kBuild6 << 0x00;
    QTest::newRow("four-port, 0xFF") << &kBuild4 << 0xFF;
}

// Records the transaction first, then calls the primitives by hand in the expected order and
// compares the two traces entry by entry. The expected trace comes from the primitives themselves,
// so a change of timing inside one of them does not break this test, while a call added, dropped
// or moved does.
void TestWiper::transactionIsThePrimitivesInOrder()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(int, position);
    const BusUnit &bus = build->bus;
    // CTS readings are part of the trace, so a chip that answered could make the two recordings
    // differ through its own state. With no chip, both runs read the same released line.
    openSim(*build, 1, "sim:absent");
    TraceCapture trace;
    SetWiperAndConfirm(bus, position);
    const QStringList whole = trace.take();

    // Taking the trace above emptied the capture, so what follows is recorded alone. 0x50 and 0x51
    // are the write and read addresses of the chip at pins 0, 0x28 shifted left by one with the
    // read bit last, and 0xA9 is the command for pot 0.
    bus.BusStart();
    bus.BusWriteByte(0x50);
    bus.BusWriteByte(0xA9);
    bus.BusWriteByte(std::uint8_t(position));
    bus.BusStop();
    bus.BusStart();
    bus.BusWriteByte(0x51);
    bus.BusReadByte();
    bus.BusEndRead();
    // The primitives called by hand do not enter time-critical mode, so its two entries are added
    // around them before the comparison.
    QCOMPARE(whole, QStringList{"REALTIME 1"} + trace.take() + QStringList{"REALTIME 0"});
}

// A released line reads as ones, so silence gives 255 and missing acknowledges. An acknowledge is
// a low level, so a line held low gives 0 with each acknowledge apparently present.
void TestWiper::faultyBus_data()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("confirmed");
    QTest::addColumn<bool>("answered");
    for (const PanelBuild *b : {&kBuild6, &kBuild4}) {
        const char *n = b == &kBuild6 ? "six-port" : "four-port";
        QTest::addRow("%s: absent chip reads 255", n) << b << QByteArray("sim:absent") << 255 << false;
        QTest::addRow("%s: chip at other pins reads 255", n) << b << QByteArray("sim:pins=4") << 255 << false;
        // Answered is true here although no chip need be there: the acknowledges alone cannot tell
        // a chip from a shorted line. This is why SetWiperChecked, tested further down, looks at
        // the line at rest.
        QTest::addRow("%s: stuck-low line reads 0", n) << b << QByteArray("sim:stuck-low") << 0 << true;
        QTest::addRow("%s: no port reads 255", n) << b << QByteArray("/nonexistent/tty") << 255 << false;
    }
}

// Shows what the bare transaction reports on a bad bus. It does not stop at the first missing
// acknowledge: the trace must still end by leaving time-critical mode, whatever the device did.
void TestWiper::faultyBus()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(QByteArray, device);
    QFETCH(int, confirmed);
    QFETCH(bool, answered);
    openSim(*build, 3, device.constData());
    TraceCapture trace;
    const WiperResult r = SetWiperAndConfirm(build->bus, 0x42);
    QCOMPARE(int(r.confirmed), confirmed);
    QCOMPARE(r.chipAnswered(), answered);
    // Silence must show at the first acknowledge, that of the write address, since the later
    // causes are worded from the first one missing. The stuck line is left out, as it reads as an
    // acknowledge there too.
    if (!answered)
        QVERIFY(!r.acknowledged[0]);
    QCOMPARE(trace.take().last(), "REALTIME 0"); // it ran to the end all the same
    qunsetenv("POTPANEL_COM3");
}

// Writes 200 twice and compares the two traces, then writes 3. Equal traces also show that the
// first exchange left the bus in a state from which the second makes the same operations and reads
// the same levels.
void TestWiper::backToBack()
{
    QFETCH(const PanelBuild *, build);
    openSim(*build, 1, "sim");
    TraceCapture trace;
    const WiperResult first = SetWiperAndConfirm(build->bus, 200);
    const QStringList firstOps = trace.take();
    const WiperResult second = SetWiperAndConfirm(build->bus, 200);
    const QStringList secondOps = trace.take();
    QVERIFY(first.chipAnswered());
    QVERIFY(second.chipAnswered());
    QCOMPARE(int(second.confirmed), 200);
    // Nothing is skipped because the value did not change.
    QCOMPARE(secondOps, firstOps);
    const WiperResult third = SetWiperAndConfirm(build->bus, 3);
    QVERIFY(third.chipAnswered());
    QCOMPARE(int(third.confirmed), 3);
}

// The four-port read ends with a not-acknowledge and no STOP: the next
// transaction's START raises the clock with data high (an extra clock), and
// its data fall is a repeated START.
void TestWiper::fourPortReadIsNeverClosedByAStop()
{
    openSim(kBuild4, 1, "sim");
    // This exchange only brings the bus to the state a four-port read leaves behind. The capture
    // is created after it, so the first entries of the trace belong to the second transaction.
    SetWiperAndConfirm(kBuild4.bus, 9);
    TraceCapture trace;
    SetWiperAndConfirm(kBuild4.bus, 9);
    const QStringList lines = trace.take();
    // Five entries are enough: the mode change, data released, clock up, data down with the clock
    // high, which is the START, and clock down. As the list is compared whole, it also shows that
    // no wait comes between them.
    QCOMPARE(lines.mid(0, 5), QStringList{"REALTIME 1"} + ops("D1 R1 D0 R0"));
}

// 0x1FE is 510, which does not fit the byte sent. Its low eight bits, 0xFE or 254, go to the chip
// and come back, so the result holds 254 and not the position asked for. A caller comparing with
// 0x1FE would find them different.
void TestWiper::onlyTheLowByteIsSent()
{
    openSim(kBuild6, 1, "sim");
    const WiperResult r = SetWiperAndConfirm(kBuild6.bus, 0x1FE);
    QVERIFY(r.chipAnswered());
    QCOMPARE(int(r.confirmed), 0xFE);
}

void TestWiper::leavesTimeCriticalModeWhenAPrimitiveThrows()
{
    // A copy is changed, so the unit shared with the other tests keeps its own read. No port is
    // opened here; the test is about the order of events, not about the answers.
    BusUnit throwing = I2C_RS232::unit;
    // The return type has to be written out: a body that only throws would be deduced to return
    // void, which does not fit a member that returns a byte.
    throwing.BusReadByte = []() -> std::uint8_t { throw std::runtime_error("line gone"); };
    TraceCapture trace;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, SetWiperAndConfirm(throwing, 1));
    // The exception comes in the middle of the exchange, after the second address. The last entry
    // shows that time-critical mode is left while the exception passes through, and so does not
    // stay on for the caller.
    QCOMPARE(trace.take().last(), "REALTIME 0");
}

// A data line held low reads as acknowledges and 0 bits. After anything but
// a clean confirmation of 1 to 255, the bus is looked at at rest (idle,
// then one CTS read); a clean confirmation adds nothing to the wire.
void TestWiper::restCheck_data()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("after"); // line operations after REALTIME 0
    QTest::addColumn<QString>("cause");
    QTest::newRow("six-port: 127 confirmed, nothing added") << &kBuild6 << QByteArray("sim") << 127 << true << "" << "";
    QTest::newRow("four-port: 255 confirmed, nothing added") << &kBuild4 << QByteArray("sim") << 255 << true << "" << "";
    // The value 0 is right here but doubtful, because a line held low reads 0 as well. The look
    // idles the bus with clock and data up, reads CTS once, finds 1 and stops, so the 0 counts as
    // confirmed.
    QTest::newRow("six-port: 0 confirmed after a look at rest") << &kBuild6 << QByteArray("sim") << 0 << true << "R1 D1 C1" << "";
    // The four-port unit's idle also raises TXD, which gives the extra T1 in its rows.
    QTest::newRow("four-port: 0 confirmed after a look at rest") << &kBuild4 << QByteArray("sim") << 0 << true << "R1 D1 T1 C1" << "";
    // The longest path: CTS reads 0 at rest, is read again after the wait W100000, and only when
    // still 0 does the clearing start. Its nine pulses each read 0 as well, so the write is
    // refused although 0 was asked for and 0 was read.
    QTest::newRow("six-port: stuck-low line, 0 not confirmed") << &kBuild6 << QByteArray("sim:stuck-low") << 0 << false << "R1 D1 C0 W100000 C0 " + kClear6 << "data line stays low";
    QTest::newRow("four-port: stuck-low line, 0 not confirmed") << &kBuild4 << QByteArray("sim:stuck-low") << 0 << false << "R1 D1 T1 C0 W100000 C0 " + kClear4 << "data line stays low";
    QTest::newRow("six-port: no chip, line low, 0 not confirmed") << &kBuild6 << QByteArray("sim:absent,stuck-low") << 0 << false << "R1 D1 C0 W100000 C0 " + kClear6 << "data line stays low";
    QTest::newRow("four-port: unpowered, 200 not confirmed") << &kBuild4 << QByteArray("sim:unpowered") << 200 << false << "R1 D1 T1 C0 W100000 C0 " + kClear4 << "data line stays low";
    QTest::newRow("six-port: absent chip") << &kBuild6 << QByteArray("sim:absent") << 5 << false << "R1 D1 C1" << "did not answer";
    // With the read-back path cut, CTS stays at 1 whatever the chip does, so the line at rest
    // looks good and the cause is the missing acknowledge. It gives the same look at rest as an
    // absent chip.
    QTest::newRow("four-port: broken read-back path") << &kBuild4 << QByteArray("sim:broken-path") << 5 << false << "R1 D1 T1 C1" << "did not answer";
    QTest::newRow("six-port: no port, nothing to look at") << &kBuild6 << QByteArray("/nonexistent/tty") << 5 << false << "" << "did not answer";
}

// Runs the checked write and looks at three things for each row: the operations made after
// time-critical mode, whether the write counts as confirmed, and the wording of the cause. The
// expected operations are written in the short form that ops() expands.
void TestWiper::restCheck()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(QByteArray, device);
    QFETCH(int, position);
    QFETCH(bool, confirmed);
    QFETCH(QString, after);
    QFETCH(QString, cause);
    openSim(*build, 3, device.constData());
    TraceCapture trace;
    const WiperResult r = SetWiperChecked(build->bus, position);
    // Only the part up to the next exchange is compared. Where the chip stays silent while the
    // line is high, a look at the other addresses follows with its own REALTIME 1, and that part
    // is cut off here.
    QCOMPARE(restCheckOps(trace.take()), ops(after));
    QCOMPARE(isConfirmed(r, position), confirmed);
    QVERIFY2(QString::fromStdString(whyNotConfirmed(r, position).en).contains(cause),
             whyNotConfirmed(r, position).en.c_str());
    qunsetenv("POTPANEL_COM3");
}

// The test first sets both wipers to 7, then writes 99 to the pot of the row, so the last column
// tells which wipers were touched: pot 1 alone leaves 7, 99. In the last row the address meets no
// chip, and both stay at 7.
void TestWiper::otherWipersAndAddresses_data()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("pins");
    QTest::addColumn<Pot>("pot");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QList<int>>("wipers"); // on the chip afterwards
    for (const PanelBuild *b : {&kBuild6, &kBuild4}) {
        const char *n = b == &kBuild6 ? "six-port" : "four-port";
        QTest::addRow("%s: pot 1 alone", n) << b << QByteArray("sim") << 0 << Pot::One << true << QList<int>{7, 99};
        QTest::addRow("%s: both pots", n) << b << QByteArray("sim") << 0 << Pot::Both << true << QList<int>{99, 99};
        QTest::addRow("%s: pot 0 of the chip at pins 5", n) << b << QByteArray("sim:pins=5") << 5 << Pot::Zero << true << QList<int>{99, 7};
        QTest::addRow("%s: both pots of the chip at pins 7", n) << b << QByteArray("sim:pins=7") << 7 << Pot::Both << true << QList<int>{99, 99};
        QTest::addRow("%s: pins 3, chip at pins 0", n) << b << QByteArray("sim") << 3 << Pot::One << false << QList<int>{7, 7};
    }
}

void TestWiper::otherWipersAndAddresses()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(QByteArray, device);
    QFETCH(int, pins);
    QFETCH(Pot, pot);
    QFETCH(bool, confirmed);
    QFETCH(QList<int>, wipers);
    qputenv("POTPANEL_COM4", device);
    OpenPortAtStart(*build, 4);
    // The simulated chip knows its bus address, 0x28 plus its pins, so the low three bits give the
    // pins back: 0x2D & 7 = 5. The setup write thus reaches the chip even in the row that then
    // addresses another one.
    const ChipAddress own{portlines::simBusOn(4)->chip().address() & 7};
    // Both pots are set to a value other than the one under test, otherwise a wiper left alone
    // could not be told from one written. The chip also has to answer here, so a later refusal
    // comes from the address and not from the device.
    QVERIFY(isConfirmed(SetWiperChecked(build->bus, 7, own, Pot::Both), 7, Pot::Both));

    const WiperResult r = SetWiperChecked(build->bus, 99, ChipAddress{pins}, pot);
    QCOMPARE(isConfirmed(r, 99, pot), confirmed);
    const sim::Ds1803 &chip = portlines::simBusOn(4)->chip();
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    QCOMPARE((QList<int>{chip.wiper(0), chip.wiper(1)}), wipers);
    // The bus is left fit for the next exchange.
    QVERIFY(isConfirmed(SetWiperChecked(build->bus, 42, own, Pot::Zero), 42));
    qunsetenv("POTPANEL_COM4");
}

void TestWiper::readWipers_data()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::addColumn<QByteArray>("device");
    // The four facts go in one list so that a single comparison covers the read. A good read of 11
    // and 222 is 11, 222, 1, 0; a stuck line gives 0, 0, 1, 1, where only the last number shows
    // that the acknowledge means nothing.
    QTest::addColumn<QList<int>>("read"); // pot 0, pot 1, acknowledged, line low
    for (const PanelBuild *b : {&kBuild6, &kBuild4}) {
        const char *n = b == &kBuild6 ? "six-port" : "four-port";
        QTest::addRow("%s: both wipers", n) << b << QByteArray("sim") << QList<int>{11, 222, 1, 0};
        QTest::addRow("%s: absent chip", n) << b << QByteArray("sim:absent") << QList<int>{255, 255, 0, 0};
        QTest::addRow("%s: stuck-low line", n) << b << QByteArray("sim:stuck-low") << QList<int>{0, 0, 1, 1};
    }
}

// Writes two different values, reads both back in one call and compares them with the flags.
// Different values for the two pots would show wipers returned in the wrong order.
void TestWiper::readWipers()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(QByteArray, device);
    QFETCH(QList<int>, read);
    openSim(*build, 5, device.constData());
    // The results of these two writes are not looked at, because on the absent chip and the stuck
    // line they cannot succeed. The rows for those devices test the read alone.
    SetWiperAndConfirm(build->bus, 11, {}, Pot::Zero);
    SetWiperAndConfirm(build->bus, 222, {}, Pot::One);

    const WipersRead r = ReadWipers(build->bus, ChipAddress{});
    QCOMPARE((QList<int>{r.wipers[0], r.wipers[1], r.acknowledged, r.dataLineLow}), read);
    // Only the working device has wipers worth comparing and can confirm another write, so the
    // other rows stop after the read itself.
    if (device == "sim") {
        // Reading changed nothing, and the bus is left fit for a write.
        QCOMPARE(int(portlines::simBusOn(5)->chip().wiper(0)), 11);
        QVERIFY(isConfirmed(SetWiperChecked(build->bus, 12), 12));
    }
    qunsetenv("POTPANEL_COM5");
}

// The look at the bus at rest after a doubtful read is no part of the
// transaction: it comes after time-critical mode ends, as after a write.
void TestWiper::readWipersLooksAtRestOutOfTimeCriticalMode_data()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("after"); // line operations after the read's REALTIME 0
    QTest::newRow("six-port: stuck-low line") << &kBuild6 << QByteArray("sim:stuck-low") << "R1 D1 C0 W100000 C0 " + kClear6;
    QTest::newRow("four-port: stuck-low line") << &kBuild4 << QByteArray("sim:stuck-low") << "R1 D1 T1 C0 W100000 C0 " + kClear4;
    QTest::newRow("six-port: absent chip") << &kBuild6 << QByteArray("sim:absent") << "R1 D1 C1";
    // Here the chip and the line are good. Wipers at 0 are enough to raise the doubt, since a held
    // line gives the same reading, and one CTS read of 1 settles it.
    QTest::newRow("four-port: wipers at 0") << &kBuild4 << QByteArray("sim") << "R1 D1 T1 C1";
}

void TestWiper::readWipersLooksAtRestOutOfTimeCriticalMode()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(QByteArray, device);
    QFETCH(QString, after);
    openSim(*build, 5, device.constData());
    // The guard unsets the variable on each way out. A failed QCOMPARE or QVERIFY returns from the
    // function at once, which would skip a plain call at the end and leave later tests with this
    // device.
    const auto unmap = qScopeGuard([] { qunsetenv("POTPANEL_COM5"); });
    TraceCapture trace;
    ReadWipers(build->bus, ChipAddress{});
    const QStringList lines = trace.take();
    // Without this check a trace lacking the entry would pass through restCheckOps whole, and the
    // comparison below would fail in a way that hides the reason.
    QVERIFY(lines.indexOf("REALTIME 0") > 0);
    QCOMPARE(restCheckOps(lines), ops(after));
}

// The data-path check moves the data line with the clock low only: with
// the clock high each move would be a START or a STOP that any chip on the
// bus acts on.
void TestWiper::dataPathReadsMakeNoStartNorStop_data()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::addColumn<QByteArray>("device");
    QTest::newRow("six-port") << &kBuild6 << QByteArray("sim");
    QTest::newRow("four-port") << &kBuild4 << QByteArray("sim");
    QTest::newRow("six-port, no chip") << &kBuild6 << QByteArray("sim:absent");
}

// Counts what the simulated bus saw instead of reading the trace, so the rule is checked where a
// chip would feel it. The reads need no chip, as the row without one shows: 0 with the data line
// driven low, 1 with it released.
void TestWiper::dataPathReadsMakeNoStartNorStop()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(QByteArray, device);
    openSim(*build, 2, device.constData());
    const auto unmap = qScopeGuard([] { qunsetenv("POTPANEL_COM2"); });
    const sim::Bus &bus = *portlines::simBusOn(2);
    QVERIFY(bus.clock());
    // The counts are taken after the open, and the comparison is with these and not with 0, so
    // that only a START or STOP made by the check itself would count.
    const int starts = bus.starts();
    const int stops = bus.stops();
    QCOMPARE(DataPathReads(), (std::pair<int, int>{0, 1}));
    QCOMPARE(bus.starts(), starts);
    QCOMPARE(bus.stops(), stops);
    QVERIFY(bus.clock()); // left as found: clock high, data released
    QVERIFY(bus.data());
}

// Probes each of the eight addresses with one chip at pins 2 and expects that one alone to answer.
// The write afterwards shows that eight probes in a row, seven of them unanswered, leave the bus
// usable.
void TestWiper::probe()
{
    QFETCH(const PanelBuild *, build);
    openSim(*build, 6, "sim:pins=2");
    QList<int> answered;
    for (int pins = 0; pins < 8; ++pins) {
        if (ProbeAddress(build->bus, ChipAddress{pins}))
            answered << pins;
    }
    QCOMPARE(answered, QList<int>{2});
    QCOMPARE(int(portlines::simBusOn(6)->chip().wiper(0)), 0); // nothing written
    QVERIFY(isConfirmed(SetWiperChecked(build->bus, 77, ChipAddress{2}), 77));

    // A line held low answers at every address: that is why a scan looks at
    // the line at rest first.
    openSim(*build, 6, "sim:stuck-low");
    // No chip was set at pins 6; the low line itself passes for the acknowledge. DataLineStaysLow
    // is what tells this case from a real answer.
    QVERIFY(ProbeAddress(build->bus, ChipAddress{6}));
    QVERIFY(DataLineStaysLow(build->bus));
    qunsetenv("POTPANEL_COM6");
}

// Builds results by hand, without a port, so that each cause is met alone. The wanted position is
// 9 in the test, so 9 stands for a good read-back and any other value for a wrong one.
void TestWiper::whyNotConfirmedWords_data()
{
    QTest::addColumn<WiperResult>("result");
    QTest::addColumn<int>("pins");
    QTest::addColumn<Pot>("pot");
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("fr");
    // Marks the first n of the four acknowledges: write address, command, data byte, read address.
    // The cause must name the first one missing, so n = 1 blames the command and n = 3 the read
    // address. The value 255 is what a released line reads.
    const auto acked = [](int n) {
        WiperResult r;
        for (int i = 0; i < n; ++i)
            r.acknowledged[i] = true;
        r.confirmed = 255;
        return r;
    };
    WiperResult clean = acked(4);
    clean.confirmed = 9;
    WiperResult other = acked(4);
    other.confirmed = 8;
    WiperResult both = acked(4);
    both.confirmed = 9;
    both.confirmedPot1 = 3;
    WiperResult low = acked(4);
    low.confirmed = 0;
    // All four acknowledges and the right value are there, and still it must not count: a
    // freedAfter above 0 says the line was held until those pulses, so the 9 proves nothing and
    // the user is told to write again.
    WiperResult freed = acked(4);
    freed.confirmed = 9; // read while the line was held: not a confirmation
    freed.freedAfter = 6;
    // The order of these copies matters. This one is taken from low before its dataLineLow is set
    // and sets its own, with freedAfter at -1 for pulses that did not help; the copy for 128 is
    // taken after, and needs the flag already set.
    WiperResult notFreed = low;
    notFreed.dataLineLow = true;
    notFreed.freedAfter = -1;
    low.dataLineLow = true;
    WiperResult lowAfter128 = low; // the line went low after the exchange read 128
    lowAfter128.confirmed = 128;
    WiperResult otherChip = acked(0);
    otherChip.otherPins = 5;
    QTest::newRow("confirmed") << clean << 0 << Pot::Zero << "" << "";
    // Pins 3 check that the address in the text is worked out from the pins: 0x28 + 3 = 0x2B on
    // seven bits, shifted left by one gives 0x56 as sent.
    QTest::newRow("write address at pins 3") << acked(0) << 3 << Pot::Zero
        << "the chip did not answer (no acknowledge of the write address 0x56 (0x2B)); the data line read 255; "
           "potctl detect finds out whether the interface inverts a line or reports CTS late"
        << "le circuit n'a pas répondu (pas d'acquittement de l'adresse d'écriture 0x56 (0x2B)) ; la ligne de "
           "données a lu 255 ; « Détecter l'interface » cherche si l'interface inverse une ligne ou donne CTS en retard";
    QTest::newRow("write address, another chip answers") << otherChip << 0 << Pot::Zero
        << "the chip did not answer (no acknowledge of the write address 0x50 (0x28)); the data line read 255; "
           "a chip answers at pins 5: potctl scan lists the addresses that answer"
        << "le circuit n'a pas répondu (pas d'acquittement de l'adresse d'écriture 0x50 (0x28)) ; la ligne de "
           "données a lu 255 ; un circuit répond aux broches 5 : potctl scan liste les adresses qui répondent";
    // The command depends on the pot: 0xAA for pot 1, where the transaction for pot 0 sends 0xA9.
    QTest::newRow("command of pot 1") << acked(1) << 0 << Pot::One
        << "the chip did not answer (no acknowledge of the command 0xAA); the data line read 255; potctl check finds out more"
        << "le circuit n'a pas répondu (pas d'acquittement de la commande 0xAA) ; la ligne de données a lu 255 ; "
           "« Détecter l'interface » vérifie les lignes de l'interface, et potctl check en dit plus";
    QTest::newRow("data byte") << acked(2) << 0 << Pot::Zero
        << "the chip did not answer (no acknowledge of the data byte); the data line read 255; potctl check finds out more"
        << "le circuit n'a pas répondu (pas d'acquittement de la position) ; la ligne de données a lu 255 ; "
           "« Détecter l'interface » vérifie les lignes de l'interface, et potctl check en dit plus";
    QTest::newRow("read address") << acked(3) << 0 << Pot::Zero
        << "the chip did not answer (no acknowledge of the read address 0x51 (0x28)); the data line read 255; "
           "potctl check finds out more"
        << "le circuit n'a pas répondu (pas d'acquittement de l'adresse de lecture 0x51 (0x28)) ; la ligne de "
           "données a lu 255 ; « Détecter l'interface » vérifie les lignes de l'interface, et potctl check en dit plus";
    QTest::newRow("another value") << other << 0 << Pot::Zero << "the chip reads back 8 instead of 9; potctl check finds out more"
                                   << "le circuit relit 8 au lieu de 9 ; « Détecter l'interface » vérifie les lignes de l'interface, et potctl check en dit plus";
    // Pot 0 is right and pot 1 is not. One wrong wiper is enough to refuse the write, and both
    // readings are named so that the user sees which one it is.
    QTest::newRow("both pots, pot 1 differs") << both << 0 << Pot::Both
        << "the chip reads back pot 0 9, pot 1 3 instead of 9; potctl check finds out more"
        << "le circuit relit pot 0 9, pot 1 3 au lieu de 9 ; « Détecter l'interface » vérifie les lignes de l'interface, et potctl check en dit plus";
    QTest::newRow("line held, then freed") << freed << 0 << Pot::Zero
        << "the data line was held low, as by a chip left in the middle of a read; 6 clock pulses and a STOP freed "
           "the bus: write again"
        << "la ligne de données était tenue à 0, comme par un circuit laissé en pleine lecture ; 6 impulsions "
           "d'horloge et un STOP ont libéré le bus : écrivez de nouveau";
    QTest::newRow("line held, not freed") << notFreed << 0 << Pot::Zero
        << "the data line stays low while released (no power on the interface, cable not connected, the line shorted "
           "low, or the CTS wire not connected); nine clock pulses and a STOP did not free it; the data line read 0; "
           "potctl check finds out more, and potctl detect whether the interface inverts a line"
        << "la ligne de données reste à 0 une fois relâchée (interface non alimentée, câble non branché, ligne en "
           "court-circuit à 0 ou fil de CTS non branché) ; neuf impulsions d'horloge et un STOP ne l'ont pas libérée ; "
           "la ligne de données a lu 0 ; « Détecter l'interface » cherche si l'interface inverse "
           "une ligne, et potctl check en dit plus";
    QTest::newRow("line held low") << low << 0 << Pot::Zero
        << "the data line stays low while released (no power on the interface, cable not connected, the line shorted "
           "low, or the CTS wire not connected); the data line read 0; potctl check finds out more, and potctl detect "
           "whether the interface inverts a line"
        << "la ligne de données reste à 0 une fois relâchée (interface non alimentée, câble non branché, ligne en "
           "court-circuit à 0 ou fil de CTS non branché) ; la ligne de données a lu 0 ; "
           "« Détecter l'interface » cherche si l'interface inverse une ligne, et potctl check en dit plus";
    // The same as the row before but for a reading of 128 in place of 0. The words about what the
    // line read are left out, since 128 does not come from a line held low and would contradict
    // the rest of the sentence.
    QTest::newRow("line low at rest after reading 128: only that it stays low") << lowAfter128 << 0 << Pot::Zero
        << "the data line stays low while released (no power on the interface, cable not connected, the line shorted "
           "low, or the CTS wire not connected); potctl check finds out more, and potctl detect "
           "whether the interface inverts a line"
        << "la ligne de données reste à 0 une fois relâchée (interface non alimentée, câble non branché, ligne en "
           "court-circuit à 0 ou fil de CTS non branché) ; "
           "« Détecter l'interface » cherche si l'interface inverse une ligne, et potctl check en dit plus";
}

// Compares the whole text in both languages, so a change of wording has to be made here as well.
// The position 9 is fixed because the rows above are built around it.
void TestWiper::whyNotConfirmedWords()
{
    QFETCH(WiperResult, result);
    QFETCH(int, pins);
    QFETCH(Pot, pot);
    QFETCH(QString, en);
    QFETCH(QString, fr);
    const portlines::Cause why = whyNotConfirmed(result, 9, ChipAddress{pins}, pot);
    QCOMPARE(QString::fromStdString(why.en), en);
    QCOMPARE(QString::fromStdString(why.fr), fr);
}

// Where the chip chosen does not acknowledge its write address, the other
// addresses are probed, so that the cause can send the user to scan.
void TestWiper::anotherChipAnswers_data()
{
    const QString kScan = "potctl scan lists the addresses that answer";
    const QString kDetect = "potctl detect finds out whether the interface inverts a line or reports CTS late";
    const QString kCheckLow = "potctl check finds out more, and potctl detect whether the interface inverts a line";
    QTest::addColumn<const PanelBuild *>("build");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("otherPins");
    QTest::addColumn<QString>("next"); // how the cause ends
    QTest::newRow("six-port: chip at pins 5") << &kBuild6 << QByteArray("sim:pins=5") << 5 << kScan;
    QTest::newRow("four-port: chip at pins 7") << &kBuild4 << QByteArray("sim:pins=7") << 7 << kScan;
    QTest::newRow("no chip") << &kBuild6 << QByteArray("sim:absent") << -1 << kDetect;
    // An inverted clock makes each address silent, so the probes find no other chip, and the
    // advice goes to detection and not to the scan.
    QTest::newRow("clock inverted") << &kBuild6 << QByteArray("sim:invert-rts") << -1 << kDetect;
    // Probing is skipped when the line is low at rest: each address would seem to answer, and the
    // user would be sent after a chip that is not there. otherPins stays at -1.
    QTest::newRow("line held low: no probe") << &kBuild6 << QByteArray("sim:stuck-low") << -1 << kCheckLow;
}

// Addresses pins 0 in each row, once by a write and once by a read, and expects both to report the
// same other chip and the same advice. The cause of a write must end with the advice; the cause of
// a read need only contain it.
void TestWiper::anotherChipAnswers()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(QByteArray, device);
    QFETCH(int, otherPins);
    QFETCH(QString, next);
    const auto cleanup = qScopeGuard([] { qunsetenv("POTPANEL_COM3"); });
    openSim(*build, 3, device.constData());
    const WiperResult written = SetWiperChecked(build->bus, 5);
    QCOMPARE(written.otherPins, otherPins);
    QVERIFY2(QString::fromStdString(whyNotConfirmed(written, 5).en).endsWith(next),
             whyNotConfirmed(written, 5).en.c_str());
    const WipersRead read = ReadWipers(build->bus, ChipAddress{});
    QCOMPARE(read.otherPins, otherPins);
    QVERIFY2(QString::fromStdString(whyNotRead(read, ChipAddress{}).en).contains(next), whyNotRead(read, ChipAddress{}).en.c_str());
}

// Each simulated interface, found from the port as wired: the profile
// found makes every value confirm and read back; without it a write does
// not confirm; and finding it leaves the chip's wipers as they were.
void TestWiper::detectFindsTheInterface_data()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("pins");
    QTest::addColumn<QString>("inverted");  // the profile's lines, written form
    // The delay is in microseconds and is the smallest one accepted: a CTS 300 µs late needs at
    // least 600, one 3 ms late at least 6000.
    QTest::addColumn<int>("leastDelay");    // twice the simulated lag
    QTest::newRow("as wired") << &kBuild6 << QByteArray("sim") << 0 << "none" << 0;
    QTest::newRow("DTR inverted") << &kBuild6 << QByteArray("sim:invert-dtr") << 0 << "dtr" << 0;
    QTest::newRow("RTS inverted") << &kBuild6 << QByteArray("sim:invert-rts") << 0 << "rts" << 0;
    QTest::newRow("CTS inverted") << &kBuild6 << QByteArray("sim:invert-cts") << 0 << "cts" << 0;
    // TXD's sense can be found only where the interface takes its power from it: with the wrong
    // sense there is no power and nothing answers. So the rows that invert it also ask for that
    // power.
    QTest::newRow("TXD inverted, interface powered from TXD") << &kBuild6 << QByteArray("sim:invert-txd,txd-power") << 0 << "txd" << 0;
    QTest::newRow("DTR, RTS and CTS inverted") << &kBuild6 << QByteArray("sim:invert-dtr,invert-rts,invert-cts") << 0 << "dtr,rts,cts" << 0;
    QTest::newRow("DTR and CTS inverted") << &kBuild6 << QByteArray("sim:invert-dtr,invert-cts") << 0 << "dtr,cts" << 0;
    QTest::newRow("CTS 300 µs late") << &kBuild6 << QByteArray("sim:cts-lag=300") << 0 << "none" << 600;
    QTest::newRow("CTS 3 ms late") << &kBuild6 << QByteArray("sim:cts-lag=3000") << 0 << "none" << 6000;
    QTest::newRow("CTS inverted and 300 µs late") << &kBuild6 << QByteArray("sim:invert-cts,cts-lag=300") << 0 << "cts" << 600;
    QTest::newRow("chip at pins 5, clock inverted") << &kBuild6 << QByteArray("sim:pins=5,invert-rts") << 5 << "rts" << 0;
    QTest::newRow("four-port: DTR, RTS and CTS inverted") << &kBuild4 << QByteArray("sim:invert-dtr,invert-rts,invert-cts") << 0 << "dtr,rts,cts" << 0;
    QTest::newRow("four-port: TXD inverted, powered from TXD") << &kBuild4 << QByteArray("sim:invert-txd,txd-power") << 0 << "txd" << 0;
    QTest::newRow("four-port: CTS inverted and 300 µs late") << &kBuild4 << QByteArray("sim:invert-cts,cts-lag=300") << 0 << "cts" << 600;
}

// Goes through four stages: the default profile must fail where the interface differs from it, the
// true profile must work and sets known wipers, detection then starts from the default again, and
// the profile it finds must carry writes and reads. The second stage shows that a later failure
// lies in detection and not in the simulated interface.
void TestWiper::detectFindsTheInterface()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(QByteArray, device);
    QFETCH(int, pins);
    QFETCH(QString, inverted);
    QFETCH(int, leastDelay);
    portlines::LineProfile truth;
    portlines::Cause why;
    QVERIFY(portlines::parseInvertedLines(inverted.toStdString(), truth, why));
    truth.readDelayUs = leastDelay;
    const ChipAddress chip{pins};
    const BusUnit &bus = build->bus;
    openSim(*build, 3, device.constData());
    const auto cleanup = qScopeGuard([] { qunsetenv("POTPANEL_COM3"); });
    // The profile is shared by the process, so a row must not start with the one found by the row
    // before; otherwise the test below could pass without detection finding anything.
    QCOMPARE(portlines::profile(), portlines::LineProfile{});
    if (!truth.isDefault())
        QVERIFY(!isConfirmed(SetWiperChecked(bus, 77, chip), 77));

    // The profile has to be in use before TXD is set, because it decides which level the call puts
    // on the line. In the other order the interface powered from TXD would stay without power.
    portlines::useProfile(truth);
    TXD(1); // the port's break as this profile means power
    QVERIFY(isConfirmed(SetWiperChecked(bus, 91, chip), 91));
    QVERIFY(isConfirmed(SetWiperChecked(bus, 164, chip, Pot::One), 164, Pot::One));
    portlines::useProfile({});

    const Detection found = DetectInterface(bus);
    const sim::Ds1803 &simChip = portlines::simBusOn(3)->chip();
    // Read straight from the simulated chip, before any further write, so that detection alone can
    // be the cause of a change. 91 and 164 differ from each other and from the 0 and 255 of a dead
    // line.
    QCOMPARE(int(simChip.wiper(0)), 91);
    QCOMPARE(int(simChip.wiper(1)), 164);
    QString steps;
    for (const portlines::Cause &step : found.steps)
        steps += QString::fromStdString(step.en) + '\n';
    QVERIFY2(found.outcome == Detection::Outcome::Found, qPrintable(steps + QString::fromStdString(found.cause.en)));
    QCOMPARE(QString::fromStdString(found.profile.invertedText()), inverted);
    QCOMPARE(found.chip.pins, pins);
    // The delay found must be at least twice the lag and at most eight times it: for 300 µs, from
    // 600 to 2400. With no lag both bounds are 0, so no delay may be added.
    QVERIFY2(found.profile.readDelayUs >= leastDelay && found.profile.readDelayUs <= 4 * leastDelay,
             qPrintable(steps));
    QVERIFY(!found.steps.empty());
    QCOMPARE(portlines::profile(), found.profile); // in use now

    // 0 and 255 are the values a dead line gives by itself, low or released, so they are the ones
    // a wrong profile could seem to confirm. Pot 1 must keep its 164 through all four writes.
    for (const int value : {0, 1, 127, 255}) {
        const WiperResult r = SetWiperChecked(bus, value, chip);
        QVERIFY2(isConfirmed(r, value), whyNotConfirmed(r, value, chip).en.c_str());
        const WipersRead read = ReadWipers(bus, chip);
        QVERIFY(read.acknowledged);
        QCOMPARE(int(read.wipers[0]), value);
        QCOMPARE(int(read.wipers[1]), 164);
    }
}

// Crosses seven interfaces with both bus units, 14 rows, and adds four with a late CTS. The chip
// is holding the line before detection starts, so the first readings say nothing true about CTS.
void TestWiper::detectAfterAHeldBus_data()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::addColumn<QByteArray>("device"); // the chip left in the middle of a read, holding the data line low
    QTest::addColumn<QString>("inverted");
    QTest::addColumn<int>("leastDelay");
    const QList<std::pair<QByteArray, QString>> interfaces{
        {"", "none"},
        {"invert-dtr", "dtr"},
        {"invert-rts", "rts"},
        {"invert-cts", "cts"},
        {"invert-txd,txd-power", "txd"},
        {"invert-dtr,invert-cts", "dtr,cts"},
        {"invert-dtr,invert-rts,invert-cts", "dtr,rts,cts"},
    };
    for (const auto &[options, inverted] : interfaces) {
        for (const PanelBuild *build : {&kBuild6, &kBuild4}) {
            const QByteArray name = (build == &kBuild6 ? "six-port: " : "four-port: ") + inverted.toLatin1() + " inverted";
            // The options are joined with a comma only when there are some: "invert-dtr" gives
            // "sim:mid-read,pins=0,invert-dtr", and the row without options ends after pins=0.
            QTest::newRow(name.constData()) << build << "sim:mid-read,pins=0" + (options.isEmpty() ? "" : "," + options)
                                            << inverted << 0;
        }
    }
    QTest::newRow("six-port: CTS 300 µs late") << &kBuild6 << QByteArray("sim:mid-read,cts-lag=300") << "none" << 600;
    QTest::newRow("six-port: CTS 3 ms late") << &kBuild6 << QByteArray("sim:mid-read,cts-lag=3000") << "none" << 6000;
    QTest::newRow("six-port: DTR inverted, CTS 300 µs late")
        << &kBuild6 << QByteArray("sim:mid-read,invert-dtr,cts-lag=300") << "dtr" << 600;
    QTest::newRow("four-port: CTS inverted and 300 µs late")
        << &kBuild4 << QByteArray("sim:mid-read,pins=0,invert-cts,cts-lag=300") << "cts" << 600;
}

// A chip left in the middle of a read holds the data line low: detection
// frees the bus in a way that holds whatever the interface inverts, and
// finds the true profile, writing no wiper.
void TestWiper::detectAfterAHeldBus()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(QByteArray, device);
    QFETCH(QString, inverted);
    QFETCH(int, leastDelay);
    openSim(*build, 3, device.constData());
    const auto cleanup = qScopeGuard([] { qunsetenv("POTPANEL_COM3"); });
    // The wipers are noted before detection and compared with themselves after it, so the test
    // does not depend on what a new chip holds. The noted values are copies, while the reference
    // follows the live chip.
    const sim::Ds1803 &chip = portlines::simBusOn(3)->chip();
    const int pot0 = chip.wiper(0), pot1 = chip.wiper(1);

    const Detection found = DetectInterface(build->bus);
    QString steps;
    for (const portlines::Cause &step : found.steps)
        steps += QString::fromStdString(step.en) + '\n';
    QVERIFY2(found.outcome == Detection::Outcome::Found, qPrintable(steps + QString::fromStdString(found.cause.en)));
    QCOMPARE(QString::fromStdString(found.profile.invertedText()), inverted);
    QVERIFY2(found.profile.readDelayUs >= leastDelay && found.profile.readDelayUs <= 4 * leastDelay,
             qPrintable(steps));
    QCOMPARE(int(chip.wiper(0)), pot0);
    QCOMPARE(int(chip.wiper(1)), pot1);
    const WiperResult r = SetWiperChecked(build->bus, 99);
    QVERIFY2(isConfirmed(r, 99), whyNotConfirmed(r, 99).en.c_str());
}

// Where no profile works, the profile the port had stays, and the cause
// says the most likely reason; a port that is not open or goes away is
// said as such.
void TestWiper::detectFindsNothing_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("txdTries"); // TXD's senses tried; -1 where it does not matter
    // With no chip the data line still follows DTR back to CTS, so the path itself proves good and
    // one sense of TXD is enough. The rows where CTS does not follow expect two.
    QTest::newRow("no chip") << QByteArray("sim:absent") << int(Detection::Outcome::NoneWorks)
                             << "no chip acknowledges any address (0x28 to 0x2F) under any line profile" << 1;
    QTest::newRow("data line stuck low") << QByteArray("sim:stuck-low") << int(Detection::Outcome::NoneWorks)
                                         << "CTS reads 0 whatever DTR does, with TXD either way: no power on the "
                                            "interface, the data line shorted low, or the CTS wire not connected; nine "
                                            "clock pulses and a STOP did not free it" << 2;
    // TXD is tried both ways whatever CTS reads: through an inverted CTS,
    // an interface without power reads 1.
    QTest::newRow("read-back path cut") << QByteArray("sim:broken-path") << int(Detection::Outcome::NoneWorks)
                                        << "CTS did not follow DTR within 100 ms: an adapter that late, or a cut "
                                           "read-back path (or DTR does not reach the data line, or the data line is "
                                           "shorted high)" << 2;
    QTest::newRow("CTS later than any read delay covers") << QByteArray("sim:cts-lag=200000")
        << int(Detection::Outcome::NoneWorks) << "CTS did not follow DTR within 100 ms: an adapter that late" << 2;
    // 65000 µs is within the 100 ms in which CTS is watched, so the lag is seen and measured, but
    // twice it, 130000, is more than a read delay may be. The lag of 200000 above is never seen at
    // all.
    QTest::newRow("CTS late past half the longest read delay") << QByteArray("sim:cts-lag=65000")
        << int(Detection::Outcome::NoneWorks) << "its read delay, twice that, would pass the longest" << -1;
    QTest::newRow("no port") << QByteArray("/nonexistent/tty") << int(Detection::Outcome::PortFailed) << "device not found"
                             << -1;
    QTest::newRow("unplugged midway") << QByteArray("sim:invert-rts,unplug-after=100") << int(Detection::Outcome::PortFailed)
                                      << "vanished" << -1;
}

// Gives detection a profile it must hand back if it finds nothing, then checks the outcome, the
// reason given and how many senses of TXD it tried.
void TestWiper::detectFindsNothing()
{
    QFETCH(QByteArray, device);
    QFETCH(int, outcome);
    QFETCH(QString, cause);
    QFETCH(int, txdTries);
    openSim(kBuild6, 3, device.constData());
    const auto cleanup = qScopeGuard([] { qunsetenv("POTPANEL_COM3"); });
    // Chosen to differ from the default in a line and in the delay, so that a profile put back can
    // be told from one merely reset.
    const portlines::LineProfile given{.invertRts = true, .readDelayUs = 200};
    portlines::useProfile(given);
    const Detection found = DetectInterface(kBuild6.bus);
    QCOMPARE(int(found.outcome), outcome);
    QVERIFY2(QString::fromStdString(found.cause.en).contains(cause), found.cause.en.c_str());
    // Counts the steps whose text begins with "TXD ": rfind with position 0 can match at the start
    // only. The wording of those steps is thus part of what this test relies on.
    if (txdTries >= 0)
        QCOMPARE(std::count_if(found.steps.begin(), found.steps.end(),
                               [](const portlines::Cause &step) { return step.en.rfind("TXD ", 0) == 0; }),
                 txdTries);
    QVERIFY(!found.cause.fr.empty());
    // The profile is compared only where detection ran to its end. Where the port failed, this
    // test makes no demand on the profile.
    if (outcome == int(Detection::Outcome::NoneWorks))
        QCOMPARE(portlines::profile(), given);
}

// The delay is twice the lag, taken up to the next hundred: 12 gives 24 and so 100, 326 gives 652
// and so 700, 1940 gives 3880 and so 3900. A lag of 0 needs no delay, and a long one stops at
// kMostReadDelay. From milliseconds on, the French text has a comma.
void TestWiper::readDelayAndLagWords_data()
{
    QTest::addColumn<int>("lag");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("fr");
    QTest::newRow("within the bus's wait") << 0 << 0 << "0 µs" << "0 µs";
    QTest::newRow("a few microseconds") << 12 << 100 << "12 µs" << "12 µs";
    QTest::newRow("326 µs") << 326 << 700 << "326 µs" << "326 µs";
    QTest::newRow("1.9 ms") << 1940 << 3900 << "1.9 ms" << "1,9 ms";
    QTest::newRow("past what a delay may be") << 60000 << portlines::kMostReadDelay << "60.0 ms" << "60,0 ms";
}

void TestWiper::readDelayAndLagWords()
{
    QFETCH(int, lag);
    QFETCH(int, delay);
    QFETCH(QString, en);
    QFETCH(QString, fr);
    QCOMPARE(readDelayFor(lag), delay);
    QCOMPARE(QString::fromStdString(lagText(lag).en), en);
    QCOMPARE(QString::fromStdString(lagText(lag).fr), fr);
}

// Detection reads and never writes: on every interface it is given, from
// the textbook profile and from the opposite of the truth (which holds TXD
// the wrong way wherever the truth does not), the simulated chip takes no
// write, and its wipers stay. It finds the interface, the four lines each
// way, with TXD powering it or not.
void TestWiper::detectNeverWrites_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("inverted"); // what detection must find, TXD left out where it powers nothing
    const char *names[] = {"dtr", "rts", "cts", "txd"};
    // The bits of set choose the inverted lines, bit 0 for DTR up to bit 3 for TXD, so the 16
    // sets, each with and without power from TXD, make 32 rows. Set 5 is 0101 and inverts DTR and
    // CTS.
    for (int set = 0; set < 16; ++set) {
        for (const bool power : {false, true}) {
            QByteArray device = "sim:pins=3";
            QStringList lines;
            for (int line = 0; line < 4; ++line) {
                if (!(set & 1 << line))
                    continue;
                device += QByteArray(",invert-") + names[line];
                // TXD is expected in the answer only where it powers the interface. Elsewhere both
                // senses work alike, and detection has nothing to tell them apart by.
                if (line != 3 || power)
                    lines << names[line];
            }
            if (power)
                device += ",txd-power";
            // Makes the row's name from the device text: mid(11) drops "sim:pins=3,", and the
            // replacements leave, say, "dtr,cts". Set 0 is named apart because it has no such list
            // after the pins.
            const QString row = (set == 0 ? QString("none") : device.mid(11).replace(",txd-power", "").replace("invert-", ""))
                + (power ? " inverted, powered from TXD" : " inverted");
            QTest::newRow(qPrintable(row)) << device << (lines.isEmpty() ? QString("none") : lines.join(','));
        }
    }
}

// Sets pot 0 to 91 through the true profile, then runs detection twice over the same chip, from
// the default profile and from the opposite one. The second run starts from the bus as the first
// left it.
void TestWiper::detectNeverWrites()
{
    QFETCH(QByteArray, device);
    QFETCH(QString, inverted);
    portlines::LineProfile truth;
    portlines::Cause why;
    QVERIFY(portlines::parseInvertedLines(inverted.toStdString(), truth, why));
    const portlines::LineProfile opposite{.invertDtr = !truth.invertDtr, .invertRts = !truth.invertRts,
                                          .invertCts = !truth.invertCts, .invertTxd = !truth.invertTxd};
    openSim(kBuild6, 3, device.constData());
    const auto cleanup = qScopeGuard([] { qunsetenv("POTPANEL_COM3"); });
    portlines::useProfile(truth);
    TXD(1);
    QVERIFY(isConfirmed(SetWiperChecked(kBuild6.bus, 91, ChipAddress{3}), 91));
    const sim::Ds1803 &chip = portlines::simBusOn(3)->chip();
    // Counted after the setup write, so the number must not move again. The count catches what the
    // wipers cannot: a stray write of 91 to pot 0 would leave both wipers as they were.
    const int writes = chip.writes();
    for (const portlines::LineProfile &given : {portlines::LineProfile{}, opposite}) {
        portlines::useProfile(given);
        const Detection found = DetectInterface(kBuild6.bus);
        QCOMPARE(chip.writes(), writes);
        QCOMPARE(int(chip.wiper(0)), 91);
        QCOMPARE(int(chip.wiper(1)), 0);
        QString steps;
        for (const portlines::Cause &step : found.steps)
            steps += QString::fromStdString(step.en) + '\n';
        QVERIFY2(found.outcome == Detection::Outcome::Found, qPrintable(steps + QString::fromStdString(found.cause.en)));
        QCOMPARE(found.chip.pins, 3);
        // Works on a copy, so that TXD's sense can be dropped before the comparison where it has
        // no effect and detection may report either.
        portlines::LineProfile lines = found.profile;
        if (!device.contains("txd-power"))
            lines.invertTxd = false; // TXD powers nothing: either way works
        QCOMPARE(QString::fromStdString(lines.invertedText()), inverted);
    }
}

// --pins limits detection to that chip; without it, every pins 0 to 7.
void TestWiper::detectLooksAtThePinsGiven_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("only"); // -1: any pins
    QTest::addColumn<int>("found"); // -1: none
    QTest::newRow("chip at pins 7, any pins") << QByteArray("sim:pins=7") << -1 << 7;
    QTest::newRow("chip at pins 5, pins 5 given") << QByteArray("sim:pins=5") << 5 << 5;
    QTest::newRow("chip at pins 5, pins 3 given") << QByteArray("sim:pins=5") << 3 << -1;
    QTest::newRow("chip at pins 0, pins 0 given, RTS inverted") << QByteArray("sim:invert-rts") << 0 << 0;
}

// Turns the -1 of a row into no limit at all and any other number into the one address to look at.
// The result is folded the same way, so a single comparison covers both a chip found and none
// found.
void TestWiper::detectLooksAtThePinsGiven()
{
    QFETCH(QByteArray, device);
    QFETCH(int, only);
    QFETCH(int, found);
    openSim(kBuild4, 3, device.constData());
    const auto cleanup = qScopeGuard([] { qunsetenv("POTPANEL_COM3"); });
    const Detection d = DetectInterface(kBuild4.bus, only < 0 ? std::nullopt : std::optional(ChipAddress{only}));
    QCOMPARE(d.outcome == Detection::Outcome::Found ? d.chip.pins : -1, found);
    // The digit is looked up because the write address ends in twice the pins: pins 3 gives '6',
    // for 0x56. A row that expects no chip must therefore give its pins, as -1 is no place in that
    // string.
    if (found < 0)
        QVERIFY2(d.cause.en.find("nothing acknowledges the write address 0x5" + std::string(1, "02468ACE"[only])) == 0,
                 d.cause.en.c_str());
}

// A chip that acknowledges but reads other wipers the second time makes no
// profile: here a bus unit whose reads flip a bit every other byte.
void TestWiper::detectWantsTheSameWipersTwice()
{
    // Static, so that the lambda can count without capturing it and still be stored in the bus
    // unit.
    static int reads = 0;
    BusUnit flipping = I2C_RS232::unit;
    // Bytes 0 and 1 come back true, 2 and 3 with their lowest bit flipped, 4 and 5 true again. As
    // a read takes two bytes, one per wiper, the first read and the second never agree, though the
    // chip acknowledges both.
    flipping.BusReadByte = [] { return std::uint8_t(I2C_RS232::BusReadByte() ^ (reads++ / 2 % 2)); };
    openSim(kBuild6, 3, "sim");
    const auto cleanup = qScopeGuard([] { qunsetenv("POTPANEL_COM3"); });
    const Detection d = DetectInterface(flipping);
    // Shows that detection read through the unit it was given; had it used the shared one, the
    // flipped bits would not have come into play.
    QVERIFY(reads > 0);
    QCOMPARE(int(d.outcome), int(Detection::Outcome::NoneWorks));
    QVERIFY2(d.cause.en.find("reads back other wipers the second time") != std::string::npos, d.cause.en.c_str());
}

// A chip left in the middle of a read holds the line low: detection frees
// the bus, says so, and finds the interface.
void TestWiper::detectFreesABusHeldLow()
{
    openSim(kBuild6, 3, "sim:mid-read,pins=2");
    const auto cleanup = qScopeGuard([] { qunsetenv("POTPANEL_COM3"); });
    const Detection d = DetectInterface(kBuild6.bus);
    QCOMPARE(int(d.outcome), int(Detection::Outcome::Found));
    QCOMPARE(d.chip.pins, 2);
    QVERIFY(d.profile.isDefault());
    // Looks for the words in any of the steps, since their place in the list is not part of the
    // rule. The 5 is one less than the 6 the other tests expect from the same held chip.
    QVERIFY(std::any_of(d.steps.begin(), d.steps.end(), [](const portlines::Cause &step) {
        return step.en.find("as by a chip left in the middle of a read; 5 clock pulses and a STOP freed the bus")
            != std::string::npos; // the watch's clock fall took the chip one bit on
    }));
    // The pulses and the STOP are seen by the chip as the end of its read and not as data, so the
    // bus is freed without a write being counted.
    QCOMPARE(portlines::simBusOn(3)->chip().writes(), 0);
}

// The rest check over a chip left mid-read frees the bus and says how; the
// next exchange confirms.
void TestWiper::aChipLeftMidReadIsFreedAndSaid()
{
    QFETCH(const PanelBuild *, build);
    openSim(*build, 3, build == &kBuild6 ? "sim:mid-read" : "sim:mid-read,pins=0");
    const auto cleanup = qScopeGuard([] { qunsetenv("POTPANEL_COM3"); });
    // The look frees the bus by itself: it reports the line as it is afterwards, no longer low,
    // and the number of pulses it took, 6.
    const BusAtRest atRest = LookAtBusAtRest(build->bus);
    QVERIFY(!atRest.low);
    QCOMPARE(atRest.freedAfter, 6);
    const WiperResult r = SetWiperChecked(build->bus, 100);
    QVERIFY2(isConfirmed(r, 100), whyNotConfirmed(r, 100).en.c_str());
    // The count belongs to the exchange just made. The bus was freed before it, so this write
    // found a good line and has nothing to report.
    QCOMPARE(r.freedAfter, 0);
}

// A chip left mid-read, or mid-acknowledge, takes the first exchange: the
// write is made again on the freed bus and confirmed, once; a read frees the bus first, so the
// chip's leftover bits are never taken for its wipers. Over a good chip
// neither adds a line operation to the exchange's.
void TestWiper::aHeldBusIsFreedAndTheExchangeMadeAgain()
{
    QFETCH(const PanelBuild *, build);
    // A port of each row's own, and device texts of this test's own: each
    // open below meets a new chip, left mid-read.
    const int port = build == &kBuild6 ? 5 : 6;
    // Declared before the guard, which refers to it: locals are destroyed in reverse order, so the
    // name still exists when the guard unsets the variable.
    const QByteArray variable = "POTPANEL_COM" + QByteArray::number(port);
    const auto cleanup = qScopeGuard([&variable] { qunsetenv(variable.constData()); });
    openSim(*build, port, "sim:pins=0,mid-read");
    const WiperResult r = SetWiperChecked(build->bus, 100);
    QVERIFY2(isConfirmed(r, 100), whyNotConfirmed(r, 100).en.c_str());
    QVERIFY(r.madeAgain);
    QCOMPARE(r.freedBefore, 0); // the first try's own clocks took the chip out of its read
    // The result keeps how the first try failed, although the second was confirmed, so the reason
    // for writing again can still be put into words below.
    QCOMPARE(r.outOfStep, 1);   // the address acknowledged, the command not
    QCOMPARE(madeAgainCause(r).fr, "le circuit a acquitté l'adresse d'écriture 0x50 (0x28) mais pas la commande 0xA9, "
                                   "comme un circuit laissé en pleine lecture ; écrit de nouveau");
    QCOMPARE(int(portlines::simBusOn(port)->chip().wiper(0)), 100);
    CLOSECOM();

    // A chip left in its acknowledge (its port went away then) misses the
    // START, takes the write address for a command and answers only the
    // read address: made again, once.
    openSim(*build, port, "sim:mid-ack");
    const WiperResult missed = SetWiperChecked(build->bus, 101);
    QVERIFY2(isConfirmed(missed, 101), whyNotConfirmed(missed, 101).en.c_str());
    QVERIFY(missed.madeAgain);
    QCOMPARE(missed.outOfStep, 0);
    // The silent write address would by itself set off a look at the other addresses. As the
    // second try was confirmed, no other chip may be reported.
    QCOMPARE(missed.otherPins, -1);
    QCOMPARE(madeAgainCause(missed).en, "the chip acknowledged the read address 0x51 (0x28) but not the write address "
                                        "0x50 (0x28), as a chip left in the middle of a transfer does; written again");
    QCOMPARE(int(portlines::simBusOn(port)->chip().wiper(0)), 101);
    CLOSECOM();

    openSim(*build, port, "sim:mid-read,latency=0");
    const WipersRead read = ReadWipersChecked(build->bus, ChipAddress{});
    QVERIFY(read.acknowledged);
    // Here the bus is freed before the exchange, where the write above finds out only from its own
    // failed try. A read cannot rely on the value to show that something was wrong, as it has
    // nothing to compare it with.
    QCOMPARE(read.freedBefore, 6);
    QCOMPARE(int(read.wipers[0]), 0); // not the 7 its leftover bits read as
    QCOMPARE(int(read.wipers[1]), 0);
    QVERIFY(whyNotRead(read, ChipAddress{}).en.empty());
    CLOSECOM();

    openSim(*build, port, "sim");
    TraceCapture trace;
    const WiperResult good = SetWiperChecked(build->bus, 100);
    QVERIFY(isConfirmed(good, 100));
    QVERIFY(!good.madeAgain);
    QVERIFY(madeAgainCause(good).en.empty());
    // Taken before the bare exchange, so that each list holds one write of the same value. Equal
    // lists show that the checked write costs nothing on a good bus, neither a CTS read before nor
    // a look at rest after.
    const QStringList checked = trace.take();
    SetWiperAndConfirm(build->bus, 100);
    QCOMPARE(checked, trace.take());
    // Right after the open, as potctl get reads.
    CLOSECOM();
    openSim(*build, port, "sim");
    // Throws away what closing and opening the port put in the trace, so that the comparison
    // covers the read alone. The same is done before the bare read further down.
    trace.take();
    QVERIFY(whyNotRead(ReadWipersChecked(build->bus, ChipAddress{}), ChipAddress{}).en.empty());
    const QStringList readChecked = trace.take();
    CLOSECOM();
    openSim(*build, port, "sim");
    trace.take();
    ReadWipers(build->bus, ChipAddress{});
    QCOMPARE(readChecked, QStringList{"CTS 1"} + trace.take()); // the one look at the released line
}

// Provides a main that makes no application object, as nothing here needs one. The moc file is
// included after it because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_APPLESS_MAIN(TestWiper)
#include "tst_wiper.moc"
