// Test fixture: what reached the lines, read back from the operation trace.
#pragma once

#include "port_lines.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

class TraceCapture {
public:
    TraceCapture()
    {
        qputenv("POTPANEL_TRACE", path().toLocal8Bit());
        portlines::traceReopen();
    }
    ~TraceCapture()
    {
        qunsetenv("POTPANEL_TRACE");
        portlines::traceReopen();
    }
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    // Every operation since the last take(), one a line; starts anew.
    QStringList take()
    {
        portlines::traceFlush();
        QFile file(path());
        QStringList lines;
        if (file.open(QIODevice::ReadOnly))
            lines = QString::fromLocal8Bit(file.readAll()).split('\n', Qt::SkipEmptyParts);
        portlines::traceReopen();
        return lines;
    }

    QString path() const { return dir_.filePath("trace.txt"); }

private:
    QTemporaryDir dir_;
};
