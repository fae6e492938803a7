#!/usr/bin/env python3
"""How quickly potctl starts, and how much memory it takes, against a
trivial C++ program built here and measured in the same run.

Usage: bench/startup.py [POTCTL] [RUNS]     defaults: build/app/potctl, 200

Builds the reference (a main that prints one line through iostream) with
the same compiler, then runs `potctl --version` and the reference in turn,
RUNS times each, interleaved so that the machine's noise falls on both
alike. Prints the median and 90th percentile of the wall time from spawn
to exit, the largest resident size (the kernel's ru_maxrss), and each as a
ratio to the reference. Every port is the simulated chip and no saved map
is read: --version opens nothing, but nothing here may reach a real port.
"""
import os
import statistics
import subprocess
import sys
import tempfile

REFERENCE = r"""
#include <iostream>
int main() { std::cout << "trivial 0\n"; return 0; }
"""

# Runs ARGV once and prints the wall time from fork to exit in seconds, and
# the child's peak resident size in KiB. A small C program, not Python:
# ru_maxrss counts the image a child had before exec too, which for a child
# of Python (or of posix_spawn's vfork) is Python's own 10 MB and more.
MEASURE = r"""
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>
int main(int argc, char **argv) {
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status; struct rusage usage;
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &b);
    printf("%.9f %ld %d\n", (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9,
           usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}
"""


def measure(measurer, argv, env):
    """Wall seconds from fork to exit, and the peak resident size in KiB."""
    out = subprocess.run([measurer] + argv, env=env, check=True, capture_output=True, text=True).stdout
    seconds, kib, code = out.split()
    if code != "0":
        sys.exit(f"startup: {argv[0]} exited {code}")
    return float(seconds), int(kib)


def main():
    potctl = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/app/potctl")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    if not os.access(potctl, os.X_OK):
        sys.exit(f"startup: {potctl} not found: build it first (cmake --build --preset default)")
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "trivial.cpp")
        reference = os.path.join(scratch, "trivial")
        with open(source, "w") as f:
            f.write(REFERENCE)
        subprocess.run(["g++", "-std=c++20", "-O2", source, "-o", reference], check=True)
        measurer = os.path.join(scratch, "measure")
        subprocess.run(["gcc", "-O2", "-x", "c", "-", "-o", measurer], input=MEASURE, text=True, check=True)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8",
               "POTPANEL_COM": "sim", "XDG_CONFIG_HOME": os.path.join(scratch, "config")}
        programs = {"potctl --version": [potctl, "--version"], "trivial C++ program": [reference]}
        times = {name: [] for name in programs}
        sizes = {name: [] for name in programs}
        for _ in range(5):  # warm the page cache
            for argv in programs.values():
                measure(measurer, argv, env)
        for _ in range(runs):
            for name, argv in programs.items():
                seconds, kib = measure(measurer, argv, env)
                times[name].append(seconds)
                sizes[name].append(kib)

    ref = "trivial C++ program"
    ref_median = statistics.median(times[ref])
    ref_size = max(sizes[ref])
    print(f"{runs} runs each, interleaved")
    print(f"{'program':<22} {'median':>9} {'p90':>9} {'x ref':>6} {'max RSS':>9} {'x ref':>6}")
    for name in programs:
        t = sorted(times[name])
        median = statistics.median(t)
        p90 = t[int(0.9 * (len(t) - 1))]
        size = max(sizes[name])
        print(f"{name:<22} {median * 1e3:7.2f}ms {p90 * 1e3:7.2f}ms {median / ref_median:6.2f}"
              f" {size / 1024:7.1f}MB {size / ref_size:6.2f}")


if __name__ == "__main__":
    main()
