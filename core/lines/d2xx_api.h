// The FTDI driver's D2XX library (ftd2xx.dll) on Windows, as this program
// uses it: our own declarations of the calls, their types and constants
// (from the vendor's D2XX Programmer's Guide), and the library loaded at
// run time from System32. Nothing links it: a machine without the FTDI
// driver runs the program, and only the FTDI paths say what is missing.
//
// The model DLL of the tests (tests/d2xx) exports the same calls from
// these same declarations.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace d2xx {

using Status = ULONG; // FT_STATUS
using Handle = void *;

constexpr Status kOk = 0;
constexpr Status kInvalidHandle = 1;
constexpr Status kDeviceNotFound = 2;
constexpr Status kDeviceNotOpened = 3;
constexpr Status kIoError = 4;
constexpr Status kInvalidParameter = 6;
constexpr Status kInvalidBaudRate = 7;
constexpr Status kNotSupported = 17;
constexpr Status kOtherError = 18;

constexpr DWORD kOpenBySerialNumber = 1;
constexpr ULONG kPurgeRx = 1, kPurgeTx = 2;
constexpr UCHAR kModeReset = 0x00, kModeSyncBitBang = 0x04;
constexpr ULONG kFlagOpened = 1; // in DeviceNode::flags: open in some process
constexpr ULONG kTypeFt232r = 5;

// One entry of the device list (104 bytes on x64). A chip open in another
// process has kFlagOpened and every other field empty.
struct DeviceNode {
    ULONG flags;
    ULONG type;
    ULONG id; // VID << 16 | PID
    DWORD locId;
    char serialNumber[16];
    char description[64];
    Handle handle;
};

// The calls, WINAPI (__stdcall: a 32-bit build breaks without it).
using CreateDeviceInfoListFn = Status(WINAPI *)(DWORD *count);
using GetDeviceInfoListFn = Status(WINAPI *)(DeviceNode *nodes, DWORD *count);
using OpenExFn = Status(WINAPI *)(void *argument, DWORD flags, Handle *handle);
using HandleFn = Status(WINAPI *)(Handle handle); // FT_Close, FT_SetDtr, FT_SetBreakOn, ...
using PurgeFn = Status(WINAPI *)(Handle handle, ULONG mask);
using SetTimeoutsFn = Status(WINAPI *)(Handle handle, ULONG readMs, ULONG writeMs);
using SetLatencyTimerFn = Status(WINAPI *)(Handle handle, UCHAR ms);
using SetBaudRateFn = Status(WINAPI *)(Handle handle, ULONG baud);
using SetBitModeFn = Status(WINAPI *)(Handle handle, UCHAR mask, UCHAR mode);
using WriteFn = Status(WINAPI *)(Handle handle, void *buffer, DWORD bytes, DWORD *written);
using ReadFn = Status(WINAPI *)(Handle handle, void *buffer, DWORD bytes, DWORD *read);
using GetQueueStatusFn = Status(WINAPI *)(Handle handle, DWORD *bytes);
using GetComPortNumberFn = Status(WINAPI *)(Handle handle, LONG *port);

struct Library {
    CreateDeviceInfoListFn createDeviceInfoList;
    GetDeviceInfoListFn getDeviceInfoList;
    OpenExFn openEx;
    HandleFn close;
    PurgeFn purge;
    SetTimeoutsFn setTimeouts;
    SetLatencyTimerFn setLatencyTimer;
    SetBaudRateFn setBaudRate;
    SetBitModeFn setBitMode;
    WriteFn write;
    ReadFn read;
    GetQueueStatusFn getQueueStatus;
    GetComPortNumberFn getComPortNumber;
    HandleFn setDtr, clrDtr, setRts, clrRts, setBreakOn, setBreakOff;
};

// The library, loaded once (LoadLibraryExW from System32 only, every call
// found with GetProcAddress); nullptr where it is not there or lacks a
// call, `missing` then names what: "ftd2xx.dll" or the call.
const Library *library(std::string *missing = nullptr);

// "FT_IO_ERROR (4)": a status as the vendor names it, for messages.
std::string statusText(Status status);

} // namespace d2xx
