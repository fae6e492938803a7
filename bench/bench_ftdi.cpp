// What a transaction costs through an FTDI chip in synchronous bit-bang,
// beside the tty path at 1 ms a line operation, in one run. The chip is
// the FT232R model of the tests on umockdev's emulated USB bus, under the
// real libftdi and libusb; its clock is the model's (a state 10 µs, the
// latency timer, the USB packets), so the times are modelled times, not
// this machine's. The tty row is measured: the simulated bus with each
// line operation sleeping 1 ms, as a round trip to a USB-serial adapter.
//
// Run: umockdev-wrapper build/bench/bench_ftdi
#include "builds.h"
#include "emulated_ftdi.h"
#include "ftdi_backend.h"
#include "port_lines.h"
#include "wiper.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

struct Figures {
    double ms = 0;    // per transaction, median
    int out = 0, in = 0, states = 0;
    bool confirmed = true;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// What potctl's commands cost on the wire once the port is open: set
// (SetWiperChecked), set --pot 1 and both, get (ReadWipersChecked: one
// read of the data line, then the read section).
struct Command {
    const char *name;
    std::function<bool(const BusUnit &, int)> run; // true: confirmed
};

const Command kCommands[] = {
    {"set", [](const BusUnit &bus, int v) { return isConfirmed(SetWiperChecked(bus, v), v); }},
    {"set --pot 1", [](const BusUnit &bus, int v) { return isConfirmed(SetWiperChecked(bus, v, {}, Pot::One), v, Pot::One); }},
    {"set --pot both",
     [](const BusUnit &bus, int v) { return isConfirmed(SetWiperChecked(bus, v, {}, Pot::Both), v, Pot::Both); }},
    {"get", [](const BusUnit &bus, int) { return whyNotRead(ReadWipersChecked(bus, {}), {}).en.empty(); }},
};

// `count` runs of `step` (given the run's number, true where the chip
// confirmed) on COM2 over the chip model with `options`, once the port has
// opened and `before` has run on it.
Figures overModel(const PanelBuild &build, const ftdimodel::Options &options, const std::function<void()> &before,
                  const std::function<bool(int)> &step, int count)
{
    ftdimodel::EmulatedUsb usb;
    usb.plug(options);
    setenv("POTPANEL_COM2", "ftdi:", 1);
    OpenPortAtStart(build, 2);
    before();
    Figures f;
    std::vector<double> times;
    for (int i = 0; i < count && portlines::isOpen(); ++i) {
        long long t0 = 0, t1 = 0;
        int out0 = 0, in0 = 0, out1 = 0, in1 = 0;
        usb.with(0, [&](ftdimodel::Ft232r &m) { t0 = m.nowNs(), out0 = m.outTransfers, in0 = m.inTransfers; });
        f.confirmed = step(i) && f.confirmed;
        usb.with(0, [&](ftdimodel::Ft232r &m) { t1 = m.nowNs(), out1 = m.outTransfers, in1 = m.inTransfers; });
        times.push_back(double(t1 - t0) / 1e6);
        f.out = out1 - out0;
        f.in = in1 - in0;
    }
    f.states = portlines::ftdiFigures().lastBatchStates;
    f.confirmed = f.confirmed && portlines::isOpen();
    CLOSECOM();
    unsetenv("POTPANEL_COM2");
    f.ms = median(times);
    return f;
}

Figures commandOverFtdi(const PanelBuild &build, const Command &command, int count)
{
    return overModel(
        build, ftdimodel::Options{},
        // wipers of 0 would ask get for a look at the bus
        [&build] { SetWiperChecked(build.bus, 0x55, {}, Pot::Both); },
        [&](int i) { return command.run(build.bus, 1 + i % 254); }, count);
}

Figures overFtdi(const PanelBuild &build, bool latencyStays16, int count)
{
    ftdimodel::Options o;
    o.latencyStays16 = latencyStays16;
    return overModel(
        build, o, [] {}, [&build](int i) { return SetWiperAndConfirm(build.bus, i & 0xFF).confirmed == (i & 0xFF); },
        count);
}

double overTty(const PanelBuild &build, int count)
{
    setenv("POTPANEL_COM2", "sim:latency=1000", 1);
    OpenPortAtStart(build, 2);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        SetWiperAndConfirm(build.bus, i & 0xFF);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    CLOSECOM();
    unsetenv("POTPANEL_COM2");
    return median(times);
}

} // namespace

int main()
{
    if (!ftdimodel::EmulatedUsb().usable()) {
        std::fprintf(stderr, "bench_ftdi: run it under umockdev-wrapper (the emulated USB bus needs its preload)\n");
        return 2;
    }
    unsetenv("POTPANEL_COM");
    unsetenv("POTPANEL_TRACE");
    std::printf("A write with read-back (SetWiperAndConfirm), median of 50 (tty: of 10)\n");
    std::printf("%-10s %-34s %10s %6s %6s %7s %10s\n", "build", "path", "ms", "OUT", "IN", "states", "vs tty");
    for (const PanelBuild *build : {&kBuild6, &kBuild4}) {
        const double tty = overTty(*build, 10);
        const Figures one = overFtdi(*build, false, 50);
        const Figures sixteen = overFtdi(*build, true, 50);
        const char *name = build->ports == 6 ? "six-port" : "four-port";
        std::printf("%-10s %-34s %10.2f %6s %6s %7s %10s\n", name, "tty, 1 ms a line operation (measured)", tty, "-",
                    "-", "-", "1");
        std::printf("%-10s %-34s %10.2f %6d %6d %7d %9.0fx%s\n", name, "FTDI bit-bang, latency 1 ms", one.ms, one.out,
                    one.in, one.states, tty / one.ms, one.confirmed ? "" : "  NOT CONFIRMED");
        std::printf("%-10s %-34s %10.2f %6d %6d %7d %9.0fx%s\n", name, "FTDI bit-bang, latency left at 16", sixteen.ms,
                    sixteen.out, sixteen.in, sixteen.states, tty / sixteen.ms,
                    sixteen.confirmed ? "" : "  NOT CONFIRMED");
    }
    std::printf("Goal: a write with read-back in at most 3 ms modelled, in one OUT transfer, 30x the tty.\n\n");
    std::printf("potctl's commands, six-port build, latency 1 ms, median of 20 (each as a set's figure)\n");
    std::printf("%-16s %10s %6s %6s %7s %10s\n", "command", "ms", "OUT", "IN", "states", "vs set");
    const double set = commandOverFtdi(kBuild6, kCommands[0], 20).ms;
    for (const Command &command : kCommands) {
        const Figures f = commandOverFtdi(kBuild6, command, 20);
        std::printf("%-16s %10.2f %6d %6d %7d %9.2fx%s\n", command.name, f.ms, f.out, f.in, f.states, f.ms / set,
                    f.confirmed ? "" : "  NOT CONFIRMED");
    }
    return 0;
}
