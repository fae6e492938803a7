#include "arguments.h"

#include "commands.h"

#include "bounded_text.h"
#include "port_lines.h"
#include "portmap.h"
#include "sim_backend.h"

#include <QMap>

#include <algorithm>
#include <string_view>

namespace potctl {

namespace {

bool allOf(QStringView text, QStringView digits)
{
    for (const QChar c : text) {
        if (!digits.contains(c))
            return false;
    }
    return true;
}

// Digits past the leading zeros ("0" for none).
QStringView significant(QStringView digits)
{
    while (digits.size() > 1 && digits.front() == '0')
        digits = digits.mid(1);
    return digits;
}

QString hex(qint64 value)
{
    return QStringLiteral("0x%1").arg(QString::number(value, 16).toUpper().rightJustified(2, '0'));
}

// More significant digits than this is beyond every range here; checking
// the count first keeps the arithmetic from overflowing.
constexpr int kMostDigits = 9;

// Why "010" is refused: what strtol would make of it, and what to write.
QString leadingZero(const QString &text, const QString &name)
{
    const QString why = QStringLiteral("%1 has a leading zero, so strtol would read it as octal").arg(name);
    const QStringView digits = significant(text);
    if (digits.size() > kMostDigits)
        return why;
    const qint64 decimal = digits.toLongLong();
    const QString meant = QStringLiteral("%1 or %2").arg(decimal).arg(hex(decimal));
    if (!allOf(text, u"01234567"))
        return why + QStringLiteral(" and stop at the 8 or 9; write %1").arg(meant);
    const qint64 octal = digits.toLongLong(nullptr, 8);
    if (octal == decimal)
        return why + QStringLiteral("; write %1").arg(meant);
    return why + QStringLiteral(" %1; write %1, %2").arg(octal).arg(meant);
}

} // namespace

QString bounded(const QString &text)
{
    return QString::fromStdString(portlines::bounded(text.toStdString()));
}

QString shown(const QString &text)
{
    return '"' + bounded(text) + '"';
}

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

constexpr char16_t kEscapedByte = 0xDC00; // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

} // namespace

QString fromArgument(const char *argument)
{
    std::string_view bytes(argument ? argument : "");
    QString text;
    while (!bytes.empty()) {
        std::size_t n = utf8Length(bytes);
        if (n)
            text += QString::fromUtf8(bytes.data(), qsizetype(n));
        else
            text += QChar(char16_t(kEscapedByte + static_cast<unsigned char>(bytes[0]))), n = 1;
        bytes.remove_prefix(n);
    }
    return text;
}

std::string deviceBytes(const QString &text)
{
    std::string bytes;
    qsizetype start = 0; // of the text not yet converted
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool escaped = i < text.size() && text[i].unicode() >= kEscapedByte + 0x80
            && text[i].unicode() <= kEscapedByte + 0xFF && !(i > 0 && text[i - 1].isHighSurrogate());
        if (i < text.size() && !escaped)
            continue;
        bytes += QStringView(text).mid(start, i - start).toUtf8().toStdString();
        if (escaped)
            bytes += char(text[i].unicode() - kEscapedByte);
        start = i + 1;
    }
    return bytes;
}

