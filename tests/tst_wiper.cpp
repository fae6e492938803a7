// The wiper transaction over both bus units, on the simulated chip.
#include "builds.h"
#include "i2c_rs232.h"
#include "ops.h"
#include "port_lines.h"
#include "sim_backend.h"
#include "trace_capture.h"
#include "wiper.h"

#include <QTest>

#include <stdexcept>

Q_DECLARE_METATYPE(const PanelBuild *)

namespace {

// Opens port N on the given simulated device as the window does at start.
void openSim(const PanelBuild &build, int port, const char *device)
{
    qputenv(("POTPANEL_COM" + QByteArray::number(port)).constData(), device);
    OpenPortAtStart(build, port);
}

void addBuilds()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::newRow("six-port") << &kBuild6;
    QTest::newRow("four-port") << &kBuild4;
}

} // namespace

class TestWiper : public QObject {
    Q_OBJECT

private slots:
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
};

void TestWiper::everyPositionIsConfirmed()
{
    QFETCH(const PanelBuild *, build);
    openSim(*build, 1, "sim");
    for (int position = 0; position <= 255; ++position) {
        const WiperResult r = SetWiperAndConfirm(build->bus, position);
        QVERIFY2(r.chipAnswered(), qPrintable(QString::number(position)));
        QCOMPARE(int(r.confirmed), position);
        QCOMPARE(int(portlines::simBusOn(1)->chip().wiper(0)), position);
    }
    QCOMPARE(int(portlines::simBusOn(1)->chip().wiper(1)), 0); // pot 1 never written
}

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

void TestWiper::transactionIsThePrimitivesInOrder()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(int, position);
    const BusUnit &bus = build->bus;
    openSim(*build, 1, "sim:absent");
    TraceCapture trace;
    SetWiperAndConfirm(bus, position);
    const QStringList whole = trace.take();

    bus.BusStart();
    bus.BusWriteByte(0x50);
    bus.BusWriteByte(0xA9);
    bus.BusWriteByte(std::uint8_t(position));
    bus.BusStop();
    bus.BusStart();
    bus.BusWriteByte(0x51);
    bus.BusReadByte();
    bus.BusEndRead();
    QCOMPARE(whole, QStringList{"REALTIME 1"} + trace.take() + QStringList{"REALTIME 0"});
}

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
        QTest::addRow("%s: stuck-low line reads 0", n) << b << QByteArray("sim:stuck-low") << 0 << true;
        QTest::addRow("%s: no port reads 255", n) << b << QByteArray("/nonexistent/tty") << 255 << false;
    }
}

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
    if (!answered)
        QVERIFY(!r.acknowledged[0]);
    QCOMPARE(trace.take().last(), "REALTIME 0"); // it ran to the end all the same
    qunsetenv("POTPANEL_COM3");
}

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
    SetWiperAndConfirm(kBuild4.bus, 9);
    TraceCapture trace;
    SetWiperAndConfirm(kBuild4.bus, 9);
    const QStringList lines = trace.take();
    QCOMPARE(lines.mid(0, 5), QStringList{"REALTIME 1"} + ops("D1 R1 D0 R0"));
}

void TestWiper::onlyTheLowByteIsSent()
{
    openSim(kBuild6, 1, "sim");
    const WiperResult r = SetWiperAndConfirm(kBuild6.bus, 0x1FE);
    QVERIFY(r.chipAnswered());
    QCOMPARE(int(r.confirmed), 0xFE);
}

void TestWiper::leavesTimeCriticalModeWhenAPrimitiveThrows()
{
    BusUnit throwing = I2C_RS232::unit;
    throwing.BusReadByte = []() -> std::uint8_t { throw std::runtime_error("line gone"); };
    TraceCapture trace;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, SetWiperAndConfirm(throwing, 1));
    QCOMPARE(trace.take().last(), "REALTIME 0");
}

QTEST_APPLESS_MAIN(TestWiper)
#include "tst_wiper.moc"
