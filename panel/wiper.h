// One exchange with the DS1803: write potentiometer 0, read it back.
#pragma once

#include "bus_unit.h"

#include <array>
#include <cstdint>

struct WiperResult {
    std::uint8_t confirmed = 0;
    // Acknowledges of the write address, the command, the data byte and the
    // read address, in that order. Gathered, not acted on.
    std::array<bool, 4> acknowledged{};

    bool chipAnswered() const { return firstUnacknowledged() == 4; }

    // Index of the first byte the chip did not acknowledge; 4 when it took all.
    int firstUnacknowledged() const
    {
        int i = 0;
        while (i < 4 && acknowledged[i])
            ++i;
        return i;
    }
};

// Always runs every step, whatever the chip answers. Only the low 8 bits of
// the position are sent.
WiperResult SetWiperAndConfirm(const BusUnit &bus, int position);
