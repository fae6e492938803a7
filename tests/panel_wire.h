// Test helpers shared by the panel's and the window's tests: the
// transactions a window's trace holds, the position each of them wrote,
// replayed from the lines, and the detection cases both run.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTest>

inline int transactions(const QStringList &ops)
{
    return int(ops.count(QStringLiteral("REALTIME 1")));
}

// The position each transaction wrote, replayed from the clock (RTS) and
// data (DTR) lines: counting clocks from the first START of a transaction
// (data falling while the clock is high), clocks 19 to 26 carry the data
// byte, after the write address and the command with their acknowledges.
inline QList<int> writtenPositions(const QStringList &ops)
{
    QList<int> written;
    int clock = 1, data = 1;
    int clocks = -1; // no START yet in this transaction
    int value = 0;
    for (const QString &op : ops) {
        const QStringList word = op.split(' ');
        const int level = word.value(1).toInt();
        if (op == QLatin1String("REALTIME 1")) {
            clocks = -1;
            value = 0;
        } else if (op == QLatin1String("REALTIME 0")) {
            written << value;
        } else if (word[0] == QLatin1String("RTS")) {
            if (level == 1 && clock == 0 && clocks >= 0 && ++clocks >= 19 && clocks <= 26)
                value = value << 1 | data;
            clock = level;
        } else if (word[0] == QLatin1String("DTR")) {
            if (clock == 1 && data == 1 && level == 0 && clocks < 0)
                clocks = 0;
            data = level;
        }
    }
    return written;
}

// The cases of « Détecter l'interface » on COM2, shared by the panel's test
// and the window's, which runs them through the port's menu.
inline void addDetectionRows()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QByteArray>("device"); // COM2's
    QTest::addColumn<bool>("brokenMap");    // the saved map cannot be read, so nothing can be saved
    QTest::addColumn<QString>("says");      // the status line's start; %1 is "COM2 (its device)"
    QTest::addColumn<QString>("saved");     // the lines inverted in the saved map afterwards
    QTest::addColumn<bool>("confirms");     // the next slider move is confirmed

    const QString found = "Profil de l'interface trouvé sur %1 : CTS inversée";
    QTest::newRow("six-port: inverted CTS found and saved")
        << 6 << QByteArray("sim:invert-cts") << false << found + " ; enregistré pour COM2." << "cts" << true;
    QTest::newRow("four-port: inverted CTS found and saved")
        << 4 << QByteArray("sim:invert-cts") << false << found + " ; enregistré pour COM2." << "cts" << true;
    QTest::newRow("inverted CTS found, the map unreadable: used for this run, not saved")
        << 6 << QByteArray("sim:invert-cts") << true
        << found + " ; utilisé jusqu'à la fermeture du port. COM2 non enregistré : " << "none" << true;
    QTest::newRow("no chip: nothing found, nothing saved")
        << 6 << QByteArray("sim:absent") << false
        << "Aucun profil de l'interface ne fait répondre le circuit sur %1. Cause la plus probable : " << "none" << false;
    QTest::newRow("port not open: nothing to detect on")
        << 6 << QByteArray("/nonexistent/tty") << false << "Impossible de détecter l'interface : " << "none" << false;
}
