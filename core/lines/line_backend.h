// What the line library needs of a port: set three output lines, read one
// input line. The serial backend drives a real device; the simulated one
// drives the wired-AND bus of sim/. The bus units never know which.
#pragma once

#include "cause.h"

#include <memory>
#include <string>

namespace portlines {

class LineBackend {
public:
    virtual ~LineBackend() = default;

    // Each returns false when the line could not be driven or read; error()
    // then says why, in plain words. The library then counts the port as
    // closed.
    virtual bool setDtr(bool on) = 0;
    virtual bool setRts(bool on) = 0;
    virtual bool setBreak(bool on) = 0;
    virtual bool cts(bool &on) = 0;

    // The data wire's level as the backend sees it without asking the
    // device, for the trace: the simulated bus knows it; a real port tells
    // only through CTS, which costs an OS call: -1.
    virtual int dataWire() const { return -1; }

    virtual Cause error() const { return {}; }

    // A backend that runs a time-critical section as one transfer
    // (line_batch.h); nullptr for one whose operations go out one by one.
    virtual class LineBatch *batch() { return nullptr; }
};

struct Settings; // parsed "9600,N,8,1"

// Opens `device`; a simulated bus is port `port`'s own, its chip keeping
// its wiper from one open to the next. On failure returns nullptr and sets `why`; `missing`, where
// given, then tells whether nothing answers at the device's name (nothing
// by that name, or no hardware behind it), where the caller may say which
// serial ports the machine has.
std::unique_ptr<LineBackend> openSerialBackend(const std::string &device, const Settings &settings, Cause &why,
                                               bool *missing = nullptr);
std::unique_ptr<LineBackend> openSimBackend(int port, const std::string &device, Cause &why);
// "ftdi:", "ftdi:SERIAL" or "ftdi:@BUS-PORT": an FTDI chip in synchronous
// bit-bang (ftdi_backend.h).
std::unique_ptr<LineBackend> openFtdiBackend(const std::string &device, Cause &why, bool *missing = nullptr);

} // namespace portlines
