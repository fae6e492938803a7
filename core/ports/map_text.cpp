/*
 * Cuts the text of an INI port map into lines, checks them, changes one entry at a time and joins
 * the lines back into bytes. parse() keeps each line as it was written and stores only the port
 * and field beside it, so value() decodes the text again at each call. One decoder, readValue(),
 * serves parse(), value() and set()'s search for a comment to keep; writeMapValue() escapes and
 * quotes to suit that decoder. value() and set() ignore decoding errors, which relies on parse()
 * having refused a bad line before it could enter the list.
 */
#include "map_text.h"

#include "bounded_text.h"
#include "line_profile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace portlines {

namespace {

// Only space and tab: parse() takes a CR off with the line end, or refuses it as a control
// character.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Plain ranges work for a negative char too; std::isxdigit would need a cast first, and bytes
// above 0x7F do get here.
bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller has to check isHexDigit() first. Digits come before letters in ASCII, so one
// comparison tells them apart, and 0x20 makes a letter lower case: 'F' becomes 'f', then 5 + 10 =
// 15.
int hexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The result is a view into the caller's text and lives no longer than that; text of blanks alone
// gives an empty view.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The length of the valid UTF-8 sequence at the start of `text` (no
// overlong form, no surrogate, nothing above U+10FFFF), or 0.
std::size_t utf8Length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Read without a look at the size, so `text` must not be empty.
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint32_t code = 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and 0xF5 upwards would pass
    // U+10FFFF; 0x80 to 0xBF only continue a sequence. None of them is a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code = lead & 0x07;
    else
        return 0;
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each further byte adds six bits: E2 82 AC gives 0x02, then 0x82, then 0x20AC.
        code = code << 6 | (byte(i) & 0x3F);
    }
    // Two-byte overlong forms are already out by their lead byte. E0 80 80 decodes to 0 and is
    // overlong; ED A0 80 decodes to 0xD800 and F4 90 80 80 to 0x110000, both outside.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool outside = (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF;
    return overlong || outside ? 0 : length;
}

// There is no one-byte form here, so `code` must be above 0x7F; readEscape() calls this above 0xFF
// only. The branches write all but the last byte, which every length shares: 0x20AC gives E2, 82,
// then AC.
void appendUtf8(std::string &out, std::uint32_t code)
{
    if (code < 0x800) {
        out += char(0xC0 | code >> 6);
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
    }
    out += char(0x80 | (code & 0x3F));
}

// Indexed by MapField's value, so the order must stay that of the enum.
const char *const kFieldSuffix[] = {"", ".invert", ".read-delay"};

std::string keyOf(int port, MapField field)
{
    return "COM" + std::to_string(port) + kFieldSuffix[int(field)];
}

// "COM2.invert" -> port 2, Invert; false for any other key.
bool parseKey(std::string_view key, int &port, MapField &field)
{
    // The size test comes first, so that key[3] exists. "COM10" passes this test as port 1 and
    // fails below, as "0" is no suffix; `port` is set by then, so the outputs count only when true
    // is returned.
    if (key.size() < 4 || key.substr(0, 3) != "COM" || key[3] < '1' || key[3] > '6')
        return false;
    port = key[3] - '0';
    for (const MapField f : {MapField::Device, MapField::Invert, MapField::ReadDelay}) {
        if (key.substr(4) == kFieldSuffix[int(f)]) {
            field = f;
            return true;
        }
    }
    return false;
}

// Sorts by port, then by field: COM2 has 6, 7 and 8, COM3 starts at 9. The 3 is the number of
// fields. parse() also uses the result as an index, at most 6 * 3 + 2 = 20.
int order(int port, MapField field)
{
    return port * 3 + int(field);
}

Cause atLine(std::size_t number, const Cause &what)
{
    const std::string n = std::to_string(number);
    return Cause{"line " + n + ": ", "ligne " + n + " : "} + what;
}

