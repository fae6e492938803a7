// A small Windows program that drives a serial port's modem lines with the
// Win32 calls potctl.exe will make, to prove the Wine harness before
// potctl.exe itself builds for Windows (tests/wine/run_wine_tests.sh).
//
//   probe.exe write VALUE [--port N] [--invert-cts]
//       powers the interface (TXD in break), writes VALUE to pot 0 of the
//       DS1803 at address pins 0 and reads it back, with the six-port
//       build's bus sequences (bus/i2c_rs232.cpp, compiled in); prints
//       "read R" and the line calls made; exits 0 when R is VALUE
//   probe.exe escape [--port N]
//       one EscapeCommFunction(SETDTR); prints "error E" (0 on success)
//   probe.exe time COUNT [--port N]
//       COUNT times each: EscapeCommFunction (SETDTR and CLRDTR by turns),
//       GetCommModemStatus; prints the microseconds each took on average
//
// The port is \\.\COMN, N 2 by default. Exit status: 0 good, 1 the value
// read differs or the line call failed, 2 usage, 3 the port did not open.
#include "i2c_rs232.h"
#include "port_lines.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HANDLE g_port = INVALID_HANDLE_VALUE;
bool g_invertCts = false;
DWORD g_error = 0; // first failed line call's GetLastError, 0 while all is well

// Line calls made, by kind, to compare with the modem model's ioctl counts.
int g_escapes = 0;
int g_breaks = 0;
int g_status = 0;

void failed()
{
    if (g_error == 0)
        g_error = GetLastError();
}

void escape(DWORD function)
{
    ++g_escapes;
    if (!EscapeCommFunction(g_port, function))
        failed();
}

} // namespace

// The line operations bus/i2c_rs232.cpp clocks the bus with, on the Win32
// port. Level 1 asserts the line.
extern "C" void DTR(int level) { escape(level ? SETDTR : CLRDTR); }
extern "C" void RTS(int level) { escape(level ? SETRTS : CLRRTS); }

extern "C" void TXD(int level)
{
    ++g_breaks;
    if (!(level ? SetCommBreak(g_port) : ClearCommBreak(g_port)))
        failed();
}

extern "C" int CTS()
{
    ++g_status;
    DWORD status = 0;
    if (!GetCommModemStatus(g_port, &status)) {
        failed();
        return 1; // a released line
    }
    return ((status & MS_CTS_ON) != 0) != g_invertCts;
}

extern "C" void DELAYUS(int microseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until) {
    }
}

namespace {

int usage()
{
    std::fprintf(stderr, "usage: probe.exe write VALUE [--port N] [--invert-cts]\n"
                         "       probe.exe escape [--port N]\n"
                         "       probe.exe time COUNT [--port N]\n");
    return 2;
}

// Average microseconds of one line call of each kind, over `count` calls.
int timeCalls(int count)
{
    using Clock = std::chrono::steady_clock;
    const auto perCall = [count](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / count;
    };
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i)
        DTR(i & 1);
    const Clock::time_point escapes = Clock::now();
    for (int i = 0; i < count; ++i)
        CTS();
    const Clock::time_point end = Clock::now();
    std::printf("EscapeCommFunction %.2f us\nGetCommModemStatus %.2f us\n", perCall(escapes - start),
                perCall(end - escapes));
    if (g_error != 0) {
        std::printf("error %lu\n", static_cast<unsigned long>(g_error));
        return 1;
    }
    return 0;
}

// The wiper transaction of pot 0 at address pins 0: write, then read back.
int writeAndReadBack(int value)
{
    TXD(1);
    I2C_RS232::BusIdle();
    I2C_RS232::BusStart();
    // Every byte is sent whatever the acknowledges, as the transaction does.
    bool acked[4];
    acked[0] = I2C_RS232::BusWriteByte(0x50);
    acked[1] = I2C_RS232::BusWriteByte(0xA9);
    acked[2] = I2C_RS232::BusWriteByte(static_cast<std::uint8_t>(value));
    I2C_RS232::BusStop();
    I2C_RS232::BusStart();
    acked[3] = I2C_RS232::BusWriteByte(0x51);
    const int read = I2C_RS232::BusReadByte();
    I2C_RS232::BusEndRead();
    TXD(0);
    std::printf("read %d\n", read);
    std::printf("acknowledged %s\n", acked[0] && acked[1] && acked[2] && acked[3] ? "yes" : "no");
    std::printf("calls escape=%d break=%d status=%d\n", g_escapes, g_breaks, g_status);
    if (g_error != 0) {
        std::printf("error %lu\n", static_cast<unsigned long>(g_error));
        return 1;
    }
    return read == value ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    int value = -1;
    int port = 2;
    int at = 2;
    if (mode == "write" || mode == "time") {
        if (argc < 3)
            return usage();
        value = std::atoi(argv[2]);
        if (value < 0 || (mode == "write" && value > 255) || (mode == "time" && value < 1))
            return usage();
        at = 3;
    } else if (mode != "escape") {
        return usage();
    }
    for (; at < argc; ++at) {
        const std::string option = argv[at];
        if (option == "--port" && at + 1 < argc)
            port = std::atoi(argv[++at]);
        else if (option == "--invert-cts" && mode == "write")
            g_invertCts = true;
        else
            return usage();
    }

    const std::string name = "\\\\.\\COM" + std::to_string(port);
    g_port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (g_port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        std::printf("open %s: error %lu\n", name.c_str(), static_cast<unsigned long>(error));
        return 3;
    }
    int status = 0;
    if (mode == "escape") {
        const bool ok = EscapeCommFunction(g_port, SETDTR);
        std::printf("error %lu\n", ok ? 0UL : static_cast<unsigned long>(GetLastError()));
        status = ok ? 0 : 1;
    } else if (mode == "time") {
        status = timeCalls(value);
    } else {
        status = writeAndReadBack(value);
    }
    CloseHandle(g_port);
    std::fflush(stdout);
    return status;
}
