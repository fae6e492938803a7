/*
 * Pairs each program with its bus unit and start-up steps; the port is opened before TXD and
 * BusIdle run.
 */
#include "builds.h"

#include "i2c_rs232.h"
#include "i2ccom2.h"
#include "port_lines.h"

const PanelBuild kBuild6{"potpanel6", 6, I2C_RS232::unit, true, true};
const PanelBuild kBuild4{"potpanel4", 4, I2CCOM2::unit, false, false};

void OpenPortAtStart(const PanelBuild &build, int port)
{
    OPENCOM(portlines::specFor(port).c_str());
    if (build.holdTxdAtStart)
        TXD(1);
    build.bus.BusIdle();
}
