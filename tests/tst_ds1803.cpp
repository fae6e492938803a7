// The simulated chip, driven by a textbook two-wire master of the test's own,
// independent of the program's bus units.
#include "ds1803.h"

#include <QTest>

namespace {

class Master {
public:
    explicit Master(sim::Bus &bus) : bus_(bus) {}

    void start()
    {
        bus_.setData(true);
        bus_.setClock(true);
        bus_.setData(false);
        bus_.setClock(false);
    }
    void stop()
    {
        bus_.setData(false);
        bus_.setClock(true);
        bus_.setData(true);
    }
    bool write(int byte) // true when acknowledged
    {
        for (int bit = 7; bit >= 0; --bit) {
            bus_.setData((byte >> bit) & 1);
            bus_.setClock(true);
            bus_.setClock(false);
        }
        bus_.setData(true);
        bus_.setClock(true);
        const bool ack = !bus_.data();
        bus_.setClock(false);
        return ack;
    }
    int read(bool ack)
    {
        int byte = 0;
        bus_.setData(true);
        for (int bit = 0; bit < 8; ++bit) {
            bus_.setClock(true);
            byte = (byte << 1) | (bus_.data() ? 1 : 0);
            bus_.setClock(false);
        }
        bus_.setData(!ack);
        bus_.setClock(true);
        bus_.setClock(false);
        bus_.setData(true);
        return byte;
    }
    bool writePot(int command, int value)
    {
        start();
        const bool ok = write(0x50) && write(command) && write(value);
        stop();
        return ok;
    }

private:
    sim::Bus &bus_;
};

} // namespace

class TestDs1803 : public QObject {
    Q_OBJECT

private slots:
    void wiresAreWiredAnd();
    void powersUpAtZero();
    void answersOnlyItsAddress_data();
    void answersOnlyItsAddress();
    void commands_data();
    void commands();
    void readReturnsPot0ThenPot1ThenFF();
    void notAcknowledgeEndsTheRead();
    void stopInsideAByteAbandonsIt();
    void repeatedStartBeginsAnew();
    void absentChipAndStuckLine();
    void leftMidReadHoldsTheLineUntilClockedOut();
};

void TestDs1803::wiresAreWiredAnd()
{
    sim::Bus bus;
    QVERIFY(bus.data());
    bus.setData(false);
    QVERIFY(!bus.data());
    bus.setData(true);
    QVERIFY(bus.data());

    // The chip's acknowledge holds the wire low whatever the master drives.
    Master master(bus);
    master.start();
    for (int bit = 7; bit >= 0; --bit) {
        bus.setData((0x50 >> bit) & 1);
        bus.setClock(true);
        bus.setClock(false);
    }
    bus.setData(true);
    QVERIFY(!bus.data());
}

void TestDs1803::powersUpAtZero()
{
    sim::Bus bus;
    QCOMPARE(bus.chip().wiper(0), 0);
    QCOMPARE(bus.chip().wiper(1), 0);
}

void TestDs1803::answersOnlyItsAddress_data()
{
    QTest::addColumn<int>("pins");
    QTest::addColumn<int>("addressByte");
    QTest::addColumn<bool>("acknowledged");
    QTest::newRow("pins 000, write 0x50") << 0 << 0x50 << true;
    QTest::newRow("pins 000, read 0x51") << 0 << 0x51 << true;
    QTest::newRow("pins 101, write 0x5A") << 5 << 0x5A << true;
    QTest::newRow("pins 111, write 0x5E") << 7 << 0x5E << true;
    QTest::newRow("pins 011 ignores 0x50") << 3 << 0x50 << false;
    QTest::newRow("pins 000 ignores 0x52") << 0 << 0x52 << false;
    QTest::newRow("another family 0xA0") << 0 << 0xA0 << false;
}

void TestDs1803::answersOnlyItsAddress()
{
    QFETCH(int, pins);
    QFETCH(int, addressByte);
    QFETCH(bool, acknowledged);
    sim::Bus bus({true, pins, false});
    Master master(bus);
    master.start();
    QCOMPARE(master.write(addressByte), acknowledged);
    if (!acknowledged && !(addressByte & 1)) {
        // Not addressed: the rest of the write is ignored too.
        QVERIFY(!master.write(0xA9));
        QVERIFY(!master.write(0x33));
        QCOMPARE(bus.chip().wiper(0), 0);
    }
    master.stop();
}

