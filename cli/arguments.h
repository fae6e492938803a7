// What a potctl command line asks for, read strictly and in full before
// anything touches a port.
#pragma once

#include "builds.h"
#include "line_profile.h"
#include "wiper.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace potctl {

struct Io;

// The one reading of every number potctl takes (values, ports, address
// pins): decimal digits, or 0x / 0X and hex digits, from `low` to `high`.
// No sign, no space, no exponent, no empty text; a decimal with a leading
// zero ("010") is refused because strtol would read it as octal. So every
// text accepted means what strtol base 0 reads in it. On refusal `why`
// says so, naming the text and the range ("0 to 255", or `range`).
std::optional<int> parseNumber(const QString &text, int low, int high, QString &why,
                               const QString &range = {});

// Outside text as a message shows it (portlines::bounded): control
// characters escaped, a long text cut in the middle; shown() puts it in
// double quotes too.
QString bounded(const QString &text);
QString shown(const QString &text);

// Arguments are bytes, and a device name need not be UTF-8. fromArgument()
// reads one as UTF-8 and keeps each byte that is not as a lone surrogate
// U+DC80..U+DCFF, as Python's "surrogateescape" does; deviceBytes() gives
// the bytes back. Qt decodes arguments with U+FFFD in place of such bytes,
// which loses them: the device could not be found, nor saved as it is.
QString fromArgument(const char *argument);
std::string deviceBytes(const QString &text);

struct Options {
    const PanelBuild *build = &kBuild6;
    int port = 2;
    ChipAddress chip;
    Pot pot = Pot::Zero;
    bool hold = false;      // set: keep the port open until SIGINT or SIGTERM
    QString device;         // --device: COM N's device for this run only, never saved
    bool help = false;
    bool version = false;
    QString command;        // set, get, scan, check, detect, list, map
    int (*run)(const Options &, const Io &) = nullptr; // the command's function
    QList<int> values;      // set: each 0 to 255
    bool valuesFromInput = false; // set -: the values come from standard input
    int mapPort = 0;        // map N
    QString mapDevice;      // map N DEVICE; empty with map N --default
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
QString helpText();

// Reads the arguments that follow the program's name. On bad usage returns
// nothing and sets `why`.
std::optional<Options> parseArguments(const QStringList &arguments, QString &why);

} // namespace potctl
