// The saved port map's text: read whole and strictly, changed one entry at
// a time, every other byte kept. Bytes in, bytes out: no file is touched
// here (portmap.cpp reads and writes the file).
//
// The format is the INI file Qt's QSettings wrote for earlier versions,
// and a file written here still reads the same there:
//
//   [ports]
//   COM2=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3L2P-if00-port0
//   COM2.invert="dtr,rts,cts"
//   COM2.read-delay=300
//   COM3=sim:absent
//
// Lines end in LF or CRLF, and a UTF-8 byte order mark may start the file.
// A line is blank, a comment (first character ";" or "#"), a section
// "[name]", or "key=value". In section [ports] the keys are COM1 to COM6,
// each also with ".invert" and ".read-delay" (line_profile.h's written
// forms), each at most once. Other sections and what comes before the first
// one are kept as they are and not looked at beyond that.
//
// A value is the text after "=", blanks around it dropped, up to a ";"
// (a comment), or the whole of it in double quotes. Escapes: \" \\ \a \b
// \f \n \r \t \v \? \' , \xHH... (hex) and \OOO (octal). A device name is
// bytes: a byte that is a control character or not part of valid UTF-8 is
// written \xHH and \xHH up to \xff reads back as that one byte (a larger
// number is the Unicode character, as QSettings reads it). A value is
// quoted when it holds ";" or "," or starts or ends with a blank, and
// one starting with "@" is written "@@", as QSettings does.
//
// Anything else (a line without "=", stray text after a closing quote, an
// unknown key or escape, a value a profile refuses, a control character
// other than a tab, a NUL) makes the whole text unreadable: parse() refuses it, naming the line.
#pragma once

#include "cause.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portlines {

enum class MapField { Device, Invert, ReadDelay };

// The most a map file may hold: a real one is a few hundred bytes.
constexpr std::size_t kMostMapBytes = 256 * 1024;

class MapText {
public:
    // An empty map, as when there is no file yet.
    MapText() = default;

    // Reads `bytes` whole. nullopt, with `why` naming the line and what is
    // wrong with it, when any of it is not understood.
    static std::optional<MapText> parse(std::string_view bytes, Cause &why);

    // Port N's field (N 1 to 6), or nullopt when the map has none.
    std::optional<std::string> value(int port, MapField field) const;

    // Sets port N's field, or removes it (nullopt). The line of that entry
    // is the only one changed, and keeps its comment ("COM3=sim ; the
    // bench" becomes "COM3=sim:absent ; the bench"); a removed entry leaves
    // its comment as a comment line ("; the bench"). A new entry goes into
    // [ports] in port order (a new [ports] section at the end, where there
    // is none).
    void set(int port, MapField field, const std::optional<std::string> &value);

    std::string bytes() const;

private:
    struct Line {
        std::string text; // without its line end
        std::string end;  // "\n", "\r\n", or "" for a last line without one
        bool portsHeader = false;
        bool header = false;
        int port = 0; // 0: not an entry of [ports]
        MapField field = MapField::Device;
    };
    std::string bom_;
    std::vector<Line> lines_;
};

// One value as the map writes it after "KEY=", and the reading back of such
// text. readMapValue() returns nullopt and sets `why` when the text is not
// understood.
std::string writeMapValue(std::string_view value);
std::optional<std::string> readMapValue(std::string_view text, Cause &why);

} // namespace portlines
