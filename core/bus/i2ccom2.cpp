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

const BusUnit unit{"I2CCOM2", BusIdle, BusStart, BusStop, BusWriteByte, BusReadByte, BusEndRead, BusAckRead};

} // namespace I2CCOM2
