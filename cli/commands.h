// potctl's commands, one small function each over the chip exchanges of
// the core (core/chip and the line library). Each opens the port it needs and closes it
// before it returns.
#pragma once

#include <cstdio>
#include <string>

namespace potctl {

struct Options;

enum Exit {
    Ok = 0,          // done
    Failed = 1,      // the chip or the line failed
    BadUsage = 2,    // nothing was sent
    PortFailed = 3,  // the port cannot be opened, or its device vanished during the run
};

struct Io {
    FILE *in;
    FILE *out;
    FILE *err;
    bool inClosed = false;    // standard input was closed (potctl <&-)
    mutable int outError = 0; // errno of the first write to `out` that failed; 0 while all is well
};

// Writes `line` and a newline to standard output, at once. False once
// standard output takes no more (a full disk, a reader gone), having said
// why on standard error the first time: what cannot be reported must not
// pass for done.
bool print(const Io &io, const std::string &line);

int runSet(const Options &options, const Io &io);
int runGet(const Options &options, const Io &io);
int runScan(const Options &options, const Io &io);
int runCheck(const Options &options, const Io &io);
int runList(const Options &options, const Io &io);
int runMap(const Options &options, const Io &io);
int runDetect(const Options &options, const Io &io);

} // namespace potctl
