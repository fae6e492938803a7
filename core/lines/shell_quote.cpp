/*
 * Turns arbitrary bytes into one shell word, choosing the lightest quoting that can carry them. A
 * first pass over the text classifies it, using the same character decoder that the escaping pass
 * later uses to decide which bytes to copy and which to write in hex.
 */
#include "shell_quote.h"

#include <cstdio>

namespace portlines {

namespace {

bool plain(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("_-./:,+=@%").find(char(c)) != std::string_view::npos;
}

// The length of the printable UTF-8 character at `at`, or 0 where the
// bytes there are a control character or not UTF-8.
std::size_t printableAt(std::string_view text, std::size_t at)
{
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80)
        return c >= 0x20 && c != 0x7f ? 1 : 0;
    const std::size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    // Keeps the lead byte's payload bits: for length 3 the mask is 0xff >> 4 = 0x0f, so 0xe2 gives
    // 2.
    char32_t code = c & (0xff >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms are refused: e0 80 80 decodes to 0, below 0x800.
    const bool shortest = (length == 2 && code >= 0x80) || (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000);
    // U+0080 to U+009F are control characters too, so c2 85 yields 0 and is escaped bytewise.
    const bool control = code >= 0x80 && code < 0xa0;
    const bool valid = code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
    return shortest && valid && !control ? length : 0;
}

} // namespace

std::string shellQuoted(std::string_view text)
{
    // Empty text is not plain, so it becomes '' rather than vanishing from the command.
    bool allPlain = !text.empty(), printable = true;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = printableAt(text, at);
        // Checking the first byte is enough: a multibyte lead is never plain.
        allPlain = allPlain && plain(static_cast<unsigned char>(text[at]));
        printable = printable && length > 0;
        at += length ? length : 1;
    }
    if (allPlain)
        return std::string(text);
    std::string out;
    if (printable) {
        out = "'";
        // A single quote cannot be escaped inside single quotes, so it closes, escapes and
        // reopens: it's becomes 'it'\''s'.
        for (const char c : text)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    out = "$'";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = printableAt(text, at);
        if (length == 0) {
            char hex[8];
            // Without the cast, a negative char would print as eight hex digits.
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[at]));
            out += hex;
            ++at;
            continue;
        }
        if (text[at] == '\\' || text[at] == '\'')
            out += '\\';
        out.append(text.substr(at, length));
        at += length;
    }
    return out + "'";
}

} // namespace portlines
