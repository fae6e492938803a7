// Each bus primitive of both units, operation by operation.
#include "i2c_rs232.h"
#include "i2ccom2.h"
#include "ops.h"
#include "port_lines.h"
#include "trace_capture.h"

#include <QTest>

#include <functional>

// Checks two bus units at two levels. sequences() runs one primitive at a time with no port open
// and compares the recorded operations with a row in the short notation of ops(). The other tests
// open a simulated port and drive a unit through its BusUnit table, so one body serves both units.
// The device setting goes into the environment before OPENCOM and comes out after CLOSECOM. The
// metatype declarations let function objects and unit pointers be columns of the test tables.
Q_DECLARE_METATYPE(std::function<int()>)
Q_DECLARE_METATYPE(const BusUnit *)

class TestBus : public QObject {
    Q_OBJECT

private slots:
    // Runs before each row. A failed QVERIFY or QCOMPARE returns early and skips the CLOSECOM at a
    // test's end, so the port is closed here; sequences() relies on that.
    void init() { CLOSECOM(); }
    void sequences_data();
    void sequences();
    void releasedLineReadsNoAcknowledgeAnd255_data();
    void releasedLineReadsNoAcknowledgeAnd255();
    void stuckLowLineReadsAcknowledgeAnd0_data();
    void stuckLowLineReadsAcknowledgeAnd0();
    void busClearFreesAChipLeftMidRead_data();
    void busClearFreesAChipLeftMidRead();
};

