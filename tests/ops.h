// Line operations in short: "R1" RTS 1, "D0" DTR 0, "T1" TXD 1, "C1" CTS
// read 1, "W" a 10 µs wait, "W40000" a wait of 40000 µs. Tests write expected sequences this way and
// compare them with the trace.
#pragma once

#include <QStringList>

inline QStringList ops(const QString &compact)
{
    QStringList out;
    for (const QString &t : compact.split(' ', Qt::SkipEmptyParts)) {
        if (t == "W")
            out << "DELAYUS 10";
        else if (t.size() > 1 && t[0] == 'W')
            out << "DELAYUS " + t.mid(1);
        else if (t == "|")
            continue; // a visual separator between groups
        else if (t.size() == 2 && t[0] == 'R')
            out << "RTS " + t.mid(1);
        else if (t.size() == 2 && t[0] == 'D')
            out << "DTR " + t.mid(1);
        else if (t.size() == 2 && t[0] == 'T')
            out << "TXD " + t.mid(1);
        else if (t.size() == 2 && t[0] == 'C')
            out << "CTS " + t.mid(1);
        else
            out << "?" + t;
    }
    return out;
}

inline int countOf(const QStringList &lines, const QString &prefix)
{
    int n = 0;
    for (const QString &l : lines)
        n += l.startsWith(prefix);
    return n;
}

// Operations that set or read a line.
inline int lineOps(const QStringList &lines)
{
    return countOf(lines, "DTR ") + countOf(lines, "RTS ") + countOf(lines, "TXD ")
        + countOf(lines, "CTS ");
}