std::optional<int> parseNumber(const QString &text, int low, int high, QString &why, const QString &range)
{
    const QString name = shown(text);
    const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')
        && allOf(QStringView(text).mid(2), u"0123456789abcdefABCDEF");
    if (!isHex && (text.isEmpty() || !allOf(text, u"0123456789"))) {
        why = QStringLiteral("%1 is not a number (write decimal digits, or 0x and hex digits)").arg(name);
        return std::nullopt;
    }
    if (!isHex && text.size() > 1 && text[0] == '0') {
        why = leadingZero(text, name);
        return std::nullopt;
    }
    const QStringView digits = significant(isHex ? QStringView(text).mid(2) : QStringView(text));
    const qint64 value = digits.size() > kMostDigits ? qint64(high) + 1 : digits.toLongLong(nullptr, isHex ? 16 : 10);
    if (value < low || value > high) {
        why = QStringLiteral("%1 is outside %2")
                  .arg(name, range.isEmpty() ? QStringLiteral("%1 to %2").arg(low).arg(high) : range);
        return std::nullopt;
    }
    return int(value);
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
                         "chip its wipers, until SIGINT (Ctrl+C) or SIGTERM"},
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
     {{"VALUE...", "write each VALUE, read it back"}, {"-", "the values from standard input, one a line"}}},
    {"get", 0, 0, "build port pins device invert read-delay", runGet, "nothing", {{"", "read both wipers: pot0=V pot1=V"}}},
    {"scan", 0, 0, "build port device invert read-delay", runScan, "nothing", {{"", "list the addresses a chip answers at"}}},
    {"check", 0, 0, "build port pins pot device invert read-delay", runCheck, "nothing",
     {{"", "check the wiring and the power, step by step"}}},
    {"detect", 0, 0, "build port pins device invert read-delay save", runDetect, "nothing",
     {{"", "find which lines the interface inverts and how late CTS is"}}},
    {"list", 0, 0, "port invert read-delay", runList, "nothing",
     {{"", "each port's device and profile; the serial ports found"}}},
    {"map", 1, 2, "default invert read-delay", runMap, "N DEVICE, or N --default",
     {{"N DEVICE", "save DEVICE as COM N's (a path, or a sim setting)"}, {"N --default", "remove COM N's saved device"}}},
};

// Options every command takes: they replace it.
bool isGeneral(const Option &option)
{
    return option.name == QLatin1String("help") || option.name == QLatin1String("version");
}

bool takes(const Command &command, const Option &option)
{
    return isGeneral(option) || QString::fromLatin1(command.options).split(' ').contains(QLatin1String(option.name));
}

// "set, get and check": the commands that take `option`.
QString commandsTaking(const Option &option)
{
    QStringList names;
    for (const Command &c : kCommands)
        if (takes(c, option))
            names << QLatin1String(c.name);
    if (names.size() < 2)
        return names.join(QString());
    const QString last = names.takeLast();
    return names.join(QLatin1String(", ")) + QLatin1String(" and ") + last;
}

QString commandNames()
{
    QStringList names;
    for (const Command &c : kCommands)
        names << QLatin1String(c.name);
    const QString last = names.takeLast();
    return names.join(QLatin1String(", ")) + QLatin1String(" or ") + last;
}

const Command *findCommand(const QString &name)
{
    for (const Command &c : kCommands) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

const Option *findOption(QStringView name)
{
    for (const Option &o : kOptions) {
        if (name == QLatin1String(o.name) || (name.size() == 1 && name[0] == QLatin1Char(o.letter)))
            return &o;
    }
    return nullptr;
}

// --------------------------------------------------------- the command line

// The options given, by long name, with their values (the last one given
// counts), and the other arguments in order.
struct CommandLine {
    QMap<QString, QString> options;
    QStringList positional;
    bool has(const char *name) const { return options.contains(QLatin1String(name)); }
    QString value(const char *name) const { return options.value(QLatin1String(name)); }
};

// Reads options as getopt_long does: --name VALUE, --name=VALUE, -l VALUE,
// -lVALUE, flags grouped as -hV, anywhere among the other arguments; "--"
// ends the options, and "-" alone is an argument. Written here rather than
// with QCommandLineParser so that every mistake is said in potctl's words
// (Qt's own are fixed: "Unknown option 'frob'.").
std::optional<CommandLine> readCommandLine(const QStringList &arguments, QString &why)
{
    CommandLine line;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a.size() < 2 || a[0] != '-') {
            line.positional << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            line.positional << arguments.mid(i + 1);
            break;
        }
        // A negative number would be taken for an unknown option: name it
        // as the number it is.
        if (a[1].isDigit()) {
            why = QStringLiteral("%1: numbers take no sign").arg(shown(a));
            return std::nullopt;
        }
        // One option, with the value written onto it ("--port=3", "-p3"),
        // if any; else the next argument is its value, if it takes one.
        const auto take = [&](const Option &option, const std::optional<QString> &attached) {
            const QString given = QStringLiteral("--") + QLatin1String(option.name);
            QString value = attached.value_or(QString());
            if (!option.value && attached) {
                why = QStringLiteral("%1 takes no value").arg(given);
                return false;
            }
            if (option.value && !attached) {
                if (i + 1 == arguments.size()) {
                    why = QStringLiteral("%1 needs a value (%2)").arg(given, QLatin1String(option.value));
                    return false;
                }
                value = arguments[++i];
            }
            line.options.insert(QLatin1String(option.name), value);
            return true;
        };
        if (a.startsWith(QLatin1String("--"))) {
            const qsizetype equals = a.indexOf('=');
            const QString name = a.mid(2, equals < 0 ? -1 : equals - 2);
            const Option *option = name.size() > 1 ? findOption(name) : nullptr;
            if (!option) {
                why = QStringLiteral("unknown option %1").arg(shown("--" + name));
                return std::nullopt;
            }
            if (!take(*option, equals < 0 ? std::nullopt : std::optional(a.mid(equals + 1))))
                return std::nullopt;
            continue;
        }
        // -abc: flags a and b, then c; a letter that takes a value takes
        // the rest of the argument, or the next one.
        for (qsizetype at = 1; at < a.size(); ++at) {
            const Option *option = findOption(QStringView(a).mid(at, 1));
            if (!option) {
                why = QStringLiteral("unknown option %1").arg(shown(QStringLiteral("-") + a[at]));
                return std::nullopt;
            }
            const bool rest = option->value && at + 1 < a.size();
            if (!take(*option, rest ? std::optional(a.mid(at + 1)) : std::nullopt))
                return std::nullopt;
            if (option->value)
                break;
        }
    }
    return line;
}

