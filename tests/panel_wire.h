// Test helpers: the transactions a window's trace holds, and the position
// each of them wrote, replayed from the lines.
#pragma once

#include <QList>
#include <QStringList>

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