// One escape after its backslash, at text[i]; appends what it stands for
// and moves i past it.
bool readEscape(std::string_view text, std::size_t &i, std::string &out, Cause &why)
{
    static const char kSimple[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
                                      {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    // Happens when the backslash was the last character of the text.
    if (i >= text.size()) {
        why = {"the value ends with a lone backslash", "la valeur se termine par une barre oblique inverse seule"};
        return false;
    }
    const char c = text[i++];
    for (const auto &pair : kSimple) {
        if (c == pair[0]) {
            out += pair[1];
            return true;
        }
    }
    std::uint32_t code = 0;
    const bool hex = c == 'x';
    // The digit loop below would accept no digits at all, so \x has to be checked for its first
    // one here; an octal escape has its first digit in `c` already.
    if (hex && (i >= text.size() || !isHexDigit(text[i]))) {
        why = {"\\x without a hex digit", "\\x sans chiffre hexadécimal"};
        return false;
    }
    if (!hex && (c < '0' || c > '7')) {
        const std::string shown = bounded(std::string(1, c));
        why = {"an unknown escape \\" + shown, "un échappement inconnu \\" + shown};
        return false;
    }
    if (!hex)
        code = std::uint32_t(c - '0');
    // As QSettings reads them, the digits go on as long as there are any.
    while (i < text.size() && (hex ? isHexDigit(text[i]) : (text[i] >= '0' && text[i] <= '7'))) {
        // \x41 goes 4, then 4 * 16 + 1 = 65, "A"; \101 goes 1, 8, 65, the same.
        code = code * (hex ? 16 : 8) + std::uint32_t(hex ? hexValue(text[i]) : text[i] - '0');
        ++i;
        // Checked after each digit, so that a long run of digits cannot overflow `code`: the
        // largest value before a check is 0x10FFFF * 16 + 15, well within 32 bits.
        if (code > 0x10FFFF) {
            why = {"an escape beyond the last Unicode character", "un échappement au-delà du dernier caractère Unicode"};
            return false;
        }
    }
    if (code == 0) {
        why = {"a NUL character", "un caractère NUL"};
        return false;
    }
    // Two escapes are not joined into one character: \xd83d\xde00 is refused at its first half.
    if (code >= 0xD800 && code <= 0xDFFF) {
        why = {"an escape of a lone surrogate", "un échappement de demi-caractère (surrogate)"};
        return false;
    }
    // \xe9 gives the single byte E9, not its UTF-8 form C3 A9, while \x20ac gives the three bytes
    // E2 82 AC.
    if (code <= 0xFF)
        out += char(code); // a byte: device names are bytes
    else
        appendUtf8(out, code);
    return true;
}

// readMapValue(), also saying where the comment after the value starts
// (its ";"), or npos: the one reader of a value, so that a changed entry
// keeps exactly the comment the reader saw.
std::optional<std::string> readValue(std::string_view text, Cause &why, std::size_t &comment)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    // Inside quotes a ";" and blanks at either end belong to the value; after the closing quote
    // only blanks and a comment may follow.
    if (i < text.size() && text[i] == '"') {
        for (++i;; ) {
            if (i >= text.size()) {
                why = {"a quote that is not closed", "un guillemet qui n'est pas fermé"};
                return std::nullopt;
            }
            const char c = text[i++];
            if (c == '"')
                break;
            if (c != '\\')
                out += c;
            else if (!readEscape(text, i, out, why))
                return std::nullopt;
        }
        while (i < text.size() && isBlank(text[i]))
            ++i;
        if (i < text.size() && text[i] != ';') {
            why = {"text after the closing quote", "du texte après le guillemet fermant"};
            return std::nullopt;
        }
        comment = i < text.size() ? i : std::string_view::npos;
    } else {
        std::size_t keep = 0; // blanks up to here came from escapes: they stay
        for (; i < text.size() && text[i] != ';'; ) {
            const char c = text[i++];
            if (c == '"') {
                why = {"a quote inside the value (quote all of it, or write \\\")",
                       "un guillemet dans la valeur (mettez-la toute entre guillemets, ou écrivez \\\")"};
                return std::nullopt;
            }
            if (c == '\\') {
                if (!readEscape(text, i, out, why))
                    return std::nullopt;
                // For "a\x20  ; note", `out` is "a " here and keep is 2: the two plain blanks that
                // follow are dropped below, the escaped one stays.
                keep = out.size();
            } else {
                out += c;
            }
        }
        while (out.size() > keep && isBlank(out.back()))
            out.pop_back();
        comment = i < text.size() ? i : std::string_view::npos;
    }
    // Looks at the decoded text, so quotes make no difference: "@@x" gives "@x", while "@x" is
    // refused.
    if (out.rfind("@@", 0) == 0) {
        out.erase(0, 1);
    } else if (!out.empty() && out[0] == '@') {
        why = {"a value of QSettings' own types (@...), not text", "une valeur d'un type propre à QSettings (@...), pas du texte"};
        return std::nullopt;
    }
    return out;
}

// The comment of an entry's line, with the blanks before it: what follows
// the value. Empty where there is none.
std::string_view commentOf(std::string_view line)
{
    // The first "=" is the separator, since no key that parseKey() accepts contains one. The
    // result is a view into `line`, to be used before that line changes.
    const std::string_view text = line.substr(line.find('=') + 1);
    Cause ignored; // parse() has read it already
    std::size_t at = std::string_view::npos;
    // Decoding the value, rather than searching for ";", keeps a ";" inside quotes from being
    // taken for a comment.
    if (!readValue(text, ignored, at) || at == std::string_view::npos)
        return {};
    // For "COM3=sim ; the bench" this steps back from 4 to 3, so the blank before the ";" is kept
    // with the comment.
    while (at > 0 && isBlank(text[at - 1]))
        --at;
    return text.substr(at);
}

} // namespace

