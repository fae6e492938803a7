// Run: build/bench/bench_potpanel   (every port is the simulated chip or a
// pseudo-terminal made here; no real device is opened)
//
// Targets: transaction median <= 1.02 x the wait floor (850 µs six-port,
// 450 µs four-port; plus one latency per line operation on a slow adapter,
// or 12 reads x the read delay under a line profile); DELAYUS(10) median <= 10.2 µs and never below 10 µs;
// exactly one OS call per line operation on the serial backend.
#include "builds.h"
#include "port_lines.h"
#include "portmap.h"
#include "serial_backend.h"
#include "timing.h"
#include "wiper.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

struct Spread {
    double median, p10, p99, worst, best;
};

Spread spread(std::vector<double> v)
{
    if (v.empty())
        return {0, 0, 0, 0, 0};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() / 10], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back(), v.front()};
}

// A pseudo-terminal held for the length of one benchmark.
struct Pty {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string path;
    Pty()
    {
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            path = ptsname(master);
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
    }
};

// Turns the trace on, into a temporary file, for as long as it lives.
struct TraceFile {
    char path[40] = "/tmp/potpanel-bench-trace-XXXXXX";
    bool ok = false;
    TraceFile()
    {
        const int fd = mkstemp(path);
        if (fd < 0)
            return;
        ::close(fd);
        setenv("POTPANEL_TRACE", path, 1);
        portlines::traceReopen();
        ok = true;
    }
    ~TraceFile()
    {
        if (!ok)
            return;
        unsetenv("POTPANEL_TRACE");
        portlines::traceReopen();
        ::unlink(path);
    }
};

// Counts the line operations' OS calls and answers them as a port with a
// released data line would.
unsigned long g_ioctls = 0;
int countingIoctl(int, unsigned long request, int *arg)
{
    ++g_ioctls;
    if (request == TIOCMGET)
        *arg = TIOCM_CTS;
    return 0;
}

void openPort(const PanelBuild &build, const char *device)
{
    setenv("POTPANEL_COM2", device, 1);
    OpenPortAtStart(build, 2);
}

// The time of one whole SetWiperAndConfirm per iteration, in µs, on the
// port open now (the simulated chip).
std::vector<double> timeTransactions(benchmark::State &state, const PanelBuild &build)
{
    std::vector<double> took;
    took.reserve(static_cast<size_t>(state.max_iterations));
    int position = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const WiperResult r = SetWiperAndConfirm(build.bus, position);
        took.push_back(microsecondsBetween(start, Clock::now()));
        if (r.confirmed != position) {
            state.SkipWithError("the simulated chip did not confirm");
            break;
        }
        position = (position + 1) & 0xFF;
    }
    return took;
}

// One whole SetWiperAndConfirm per iteration, on the simulated chip; with
// `traced`, every operation also goes to a trace file, as with
// POTPANEL_TRACE, which shows what tracing adds to the bus timing.
void BM_Transaction(benchmark::State &state, const PanelBuild *build, double floorUs, bool traced)
{
    std::optional<TraceFile> traceFile;
    if (traced && !traceFile.emplace().ok) {
        state.SkipWithError("cannot make a trace file");
        return;
    }
    openPort(*build, "sim");
    if (!portlines::isOpen()) {
        state.SkipWithError(portlines::lastError().c_str());
        return;
    }
    const Spread s = spread(timeTransactions(state, *build));
    CLOSECOM();
    state.counters["floor_us"] = floorUs;
    state.counters["median_us"] = s.median;
    state.counters["median_ratio"] = s.median / floorUs;
    state.counters["p10_ratio"] = s.p10 / floorUs;
    state.counters["p99_ratio"] = s.p99 / floorUs;
    state.counters["worst_ratio"] = s.worst / floorUs;
}
BENCHMARK_CAPTURE(BM_Transaction, six_port, &kBuild6, 850.0, false)->Iterations(4000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Transaction, four_port, &kBuild4, 450.0, false)->Iterations(6000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Transaction, six_port_traced, &kBuild6, 850.0, true)->Iterations(4000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Transaction, four_port_traced, &kBuild4, 450.0, true)->Iterations(6000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A transaction over a slow adapter: the simulated bus with each line
// operation taking `latencyUs`, as one round trip to a USB-serial adapter
// does. The floor is then the waits plus one latency per line operation;
// the ratio shows what the program adds on top.
void BM_TransactionLatency(benchmark::State &state, const PanelBuild *build, int waits, int lineOps)
{
    const int latencyUs = static_cast<int>(state.range(0));
    const std::string device = "sim:latency=" + std::to_string(latencyUs);
    openPort(*build, device.c_str());
    if (!portlines::isOpen()) {
        state.SkipWithError(portlines::lastError().c_str());
        return;
    }
    const Spread s = spread(timeTransactions(state, *build));
    CLOSECOM();
    const double floorUs = 10.0 * waits + double(lineOps) * latencyUs;
    state.counters["latency_us"] = latencyUs;
    state.counters["floor_us"] = floorUs;
    state.counters["median_us"] = s.median;
    state.counters["median_ratio"] = s.median / floorUs;
    state.counters["values_per_s"] = 1e6 / s.median;
}
BENCHMARK_CAPTURE(BM_TransactionLatency, six_port, &kBuild6, 85, 155)
    ->Arg(0)->Arg(250)->Arg(1000)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TransactionLatency, four_port, &kBuild4, 45, 154)
    ->Arg(0)->Arg(250)->Arg(1000)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// A transaction under a line profile with a read delay, as for an adapter
