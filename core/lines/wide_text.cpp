/*
 * Converts between UTF-8 and UTF-16 with two Win32 calls each way, the first to measure and the
 * second to fill a string of that size.
 */
#include "wide_text.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace portlines {

std::string narrow(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    // The explicit length means the view needs no terminator, and n counts none.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? std::size_t(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

std::wstring widen(std::string_view text, bool strict)
{
    if (text.empty())
        return {};
    // With this flag, invalid bytes make the measuring call return 0, hence the empty result.
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    const int n = MultiByteToWideChar(CP_UTF8, flags, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(n > 0 ? std::size_t(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, flags, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

} // namespace portlines
#endif