std::optional<std::string> readMapValue(std::string_view text, Cause &why)
{
    std::size_t comment = 0;
    return readValue(text, why, comment);
}

std::string writeMapValue(std::string_view value)
{
    // A leading "@" is doubled, and the reader drops one of the two.
    std::string out = value.rfind('@', 0) == 0 ? "@" : "";
    // Only spaces matter here: a tab is written \x09, which the reader does not trim.
    bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
    bool afterHex = false; // a hex digit right after \xHH would be read as part of it
    const auto escapeByte = [&](unsigned char byte) {
        char text[8];
        std::snprintf(text, sizeof text, "\\x%02x", byte);
        out += text;
        afterHex = true;
    };
    for (std::size_t i = 0; i < value.size();) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        const std::size_t length = utf8Length(value.substr(i));
        // Just one byte is escaped before looking again, so a valid character right after a broken
        // sequence is still found.
        if (length == 0) {
            escapeByte(c);
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(value.substr(i, length));
            afterHex = false;
            i += length;
            continue;
        }
        ++i;
        if (c == ';' || c == ',') // QSettings would read a comment, or a list
            quote = true;
        // After the byte FF, a plain "a" would make \xffa, which reads as 0xFFA, so it is written
        // \x61. That sets afterHex again, so a whole run of hex digits is escaped.
        if (c < 0x20 || c == 0x7F || (afterHex && isHexDigit(char(c)))) {
            escapeByte(c);
            continue;
        }
        afterHex = false;
        // Needed without quotes too: the reader refuses a bare quote inside a value and takes a
        // backslash for an escape in both forms.
        if (c == '"' || c == '\\')
            out += '\\';
        out += char(c);
    }
    // Decided last, as a ";" or "," may come anywhere; escapes read the same with or without
    // quotes, so `out` needs no second pass.
    return quote ? '"' + out + '"' : out;
}

