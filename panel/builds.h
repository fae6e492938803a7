// What differs between potpanel6 and potpanel4, as plain data.
#pragma once

#include "bus_unit.h"

#include <string>

struct PanelBuild {
    const char *program;       // executable name
    int ports;                 // port buttons COM1..COMn
    const BusUnit &bus;
    bool holdTxdAtStart;       // TXD(1) after the start-up OPENCOM (six-port)
    bool moveSliderAtStart;    // slider to 127 and two transactions (six-port)
};

extern const PanelBuild kBuild6;
extern const PanelBuild kBuild4;

// Opens port N as the window does when it starts: OPENCOM, then TXD(1) for
// the six-port build, then the bus to idle.
void OpenPortAtStart(const PanelBuild &build, int port);