std::optional<Pot> parsePot(const QString &text, QString &why)
{
    if (text == "0")
        return Pot::Zero;
    if (text == "1")
        return Pot::One;
    if (text == "both")
        return Pot::Both;
    why = QStringLiteral("--pot %1 is not 0, 1 or both").arg(shown(text));
    return std::nullopt;
}

// The values of set: numbers 0 to 255, or "-" alone for standard input.
bool parseValues(const QStringList &operands, Options &options, QString &why)
{
    if (operands == QStringList{"-"}) {
        options.valuesFromInput = true;
        return true;
    }
    for (const QString &text : operands) {
        if (text == "-") {
            why = QStringLiteral("\"-\" (values from standard input) stands alone after set");
            return false;
        }
        const auto value = parseNumber(text, 0, 255, why);
        if (!value) {
            why = "value " + why;
            return false;
        }
        options.values << *value;
    }
    return true;
}

// map N DEVICE, or map N --default.
bool parseMap(const QStringList &operands, bool toDefault, Options &options, QString &why)
{
    const auto port = parseNumber(operands.first(), 1, portlines::kMappedPorts, why,
                                  QStringLiteral("COM1 to COM%1").arg(portlines::kMappedPorts));
    if (!port) {
        why = "map: port " + why;
        return false;
    }
    options.mapPort = *port;
    if (toDefault == (operands.size() == 2)) {
        why = toDefault ? QStringLiteral("map N --default takes no DEVICE")
                        : QStringLiteral("map N needs a DEVICE, or --default to remove the saved one");
        return false;
    }
    if (!toDefault && operands[1].isEmpty()) {
        why = QStringLiteral("map: the DEVICE is empty");
        return false;
    }
    options.mapDevice = toDefault ? QString() : operands[1];
    return true;
}

constexpr int kHelpColumn = 22; // where the explanations of help start
constexpr int kHelpWidth = 79;

