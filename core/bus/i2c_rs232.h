// Two-wire bus master on a serial port's modem lines, six-port build.
// RTS is the clock, DTR drives data, CTS reads data back; MSB first.
// Each bit holds the clock high for 10 µs and low for 10 µs.
#pragma once

#include "bus_unit.h"

namespace I2C_RS232 {

void BusIdle();
void BusStart();
void BusStop();
bool BusWriteByte(std::uint8_t value);
std::uint8_t BusReadByte();
void BusEndRead();
void BusAckRead();
int BusClear();

extern const BusUnit unit;

} // namespace I2C_RS232
