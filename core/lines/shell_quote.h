// A name as a shell takes it back: what potctl prints for the user to copy
// into a command (a device in "list", "potctl map N DEVICE" in a hint).
#pragma once

#include <string>
#include <string_view>

namespace portlines {

// `text` as one word of a POSIX shell: as it is when it holds only letters,
// digits and _-./:,+=@%; in single quotes when it is printable UTF-8;
// otherwise in $'...' with each byte that is not printable UTF-8 as \xHH
// (bash, zsh, ksh, and POSIX sh since 2024). Every byte of `text` comes back
// from what the shell reads.
std::string shellQuoted(std::string_view text);

} // namespace portlines
