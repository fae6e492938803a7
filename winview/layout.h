// The window's layout: every control's place, size, font, colours and
// text at 96 pixels per inch, for one build.
#pragma once

#include "builds.h"

#include <string>
#include <vector>

namespace winview {

struct Rgb {
    unsigned char red, green, blue;
};

inline constexpr Rgb kNavy{0, 0, 128};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 128, 0};

struct Place {
    enum class Kind { Label, Slider, PortButton, Status };
    enum class Align { Left, Centre };

    std::string name; // the control's name: "LabelCommande", "RadioButton3"...
    Kind kind;
    int left, top, width, height;
    std::string text; // UTF-8
    std::string face; // "Arial", "MS Sans Serif"; empty for the slider
    int pixels = 0;   // character height
    bool bold = false;
    Rgb ink = kWhite;
    Rgb paper = kNavy;
    Align align = Align::Centre;
    bool sizedToText = false; // the width is the text's
    int port = 0;             // N of RadioButtonN
};

struct Layout {
    std::string caption;            // UTF-8
    int left, top, width, height;   // outer place, frame included
    std::string face;               // the window's own font
    int pixels;
    std::vector<Place> controls;    // in creation (and tab) order
};

Layout LayoutFor(const PanelBuild &build);

} // namespace winview