// No port is open in these rows, so CTS reads 1, as a released line does.
void TestBus::sequences_data()
{
    using Op = std::function<int()>;
    // Wraps primitives of different signatures as one type: those without a result return 0, and
    // an acknowledge becomes 0 or 1.
    QTest::addColumn<Op>("primitive");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("result");

    namespace S = I2C_RS232;
    QTest::newRow("6: BusIdle") << Op([] { S::BusIdle(); return 0; }) << "R1 D1" << 0;
    QTest::newRow("6: BusStart") << Op([] { S::BusStart(); return 0; }) << "R1 D1 D0" << 0;
    QTest::newRow("6: BusStop") << Op([] { S::BusStop(); return 0; }) << "R1 D0 D1" << 0;
    // 0xA9 goes out highest bit first, with data set while the clock is low. The leading R0 is
    // needed because this unit's BusStart leaves the clock high. The ninth clock releases data
    // (D1) and reads CTS; 1 means no acknowledge, hence the result 0.
    QTest::newRow("6: BusWriteByte(0xA9) bits 1,0,1,0,1,0,0,1")
        << Op([] { return int(S::BusWriteByte(0xA9)); })
        << "R0 | D1 R1 W R0 W | D0 R1 W R0 W | D1 R1 W R0 W | D0 R1 W R0 W"
           " | D1 R1 W R0 W | D0 R1 W R0 W | D0 R1 W R0 W | D1 R1 W R0 W"
           " | D1 R1 W C1 R0"
        << 0;
    QTest::newRow("6: BusWriteByte(0x00) keeps data low")
        << Op([] { return int(S::BusWriteByte(0x00)); })
        << "R0 | D0 R1 W R0 W | D0 R1 W R0 W | D0 R1 W R0 W | D0 R1 W R0 W"
           " | D0 R1 W R0 W | D0 R1 W R0 W | D0 R1 W R0 W | D0 R1 W R0 W"
           " | D1 R1 W C1 R0"
        << 0;
    QTest::newRow("6: BusWriteByte(0xFF) keeps data high")
        << Op([] { return int(S::BusWriteByte(0xFF)); })
        << "R0 | D1 R1 W R0 W | D1 R1 W R0 W | D1 R1 W R0 W | D1 R1 W R0 W"
           " | D1 R1 W R0 W | D1 R1 W R0 W | D1 R1 W R0 W | D1 R1 W R0 W"
           " | D1 R1 W C1 R0"
        << 0;
    // Data is released first so that the chip can drive it. Eight reads of 1, each taken while the
    // clock is high, make 255.
    QTest::newRow("6: BusReadByte")
        << Op([] { return int(S::BusReadByte()); })
        << "D1 | R1 W C1 R0 W | R1 W C1 R0 W | R1 W C1 R0 W | R1 W C1 R0 W"
           " | R1 W C1 R0 W | R1 W C1 R0 W | R1 W C1 R0 W | R1 W C1 R0 W"
        << 255;
    // Data stays high through the clock, which refuses a further byte; then it is lowered while
    // the clock is low, ready for the rise that makes a STOP.
    QTest::newRow("6: BusEndRead") << Op([] { S::BusEndRead(); return 0; }) << "D1 R1 W R0 D0 R1" << 0;
    QTest::newRow("6: BusAckRead") << Op([] { S::BusAckRead(); return 0; }) << "D0 R1 W R0 W" << 0;
    // CTS reads 1 on the first pulse, so pulsing ends there and the result is 1. The last group is
    // a STOP: data rises while the clock is high.
    QTest::newRow("6: BusClear, a released line at the first pulse")
        << Op([] { return S::BusClear(); }) << "D1 | R0 W R1 W C1 | R0 D0 R1 W D1" << 1;

    namespace F = I2CCOM2;
    QTest::newRow("4: BusIdle") << Op([] { F::BusIdle(); return 0; }) << "R1 D1 T1" << 0;
    QTest::newRow("4: BusStart") << Op([] { F::BusStart(); return 0; }) << "D1 R1 D0 R0" << 0;
    QTest::newRow("4: BusStop") << Op([] { F::BusStop(); return 0; }) << "R0 D0 R1 D1" << 0;
    // No leading R0 here: this unit's BusStart already ends with the clock low. It also waits only
    // while the clock is high.
    QTest::newRow("4: BusWriteByte(0xA9) bits 1,0,1,0,1,0,0,1")
        << Op([] { return int(F::BusWriteByte(0xA9)); })
        << "D1 R1 W R0 | D0 R1 W R0 | D1 R1 W R0 | D0 R1 W R0"
           " | D1 R1 W R0 | D0 R1 W R0 | D0 R1 W R0 | D1 R1 W R0"
           " | D1 R1 W C1 R0"
        << 0;
    QTest::newRow("4: BusWriteByte(0x50)")
        << Op([] { return int(F::BusWriteByte(0x50)); })
        << "D0 R1 W R0 | D1 R1 W R0 | D0 R1 W R0 | D1 R1 W R0"
           " | D0 R1 W R0 | D0 R1 W R0 | D0 R1 W R0 | D0 R1 W R0"
           " | D1 R1 W C1 R0"
        << 0;
    QTest::newRow("4: BusReadByte")
        << Op([] { return int(F::BusReadByte()); })
        << "R0 D1 | R1 W C1 R0 | R1 W C1 R0 | R1 W C1 R0 | R1 W C1 R0"
           " | R1 W C1 R0 | R1 W C1 R0 | R1 W C1 R0 | R1 W C1 R0"
        << 255;
    QTest::newRow("4: BusEndRead") << Op([] { F::BusEndRead(); return 0; }) << "R0 D1 R1 W R0" << 0;
    QTest::newRow("4: BusAckRead") << Op([] { F::BusAckRead(); return 0; }) << "R0 D0 R1 W R0" << 0;
    QTest::newRow("4: BusClear, a released line at the first pulse")
        << Op([] { return F::BusClear(); }) << "D1 | R0 R1 W C1 | R0 D0 R1 D1" << 1;
}

void TestBus::sequences()
{
    QFETCH(std::function<int()>, primitive);
    QFETCH(QString, expected);
    QFETCH(int, result);
    // Must exist before the primitive runs, since its constructor starts the trace that take()
    // reads back.
    TraceCapture trace;
    QCOMPARE(primitive(), result);
    QCOMPARE(trace.take(), ops(expected));
}

