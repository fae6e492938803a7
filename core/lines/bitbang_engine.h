// The bit-bang engine: an FTDI chip in synchronous bit-bang as a
// LineBackend and a LineBatch (line_batch.h). It keeps the line state,
// turns each line operation into a state byte, reads CTS one sample
// behind, collects a time-critical section, sends it and replays it from
// its samples. It stands on a transport that moves the bytes; it knows no
// USB library and no system.
//
// The transport contract (BitBangTransport below):
//   - The transport is given to the engine open: one chip, claimed, every
//     other program kept off it. The engine then owns it until close().
//   - setUartSide, setBitMode, setRate, setLatency and purge are the chip's
//     requests of the same names; each returns false on failure and leaves
//     error() saying why. setRate's baud is the UART rate as the chip's
//     datasheet counts it, set while the UART is on: a state then lasts
//     1/(16 x baud) once bit-bang is on. The engine switches modes only with
//     the UART side already holding the state the switch leaves.
//   - transfer(states, samples, n, deadline) writes n state bytes and reads
//     back exactly n samples, sample i+1 being the pins at the end of state
//     i. It may take as many USB transfers as it needs, but must never
//     return with a sample of these states still unread, and gives up when
//     `deadline` passes with samples missing: error() is then kSamplesLost
//     where the chip's line status shows an overrun, else kClockStopped.
//   - drain() reads and drops whatever samples the chip holds, without
//     writing.
//   - outTransfers() counts the OUT transfers made so far, for the figures.
//   - close() gives the chip back to the system: its tty, its driver. The
//     engine has put the UART side and the mode back before.
//   - error() says, in plain words, why the last call failed. A transport
//     makes no bus decision: it never retries a transfer the chip may have
//     clocked out in part.
#pragma once

#include "cause.h"
#include "line_backend.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace portlines {

class BitBangTransport {
public:
    virtual ~BitBangTransport() = default;

    // The UART side of the lines: what they show while bit-bang is off.
    virtual bool setUartSide(bool dtr, bool rts, bool brk) = 0;
    // `outputs` as the direction mask in synchronous bit-bang; 0: bit-bang off.
    virtual bool setBitMode(unsigned char outputs) = 0;
    virtual bool setRate(int baud) = 0;
    virtual bool setLatency(int milliseconds) = 0;
    virtual bool purge() = 0; // both FIFOs
    virtual bool transfer(const unsigned char *states, unsigned char *samples, std::size_t n,
                          std::chrono::milliseconds deadline) = 0;
    virtual void drain() = 0;
    virtual int outTransfers() const = 0;
    virtual void close() = 0;
    virtual Cause error() const = 0;
};

// What a transport's transfer() says when samples are missing at the
// deadline: the chip says it lost some (an overrun), or its clock stopped.
extern const Cause kSamplesLost;
extern const Cause kClockStopped;

// Switches the chip behind `transport` to bit-bang, the lines as a tty's
// open leaves them (DTR and RTS asserted, TXD out of break). nullptr with
// `why` set when it cannot.
std::unique_ptr<LineBackend> startBitBang(std::unique_ptr<BitBangTransport> transport, Cause &why);

} // namespace portlines
