// Windows only: text between the core's UTF-8 and the UTF-16 of the Win32
// calls (file names, COM port names, registry values, the command line).
#pragma once

#ifdef _WIN32
#include <string>
#include <string_view>

namespace portlines {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view wide);

// UTF-8 to UTF-16. Bytes that are not UTF-8 become U+FFFD, or, with
// `strict`, make the whole result empty (a device name that cannot be
// named to Windows as it stands).
std::wstring widen(std::string_view text, bool strict = false);

} // namespace portlines
#endif
