/*
 * Turns a line profile into its text forms and reads those forms back. One table ties each line's
 * name to its flag; the writers and the list parser all walk it, so both directions agree on
 * spelling. Each parser stores its result only once the whole text is accepted, so a refused text
 * leaves the caller's profile as it was.
 */
#include "line_profile.h"

#include "bounded_text.h"
#include "number_text.h"

#include <array>
#include <cctype>
#include <utility>

namespace portlines {

namespace {

using Flag = bool LineProfile::*;
// The order here is the order of output, whatever order was typed: "cts,dtr" is written back as
// "dtr,cts".
constexpr std::array<std::pair<const char *, Flag>, 4> kLines{{
    {"dtr", &LineProfile::invertDtr},
    {"rts", &LineProfile::invertRts},
    {"cts", &LineProfile::invertCts},
    {"txd", &LineProfile::invertTxd},
}};

const Cause kInvertForms{"none, or a comma list of dtr, rts, cts, txd",
                         "none, ou une liste de dtr, rts, cts, txd séparés par des virgules"};

} // namespace

std::string LineProfile::invertedText() const
{
    std::string text;
    for (const auto &[name, flag] : kLines)
        if (this->*flag)
            text += (text.empty() ? "" : ",") + std::string(name);
    return text.empty() ? "none" : text;
}

std::string LineProfile::invertedNames() const
{
    std::string names;
    for (const auto &[name, flag] : kLines)
        if (this->*flag) {
            std::string upper = name;
            for (char &c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            names += (names.empty() ? "" : ", ") + upper;
        }
    return names;
}

Cause LineProfile::describe() const
{
    if (isDefault())
        return {"as wired", "aucune ligne inversée"};
    Cause text;
    if (anyInverted()) {
        const std::string names = invertedNames();
        // Each name has three letters, so a longer text holds at least two names and takes the
        // French plural: "DTR" is 3 long, "DTR, CTS" is 8.
        text = {names + " inverted", names + (names.size() > 3 ? " inversées" : " inversée")};
    }
    if (readDelayUs > 0) {
        const std::string us = std::to_string(readDelayUs) + " µs";
        // The separator appears only when an inversion came before it; a delay alone starts the
        // text.
        text = text + Cause{text.en.empty() ? "" : "; ", text.fr.empty() ? "" : " ; "}
            + Cause{us + " before each CTS read", "attendre " + us + " avant chaque lecture de CTS"};
    }
    return text;
}

std::string LineProfile::options() const
{
    std::string text;
    // Guarded so that invertedText()'s "none" never becomes an option.
    if (anyInverted())
        text = "--invert " + invertedText();
    if (readDelayUs > 0)
        text += (text.empty() ? "" : " ") + std::string("--read-delay ") + std::to_string(readDelayUs);
    return text;
}

bool parseInvertedLines(const std::string &text, LineProfile &profile, Cause &why)
{
    // The copy keeps the read delay; its flags are cleared because the list replaces the old
    // inversions rather than adding to them.
    LineProfile parsed = profile;
    for (const auto &[name, flag] : kLines)
        parsed.*flag = false;
    if (text != "none") {
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = text.find(',', start);
            const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            bool known = false;
            // A flag already set does not match again, so "dtr,dtr" is refused at its second item.
            // An empty item matches no name, which refuses "" and "dtr,,rts".
            for (const auto &[name, flag] : kLines)
                if (item == name && !(parsed.*flag)) {
                    parsed.*flag = true;
                    known = true;
                }
            if (!known) {
                const std::string shown = "\"" + bounded(text) + "\"";
                why = Cause{"bad lines to invert " + shown + " (", "lignes à inverser incorrectes " + shown + " ("}
                    + kInvertForms + Cause{")", ")"};
                return false;
            }
            if (comma == std::string::npos)
                break;
            // After a trailing comma, start equals the text's length: substr() still allows that
            // and gives an empty item, so "dtr," is refused too.
            start = comma + 1;
        }
    }
    profile = parsed;
    return true;
}

bool parseReadDelay(const std::string &text, LineProfile &profile, Cause &why)
{
    const std::string most = std::to_string(kMostReadDelay);
    const auto delay = readNumber(text, 0, kMostReadDelay, why,
                                  {"0 to " + most + " (microseconds)", "0 à " + most + " (microsecondes)"});
    if (!delay)
        return false;
    profile.readDelayUs = *delay;
    return true;
}

} // namespace portlines
