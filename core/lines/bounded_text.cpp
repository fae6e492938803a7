#include "bounded_text.h"
#include "wide_text.h"

#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#endif

namespace portlines {

namespace {

std::string g_programName;

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

// The characters of `text`, read as UTF-8. The standard library has no
// decoder that serves (std::codecvt is deprecated and throws or stops at the
// first bad byte), so this is done by hand, as QString::fromUtf8 did it: a
// byte that does not begin a well-formed sequence (a stray continuation
// byte, a cut or overlong sequence, a surrogate, a value past U+10FFFF)
// stands as one U+FFFD, and decoding goes on at the next byte.
std::u32string decodeUtf8(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t c = 0, least = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2, c = lead & 0x1F, least = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, c = lead & 0x0F, least = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, c = lead & 0x07, least = 0x10000;
        bool good = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            good = (byte(i + k) & 0xC0) == 0x80;
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        good = good && c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        out.push_back(good ? c : kReplacement);
        i += good ? length : 1;
    }
    return out;
}

namespace {

// The format characters (Unicode general category Cf): bidi controls,
// zero-width characters, invisible operators, tags. Qt's QChar::category()
// told these before; this is the same list, as first and last of each run.
constexpr std::array<std::pair<char32_t, char32_t>, 20> kFormat{{
    {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F},
    {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE007F},
}};

// Control characters (C0, DEL, C1), format characters, and the line and
// paragraph separators: what would move the cursor, reorder or hide text.
bool mustEscape(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
        return true;
    for (const auto &[first, last] : kFormat)
        if (c >= first && c <= last)
            return true;
    return false;
}

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string encodeUtf8(std::u32string_view text)
{
    std::string out;
    for (const char32_t c : text)
        appendUtf8(out, c);
    return out;
}

namespace {

// What one character shows as, and how many characters that takes.
struct Shown {
    std::string utf8;
    std::size_t length;
};

Shown shown(char32_t c)
{
    if (!mustEscape(c)) {
        Shown piece{{}, 1};
        appendUtf8(piece.utf8, c);
        return piece;
    }
    char text[16];
    const int n = c < 0x100     ? std::snprintf(text, sizeof text, "\\x%02x", unsigned(c))
        : c < 0x10000           ? std::snprintf(text, sizeof text, "\\u%04x", unsigned(c))
                                : std::snprintf(text, sizeof text, "\\U%08x", unsigned(c));
    return {std::string(text, static_cast<std::size_t>(n)), static_cast<std::size_t>(n)};
}

} // namespace

std::string bounded(std::string_view text, std::size_t maxLength)
{
    // What each character of the text shows as.
    std::vector<Shown> pieces;
    std::size_t length = 0;
    for (const char32_t c : decodeUtf8(text)) {
        pieces.push_back(shown(c));
        length += pieces.back().length;
    }
    std::string out;
    if (length <= maxLength) {
        for (const Shown &piece : pieces)
            out += piece.utf8;
        return out;
    }

    // Keep whole characters from both ends around the ellipsis.
    const std::size_t room = maxLength == 0 ? 0 : maxLength - 1;
    std::size_t headLength = 0, tailLength = 0, first = 0, last = pieces.size();
    while (first < pieces.size() && headLength + pieces[first].length <= (room + 1) / 2)
        headLength += pieces[first++].length;
    while (last > first && tailLength + pieces[last - 1].length <= room / 2)
        tailLength += pieces[--last].length;
    for (std::size_t i = 0; i < first; ++i)
        out += pieces[i].utf8;
    out += "\u2026";
    for (std::size_t i = last; i < pieces.size(); ++i)
        out += pieces[i].utf8;
    return out;
}

std::string programName()
{
    if (!g_programName.empty())
        return g_programName;
#ifdef _WIN32
    // The executable's file name without folder and extension, in UTF-8.
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, n);
    if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos && dot > 0)
        name.erase(dot);
    return narrow(name);
#else
    return program_invocation_short_name;
#endif
}

void setProgramName(const std::string &name)
{
    g_programName = name;
}

} // namespace portlines
