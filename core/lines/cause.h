// Why something failed, in plain words: in English for the shell and the
// logs, in French for the window, whose texts are French.
#pragma once

#include <string>

namespace portlines {

enum class Language { English, French };

struct Cause {
    std::string en;
    std::string fr;

    const std::string &in(Language language) const { return language == Language::French ? fr : en; }
    void clear() { en.clear(), fr.clear(); }
};

inline Cause operator+(const Cause &a, const Cause &b) { return {a.en + b.en, a.fr + b.fr}; }

// A line operation found the device gone.
inline const Cause kDeviceVanished{"the device vanished (unplugged?)", "le périphérique a disparu (débranché ?)"};

} // namespace portlines