// that reports CTS late: each of its 12 CTS reads (4 acknowledges, 8 bits
// read back) waits the delay first. The floor is the waits plus 12 reads x
// the delay; the ratio shows that the delay costs its wait and no more.
void BM_TransactionReadDelay(benchmark::State &state, const PanelBuild *build, int waits)
{
    const int delayUs = static_cast<int>(state.range(0));
    portlines::setRunProfile(2, portlines::LineProfile{.readDelayUs = delayUs});
    openPort(*build, "sim");
    portlines::setRunProfile(2, std::nullopt);
    if (!portlines::isOpen()) {
        state.SkipWithError(portlines::lastError().c_str());
        return;
    }
    const Spread s = spread(timeTransactions(state, *build));
    CLOSECOM();
    const double floorUs = 10.0 * waits + 12.0 * delayUs;
    state.counters["read_delay_us"] = delayUs;
    state.counters["floor_us"] = floorUs;
    state.counters["median_us"] = s.median;
    state.counters["median_ratio"] = s.median / floorUs;
    state.counters["values_per_s"] = 1e6 / s.median;
}
BENCHMARK_CAPTURE(BM_TransactionReadDelay, six_port, &kBuild6, 85)
    ->Arg(0)->Arg(500)->Arg(2000)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TransactionReadDelay, four_port, &kBuild4, 45)
    ->Arg(0)->Arg(500)->Arg(2000)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);

