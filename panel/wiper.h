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

    bool chipAnswered() const
    {
        return acknowledged[0] && acknowledged[1] && acknowledged[2] && acknowledged[3];
    }
};

// Always runs every step, whatever the chip answers. Only the low 8 bits of
// the position are sent.
WiperResult SetWiperAndConfirm(const BusUnit &bus, int position);
