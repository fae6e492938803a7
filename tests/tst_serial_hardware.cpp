// The real thing: a DS1803 on the serial port named by POTPANEL_TEST_PORT
// (for instance /dev/ttyUSB0). Skipped when the variable is not set.
#include "builds.h"
#include "port_lines.h"
#include "wiper.h"

#include <QTest>

// Writes the two end positions and a middle one to a real chip, as each build in turn, and passes
// when the value read back equals the one written. The device under test stands in as COM2.
Q_DECLARE_METATYPE(const PanelBuild *)

class TestSerialHardware : public QObject {
    Q_OBJECT

private slots:
    void init();
    // Runs after each row, even one that a failed check left early, so the next row opens the port
    // afresh.
    void cleanup() { CLOSECOM(); }
    void writesAndConfirms_data();
    void writesAndConfirms();
};

void TestSerialHardware::init()
{
    const QByteArray port = qgetenv("POTPANEL_TEST_PORT");
    if (port.isEmpty())
        QSKIP("set POTPANEL_TEST_PORT to a serial port with the DS1803 interface on it");
    // Must precede the test body, which opens port 2.
    qputenv("POTPANEL_COM2", port);
}

void TestSerialHardware::writesAndConfirms_data()
{
    QTest::addColumn<const PanelBuild *>("build");
    QTest::addColumn<int>("position");
    for (const PanelBuild *build : {&kBuild6, &kBuild4})
        for (const int position : {0, 127, 255})
            QTest::addRow("%s writes %d", build->program, position) << build << position;
}

void TestSerialHardware::writesAndConfirms()
{
    QFETCH(const PanelBuild *, build);
    QFETCH(int, position);
    OpenPortAtStart(*build, 2);
    QVERIFY2(portlines::isOpen(), portlines::lastError().c_str());
    const WiperResult r = SetWiperAndConfirm(build->bus, position);
    // Checked again before the acknowledge, so that a port lost during the exchange reports its
    // own error, not a silent chip.
    QVERIFY2(portlines::isOpen(), portlines::lastError().c_str());
    QVERIFY2(r.chipAnswered(), "no acknowledge from the chip at address pins 000");
    QCOMPARE(int(r.confirmed), position);
}

QTEST_GUILESS_MAIN(TestSerialHardware)
#include "tst_serial_hardware.moc"
