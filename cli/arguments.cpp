#include "arguments.h"

#include "commands.h"

#include "bounded_text.h"
#include "number_text.h"
#include "port_lines.h"
#include "portmap.h"
#include "sim_backend.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

namespace potctl {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or
// 0 where there is none (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF).
std::size_t utf8Length(std::string_view bytes)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    if (bytes.size() < length || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    return length;
}

// The character at the start of `bytes`, where utf8Length() found one of
// `length` bytes.
char32_t codePoint(std::string_view bytes, std::size_t length)
{
    const unsigned char lead = static_cast<unsigned char>(bytes[0]);
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
    return c;
}

// Whether the character at the start of `bytes` is a decimal digit of any
// script below U+10000 (Unicode category Nd: "5", "٥", "５"), so that "-٥"
// is refused as a number with a sign. Each such script has its ten digits
// in a row from one of these.
bool startsWithDigit(std::string_view bytes)
{
    static constexpr char32_t kZeros[] = {
        0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66,
        0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50,
        0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10};
    const std::size_t length = utf8Length(bytes);
    if (length == 0 || length == 4)
        return false;
    const char32_t c = codePoint(bytes, length);
    return std::any_of(std::begin(kZeros), std::end(kZeros), [c](char32_t zero) { return c >= zero && c <= zero + 9; });
}

// The number of characters of UTF-8 `text`, for the columns of help.
std::size_t width(std::string_view text)
{
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// `text` and blanks after it up to `columns` characters.
std::string padded(const std::string &text, std::size_t columns)
{
    const std::size_t used = width(text);
    return used < columns ? text + std::string(columns - used, ' ') : text;
}

} // namespace

std::string bounded(std::string_view text)
{
    return portlines::bounded(text);
}

std::string shown(std::string_view text)
{
    return '"' + bounded(text) + '"';
}

std::string argumentText(std::string_view argument)
{
    std::string text;
    while (!argument.empty()) {
        const std::size_t n = utf8Length(argument);
        text += n ? argument.substr(0, n) : std::string_view("?");
        argument.remove_prefix(n ? n : 1);
    }
    return text;
}

std::optional<int> parseNumber(const std::string &text, int low, int high, std::string &why, const std::string &range)
{
    portlines::Cause refused;
    const auto value = portlines::readNumber(text, low, high, refused, {range, range});
    if (!value)
        why = refused.en;
    return value;
}

namespace {

// ---------------------------------------------------------------- the tables
//
// To add an option: a row in kOptions, its name in the `options` of each
// command that uses it, and the reading of its value in parseArguments().
// To add a command: a row in kCommands. Help, the refusal of an option a
// command does not use, and the messages follow from the tables.

struct Option {
    const char *name;  // long name, "--name"; also how commands list it
    char letter;       // short name, "-l", or 0
    const char *value; // what follows it ("N"), or nullptr for a flag
    const char *about; // for help
};

const Option kOptions[] = {
    {"build", 'b', "6|4", "bus sequences of potpanel6 (default) or potpanel4"},
    {"port", 'p', "N", "COM N, 1 to 6 (1 to 4 with --build 4); default 2"},
    {"pins", 'a', "N", "the chip's address pins A2..A0, 0 to 7; default 0 (write address 0x50 + 2N, 7-bit address 0x28 + N)"},
    {"pot", 'w', "0|1|both", "which wiper; default 0"},
    {"hold", 0, nullptr, "keep the port open after the last value, so the interface keeps its power and the "
                         "chip its wipers, until " POTCTL_HOLD_ENDS},
    {"device", 'd', "PATH", "the device of COM N for this run only (nothing saved)"},
    {"default", 0, nullptr, "remove COM N's saved device"},
    {"invert", 0, "LINES", "the lines the interface inverts: none, or a comma list of dtr, rts, cts, txd; for "
                           "this run only, or with map N DEVICE saved beside the device"},
    {"read-delay", 0, "US", "microseconds to wait before each CTS read, 0 to 100000, for an adapter that "
                            "reports CTS late; as --invert"},
    {"save", 0, nullptr, "save the profile found for COM N"},
    {"help", 'h', nullptr, "this text"},
    {"version", 'V', nullptr, "the version"},
};

// What a command takes: its operands and the options it reads. Any other
// option is refused, the same way for every command.
struct Command {
    const char *name;
    int leastOperands;
    int mostOperands;    // -1: any number
    const char *options; // the long names it reads, space-separated
    int (*run)(const Options &, const Io &);
    const char *operands; // what follows the command, for messages
    const char *usage[2][2]; // help: {operands, what it does}, one or two lines
};

const Command kCommands[] = {
    {"set", 1, -1, "build port pins pot hold device invert read-delay", runSet, "VALUE... (or - for standard input)",
     {{"VALUE...", "write each VALUE, read it back"}, {"-", "the values from standard input"}}},
    {"get", 0, 0, "build port pins device invert read-delay", runGet, "nothing", {{"", "read both wipers: pot0=V pot1=V"}}},
    {"scan", 0, 0, "build port device invert read-delay", runScan, "nothing", {{"", "list the addresses a chip answers at"}}},
    {"check", 0, 0, "build port pins pot device invert read-delay", runCheck, "nothing",
     {{"", "check the wiring and the power"}}},
    {"detect", 0, 0, "build port pins device invert read-delay save", runDetect, "nothing",
     {{"[--save]", "find the interface's line profile"}}},
    // list opens no port: a profile or a port for one run has nothing to act on.
    {"list", 0, 0, "", runList, "nothing", {{"", "each port's device and profile"}}},
    {"map", 1, 2, "default invert read-delay", runMap, "N DEVICE, or N --default",
     {{"N DEVICE", "save DEVICE as COM N's device"}, {"N --default", "remove COM N's saved device"}}},
};

// Options every command takes: they replace it.
bool isGeneral(const Option &option)
{
    return option.name == std::string_view("help") || option.name == std::string_view("version");
}

// The words of a space-separated list.
std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> list;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start)
            list.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

bool takes(const Command &command, const Option &option)
{
    const std::vector<std::string> names = words(command.options);
    return isGeneral(option) || std::find(names.begin(), names.end(), option.name) != names.end();
}

// "a, b and c" (`last` "and"), "a" alone.
std::string listed(const std::vector<std::string> &names, const char *last)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? std::string(" ") + last + " " : std::string(", ")) + names[i];
    return text;
}

