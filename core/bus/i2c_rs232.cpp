#include "i2c_rs232.h"

#include "port_lines.h"

namespace I2C_RS232 {

namespace {
void wait() { DELAYUS(10); }
} // namespace

/* -> clock high, data high */
void BusIdle()
{
    RTS(1);
    DTR(1);
}

/* -> clock high, data low. After BusEndRead (clock high, data low) the data
 * rise is the STOP that ends the read, and the fall then a START. */
void BusStart()
{
    RTS(1);
    DTR(1);
    DTR(0);
}

/* clock low, data high -> clock high, data high. Raising the clock first
 * gives the chip one extra clock; the data fall is then a START and the
 * rise the STOP. */
void BusStop()
{
    RTS(1);
    DTR(0);
    DTR(1);
}

/* clock high -> clock low, data high. Returns true when the slave pulled
 * data low on the ninth clock. */
bool BusWriteByte(std::uint8_t value)
{
    RTS(0);
    for (std::uint8_t mask = 0x80; mask != 0; mask >>= 1) {
        DTR((value & mask) == mask ? 1 : 0);
        RTS(1);
        wait();
        RTS(0);
        wait();
    }
    DTR(1);
    RTS(1);
    wait();
    const int ack = CTS();
    RTS(0);
    return ack != 1;
}

/* -> clock low, data high. Clocks no acknowledge: that is the caller's. */
std::uint8_t BusReadByte()
{
    std::uint8_t result = 0;
    DTR(1);
    for (std::uint8_t mask = 0x80; mask != 0; mask >>= 1) {
        RTS(1);
        wait();
        if (CTS() == 1)
            result |= mask;
        RTS(0);
        wait();
    }
    return result;
}

/* clock low -> clock high, data low. Not-acknowledge on the ninth clock;
 * the STOP is left to the next BusStart or BusIdle. */
void BusEndRead()
{
    DTR(1);
    RTS(1);
    wait();
    RTS(0);
    DTR(0);
    RTS(1);
}

/* clock low -> clock low, data low. Acknowledge on the ninth clock: the
 * chip sends the next byte; BusReadByte releases data before its first bit. */
void BusAckRead()
{
    DTR(0);
    RTS(1);
    wait();
    RTS(0);
    wait();
}

/* -> clock high, data high. Each pulse holds the clock low, then high, for
 * 10 µs with data released, and reads data with the clock high: a chip
 * left sending shifts out one bit a pulse and lets go at its acknowledge
 * clock, which the released data line answers with a not-acknowledge.
 * Then a STOP, the clock brought low first so that its rise is no START:
 * whatever the chip made of the pulses, it waits for a START again. */
int BusClear()
{
    int pulses = -1;
    DTR(1);
    for (int pulse = 1; pulse <= 9 && pulses < 0; ++pulse) {
        RTS(0);
        wait();
        RTS(1);
        wait();
        if (CTS() == 1)
            pulses = pulse;
    }
    RTS(0);
    DTR(0);
    RTS(1);
    wait();
    DTR(1);
    return pulses;
}

const BusUnit unit{"I2C_RS232", BusIdle, BusStart, BusStop, BusWriteByte, BusReadByte, BusEndRead, BusAckRead,
                   BusClear};

} // namespace I2C_RS232
