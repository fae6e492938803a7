// A simulated two-wire bus with a DS1803 dual digital potentiometer on it.
//
// The master drives the clock and releases or pulls the data wire; every
// device on the wire can pull it low too (open drain, pull-ups): the level
// seen on the wire is the AND of all drivers. The chip reacts to edges only:
// START and STOP (data changing while the clock is high) and the rising
// clock, on which it samples a bit. It changes what it drives after the
// clock falls, as a real slave does.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

class Ds1803 {
public:
    explicit Ds1803(int addressPins = 0) : pins_(addressPins & 7) {}

    // 7-bit bus address: 0101 A2 A1 A0.
    int address() const { return 0x28 | pins_; }
    std::uint8_t wiper(int pot) const { return wipers_[pot & 1]; }

    // The wire as the chip sees it, after every change of either wire.
    void onStart();
    void onStop();
    void onClockRise(bool data);
    void onClockFall();

    // True while the chip pulls the data wire low.
    bool pullsDataLow() const { return pullLow_; }

    // The wiper writes the chip has taken (data bytes it acknowledged after
    // a write command), counted from power-up: what a watcher of the bus
    // needs to tell that nothing was written.
    int writes() const { return writes_; }

    // As a read cut short leaves it (a kill, an unplug, a master that
    // stopped clocking): sending pot 0, three bits out, holding the data
    // wire low for the 0 bit it is on. Pot 0 is 0 at power-up, so every
    // bit left in the byte holds the wire low until the acknowledge clock.
    void leaveMidRead();
    // As a transfer cut during the chip's acknowledge of its write address
    // leaves it (a self-powered chip, its adapter unplugged): holding the
    // data wire low until the clock falls, then taking the next eight bits
    // for a command.
    void leaveMidAcknowledge();
    // A damaged chip: it takes every byte as a good one does, but its pot 0
    // wiper stays at `value`, which it reads back.
    void stickWiper(std::uint8_t value);

private:
    enum class State {
        Idle,      // waiting for START
        Address,   // receiving the address byte
        Command,   // receiving the command byte
        Data,      // receiving the data byte
        Ignore,    // not addressed, or past the end of a write: until START or STOP
        Send,      // sending a byte to the master
    };

    void byteReceived();
    void sendNext();

    int pins_;
    std::array<std::uint8_t, 2> wipers_{0x00, 0x00}; // power-up: L end
    State state_ = State::Idle;
    int bit_ = 0;               // clocks seen in the current byte, 0 to 9
    std::uint8_t shift_ = 0;    // byte being received
    std::uint8_t command_ = 0;
    bool pullLow_ = false;
    int readIndex_ = 0;         // next byte to send: pot 0, pot 1, then 0xFF
    std::uint8_t out_ = 0xFF;   // byte being sent
    bool masterAcked_ = false;
    int writes_ = 0;
    int stuck_ = -1; // pot 0's value for good (stickWiper), or -1
};

// The wire itself: the master's two lines, a pull-up on data, and
// optionally a chip and a fault.
class Bus {
public:
    struct Options {
        bool chipPresent = true;
        int addressPins = 0;
        bool dataStuckLow = false;      // the data wire is shorted low
        bool unpowered = false;         // the interface has no power: CTS reads 0, the chip sees nothing
        bool brokenPath = false;        // the read-back path is cut: CTS reads 1 whatever the wire does
        // For the port the bus hangs on, not the bus itself: each line
        // operation takes this long (a USB adapter's round trip), and the
        // device vanishes after this many line operations (0: never).
        int latencyMicroseconds = 0;
        int unplugAfter = 0;
        // The interface between the port and the bus: which lines it
        // inverts, how late the port reports CTS (the data line as it
        // stood that long before), and whether it takes its power from TXD
        // (powered only while TXD, after any inversion, is in break).
        bool invertDtr = false;
        bool invertRts = false;
        bool invertCts = false;
        bool invertTxd = false;
        int ctsLagMicroseconds = 0;
        bool txdPower = false;
        // The chip was left in the middle of a read (Ds1803::leaveMidRead),
        // or of its acknowledge (Ds1803::leaveMidAcknowledge).
        bool midRead = false;
        bool midAcknowledge = false;
        // Pot 0 of the chip stays at this value, written or not (a damaged
        // chip, Ds1803::stickWiper); -1: it moves.
        int stuckWiper = -1;
    };

    Bus() : Bus(Options{}) {}
    explicit Bus(const Options &o) : options_(o), chip_(o.addressPins)
    {
        if (o.midRead)
            chip_.leaveMidRead();
        if (o.midAcknowledge)
            chip_.leaveMidAcknowledge();
        if (o.stuckWiper >= 0)
            chip_.stickWiper(static_cast<std::uint8_t>(o.stuckWiper));
    }

    void setClock(bool high);   // master's RTS
    void setData(bool high);    // master's DTR: high releases the wire
    bool data() const;          // level on the data wire
    bool readBack() const;      // what the master reads of it (CTS)
    // Power to the interface, for an interface powered from TXD: without
    // it the data line reads 0 and the chip sees nothing, as with
    // Options::unpowered. On by default.
    void setInterfacePowered(bool on) { powered_ = on; }

    bool clock() const { return scl_; }
    // The STARTs and STOPs on the wire so far (data falling or rising while
    // the clock is high), seen by any chip on the bus, powered or not.
    int starts() const { return starts_; }
    int stops() const { return stops_; }
    bool chipPowered() const { return options_.chipPresent && !options_.unpowered && powered_; }
    const Ds1803 &chip() const { return chip_; }
    const Options &options() const { return options_; }

private:
    Options options_;
    Ds1803 chip_;
    bool scl_ = true;    // pulled up
    bool master_ = true; // released
    int starts_ = 0;
    int stops_ = 0;
    bool powered_ = true;
};

} // namespace sim