// "set, get and check": the commands that take `option`.
std::string commandsTaking(const Option &option)
{
    std::vector<std::string> names;
    for (const Command &c : kCommands)
        if (takes(c, option))
            names.emplace_back(c.name);
    return listed(names, "and");
}

std::string commandNames()
{
    std::vector<std::string> names;
    for (const Command &c : kCommands)
        names.emplace_back(c.name);
    return listed(names, "or");
}

const Command *findCommand(const std::string &name)
{
    for (const Command &c : kCommands) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

const Option *findOption(std::string_view name)
{
    for (const Option &o : kOptions) {
        if (name == o.name || (name.size() == 1 && o.letter && name[0] == o.letter))
            return &o;
    }
    return nullptr;
}

// --------------------------------------------------------- the command line

// The options given, by long name, with their values (the last one given
// counts), and the other arguments in order, all as given (bytes).
struct CommandLine {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    // An option whose value was the next argument, a command's name
    // ("--device set 5"): "--device" and "set", said where no command follows.
    std::pair<std::string, std::string> commandTaken;
    bool has(const char *name) const { return options.count(name) != 0; }
    // The value as text (argumentText()); bytes() as given, for a device.
    std::string value(const char *name) const { return argumentText(bytes(name)); }
    std::string bytes(const char *name) const { return has(name) ? options.at(name) : std::string(); }
};

// An argument in a message: as text, quoted and bounded.
std::string shownArgument(std::string_view argument)
{
    return shown(argumentText(argument));
}

// Reads options as getopt_long does: --name VALUE, --name=VALUE, -l VALUE,
// -lVALUE, flags grouped as -hV, anywhere among the other arguments; "--"
// ends the options, and "-" alone is an argument. Written here rather than
// with getopt_long so that every mistake is said in potctl's words, and
// the same way on every system.
std::optional<CommandLine> readCommandLine(const std::vector<std::string> &arguments, std::string &why)
{
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &a = arguments[i];
        if (a.size() < 2 || a[0] != '-') {
            line.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            line.positional.insert(line.positional.end(), arguments.begin() + std::ptrdiff_t(i) + 1, arguments.end());
            break;
        }
        // A negative number would be taken for an unknown option: name it
        // as the number it is.
        if (startsWithDigit(std::string_view(a).substr(1))) {
            why = shownArgument(a) + ": numbers take no sign";
            return std::nullopt;
        }
        // One option, with the value written onto it ("--port=3", "-p3"),
        // if any; else the next argument is its value, if it takes one.
        const auto take = [&](const Option &option, const std::optional<std::string> &attached) {
            const std::string given = std::string("--") + option.name;
            std::string value = attached.value_or(std::string());
            if (!option.value && attached) {
                why = given + " takes no value";
                return false;
            }
            if (option.value && !attached) {
                if (i + 1 == arguments.size()) {
                    why = given + " needs a value (" + option.value + ")";
                    return false;
                }
                value = arguments[++i];
                if (findCommand(value))
                    line.commandTaken = {given, value};
            }
            line.options[option.name] = value;
            return true;
        };
        if (a.compare(0, 2, "--") == 0) {
            const std::size_t equals = a.find('=');
            const std::string name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            // (One letter after "--" is no option: "--p" is not "-p".)
            const Option *option = name.size() > 1 ? findOption(name) : nullptr;
            if (!option) {
                why = "unknown option " + shownArgument("--" + name);
                return std::nullopt;
            }
            if (!take(*option, equals == std::string::npos ? std::nullopt : std::optional(a.substr(equals + 1))))
                return std::nullopt;
            continue;
        }
        // -abc: flags a and b, then c; a letter that takes a value takes
        // the rest of the argument, or the next one.
        for (std::size_t at = 1; at < a.size(); ++at) {
            const Option *option = findOption(std::string_view(a).substr(at, 1));
            if (!option) {
                // The character there; one past U+FFFF shows as '?', as a
                // byte that is not UTF-8 does.
                const std::size_t n = utf8Length(std::string_view(a).substr(at));
                why = "unknown option " + shown("-" + (n == 0 || n == 4 ? std::string("?") : a.substr(at, n)));
                return std::nullopt;
            }
            const bool rest = option->value && at + 1 < a.size();
            if (!take(*option, rest ? std::optional(a.substr(at + 1)) : std::nullopt))
                return std::nullopt;
            if (option->value)
                break;
        }
    }
    return line;
}

