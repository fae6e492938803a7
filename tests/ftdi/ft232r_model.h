// A model of an FT232R as its USB host sees it, for the tests of the FTDI
// backend: the vendor requests libftdi sends, the bulk endpoints with their
// FIFOs (256 bytes host to chip, 128 chip to host), the latency timer and
// the two status bytes of every IN packet, and synchronous bit-bang, which
// samples the pins and then drives the byte just received. Behind the pins
// hang a cable (RS-232: a line asserted is a pin low; TTL: the opposite)
// and the simulated bus with its DS1803.
//
// The model keeps its own clock: a state lasts 1/(16 × baud), stretched by
// up to `stretchNs` more, and nothing waits in real time, so libusb's
// timeouts never come near.
#pragma once

#include "ds1803.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace ftdimodel {

struct Options {
    std::string manufacturer = "FTDI";
    std::string product = "FT232R USB UART";
    std::string serial = "A10K3L2P";
    std::uint16_t productId = 0x6001;
    std::uint16_t bcdDevice = 0x0600; // 0x0600: R series; 0x1000: X series
    bool ttlCable = false;            // a line asserted is a pin high
    bool txdPower = false;            // the board is powered only while TXD is in break
    sim::Bus::Options bus;            // the board and the chip
    long long stretchNs = 0;          // each state lasts up to this much longer than set
    int maxDataPerPacket = 62;        // fewer: short IN packets
    int statusOnlyEvery = 0;          // every Nth IN packet carries no data, whatever is waiting
    bool driveThenSample = false;     // a chip that samples one byte late (wrong)
    std::vector<std::uint8_t> staleSamples; // left in the read FIFO by an earlier user
    bool startInBitBang = false;      // an earlier user was killed in bit-bang
    // Samples an earlier user's IN transfer had already taken from the chip
    // when it was killed: neither a reset nor a purge reaches them; the
    // next IN transfer brings them.
    std::vector<std::uint8_t> staleInFlight;
    bool latencyStays16 = false;      // the latency timer keeps its default whatever is set
    int clockStopsAfter = -1;         // the bit-bang clock stops for good after this many states
    int overrunAfter = -1;            // after this many states, 10 samples are lost (OE in the status)
    int stallAfterOuts = -1;          // Ft232r::stallAfterOuts
    // ftdi_sio's tty in sysfs and /dev (ttyUSB0 for the first chip...).
    // Off by default: umockdev 0.17's realpath() corrupts memory on an
    // emulated /dev path, and the tests' port lists name /dev/ttyUSB0.
    bool tty = false;
};

struct Setup {
    std::uint8_t requestType, request;
    std::uint16_t value, index, length;
};

class Ft232r {
public:
    explicit Ft232r(const Options &options);

    // A control transfer: false stalls it. `data` holds what goes out, or
    // receives what comes in (at most setup.length bytes).
    bool control(const Setup &setup, std::vector<std::uint8_t> &data);
    // Bulk OUT: how many of the bytes the chip takes now. The rest waits
    // for room: the caller offers it again after the next IN transfer.
    std::size_t bulkOut(const std::uint8_t *data, std::size_t n);
    // Bulk IN of up to `length` bytes: whole packets (two status bytes and
    // up to 62 samples) until a short one.
    std::vector<std::uint8_t> bulkIn(std::size_t length);
    // Samples are waiting, or states queued will make some.
    bool samplesComing() const { return !rx_.empty() || (bitBang_ && !tx_.empty() && clockRuns()); }

    // The descriptors as sysfs shows them: device, then configuration.
    std::vector<std::uint8_t> descriptors() const;

    long long nowNs() const { return now_; }
    // Bulk transfers, counted by whoever submits them.
    int outTransfers = 0;
    int inTransfers = 0;
    int latencyMs() const { return latencyMs_; }
    bool bitBang() const { return bitBang_; }
    bool breakOn() const { return break_; } // the UART side's break (the board's power)
    std::uint8_t pins() const { return pins_; }
    // The board lost its power at some point (TXD left break) since the last clear.
    bool powerLost() const { return powerLost_; }
    void clearPowerLost() { powerLost_ = false; }
    const sim::Bus &bus() const { return bus_; }

    // Every change of the bus wires, in model time: for the I²C decoder.
    struct Wires {
        long long ns;
        bool scl, sdaOut, txd, sda;
    };
    const std::vector<Wires> &wires() const { return wires_; }

    bool driverBound = true; // ftdi_sio holds the interface
    // The bulk endpoints answer every transfer with a stall until the host
    // clears the halt (CLEAR_HALT); stallAfterOuts: they halt at that OUT
    // transfer (counted in outTransfers), -1 never.
    bool halted = false;
    int stallAfterOuts = -1;
    bool claimed = false;

private:
    bool clockRuns() const { return o_.clockStopsAfter < 0 || states_ < o_.clockStopsAfter; }
    void applyPins();
    std::uint8_t samplePins() const;
    void runStates(long long untilNs);
    long long statePeriodNs() const;
    std::uint32_t nextRandom();

    Options o_;
    sim::Bus bus_;
    long long now_ = 0;
    long long lastPacketNs_ = 0;
    int latencyMs_ = 16;
    int baudDivisorX8_ = 8 * 312; // 9600 baud
    bool bitBang_ = false;
    std::uint8_t mask_ = 0;
    std::uint8_t latch_ = 0;
    bool dtr_ = false, rts_ = false, break_ = false;
    std::uint8_t pins_ = 0xFF;
    std::deque<std::uint8_t> tx_; // host to chip
    std::deque<std::uint8_t> rx_; // chip to host
    std::vector<std::uint8_t> inFlight_; // Options::staleInFlight
    long long nextStateNs_ = 0;
    int packets_ = 0;
    int states_ = 0; // run so far
    bool overrun_ = false; // OE: samples were lost
    bool powerLost_ = false;
    std::uint32_t random_ = 12345;
    std::vector<Wires> wires_;
};

} // namespace ftdimodel
