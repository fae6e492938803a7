// What a potctl command line asks for, read strictly and in full before
// anything touches a port.
#pragma once

#include "builds.h"
#include "line_profile.h"
#include "wiper.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What ends set --hold, as help and the hold's message say it: the signals
// on Linux, the console's keys on Windows.
#ifdef _WIN32
#define POTCTL_HOLD_ENDS "Ctrl+C or Ctrl+Break"
#else
#define POTCTL_HOLD_ENDS "SIGINT (Ctrl+C) or SIGTERM"
#endif

namespace potctl {

struct Io;

// The one reading of every number potctl takes (values, ports, address
// pins): decimal digits, or 0x / 0X and hex digits, from `low` to `high`.
// No sign, no space, no exponent, no empty text; a decimal with a leading
// zero ("010") is refused because strtol would read it as octal. So every
// text accepted means what strtol base 0 reads in it. On refusal `why`
// says so, naming the text and the range ("0 to 255", or `range`).
std::optional<int> parseNumber(const std::string &text, int low, int high, std::string &why,
                               const std::string &range = {});

// Outside text as a message shows it (portlines::bounded): UTF-8, control
// characters escaped, a long text cut in the middle; shown() puts it in
// double quotes too.
std::string bounded(std::string_view text);
std::string shown(std::string_view text);

// Arguments are bytes, kept as they are: a device name need not be UTF-8,
// and is found and saved under its own bytes. Every other argument is read
// as text, and argumentText() gives it as that text: UTF-8, with a '?' for
// each byte that is not part of a well-formed UTF-8 character.
std::string argumentText(std::string_view argument);

struct Options {
    const PanelBuild *build = &kBuild6;
    int port = 2;
    ChipAddress chip;
    Pot pot = Pot::Zero;
    bool hold = false;      // set: keep the port open until SIGINT or SIGTERM
    std::string device;     // --device: COM N's device for this run only, never saved
    bool help = false;
    bool version = false;
    std::string command;    // set, get, scan, check, detect, list, map
    int (*run)(const Options &, const Io &) = nullptr; // the command's function
    std::vector<int> values; // set: each 0 to 255
    bool valuesFromInput = false; // set -: the values come from standard input
    int mapPort = 0;        // map N
    std::string mapDevice;  // map N DEVICE; empty with map N --default
    bool pinsGiven = false; // --pins: detect looks at that chip only
    bool save = false;      // detect --save
    // --invert LINES and --read-delay US: the parts of the line profile
    // given, for this run (every command) or to save (map). Only the flags
    // of `inverted` count.
    std::optional<portlines::LineProfile> inverted;
    std::optional<int> readDelayUs;

    bool profileGiven() const { return inverted || readDelayUs; }
    // `base` with the parts given put over it.
    portlines::LineProfile profileOver(portlines::LineProfile base) const;
};

// potctl --help: usage, options and commands from the tables that read
// them, the sim: items, each port's device now, examples and exit status.
std::string helpText();

// Reads the arguments that follow the program's name. On bad usage returns
// nothing and sets `why`.
std::optional<Options> parseArguments(const std::vector<std::string> &arguments, std::string &why);

} // namespace potctl
