// The bus primitives, as a table, so the transactions and the window run
// over either bus unit.
#pragma once

#include <cstdint>

struct BusUnit {
    const char *name;
    void (*BusIdle)();
    void (*BusStart)();
    void (*BusStop)();
    bool (*BusWriteByte)(std::uint8_t value); // true when acknowledged
    std::uint8_t (*BusReadByte)();
    void (*BusEndRead)();
    void (*BusAckRead)(); // the master's acknowledge: the chip sends one more byte
    // Frees a bus a chip holds low (left mid-read by a cut exchange): clock
    // pulses with data released, CTS read after each, until it reads 1, at
    // most nine; then a STOP. The pulses it took, or -1 when data stayed low.
    // Only for a failure path: a good exchange never needs it.
    int (*BusClear)();
};