std::optional<Pot> parsePot(const std::string &text, std::string &why)
{
    if (text == "0")
        return Pot::Zero;
    if (text == "1")
        return Pot::One;
    if (text == "both")
        return Pot::Both;
    why = "--pot " + shown(text) + " is not 0, 1 or both";
    return std::nullopt;
}

// The values of set: numbers 0 to 255, or "-" alone for standard input.
bool parseValues(const std::vector<std::string> &operands, Options &options, std::string &why)
{
    if (operands == std::vector<std::string>{"-"}) {
        options.valuesFromInput = true;
        return true;
    }
    for (const std::string &text : operands) {
        if (text == "-") {
            why = "\"-\" (values from standard input) stands alone after set";
            return false;
        }
        const auto value = parseNumber(argumentText(text), 0, 255, why);
        if (!value) {
            why = "value " + why;
            return false;
        }
        options.values.push_back(*value);
    }
    return true;
}

// map N DEVICE, or map N --default.
bool parseMap(const std::vector<std::string> &operands, bool toDefault, Options &options, std::string &why)
{
    const auto port = parseNumber(argumentText(operands.front()), 1, portlines::kMappedPorts, why,
                                  "COM1 to COM" + std::to_string(portlines::kMappedPorts));
    if (!port) {
        why = "map: port " + why;
        return false;
    }
    options.mapPort = *port;
    if (toDefault == (operands.size() == 2)) {
        why = toDefault ? "map N --default takes no DEVICE" : "map N needs a DEVICE, or --default to remove the saved one";
        return false;
    }
    if (!toDefault && operands[1].empty()) {
        why = "map: the DEVICE is empty";
        return false;
    }
    options.mapDevice = toDefault ? std::string() : operands[1];
    return true;
}