std::optional<MapText> MapText::parse(std::string_view bytes, Cause &why)
{
    if (bytes.size() > kMostMapBytes) {
        why = {"it is larger than " + std::to_string(kMostMapBytes / 1024) + " KiB, far more than a port map",
               "il dépasse " + std::to_string(kMostMapBytes / 1024) + " Kio, bien plus qu'une table des ports"};
        return std::nullopt;
    }
    MapText map;
    // Taken off so that a "[ports]" on the first line is recognised, and stored for bytes() to put
    // back.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        map.bom_ = bytes.substr(0, 3);
        bytes.remove_prefix(3);
    }
    // 0 means not seen yet, which works because lines count from 1.
    std::vector<std::size_t> seen(order(6, MapField::ReadDelay) + 1, 0); // line of each entry
    bool inPorts = false;
    for (std::size_t number = 1; !bytes.empty(); ++number) {
        const std::size_t newline = bytes.find('\n');
        Line line;
        std::string_view text = bytes.substr(0, newline);
        // Only a last line without a newline gets here, and its `end` stays empty; text that ends
        // in a newline makes no extra empty line.
        if (newline == std::string_view::npos) {
            bytes = {};
        } else {
            bytes.remove_prefix(newline + 1);
            const bool crlf = !text.empty() && text.back() == '\r';
            text.remove_suffix(crlf ? 1 : 0);
            line.end = crlf ? "\r\n" : "\n";
        }
        line.text = text;
        for (const char c : text) {
            // Without the cast, bytes above 0x7F would be negative where char is signed and would
            // be refused as control characters.
            const unsigned char byte = static_cast<unsigned char>(c);
            if (byte < 0x20 && c != '\t') { // DEL is not here: QSettings writes it as it is
                char code[8];
                std::snprintf(code, sizeof code, "0x%02X", byte);
                why = atLine(number, {std::string("a control character (") + code + ")",
                                      std::string("un caractère de contrôle (") + code + ")"});
                return std::nullopt;
            }
        }
        const std::string_view content = trimmed(text);
        if (content.empty() || content[0] == ';' || content[0] == '#') {
            // blank, or a comment
        } else if (content[0] == '[') {
            // A comment after the name is refused too: "[ports] ; x" does not end in "]".
            if (content.back() != ']') {
                why = atLine(number, {"a section name without its closing ]", "un nom de section sans son ] fermant"});
                return std::nullopt;
            }
            line.header = true;
            // Any other section ends the entries. A later "[ports]" takes them up again, and
            // `seen` covers both, so a key may not be repeated across them.
            line.portsHeader = inPorts = content == "[ports]";
        } else if (const std::size_t equals = content.find('='); equals == std::string_view::npos) {
            const std::string shown = bounded(content);
            why = atLine(number, {"\"" + shown + "\" is neither \"[section]\" nor \"key=value\" nor a comment",
                                  "« " + shown + " » n'est ni « [section] », ni « clé=valeur », ni un commentaire"});
            return std::nullopt;
        } else if (const std::string_view key = trimmed(content.substr(0, equals)); key.empty()) {
            why = atLine(number, {"no key before \"=\"", "pas de clé avant « = »"});
            return std::nullopt;
        } else if (inPorts) {
            const std::string shownKey = bounded(key);
            if (!parseKey(key, line.port, line.field)) {
                why = atLine(number, {"unknown entry \"" + shownKey + "\" in [ports] (COM1 to COM6, each also with "
                                          ".invert and .read-delay)",
                                      "entrée inconnue « " + shownKey + " » dans [ports] (COM1 à COM6, chacun aussi "
                                          "avec .invert et .read-delay)"});
                return std::nullopt;
            }
            std::size_t &first = seen[order(line.port, line.field)];
            if (first) {
                const std::string at = std::to_string(first);
                why = atLine(number, {shownKey + " again (first on line " + at + ")",
                                      shownKey + " une deuxième fois (la première à la ligne " + at + ")"});
                return std::nullopt;
            }
            first = number;
            Cause bad;
            // The value is decoded only to be checked, and `profile` is thrown away; a device may
            // be any text that decodes.
            const auto value = readMapValue(content.substr(equals + 1), bad);
            LineProfile profile;
            if (!value || (line.field == MapField::Invert && !parseInvertedLines(*value, profile, bad))
                || (line.field == MapField::ReadDelay && !parseReadDelay(*value, profile, bad))) {
                why = atLine(number, Cause{shownKey + ": ", shownKey + " : "} + bad);
                return std::nullopt;
            }
        }
        // Blank lines, comments and other sections are stored as well, with port 0, or bytes()
        // would lose them.
        map.lines_.push_back(std::move(line));
    }
    return map;
}

