// What a backend that drives the lines from a buffer (FTDI synchronous
// bit-bang) offers beyond line_backend.h: a time-critical section goes to
// the device as one transfer.
//
// The line library runs such a section twice (port_lines.h, timeCritical):
//   collect  every operation is recorded, none reaches the device; each CTS
//            read answers 1 and notes which sample will tell it; a wait
//            becomes repeated states
//   send     the recorded states go out, and the samples come back
//   replay   the section runs again: each operation must be the one
//            recorded, in the same place, and each CTS read answers from
//            its sample. This run is the one traced.
// A section whose operations depend on what CTS read would replay other
// operations than those sent: the replay then fails (finish() is false)
// and says so, rather than answer reads that were never made.
#pragma once

namespace portlines {

class LineBatch {
public:
    virtual ~LineBatch() = default;

    virtual void collect() = 0;
    virtual bool send() = 0;   // false: error() says why; the port is lost
    virtual void replay() = 0;
    virtual bool finish() = 0; // false: the replay did not match
    virtual bool active() const = 0; // collecting or replaying
    // A wait inside the section: repeated states, recorded and replayed.
    virtual void delay(int microseconds) = 0;
    // While replaying: when the operation about to be replayed happened on
    // the wire, in nanoseconds after the first state sent.
    virtual long long replayTimeNs() const = 0;
};

} // namespace portlines