constexpr int kHelpColumn = 22; // where the explanations of help start
constexpr int kHelpWidth = 79;

// `head` then `text` from kHelpColumn on, cut between words to kHelpWidth.
std::string hanging(const std::string &head, const std::string &text)
{
    const std::string indent(kHelpColumn, ' ');
    std::string out = width(head) < kHelpColumn - 1 ? padded(head, kHelpColumn) : head + '\n' + indent;
    std::size_t column = kHelpColumn;
    bool first = true;
    for (const std::string &word : words(text)) {
        if (!first && column + 1 + width(word) > kHelpWidth) {
            out += '\n' + indent;
            column = kHelpColumn;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += width(word);
        first = false;
    }
    return out + '\n';
}

// "  -b, --build 6|4     ...": one option's lines of help.
std::string optionHelp(const Option &option)
{
    std::string head = option.letter ? std::string("  -") + option.letter + ", --" : std::string("      --");
    head += option.name;
    if (option.value)
        head += std::string(" ") + option.value;
    std::string text = hanging(head, option.about);
    if (!isGeneral(option))
        text += std::string(kHelpColumn, ' ') + "(" + commandsTaking(option) + ")\n";
    return text;
}

// --invert LINES and --read-delay US.
bool parseProfile(const CommandLine &line, Options &options, std::string &why)
{
    portlines::Cause refused;
    portlines::LineProfile profile;
    if (line.has("invert")) {
        if (!portlines::parseInvertedLines(line.value("invert"), profile, refused)) {
            why = "--invert: " + refused.en;
            return false;
        }
        options.inverted = profile;
    }
    if (line.has("read-delay")) {
        if (!portlines::parseReadDelay(line.value("read-delay"), profile, refused)) {
            why = "--read-delay " + refused.en;
            return false;
        }
        options.readDelayUs = profile.readDelayUs;
    }
    return true;
}

} // namespace

portlines::LineProfile Options::profileOver(portlines::LineProfile base) const
{
    if (inverted) {
        base.invertDtr = inverted->invertDtr;
        base.invertRts = inverted->invertRts;
        base.invertCts = inverted->invertCts;
        base.invertTxd = inverted->invertTxd;
    }
    if (readDelayUs)
        base.readDelayUs = *readDelayUs;
    return base;
}

// The help's words for the system's own port names and the map's place.
#ifdef _WIN32
constexpr const char *kDefaultDeviceText = "\\\\.\\COM<N>";
constexpr const char *kMapPlaceText = "  LOCALAPPDATA        where the saved map is kept:\n"
                                      "                      %LOCALAPPDATA%\\potpanel\\potpanel.conf\n";
constexpr const char *kMapExampleText = "  potctl map 2 COM7                 COM2 is the USB adapter from now on\n";
// A pipe and a variable for one command are written otherwise in each shell.
constexpr const char *kExamplesText =
    "Examples (in cmd.exe, and in PowerShell where it differs):\n"
    "  potctl set 127                    the wiper of pot 0 on COM2 to mid-scale\n"
    "  potctl -p 3 -w both set 0 0x80    both wipers on COM3 to 0, then to 128\n"
    "  every position, one after the other (%%i in a .bat file):\n"
    "    cmd.exe     (for /l %i in (0,1,255) do @echo %i) | potctl set -\n"
    "    PowerShell  0..255 | potctl set -\n"
    "  the simulated chip's wipers:\n"
    "    cmd.exe     set POTPANEL_COM=sim\n"
    "                potctl get\n"
    "    PowerShell  $env:POTPANEL_COM = 'sim'; potctl get\n";
#else
constexpr const char *kDefaultDeviceText = "/dev/ttyS<N-1>";
constexpr const char *kMapPlaceText = "  XDG_CONFIG_HOME     where the saved map is kept (potpanel/potpanel.conf)\n";
constexpr const char *kMapExampleText = "  potctl map 2 /dev/ttyUSB0         COM2 is the USB adapter from now on\n";
constexpr const char *kExamplesText =
    "Examples:\n"
    "  potctl set 127                    the wiper of pot 0 on COM2 to mid-scale\n"
    "  potctl -p 3 -w both set 0 0x80    both wipers on COM3 to 0, then to 128\n"
    "  seq 0 255 | potctl set -          every position, one after the other\n"
    "  POTPANEL_COM=sim potctl get       the simulated chip's wipers\n";