// What the machine itself takes away: spin for the floor in one piece and
// add up every gap of more than 200 ns between two clock reads (interrupts,
// a hypervisor's exits). A transaction of 85 or 45 short waits cannot hide
// these: each one lengthens the wait it falls in.
void BM_MachineNoise(benchmark::State &state, double floorUs)
{
    std::vector<double> lost;
    lost.reserve(static_cast<size_t>(state.max_iterations));
    const auto span = std::chrono::nanoseconds(static_cast<long long>(floorUs * 1000));
    for (auto _ : state) {
        auto prev = Clock::now();
        const auto end = prev + span;
        double gaps = 0;
        for (auto now = prev; now < end; prev = now) {
            now = Clock::now();
            const double gap = std::chrono::duration<double, std::nano>(now - prev).count();
            if (gap > 200)
                gaps += gap;
        }
        lost.push_back(gaps / 1000.0);
    }
    const Spread s = spread(lost);
    state.counters["floor_us"] = floorUs;
    state.counters["median_lost_us"] = s.median;
    state.counters["median_lost_ratio"] = s.median / floorUs;
}
BENCHMARK_CAPTURE(BM_MachineNoise, six_port_floor, 850.0)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MachineNoise, four_port_floor, 450.0)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// REALTIME(1) then REALTIME(0): what time-critical mode adds to every
// transaction (three system calls where permitted).
void BM_TimeCriticalPair(benchmark::State &state)
{
    const unsigned long start = portlines::timeCriticalOsCalls();
    for (auto _ : state) {
        REALTIME(1);
        REALTIME(0);
    }
    state.counters["os_calls"] =
        static_cast<double>(portlines::timeCriticalOsCalls() - start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TimeCriticalPair)->UseRealTime()->Unit(benchmark::kMicrosecond);

// DELAYUS(10) as the bus makes it, timed from outside (the two clock reads
// around it count against it).
void BM_Delayus10(benchmark::State &state, bool timeCritical)
{
    std::vector<double> took;
    took.reserve(static_cast<size_t>(state.max_iterations));
    if (timeCritical)
        REALTIME(1);
    for (auto _ : state) {
        const auto start = Clock::now();
        DELAYUS(10);
        took.push_back(microsecondsBetween(start, Clock::now()));
    }
    if (timeCritical)
        REALTIME(0);
    const Spread s = spread(took);
    state.counters["median_us"] = s.median;
    state.counters["median_overshoot_ns"] = (s.median - 10.0) * 1000.0;
    state.counters["p99_us"] = s.p99;
    state.counters["worst_us"] = s.worst;
    state.counters["shortest_us"] = s.best;
    state.counters["early"] = s.best < 10.0 ? 1 : 0;
}
BENCHMARK_CAPTURE(BM_Delayus10, plain, false)->Iterations(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Delayus10, time_critical, true)->Iterations(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

enum class Trace { Off, Immediate, Buffered };

// One DTR per iteration on the simulated bus. The trace writes each line at
// once outside time-critical mode, and gathers them inside it (as during a
// transaction).
void BM_LineOp(benchmark::State &state, Trace trace)
{
    std::optional<TraceFile> traceFile;
    if (trace != Trace::Off && !traceFile.emplace().ok) {
        state.SkipWithError("cannot make a trace file");
        return;
    }
    openPort(kBuild6, "sim");
    if (trace == Trace::Buffered)
        REALTIME(1);
    int level = 0;
    for (auto _ : state) {
        DTR(level);
        level ^= 1;
    }
    if (trace == Trace::Buffered)
        REALTIME(0);
    CLOSECOM();
}
BENCHMARK_CAPTURE(BM_LineOp, sim_no_trace, Trace::Off)->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(BM_LineOp, sim_trace_immediate, Trace::Immediate)->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(BM_LineOp, sim_trace_in_transaction, Trace::Buffered)->Unit(benchmark::kNanosecond);

// One TXD per iteration on the serial backend over a pseudo-terminal: the
// cost of one real ioctl (a pseudo-terminal takes break requests).
void BM_LineOpSerialPty(benchmark::State &state)
{
    Pty pty;
    setenv("POTPANEL_COM2", pty.path.c_str(), 1);
    OPENCOM("com2:9600,N,8,1");
    if (!portlines::isOpen()) {
        state.SkipWithError(portlines::lastError().c_str());
        return;
    }
    int level = 1;
    for (auto _ : state) {
        TXD(level);
        level ^= 1;
    }
    if (!portlines::isOpen())
        state.SkipWithError(portlines::lastError().c_str());
    CLOSECOM();
}
BENCHMARK(BM_LineOpSerialPty)->Unit(benchmark::kNanosecond);

// The OS calls of one transaction on the serial backend, counted through
// its ioctl seam on a pseudo-terminal; time-critical mode's own calls are
// system calls of the scheduler and counted apart.
void BM_OsCallsPerTransaction(benchmark::State &state, const PanelBuild *build, int lineOps)
{
    Pty pty;
    portlines::serial::setLineIoctl(countingIoctl); // a pty has no modem lines of its own
    openPort(*build, pty.path.c_str());
    if (!portlines::isOpen()) {
        portlines::serial::setLineIoctl(nullptr);
        state.SkipWithError(portlines::lastError().c_str());
        return;
    }
    g_ioctls = 0;
    const unsigned long sched = portlines::timeCriticalOsCalls();
    for (auto _ : state)
        benchmark::DoNotOptimize(SetWiperAndConfirm(build->bus, 127));
    const double n = static_cast<double>(state.iterations());
    portlines::serial::setLineIoctl(nullptr);
    if (!portlines::isOpen())
        state.SkipWithError(portlines::lastError().c_str());
    CLOSECOM();
    state.counters["line_ops"] = lineOps;
    state.counters["os_calls"] = static_cast<double>(g_ioctls) / n;
    state.counters["os_calls_per_line_op"] = static_cast<double>(g_ioctls) / n / lineOps;
    state.counters["sched_calls"] = static_cast<double>(portlines::timeCriticalOsCalls() - sched) / n;
}
BENCHMARK_CAPTURE(BM_OsCallsPerTransaction, six_port, &kBuild6, 155)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OsCallsPerTransaction, four_port, &kBuild4, 154)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Nothing here may reach a real port: every port is the simulated chip
    // unless a benchmark maps one to its own pseudo-terminal.
    setenv("POTPANEL_COM", "sim", 1);
    for (int n = 1; n <= 6; ++n)
        unsetenv(("POTPANEL_COM" + std::to_string(n)).c_str());
    unsetenv("POTPANEL_TRACE");
    // Nor may a line profile saved on this machine: its read delay would
    // count in every figure.
    setenv("XDG_CONFIG_HOME", "/dev/null/potpanel-bench", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