// `port` must not be 0: that is what every line other than a [ports] entry carries, and such a
// line would match.
std::optional<std::string> MapText::value(int port, MapField field) const
{
    for (const Line &line : lines_) {
        if (line.port == port && line.field == field) {
            Cause ignored; // parse() has read it already
            return readMapValue(line.text.substr(line.text.find('=') + 1), ignored);
        }
    }
    return std::nullopt;
}

void MapText::set(int port, MapField field, const std::optional<std::string> &value)
{
    const auto same = [&](const Line &line) { return line.port == port && line.field == field; };
    auto at = std::find_if(lines_.begin(), lines_.end(), same);
    if (at != lines_.end()) {
        // The user's comment stays: after the new value, or on its own
        // line where the entry goes.
        const std::string_view comment = commentOf(at->text);
        if (value) {
            // The new text is complete before it is assigned, which matters because `comment`
            // points into the old one. Blanks before the key and around "=" are not kept; the line
            // end is.
            at->text = keyOf(port, field) + "=" + writeMapValue(*value) + std::string(comment);
        } else if (!comment.empty()) {
            at->text = std::string(trimmed(comment));
            // Makes the line a plain comment, so that value() and later calls no longer find it as
            // an entry.
            at->port = 0;
        } else {
            lines_.erase(at);
        }
        return;
    }
    // Removing what is not there changes nothing, and adds no [ports] section either.
    if (!value)
        return;
    const std::string text = keyOf(port, field) + "=" + writeMapValue(*value);
    // New lines follow the first line's ending; an empty map, or a single line without an ending,
    // gives LF.
    const std::string newline = !lines_.empty() && lines_.front().end == "\r\n" ? "\r\n" : "\n";
    auto header = std::find_if(lines_.begin(), lines_.end(), [](const Line &line) { return line.portsHeader; });
    std::size_t where = lines_.size();
    if (header == lines_.end()) {
        // Otherwise the header would be joined to the end of the last line.
        if (!lines_.empty() && lines_.back().end.empty())
            lines_.back().end = newline;
        // A blank line sets the new section off, unless the text is empty or already ends with
        // one.
        if (!lines_.empty() && !trimmed(lines_.back().text).empty())
            lines_.push_back({.text = {}, .end = newline});
        lines_.push_back({.text = "[ports]", .end = newline, .portsHeader = true, .header = true});
        where = lines_.size();
    } else {
        // Before the first later entry of the section, else after its last entry.
        where = std::size_t(header - lines_.begin()) + 1;
        // Comments and blank lines do not move `where`. With COM1, a comment and COM3 (orders 3
        // and 9), COM2 (6) goes right after COM1, so the comment stays directly above COM3.
        for (std::size_t i = where; i < lines_.size() && !lines_[i].header; ++i) {
            if (lines_[i].port == 0)
                continue;
            if (order(lines_[i].port, lines_[i].field) > order(port, field))
                break;
            where = i + 1;
        }
        // `where` is at least 1 here, since the header stands before it.
        if (lines_[where - 1].end.empty()) // the last line, now followed by the entry
            lines_[where - 1].end = newline;
    }
    Line entry{.text = text, .end = newline, .port = port, .field = field};
    lines_.insert(lines_.begin() + std::ptrdiff_t(where), std::move(entry));
}

// For a map that set() has not touched, these are exactly the bytes parse() was given.
std::string MapText::bytes() const
{
    std::string out = bom_;
    for (const Line &line : lines_)
        out += line.text + line.end;
    return out;
}

} // namespace portlines