#endif

std::string helpText()
{
    // The usage block is also the synopsis at the top of README.md's potctl
    // section, line for line (tst_potctl compares them), and help2man makes
    // the man page's synopsis from it: change them together, and keep each
    // line within kHelpWidth.
    std::vector<std::pair<std::string, std::string>> calls; // usage, what it does
    for (const Command &c : kCommands) {
        // [OPTION]... where it takes options its usage lines do not show.
        const std::string usages = std::string(c.usage[0][0]) + " " + (c.usage[1][0] ? c.usage[1][0] : "");
        bool moreOptions = false;
        for (const std::string &name : words(c.options))
            moreOptions |= usages.find("--" + name) == std::string::npos;
        for (const auto &usage : c.usage) {
            if (!usage[1])
                continue;
            std::string call = std::string("potctl ") + (moreOptions ? "[OPTION]... " : "") + c.name + " " + usage[0];
            while (call.back() == ' ')
                call.pop_back();
            calls.emplace_back(call, usage[1]);
        }
    }
    // Two blanks at least between a usage and what it does.
    std::size_t columns = 0;
    for (const auto &call : calls)
        columns = std::max(columns, width(call.first) + 2);
    std::string text;
    for (const auto &[call, what] : calls)
        text += (text.empty() ? "Usage: " : "       ") + padded(call, columns) + what + '\n';
    text += std::string(
        "\n"
        "Drives a DS1803 digital potentiometer on serial port COM N through the\n"
        "port's modem-control lines, opening the port as the window of the chosen\n"
        "build opens it at start. set prints each value once the chip confirms it.\n"
        "\n"
        "Options:\n");
    for (const Option &o : kOptions)
        text += optionHelp(o);
    text += std::string(
        "\n"
        "A command takes only the options it uses; any other is refused.\n"
        "\n"
        "Numbers (values, ports, pins, read delays, those of sim: items) are\n"
        "decimal digits or 0x and hex digits: 127, 0x7F. No sign, space or\n"
        "exponent; no leading zero (strtol would read 010 as octal 8).\n"
        "\n"
        "Standard input of set -: one value a line; blank lines, lines starting\n"
        "with #, trailing blanks and a CR before the newline are skipped.\n"
        "\n"
        "Devices: COM N is the device given by --device, else by POTPANEL_COM<N>,\n"
        "else by POTPANEL_COM, else the one saved by potctl map (or the window),\n"
        "else ") + kDefaultDeviceText + ". The device \"ftdi:\" is the one FTDI adapter attached,\n"
        "\"ftdi:SERIAL\" the one with that serial number, \"ftdi:@BUS-PORT\" the one\n"
        "plugged in there (as sysfs names it: ftdi:@1-2.3; potctl list shows them;\n"
        "Linux only), driven in bit-bang: a transaction in one USB transfer (Linux:\n"
        "libftdi; Windows: FTDI's driver, ftd2xx.dll). On Windows a COM port of an\n"
        "FTDI chip runs that way too (potctl list says which do; check says why one\n"
        "does not); \"serial:COMn\" keeps its COM driver.\n"
        "\n"
        "The device \"sim\" is a simulated chip, and \"sim:ITEM,ITEM...\" simulates\n"
        "faults and adapters with these items, each given once:\n";
    for (const portlines::SimItem &item : portlines::simItems())
        text += hanging("  " + item.item, item.about);
    text += "\nEach port maps to, now:\n";
    for (int n = 1; n <= portlines::kMappedPorts; ++n)
        text += "  COM" + std::to_string(n) + "  " + portlines::describeDevice(portlines::deviceFor(n)) + "\n";
    text += std::string(
        "\n"
        "Environment:\n"
        "  POTPANEL_COM<N>     the device of COM N: a path, ftdi:, ftdi:SERIAL, sim\n"
        "                      or sim:ITEM,ITEM... (see Devices above)\n"
        "  POTPANEL_COM        the device of every COM N without its own variable\n"
        "  POTPANEL_TRACE      FILE: every line operation is written to FILE,\n"
        "                      as a Value Change Dump where FILE ends in .vcd\n")
        + kMapPlaceText
        + "\n"
        + kExamplesText
        + kMapExampleText
        + "\n"
          "Exit status:\n"
          "  0  done\n"
          "  1  the chip did not answer, read back another value, the line failed,\n"
          "     or the output could not be written\n"
          "  2  bad usage (nothing sent, nothing saved); with set -, also a bad line,\n"
          "     a read error or no value at all (only the values before it were sent)\n"
          "  3  the port cannot be opened, or its device vanished during the run\n";
    return text;
}

