/*
 * Reads a decimal or hex number in stages: the form is checked first, then a leading zero, then
 * the range, and each refusal has its own message. Digits are converted only after their form and
 * count are known to be good, so the conversion itself has no failure path. On success the cause
 * is left untouched.
 */
#include "number_text.h"

#include "bounded_text.h"

#include <cstdio>
#include <string>

namespace portlines {

namespace {

bool allOf(std::string_view text, std::string_view digits)
{
    // True for an empty text as well, so readNumber() tests for that separately.
    return text.find_first_not_of(digits) == std::string_view::npos;
}

// Digits past the leading zeros ("0" for none).
std::string_view significant(std::string_view digits)
{
    // Stops at the last digit, so "000" becomes "0" and not an empty text.
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    return digits;
}

// The value of `digits` (all valid in `base`, at most kMostDigits of them).
long long valueOf(std::string_view digits, int base)
{
    long long value = 0;
    // Setting bit 0x20 turns A-F into a-f, so both cases count alike. "12C" in base 16 goes 1, 18,
    // 300.
    for (const char c : digits)
        value = value * base + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return value;
}

std::string hex(long long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%02llX", value);
    return text;
}

// More significant digits than this is beyond every range here; checking
// the count first keeps the arithmetic from overflowing.
constexpr std::size_t kMostDigits = 9;

// Why "010" is refused: what strtol would make of it, and what to write.
Cause leadingZero(std::string_view text, const Cause &name)
{
    const Cause why = name
        + Cause{" has a leading zero, so strtol would read it as octal", " commence par un zéro, que strtol lirait en octal"};
    // With too many digits no value is worked out, and the message ends without suggesting one.
    const std::string_view digits = significant(text);
    if (digits.size() > kMostDigits)
        return why;
    const long long decimal = valueOf(digits, 10);
    const std::string d = std::to_string(decimal);
    // An 8 or 9 rules out an octal value: "089" suggests only 89 or 0x59.
    if (!allOf(text, "01234567"))
        return why
            + Cause{" and stop at the 8 or 9; write " + d + " or " + hex(decimal),
                    " en s'arrêtant au 8 ou au 9 ; écrivez " + d + " ou " + hex(decimal)};
    const long long octal = valueOf(digits, 8);
    // A single significant digit reads the same in both bases: "007" suggests 7 or 0x07, with no
    // octal alternative.
    if (octal == decimal)
        return why + Cause{"; write " + d + " or " + hex(decimal), " ; écrivez " + d + " ou " + hex(decimal)};
    // The readings differ, so both are offered: "010" gives octal 8, then 8, 10 or 0x0A to write.
    const std::string o = std::to_string(octal);
    return why
        + Cause{" " + o + "; write " + o + ", " + d + " or " + hex(decimal),
                " " + o + " ; écrivez " + o + ", " + d + " ou " + hex(decimal)};
}

} // namespace

std::optional<int> readNumber(std::string_view text, int low, int high, Cause &why, const Cause &range)
{
    const std::string shown = bounded(text);
    const Cause name{'"' + shown + '"', "« " + shown + " »"};
    // A bare "0x" is too short to be hex and then fails the decimal test on its x.
    const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')
        && allOf(text.substr(2), "0123456789abcdefABCDEF");
    if (!isHex && (text.empty() || !allOf(text, "0123456789"))) {
        why = name
            + Cause{" is not a number (write decimal digits, or 0x and hex digits)",
                    " n'est pas un nombre (écrivez des chiffres décimaux, ou 0x et des chiffres hexadécimaux)"};
        return std::nullopt;
    }
    if (!isHex && text.size() > 1 && text[0] == '0') {
        why = leadingZero(text, name);
        return std::nullopt;
    }
    const std::string_view digits = significant(isHex ? text.substr(2) : text);
    // Too many digits become high + 1, which the range check below refuses. The sum is made in
    // long long because high may be the largest int.
    const long long value = digits.size() > kMostDigits ? (long long)high + 1 : valueOf(digits, isHex ? 16 : 10);
    if (value < low || value > high) {
        const std::string l = std::to_string(low), h = std::to_string(high);
        why = name + Cause{" is outside ", " est hors de "}
            + (range.en.empty() ? Cause{l + " to " + h, l + " à " + h} : range);
        return std::nullopt;
    }
    return int(value);
}

} // namespace portlines
