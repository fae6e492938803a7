// potctl, callable in-process: the program's main, a fuzz target and the
// tests all run it through this one function.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Runs potctl with `arguments` (those after the program's name, as bytes:
// read as UTF-8 text, but a device name is kept byte for byte), reading
// `set -` values from `in`, printing results to `out` and messages to
// `err`. Returns the exit status: 0 done, 1 the chip or the line failed
// or `out` took no more, 2 bad usage or unreadable input (nothing sent
// where the input had no value), 3 the port cannot be opened, or its
// device vanished during the run. Never calls exit(); leaves no port open
// behind it. `--hold` waits for SIGINT or SIGTERM (one already pending and
// blocked ends it at once).
int potctlMain(const std::vector<std::string> &arguments, FILE *in, FILE *out, FILE *err);

// Where standard input, output or error is closed (potctl >&-), holds it
// with /dev/null, so that no file opened later (a port, a trace) takes its
// number and receives what was meant for the terminal; potctlMain then
// knows it for closed. Call it first in main, before anything is opened.
void holdClosedStandardStreams();