std::optional<Options> parseArguments(const std::vector<std::string> &arguments, std::string &why)
{
    const auto line = readCommandLine(arguments, why);
    if (!line)
        return std::nullopt;

    Options options;
    options.help = line->has("help");
    options.version = line->has("version");
    if (options.help || options.version)
        return options;

    const Command *command = line->positional.empty() ? nullptr : findCommand(line->positional.front());
    if (const auto &[option, name] = line->commandTaken; !command && !option.empty()) {
        const Option *taking = findOption(std::string_view(option).substr(2));
        why = option + " needs a value (" + taking->value + ") before the command: it took " + shown(name)
            + ", the command, for its value";
        return std::nullopt;
    }
    if (line->positional.empty()) {
        why = "nothing to do: give a command (" + commandNames() + ")";
        return std::nullopt;
    }
    if (!command) {
        why = "unknown command " + shownArgument(line->positional.front()) + " (" + commandNames() + ")";
        return std::nullopt;
    }
    options.command = command->name;
    options.run = command->run;
    for (const Option &o : kOptions) {
        if (line->has(o.name) && !takes(*command, o)) {
            why = std::string("--") + o.name + " goes with " + commandsTaking(o) + ", not " + options.command;
            return std::nullopt;
        }
    }
    const std::vector<std::string> operands(line->positional.begin() + 1, line->positional.end());
    const int given = int(operands.size());
    if (given < command->leastOperands || (command->mostOperands >= 0 && given > command->mostOperands)) {
        why = options.command + " takes " + command->operands;
        if (!operands.empty()) {
            std::string given;
            for (const std::string &operand : operands)
                given += (given.empty() ? "" : " ") + operand;
            why += ", not " + shownArgument(given);
        }
        return std::nullopt;
    }

    if (line->has("build")) {
        const std::string text = line->value("build");
        if (text != "6" && text != "4") {
            why = "--build " + shown(text) + " is not 6 or 4";
            return std::nullopt;
        }
        options.build = text == "6" ? &kBuild6 : &kBuild4;
    }
    if (line->has("port")) {
        const auto n = parseNumber(line->value("port"), 1, options.build->ports, why,
                                   "COM1 to COM" + std::to_string(options.build->ports) + " of this build");
        if (!n) {
            why = "--port " + why;
            return std::nullopt;
        }
        options.port = *n;
    }
    if (line->has("pins")) {
        const auto n = parseNumber(line->value("pins"), 0, 7, why);
        if (!n) {
            why = "--pins " + why + " (the address pins A2..A0)";
            return std::nullopt;
        }
        options.chip.pins = *n;
        options.pinsGiven = true;
    }
    if (line->has("pot")) {
        const auto p = parsePot(line->value("pot"), why);
        if (!p)
            return std::nullopt;
        options.pot = *p;
    }
    options.hold = line->has("hold");
    if (line->has("device")) {
        options.device = line->bytes("device");
        if (options.device.empty()) {
            why = "--device is empty";
            return std::nullopt;
        }
    }
    options.save = line->has("save");
    // The profile would go beside COM N's saved device, not the one given.
    if (options.save && line->has("device")) {
        why = "detect --save saves the profile beside COM" + std::to_string(options.port)
            + "'s saved device, so it does not go with --device: without --save, detect prints the potctl map "
              "command that saves the device with its profile";
        return std::nullopt;
    }
    if (!parseProfile(*line, options, why))
        return std::nullopt;
    if (command->run == runSet && !parseValues(operands, options, why))
        return std::nullopt;
    if (command->run == runMap && !parseMap(operands, line->has("default"), options, why))
        return std::nullopt;
    return options;
}

} // namespace potctl
