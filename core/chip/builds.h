// What differs between potpanel6 and potpanel4, as plain data.
#pragma once

#include "bus_unit.h"

#include <chrono>
#include <span>
#include <string>

struct PanelBuild {
    const char *program;       // executable name
    int ports;                 // port buttons COM1..COMn
    const BusUnit &bus;
    bool holdTxdAtStart;       // TXD(1) after the start-up OPENCOM (six-port)
    bool moveSliderAtStart;    // slider to 127 and two transactions (six-port)
    // What the bus unit's sequences hold, to judge a port's speed from what
    // a few of its line operations took: BusIdle's line operations, and
    // one wiper exchange's (a write and its read-back): line operations,
    // reads of CTS among them, and 10 µs waits.
    int idleOperations;
    int exchangeOperations;
    int exchangeReads;
    int exchangeWaits;

    // The window (TForm1 in Unit1). Port buttons stand 24 px apart below the
    // title of the group.
    int portTitleTop = 64;                    // Label4
    int firstPortTop = 88;                    // RadioButton1
    std::span<const char *const> fields{};    // controls, in declaration (and creation) order
    std::span<const char *const> handlers{};  // event handlers, in declaration (and binding) order
};

extern const PanelBuild kBuild6;
extern const PanelBuild kBuild4;

// Opens port N as the window does when it starts: OPENCOM, then TXD(1) for
// the six-port build, then the bus to idle. Returns what OPENCOM returned;
// `idleTime`, where given, gets how long the bus took to go idle (a few line
// operations: the port's own speed shows in it).
int OpenPortAtStart(const PanelBuild &build, int port, std::chrono::steady_clock::duration *idleTime = nullptr);
