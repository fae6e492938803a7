// potctl: sets the wiper from a script, over the same code as the windows.
#include "builds.h"
#include "port_lines.h"
#include "wiper.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <vector>

namespace {

enum Exit { Ok = 0, ChipFailed = 1, BadUsage = 2, PortFailed = 3 };

void say(const QString &text)
{
    std::fputs(qPrintable(text + '\n'), stderr);
}

QString helpText()
{
    QString text = QStringLiteral(
        "Usage: potctl [--build 6|4] [--port N] set VALUE...\n"
        "\n"
        "Writes each VALUE (0 to 255) into potentiometer 0 of the DS1803 on serial\n"
        "port COM N, reads it back and prints the confirmed value, one a line.\n"
        "The port is opened as the window of that build opens it at start.\n"
        "\n"
        "  --build 6|4   bus sequences of potpanel6 (default) or potpanel4\n"
        "  --port N      COM N, 1 to 6 (1 to 4 with --build 4); default 2\n"
        "  --help        this text\n"
        "\n"
        "Devices: COM N is the device named by POTPANEL_COM<N>, else by\n"
        "POTPANEL_COM, else /dev/ttyS<N-1>. The value \"sim\" is a simulated chip;\n"
        "\"sim:absent\", \"sim:pins=N\" and \"sim:stuck-low\" simulate faults.\n"
        "POTPANEL_TRACE=FILE writes every line operation to FILE.\n"
        "Each port maps to, now:\n");
    for (int n = 1; n <= 6; ++n)
        text += QStringLiteral("  COM%1  %2\n").arg(n).arg(
            QString::fromStdString(portlines::describeDevice(portlines::deviceFor(n))));
    text += QStringLiteral(
        "\n"
        "Exit status: 0 every value confirmed; 1 the chip did not answer or read\n"
        "back another value; 2 bad usage (nothing sent); 3 the port cannot be opened.\n");
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption buildOption("build", "Build: 6 or 4.", "6|4", "6");
    const QCommandLineOption portOption("port", "Port number.", "N", "2");
    const QCommandLineOption helpOption("help", "Help.");
    parser.addOptions({buildOption, portOption, helpOption});
    parser.addPositionalArgument("set", "Set the wiper.");

    const auto usage = [](const QString &why) {
        say(QStringLiteral("potctl: %1\nTry 'potctl --help'.").arg(why));
        return BadUsage;
    };
    // A negative VALUE would read as an unknown option; name it as a value.
    const QStringList arguments = app.arguments();
    const qsizetype set = arguments.indexOf("set");
    for (qsizetype i = set + 1; set > 0 && i < arguments.size(); ++i) {
        if (arguments[i].size() > 1 && arguments[i][0] == '-' && arguments[i][1].isDigit())
            return usage(QStringLiteral("VALUE \"%1\" is not a number from 0 to 255").arg(arguments[i]));
    }
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(helpText()), stdout);
        return Ok;
    }

    const QString buildText = parser.value(buildOption);
    if (buildText != "6" && buildText != "4")
        return usage(QStringLiteral("unknown build \"%1\" (6 or 4)").arg(buildText));
    const PanelBuild &build = buildText == "6" ? kBuild6 : kBuild4;

    bool ok = false;
    const int port = parser.value(portOption).toInt(&ok);
    if (!ok || port < 1 || port > build.ports)
        return usage(QStringLiteral("port \"%1\" is outside COM1 to COM%2 of this build")
                         .arg(parser.value(portOption))
                         .arg(build.ports));

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty() || args.first() != "set")
        return usage(args.isEmpty() ? QStringLiteral("nothing to do")
                                    : QStringLiteral("unknown command \"%1\"").arg(args.first()));
    if (args.size() < 2)
        return usage(QStringLiteral("set needs at least one VALUE"));
    std::vector<int> values;
    for (const QString &text : args.mid(1)) {
        const int value = text.toInt(&ok);
        if (!ok || value < 0 || value > 255)
            return usage(QStringLiteral("VALUE \"%1\" is not a number from 0 to 255").arg(text));
        values.push_back(value);
    }

    const bool opened = OpenPortAtStart(build, port);
    if (!portlines::isOpen()) {
        // Opened but its lines cannot be driven (a pseudo-terminal, say), or not opened at all.
        say(QStringLiteral("potctl: cannot %1 %2")
                .arg(opened ? "use" : "open", QString::fromStdString(portlines::lastError())));
        CLOSECOM();
        return PortFailed;
    }

    const QString where = QStringLiteral("COM%1 (%2)").arg(port).arg(
        QString::fromStdString(portlines::describeDevice(portlines::device())));
    // Only what the chip confirmed goes to stdout; the first value that is
    // not confirmed ends the run.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int value = values[i];
        const WiperResult r = SetWiperChecked(build.bus, value);
        int status = Ok;
        if (!portlines::isOpen()) {
            say(QStringLiteral("potctl: %1").arg(QString::fromStdString(portlines::lastError())));
            status = PortFailed;
        } else if (!isConfirmed(r, value)) {
            QString why = QString::fromStdString(whyNotConfirmed(r, value).en);
            if (!r.chipAnswered() || r.dataLineLow)
                why += QStringLiteral("; the data line read %1").arg(r.confirmed);
            say(QStringLiteral("potctl: %1: writing %2: %3").arg(where).arg(value).arg(why));
            status = ChipFailed;
        }
        if (status != Ok) {
            if (values.size() > 1)
                say(QStringLiteral("potctl: stopped at value %1 of %2").arg(i + 1).arg(values.size()));
            CLOSECOM();
            return status;
        }
        std::printf("%d\n", r.confirmed);
        std::fflush(stdout);
    }
    CLOSECOM();
    return Ok;
}