void TestDs1803::commands_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("acknowledged");
    QTest::addColumn<int>("pot0");
    QTest::addColumn<int>("pot1");
    QTest::newRow("0xA9 writes pot 0") << 0xA9 << true << 0x7F << 0;
    QTest::newRow("0xAA writes pot 1") << 0xAA << true << 0 << 0x7F;
    QTest::newRow("0xAF writes both") << 0xAF << true << 0x7F << 0x7F;
    QTest::newRow("unknown 0xA8 is refused") << 0xA8 << false << 0 << 0;
}

void TestDs1803::commands()
{
    QFETCH(int, command);
    QFETCH(bool, acknowledged);
    QFETCH(int, pot0);
    QFETCH(int, pot1);
    sim::Bus bus;
    Master master(bus);
    QCOMPARE(master.writePot(command, 0x7F), acknowledged);
    QCOMPARE(int(bus.chip().wiper(0)), pot0);
    QCOMPARE(int(bus.chip().wiper(1)), pot1);
    QCOMPARE(bus.chip().writes(), acknowledged ? 1 : 0); // what a watcher of the bus counts
}

void TestDs1803::readReturnsPot0ThenPot1ThenFF()
{
    sim::Bus bus;
    Master master(bus);
    QVERIFY(master.writePot(0xA9, 0x12));
    QVERIFY(master.writePot(0xAA, 0xC3));
    master.start();
    QVERIFY(master.write(0x51));
    QCOMPARE(master.read(true), 0x12);
    QCOMPARE(master.read(true), 0xC3);
    QCOMPARE(master.read(false), 0xFF);
    master.stop();
}

void TestDs1803::notAcknowledgeEndsTheRead()
{
    sim::Bus bus;
    Master master(bus);
    QVERIFY(master.writePot(0xA9, 0x00));
    master.start();
    QVERIFY(master.write(0x51));
    QCOMPARE(master.read(false), 0x00);
    // The chip has let go: the wire stays high through further clocks.
    QCOMPARE(master.read(false), 0xFF);
    master.stop();
    // And it answers the next transaction.
    QVERIFY(master.writePot(0xA9, 0x55));
    QCOMPARE(int(bus.chip().wiper(0)), 0x55);
}

void TestDs1803::stopInsideAByteAbandonsIt()
{
    sim::Bus bus;
    Master master(bus);
    master.start();
    QVERIFY(master.write(0x50));
    QVERIFY(master.write(0xA9));
    for (int bit = 0; bit < 4; ++bit) { // half a data byte
        bus.setData(true);
        bus.setClock(true);
        bus.setClock(false);
    }
    master.stop();
    QCOMPARE(bus.chip().wiper(0), 0);
}

void TestDs1803::repeatedStartBeginsAnew()
{
    sim::Bus bus;
    Master master(bus);
    master.start();
    QVERIFY(master.write(0x50));
    master.start(); // no STOP before it
    QVERIFY(master.write(0x50));
    QVERIFY(master.write(0xA9));
    QVERIFY(master.write(0x99));
    master.stop();
    QCOMPARE(bus.chip().wiper(0), 0x99);
}

// sim:mid-read: the chip holds the wire low, ignores a START made over
// it, and lets go at the acknowledge clock of the byte it was sending,
// six clocks on (three bits were out); a STOP then readies it for the next transaction. Reads
// count no write.
void TestDs1803::leftMidReadHoldsTheLineUntilClockedOut()
{
    sim::Bus bus(sim::Bus::Options{.midRead = true});
    QVERIFY(!bus.data());
    bus.setData(false); // the master cannot make a START: the wire is low already
    QCOMPARE(bus.starts(), 0);
    bus.setData(true);
    int clocks = 0;
    while (!bus.data() && clocks < 9) {
        bus.setClock(false);
        bus.setClock(true);
        ++clocks;
    }
    QCOMPARE(clocks, 6);
    bus.setClock(false);
    bus.setData(false);
    bus.setClock(true);
    bus.setData(true); // STOP
    Master master(bus);
    QVERIFY(master.writePot(0xA9, 0x42));
    QCOMPARE(int(bus.chip().wiper(0)), 0x42);
    QCOMPARE(bus.chip().writes(), 1);
}

void TestDs1803::absentChipAndStuckLine()
{
    sim::Bus absent({false, 0, false});
    Master a(absent);
    QVERIFY(!a.writePot(0xA9, 1));
    a.start();
    QVERIFY(!a.write(0x51));
    QCOMPARE(a.read(false), 0xFF);

    sim::Bus stuck({true, 0, true});
    Master s(stuck);
    s.start();
    QVERIFY(s.write(0x51)); // low reads as an acknowledge
    QCOMPARE(s.read(false), 0x00);
}

QTEST_APPLESS_MAIN(TestDs1803)
#include "tst_ds1803.moc"
