/*
 * Keeps one count, slowInARow_, which slow() reads: a forecast cost sets it to 0 or 2, then each
 * measured exchange raises or clears it.
 */
#include "port_speed.h"

#include <algorithm>

PortSpeed::Duration PortSpeed::exchangeCost(Duration perOperation, Duration readDelay) const
{
    return exchange_.operations * perOperation + exchange_.reads * readDelay
        + exchange_.waits * std::chrono::microseconds(10);
}

void PortSpeed::opened(Duration perOperation, Duration readDelay)
{
    perOperation_ = perOperation;
    expect(exchangeCost(perOperation, readDelay));
}

void PortSpeed::profileChanged(Duration readDelay)
{
    expect(exchangeCost(perOperation_, readDelay));
}

void PortSpeed::expect(Duration cost)
{
    slowInARow_ = cost > kFrame ? 2 : 0;
}

void PortSpeed::exchanged(Duration took)
{
    // From 0, one exchange of 120 ms gives max(1, 2) = 2, slow at once; one of 20 ms gives 1.
    if (took > kVerySlow)
        slowInARow_ = std::max(slowInARow_ + 1, 2);
    else
        slowInARow_ = took > kFrame ? slowInARow_ + 1 : 0;
}
