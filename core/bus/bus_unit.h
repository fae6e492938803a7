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
};