// `head` then `text` from kHelpColumn on, cut between words to kHelpWidth.
QString hanging(const QString &head, const QString &text)
{
    const QString indent(kHelpColumn, ' ');
    QString out = head.size() < kHelpColumn - 1 ? head.leftJustified(kHelpColumn) : head + '\n' + indent;
    qsizetype column = kHelpColumn;
    bool first = true;
    for (const QString &word : text.split(' ', Qt::SkipEmptyParts)) {
        if (!first && column + 1 + word.size() > kHelpWidth) {
            out += '\n' + indent;
            column = kHelpColumn;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out + '\n';
}

// "  -b, --build 6|4     ...": one option's lines of help.
QString optionHelp(const Option &option)
{
    QString head = option.letter ? QStringLiteral("  -%1, --").arg(QLatin1Char(option.letter)) : QStringLiteral("      --");
    head += QLatin1String(option.name);
    if (option.value)
        head += ' ' + QLatin1String(option.value);
    QString text = hanging(head, QString::fromUtf8(option.about));
    if (!isGeneral(option))
        text += QString(kHelpColumn, ' ') + QStringLiteral("(%1)\n").arg(commandsTaking(option));
    return text;
}

// --invert LINES and --read-delay US.
bool parseProfile(const CommandLine &line, Options &options, QString &why)
{
    portlines::Cause refused;
    portlines::LineProfile profile;
    if (line.has("invert")) {
        if (!portlines::parseInvertedLines(line.value("invert").toStdString(), profile, refused)) {
            why = "--invert: " + QString::fromStdString(refused.en);
            return false;
        }
        options.inverted = profile;
    }
    if (line.has("read-delay")) {
        if (!portlines::parseReadDelay(line.value("read-delay").toStdString(), profile, refused)) {
            why = "--read-delay: " + QString::fromStdString(refused.en);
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

QString helpText()
{
    QList<QPair<QString, QString>> calls; // usage, what it does
    for (const Command &c : kCommands) {
        // [OPTION]... where it takes options its usage lines do not show.
        const QString usages = QStringLiteral("%1 %2").arg(QLatin1String(c.usage[0][0]), QLatin1String(c.usage[1][0]));
        bool moreOptions = false;
        for (const QString &name : QString::fromLatin1(c.options).split(' ', Qt::SkipEmptyParts))
            moreOptions |= !usages.contains(QLatin1String("--") + name);
        for (const auto &usage : c.usage) {
            if (!usage[1])
                continue;
            calls.append({QStringLiteral("potctl %1%2 %3")
                              .arg(moreOptions ? QStringLiteral("[OPTION]... ") : QString(),
                                   QLatin1String(c.name), QLatin1String(usage[0]))
                              .trimmed(),
                          QLatin1String(usage[1])});
        }
    }
    // Two blanks at least between a usage and what it does.
    qsizetype width = 0;
    for (const auto &call : calls)
        width = std::max(width, call.first.size() + 2);
    QString text;
    for (const auto &[call, what] : calls)
        text += (text.isEmpty() ? QStringLiteral("Usage: ") : QStringLiteral("       ")) + call.leftJustified(width) + what
            + '\n';
    text += QStringLiteral(
        "\n"
        "Drives a DS1803 digital potentiometer on serial port COM N through the\n"
        "port's modem-control lines, opening the port as the window of the chosen\n"
        "build opens it at start. set prints each value once the chip confirms it.\n"
        "\n"
        "Options:\n");
    for (const Option &o : kOptions)
        text += optionHelp(o);
    text += QStringLiteral(
        "\n"
        "A command takes only the options it uses; any other is refused.\n"
        "\n"
        "Numbers (values, ports, pins) are decimal digits or 0x and hex digits:\n"
        "127, 0x7F. No sign, space or exponent; no leading zero (strtol would\n"
        "read 010 as octal 8).\n"
        "\n"
        "Standard input of set -: one value a line; blank lines, lines starting\n"
        "with #, trailing blanks and a CR before the newline are skipped.\n"
        "\n"
        "Devices: COM N is the device given by --device, else by POTPANEL_COM<N>,\n"
        "else by POTPANEL_COM, else the one saved by potctl map (or the window),\n"
        "else /dev/ttyS<N-1>. The device \"sim\" is a simulated chip, and\n"
        "\"sim:ITEM,ITEM...\" simulates faults and adapters with these items:\n");
    for (const portlines::SimItem &item : portlines::simItems())
        text += hanging("  " + QString::fromStdString(item.item), QString::fromStdString(item.about));
    text += QStringLiteral("\nEach port maps to, now:\n");
    for (int n = 1; n <= portlines::kMappedPorts; ++n)
        text += QStringLiteral("  COM%1  %2\n").arg(n).arg(
            QString::fromStdString(portlines::describeDevice(portlines::deviceFor(n))));
    text += QStringLiteral(
        "\n"
        "Environment:\n"
        "  POTPANEL_COM<N>     the device of COM N (a path, or a sim setting)\n"
        "  POTPANEL_COM        the device of every COM N without its own variable\n"
        "  POTPANEL_TRACE      FILE: every line operation is written to FILE,\n"
        "                      as a Value Change Dump where FILE ends in .vcd\n"
        "  XDG_CONFIG_HOME     where the saved map is kept (potpanel/potpanel.conf)\n"
        "\n"
        "Examples:\n"
        "  potctl set 127                    the wiper of pot 0 on COM2 to mid-scale\n"
        "  potctl -p 3 -w both set 0 0x80    both wipers on COM3 to 0, then to 128\n"
        "  seq 0 255 | potctl set -          every position, one after the other\n"
        "  POTPANEL_COM=sim potctl get       the simulated chip's wipers\n"
        "  potctl map 2 /dev/ttyUSB0         COM2 is the USB adapter from now on\n"
        "\n"
        "Exit status:\n"
        "  0  done\n"
        "  1  the chip did not answer, read back another value, the line failed,\n"
        "     or the output could not be written\n"
        "  2  bad usage (nothing sent, nothing saved); with set -, also a bad line,\n"
        "     a read error or no value at all (only the values before it were sent)\n"
        "  3  the port cannot be opened\n");
    return text;
}

std::optional<Options> parseArguments(const QStringList &arguments, QString &why)
{
    const auto line = readCommandLine(arguments, why);
    if (!line)
        return std::nullopt;

    Options options;
    options.help = line->has("help");
    options.version = line->has("version");
    if (options.help || options.version)
        return options;

    if (line->positional.isEmpty()) {
        why = QStringLiteral("nothing to do: give a command (%1)").arg(commandNames());
        return std::nullopt;
    }
    const Command *command = findCommand(line->positional.first());
    if (!command) {
        why = QStringLiteral("unknown command %1 (%2)").arg(shown(line->positional.first()), commandNames());
        return std::nullopt;
    }
    options.command = line->positional.first();
    options.run = command->run;
    for (const Option &o : kOptions) {
        if (line->has(o.name) && !takes(*command, o)) {
            why = QStringLiteral("--%1 goes with %2, not %3").arg(QLatin1String(o.name), commandsTaking(o), options.command);
            return std::nullopt;
        }
    }
    const QStringList operands = line->positional.mid(1);
    if (operands.size() < command->leastOperands
        || (command->mostOperands >= 0 && operands.size() > command->mostOperands)) {
        why = QStringLiteral("%1 takes %2").arg(options.command, QLatin1String(command->operands));
        if (!operands.isEmpty())
            why += QStringLiteral(", not %1").arg(shown(operands.join(' ')));
        return std::nullopt;
    }

    if (line->has("build")) {
        const QString text = line->value("build");
        if (text != "6" && text != "4") {
            why = QStringLiteral("--build %1 is not 6 or 4").arg(shown(text));
            return std::nullopt;
        }
        options.build = text == "6" ? &kBuild6 : &kBuild4;
    }
    if (line->has("port")) {
        const auto n = parseNumber(line->value("port"), 1, options.build->ports, why,
                                   QStringLiteral("COM1 to COM%1 of this build").arg(options.build->ports));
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
        options.device = line->value("device");
        if (options.device.isEmpty()) {
            why = QStringLiteral("--device is empty");
            return std::nullopt;
        }
    }
    options.save = line->has("save");
    if (!parseProfile(*line, options, why))
        return std::nullopt;
    if (command->run == runSet && !parseValues(operands, options, why))
        return std::nullopt;
    if (command->run == runMap && !parseMap(operands, line->has("default"), options, why))
        return std::nullopt;
    return options;
}

} // namespace potctl
