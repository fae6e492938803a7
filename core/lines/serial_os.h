// What serial_backend.cpp shares with the OS's own part of the serial port
// (serial_posix.cpp or serial_win32.cpp, one of them built): the causes
// both systems give, the texts they are built with, and the one call the
// shared part makes into the OS's.
#pragma once

#include "cause.h"
#include "line_backend.h"

#include <memory>
#include <string>

namespace portlines {

struct Settings;

namespace serial_os {

// The causes, in the words a user reads after "COMn (device): ".
extern const Cause kNotFound;
extern const Cause kNoHardware;
extern const Cause kInUse;
extern const Cause kNoModemLines;

// "not a serial device (<en>)".
Cause notSerial(const char *en, const char *fr);
// "<en>: <detail>".
Cause cannot(const std::string &en, const std::string &fr, const std::string &detail);
// "cannot drive <line>: <detail>".
Cause cannotDrive(const char *line, const std::string &detail);
// "9600,N,8,1"
std::string settingsText(const Settings &s);
// "cannot use the settings 9600,N,8,1: <detail>".
Cause cannotUseSettings(const Settings &s, const std::string &detail);

// Opens the device a port name means, or says why not (`why`).
std::unique_ptr<LineBackend> openDevice(const std::string &name, const Settings &settings, Cause &why);

} // namespace serial_os

} // namespace portlines