void TestBus::releasedLineReadsNoAcknowledgeAnd255_data()
{
    QTest::addColumn<const BusUnit *>("unit");
    QTest::newRow("six-port") << &I2C_RS232::unit;
    QTest::newRow("four-port") << &I2CCOM2::unit;
}

void TestBus::releasedLineReadsNoAcknowledgeAnd255()
{
    QFETCH(const BusUnit *, unit);
    qputenv("POTPANEL_COM3", "sim:absent");
    OPENCOM("com3:9600,N,8,1");
    // Without this check a failed open could pass unnoticed, because a closed port also reads CTS
    // as 1.
    QVERIFY(portlines::isOpen());
    unit->BusIdle();
    unit->BusStart();
    QVERIFY(!unit->BusWriteByte(0x50));
    // Even with eight 0 bits sent, the acknowledge clock must read the released line, not the last
    // data bit.
    QVERIFY(!unit->BusWriteByte(0x00));
    QCOMPARE(unit->BusReadByte(), 255);
    unit->BusEndRead();
    CLOSECOM();
    qunsetenv("POTPANEL_COM3");
}

void TestBus::stuckLowLineReadsAcknowledgeAnd0_data()
{
    releasedLineReadsNoAcknowledgeAnd255_data();
}

void TestBus::stuckLowLineReadsAcknowledgeAnd0()
{
    QFETCH(const BusUnit *, unit);
    qputenv("POTPANEL_COM3", "sim:stuck-low");
    OPENCOM("com3:9600,N,8,1");
    QVERIFY(portlines::isOpen());
    unit->BusIdle();
    unit->BusStart();
    QVERIFY(unit->BusWriteByte(0x50));
    // The reverse case: eight 1 bits are sent, yet the line held low still reads as an
    // acknowledge.
    QVERIFY(unit->BusWriteByte(0xFF));
    QCOMPARE(unit->BusReadByte(), 0);
    unit->BusEndRead();
    CLOSECOM();
    qunsetenv("POTPANEL_COM3");
}

// A chip left sending is clocked out to its acknowledge and lets go; after
// the STOP it answers its address. A line shorted low is not freed.
void TestBus::busClearFreesAChipLeftMidRead_data()
{
    QTest::addColumn<const BusUnit *>("unit");
    QTest::addColumn<QByteArray>("device");
    // What BusClear returns: the clock pulses it took to free the line, or -1 if the line stayed
    // low.
    QTest::addColumn<int>("pulses");
    // Three bits out of eight: five more, then the acknowledge clock.
    QTest::newRow("six-port: chip left mid-read") << &I2C_RS232::unit << QByteArray("sim:mid-read") << 6;
    // A simulated port keeps its bus while the process lasts: another setting, another chip.
    QTest::newRow("four-port: chip left mid-read") << &I2CCOM2::unit << QByteArray("sim:mid-read,pins=0") << 6;
    QTest::newRow("six-port: line shorted low") << &I2C_RS232::unit << QByteArray("sim:stuck-low") << -1;
    QTest::newRow("four-port: line shorted low") << &I2CCOM2::unit << QByteArray("sim:stuck-low") << -1;
}

void TestBus::busClearFreesAChipLeftMidRead()
{
    QFETCH(const BusUnit *, unit);
    QFETCH(QByteArray, device);
    QFETCH(int, pulses);
    qputenv("POTPANEL_COM4", device);
    OPENCOM("com4:9600,N,8,1");
    QVERIFY(portlines::isOpen());
    unit->BusIdle();
    // Confirms the starting condition: BusIdle has released data, yet something still holds the
    // line low.
    QCOMPARE(CTS(), 0);
    QCOMPARE(unit->BusClear(), pulses);
    QCOMPARE(CTS(), pulses > 0 ? 1 : 0);
    unit->BusStart();
    QCOMPARE(unit->BusWriteByte(0x50), true); // the chip's acknowledge, or the line still low
    unit->BusStop();
    CLOSECOM();
    qunsetenv("POTPANEL_COM4");
}

QTEST_APPLESS_MAIN(TestBus)
#include "tst_bus.moc"
