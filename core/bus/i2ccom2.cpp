#include "i2ccom2.h"

#include "port_lines.h"

namespace I2CCOM2 {

namespace {
void wait() { DELAYUS(10); }
} // namespace

/* -> clock high, data high, TXD held in break */
void BusIdle()
{
    RTS(1);
    DTR(1);
    TXD(1);
}

/* -> clock low, data low. After BusEndRead (clock low, data high) raising
 * the clock gives the chip one extra clock; the data fall is then a
 * repeated START. */
void BusStart()
{
    DTR(1);
    RTS(1);
    DTR(0);
    RTS(0);
}

/* -> clock high, data high */
void BusStop()
{
    RTS(0);
    DTR(0);
    RTS(1);
    DTR(1);
}

/* clock low -> clock low, data high. Returns true when the slave pulled
 * data low on the ninth clock. */
bool BusWriteByte(std::uint8_t value)
{
    for (std::uint8_t mask = 0x80; mask != 0; mask >>= 1) {
        DTR((value & mask) == mask ? 1 : 0);
        RTS(1);
        wait();
        RTS(0);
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
    RTS(0);
    DTR(1);
    for (std::uint8_t mask = 0x80; mask != 0; mask >>= 1) {
        RTS(1);
        wait();
        if (CTS() == 1)
            result |= mask;
        RTS(0);
    }
    return result;
}

/* -> clock low, data high. Not-acknowledge on the ninth clock, no STOP. */
void BusEndRead()
{
    RTS(0);
    DTR(1);
    RTS(1);
    wait();
    RTS(0);
}

/* -> clock low, data low. Acknowledge on the ninth clock: the chip sends
 * the next byte; BusReadByte releases data before its first bit. */
void BusAckRead()
{
    RTS(0);
    DTR(0);
    RTS(1);
    wait();
    RTS(0);
}

/* -> clock high, data high. Pulses of this unit's bits, data released:
 * the clock down, up, 10 µs, data read. A chip left sending shifts out a
 * bit a pulse and lets go at its acknowledge clock, which the released
 * data line answers with a not-acknowledge. Then the STOP of BusStop. */
int BusClear()
{
    int pulses = -1;
    DTR(1);
    for (int pulse = 1; pulse <= 9 && pulses < 0; ++pulse) {
        RTS(0);
        RTS(1);
        wait();
        if (CTS() == 1)
            pulses = pulse;
    }
    RTS(0);
    DTR(0);
    RTS(1);
    DTR(1);
    return pulses;
}

const BusUnit unit{"I2CCOM2", BusIdle, BusStart, BusStop, BusWriteByte, BusReadByte, BusEndRead, BusAckRead,
                 BusClear};

} // namespace I2CCOM2
