// Two-wire bus master on a serial port's modem lines, four-port build.
// Same lines as I2C_RS232; each bit holds the clock high for 10 µs and low
// only as long as the line operations take; idle also drives TXD.
#pragma once

#include "bus_unit.h"

namespace I2CCOM2 {

void BusIdle();
void BusStart();
void BusStop();
bool BusWriteByte(std::uint8_t value);
std::uint8_t BusReadByte();
void BusEndRead();
void BusAckRead();
int BusClear();

extern const BusUnit unit;

} // namespace I2CCOM2
