// Text from outside (device names, sim: options, spec strings, file names
// from the environment) as messages show it: control and format characters
// escaped (ESC shows as \x1b, U+202E as \u202e), and a long value cut in the
// middle with an ellipsis, so that a message stays one line a person can
// read and a terminal shows it as it stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace portlines {

// The most characters a value takes in a message, ellipsis included.
constexpr std::size_t kBoundedLength = 120;

// `text` is taken as UTF-8; bytes that are not show as U+FFFD.
std::string bounded(std::string_view text, std::size_t maxLength = kBoundedLength);

// The characters of `text` read as UTF-8, a byte that does not begin a
// well-formed sequence standing as one U+FFFD; and characters back to UTF-8.
std::u32string decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view text);

// The name the library's warnings begin with ("potctl: ...", "potpanel6:
// ..."): the one set last, else the running program's file name.
std::string programName();
void setProgramName(const std::string &name); // empty: the file name again

} // namespace portlines
