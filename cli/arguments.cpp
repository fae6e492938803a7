#include "arguments.h"

#include "commands.h"

#include "bounded_text.h"
#include "portmap.h"

#include <QCommandLineParser>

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

// What a command reads from the options, so that an option no command of
// that kind uses is named as a mistake.
struct Command {
    const char *name;
    int leastOperands;
    int mostOperands; // -1: any number
    bool takesPot;
    bool takesHold;
    int (*run)(const Options &, const Io &);
    const char *operands; // what follows the command, for messages
};

const Command kCommands[] = {
    {"set", 1, -1, true, true, runSet, "VALUE... (or - for standard input)"},
    {"get", 0, 0, false, false, runGet, "nothing"},
    {"scan", 0, 0, false, false, runScan, "nothing"},
    {"check", 0, 0, true, false, runCheck, "nothing"},
    {"list", 0, 0, false, false, runList, "nothing"},
    {"map", 1, 2, false, false, runMap, "N DEVICE, or N --default"},
    {"detect", 0, 0, false, false, runDetect, "nothing"},
};

const Command *findCommand(const QString &name)
{
    for (const Command &c : kCommands) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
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

// --invert LINES and --read-delay US.
bool parseProfile(const QCommandLineParser &parser, const QCommandLineOption &invert,
                  const QCommandLineOption &readDelay, Options &options, QString &why)
{
    portlines::Cause refused;
    portlines::LineProfile profile;
    if (parser.isSet(invert)) {
        if (!portlines::parseInvertedLines(parser.value(invert).toStdString(), profile, refused)) {
            why = "--invert: " + QString::fromStdString(refused.en);
            return false;
        }
        options.inverted = profile;
    }
    if (parser.isSet(readDelay)) {
        if (!portlines::parseReadDelay(parser.value(readDelay).toStdString(), profile, refused)) {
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

std::optional<Options> parseArguments(const QStringList &arguments, QString &why)
{
    // A negative number would be taken for an unknown option: name it as
    // the number it is.
    for (const QString &a : arguments) {
        if (a.size() > 1 && a[0] == '-' && a[1].isDigit()) {
            why = QStringLiteral("%1: numbers take no sign").arg(shown(a));
            return std::nullopt;
        }
    }
    QCommandLineParser parser;
    const QCommandLineOption build({"b", "build"}, {}, "6|4");
    const QCommandLineOption port({"p", "port"}, {}, "N");
    const QCommandLineOption pins({"a", "pins"}, {}, "N");
    const QCommandLineOption pot({"w", "pot"}, {}, "0|1|both");
    const QCommandLineOption hold("hold");
    const QCommandLineOption device({"d", "device"}, {}, "PATH");
    const QCommandLineOption toDefault("default");
    const QCommandLineOption invert("invert", {}, "LINES");
    const QCommandLineOption readDelay("read-delay", {}, "US");
    const QCommandLineOption save("save");
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringList{"V", "version"});
    parser.addOptions({build, port, pins, pot, hold, device, toDefault, invert, readDelay, save, help, version});
    if (!parser.parse(QStringList{"potctl"} + arguments)) {
        why = parser.errorText();
        return std::nullopt;
    }

    Options options;
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    if (options.help || options.version)
        return options;

    if (parser.isSet(build)) {
        const QString text = parser.value(build);
        if (text != "6" && text != "4") {
            why = QStringLiteral("--build %1 is not 6 or 4").arg(shown(text));
            return std::nullopt;
        }
        options.build = text == "6" ? &kBuild6 : &kBuild4;
    }
    if (parser.isSet(port)) {
        const auto n = parseNumber(parser.value(port), 1, options.build->ports, why,
                                   QStringLiteral("COM1 to COM%1 of this build").arg(options.build->ports));
        if (!n) {
            why = "--port " + why;
            return std::nullopt;
        }
        options.port = *n;
    }
    if (parser.isSet(pins)) {
        const auto n = parseNumber(parser.value(pins), 0, 7, why);
        if (!n) {
            why = "--pins " + why + " (the address pins A2..A0)";
            return std::nullopt;
        }
        options.chip.pins = *n;
        options.pinsGiven = true;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        why = QStringLiteral("nothing to do: give a command (set, get, scan, check, detect, list or map)");
        return std::nullopt;
    }
    const Command *command = findCommand(positional.first());
    if (!command) {
        why = QStringLiteral("unknown command %1 (set, get, scan, check, detect, list or map)").arg(shown(positional.first()));
        return std::nullopt;
    }
    options.command = positional.first();
    options.run = command->run;
    const QStringList operands = positional.mid(1);
    if (operands.size() < command->leastOperands
        || (command->mostOperands >= 0 && operands.size() > command->mostOperands)) {
        why = QStringLiteral("%1 takes %2").arg(options.command, command->operands);
        if (!operands.isEmpty())
            why += QStringLiteral(", not %1").arg(shown(operands.join(' ')));
        return std::nullopt;
    }
    if (parser.isSet(pot)) {
        const auto p = parsePot(parser.value(pot), why);
        if (!p)
            return std::nullopt;
        if (!command->takesPot) {
            why = QStringLiteral("--pot goes with set and check, not %1").arg(options.command);
            return std::nullopt;
        }
        options.pot = *p;
    }
    if (parser.isSet(hold)) {
        if (!command->takesHold) {
            why = QStringLiteral("--hold goes with set, not %1").arg(options.command);
            return std::nullopt;
        }
        options.hold = true;
    }
    if (parser.isSet(device)) {
        options.device = parser.value(device);
        if (options.device.isEmpty()) {
            why = QStringLiteral("--device is empty");
            return std::nullopt;
        }
    }
    if (parser.isSet(toDefault) && options.command != "map") {
        why = QStringLiteral("--default goes with map, not %1").arg(options.command);
        return std::nullopt;
    }
    if (parser.isSet(save) && options.command != "detect") {
        why = QStringLiteral("--save goes with detect, not %1").arg(options.command);
        return std::nullopt;
    }
    options.save = parser.isSet(save);
    if (!parseProfile(parser, invert, readDelay, options, why))
        return std::nullopt;
    if (options.command == "set" && !parseValues(operands, options, why))
        return std::nullopt;
    if (options.command == "map" && !parseMap(operands, parser.isSet(toDefault), options, why))
        return std::nullopt;
    return options;
}

} // namespace potctl
