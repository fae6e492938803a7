/*
 * Turns a port spec string into a PortSpec: one regular expression checks the whole text and
 * captures the fields, then range checks refuse numbers the digit counts alone let through. A
 * failure fills `why` in English and French.
 */
#include "spec_string.h"

#include "bounded_text.h"

#include <regex>

namespace portlines {

std::optional<PortSpec> parseSpec(const std::string &text, Cause &why)
{
    static const std::regex form(R"(com([0-9]{1,3}):([0-9]{1,7}),([NEOMS]),([5-8]),([12]))",
                                 std::regex::icase);
    std::smatch m;
    const std::string shown = bounded(text);
    if (!std::regex_match(text, m, form)) {
        why = {"malformed port spec string \"" + shown + "\" (expected the form \"com2:9600,N,8,1\")",
               "chaîne de port mal formée « " + shown + " » (forme attendue : « com2:9600,N,8,1 »)"};
        return std::nullopt;
    }
    PortSpec spec;
    // At most 3 and 7 digits get this far, so std::stoi cannot overflow an int.
    spec.port = std::stoi(m[1]);
    spec.settings.baud = std::stoi(m[2]);
    // The pattern ignores case: "com2:9600,e,7,1" matches, and its 'e' is stored as 'E'.
    spec.settings.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(m[3].str()[0])));
    spec.settings.dataBits = std::stoi(m[4]);
    spec.settings.stopBits = std::stoi(m[5]);
    // Three digits also admit 0 and 257 to 999, such as "com300".
    if (spec.port < 1 || spec.port > 256) {
        why = {"port number out of range in port spec string \"" + shown + "\" (com1 to com256)",
               "numéro de port hors limites dans la chaîne de port « " + shown + " » (com1 à com256)"};
        return std::nullopt;
    }
    if (spec.settings.baud < 1) {
        why = {"baud rate 0 in port spec string \"" + shown + "\"",
               "vitesse nulle dans la chaîne de port « " + shown + " »"};
        return std::nullopt;
    }
    return spec;
}

} // namespace portlines
