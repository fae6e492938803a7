// How fast the open port's exchanges go, as the panel judges it: whether it
// waits for a transaction, as if the handler had run it (a fast port), or
// goes on and shows the outcome when it comes (a slow one: a USB adapter).
//
// A port's speed is first told by what its exchanges will cost: the bus
// unit's line operations (155 in potpanel6, 154 in potpanel4), at the
// port's own latency, its 12 reads of CTS, each after the profile's read
// delay, and its 10 µs waits (85, or 45). Then by the exchanges themselves.
#pragma once

#include <chrono>

class PortSpeed {
public:
    using Duration = std::chrono::steady_clock::duration;

    // A transaction on a fast port ends well within a frame of the screen.
    static constexpr Duration kFrame = std::chrono::milliseconds(16);
    // An exchange this long is a slow port, not a busy machine.
    static constexpr Duration kVerySlow = std::chrono::milliseconds(100);

    // Line operations (reads of CTS among them), reads of CTS and the
    // bus's own 10 µs waits in one wiper exchange (a write and its
    // read-back), as the build's bus unit makes it.
    struct Exchange {
        int operations = 0;
        int reads = 0;
        int waits = 0;
    };
    explicit PortSpeed(Exchange exchange) : exchange_(exchange) {}

    // What one exchange will cost: its line operations at `perOperation`
    // each, its reads after `readDelay` each, and its waits.
    Duration exchangeCost(Duration perOperation, Duration readDelay) const;

    // A port was opened, its line operations taking `perOperation` each,
    // its profile waiting `readDelay` before each read.
    void opened(Duration perOperation, Duration readDelay);
    // The open port's profile changed (a detection), with it its read delay.
    void profileChanged(Duration readDelay);
    // An exchange took `took`, the checks after it not counted.
    void exchanged(Duration took);

    // Slow: its exchanges will cost more than a frame; or two exchanges in
    // a row took longer than a frame, or one longer than kVerySlow. One a
    // little long may be the machine being busy; a slow adapter is slow
    // every time. A port found fast again (one exchange within a frame) is
    // fast from then on.
    bool slow() const { return slowInARow_ >= 2; }

private:
    void expect(Duration cost);

    Exchange exchange_;
    Duration perOperation_{};
    int slowInARow_ = 0; // exchanges in a row that took longer than a frame; 2 once slow
};
