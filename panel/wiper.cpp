/*
 * Sends the position to the chip in one bus transfer and reads a byte back in a second one,
 * holding time-critical mode across both.
 */
#include "wiper.h"

#include "port_lines.h"

namespace {

constexpr std::uint8_t kWriteAddress = 0x50; // 0101 000 0
constexpr std::uint8_t kWritePot0 = 0xA9;
constexpr std::uint8_t kReadAddress = 0x51;  // 0101 000 1

// Leaves time-critical mode on every way out.
struct TimeCritical {
    TimeCritical() { REALTIME(1); }
    ~TimeCritical() { REALTIME(0); }
    TimeCritical(const TimeCritical &) = delete;
    TimeCritical &operator=(const TimeCritical &) = delete;
};

} // namespace

WiperResult SetWiperAndConfirm(const BusUnit &bus, int position)
{
    WiperResult r;
    TimeCritical critical;
    bus.BusStart();
    r.acknowledged[0] = bus.BusWriteByte(kWriteAddress);
    r.acknowledged[1] = bus.BusWriteByte(kWritePot0);
    // 256 goes out as 0 and -1 as 255.
    r.acknowledged[2] = bus.BusWriteByte(static_cast<std::uint8_t>(position & 0xFF));
    bus.BusStop();
    // The address byte fixes the direction, so reading needs its own start and address.
    bus.BusStart();
    r.acknowledged[3] = bus.BusWriteByte(kReadAddress);
    r.confirmed = bus.BusReadByte();
    bus.BusEndRead();
    return r;
}
