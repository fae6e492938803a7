/*
 * Ties each panel build to its bus unit and window data in two constant tables, and opens a port
 * the way the window does. The operation, read and wait counts mirror the unit's line sequences,
 * so a change to those must be carried into the tables.
 */
#include "builds.h"

#include "i2c_rs232.h"
#include "i2ccom2.h"
#include "port_lines.h"

namespace {

const char *const kFields6[] = {
    "ScrollBarPosition", "LabelCommande", "LabelConfirme", "Label1", "Label2", "Label3", "Label4",
    "RadioButton1", "RadioButton2", "RadioButton3", "RadioButton4", "RadioButton5", "RadioButton6",
};
const char *const kHandlers6[] = {
    "FormCreate", "ScrollBarPositionChange", "FormClose",
    "RadioButton1Click", "RadioButton2Click", "RadioButton3Click",
    "RadioButton4Click", "RadioButton5Click", "RadioButton6Click",
};

// The four-port window declares its port title last and binds COM2 last.
const char *const kFields4[] = {
    "ScrollBarPosition", "LabelCommande", "LabelConfirme", "Label1", "Label2", "Label3",
    "RadioButton1", "RadioButton2", "RadioButton3", "RadioButton4", "Label4",
};
const char *const kHandlers4[] = {
    "FormCreate", "ScrollBarPositionChange", "FormClose",
    "RadioButton1Click", "RadioButton3Click", "RadioButton4Click", "RadioButton2Click",
};

} // namespace

// The exchange counts add up as two starts, a stop, four bytes written, one read and the read's
// end: 2*3 + 3 + 4*29 + 25 + 5 = 155 operations, 4*17 + 16 + 1 = 85 waits.
const PanelBuild kBuild6{
    .program = "potpanel6",
    .ports = 6,
    .bus = I2C_RS232::unit,
    .holdTxdAtStart = true,
    .moveSliderAtStart = true,
    .idleOperations = 2, // RTS, DTR
    .exchangeOperations = 155,
    .exchangeReads = 12,
    .exchangeWaits = 85,
    .portTitleTop = 64,
    .firstPortTop = 88,
    .fields = kFields6,
    .handlers = kHandlers6,
};

// The same sequence on this unit gives 2*4 + 3 + 4*28 + 26 + 5 = 154 operations but 4*9 + 8 + 1 =
// 45 waits, as the low half of a bit has none.
const PanelBuild kBuild4{
    .program = "potpanel4",
    .ports = 4,
    .bus = I2CCOM2::unit,
    .holdTxdAtStart = false,
    .moveSliderAtStart = false,
    .idleOperations = 3, // RTS, DTR, TXD
    .exchangeOperations = 154,
    .exchangeReads = 12,
    .exchangeWaits = 45,
    .portTitleTop = 88,
    .firstPortTop = 112,
    .fields = kFields4,
    .handlers = kHandlers4,
};

int OpenPortAtStart(const PanelBuild &build, int port, std::chrono::steady_clock::duration *idleTime)
{
    // The result is only passed on: the line operations below run whatever it is.
    const int opened = OPENCOM(portlines::specFor(port).c_str());
    if (build.holdTxdAtStart)
        TXD(1);
    const auto start = std::chrono::steady_clock::now();
    build.bus.BusIdle();
    if (idleTime)
        *idleTime = std::chrono::steady_clock::now() - start;
    return opened;
}
