// The window's layout as data, for both builds: every control's place,
// size, font, colours, alignment and text, the caption, the outer geometry
// and the status line. Every view builds its window from it. Sizes are
// pixels at 96 pixels per inch; texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PanelBuild;

namespace layout {

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect &) const = default;
};

struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Colour &) const = default;
};

inline constexpr Colour kNavy{0, 0, 128};
inline constexpr Colour kWhite{255, 255, 255};
inline constexpr Colour kRed{255, 0, 0};
inline constexpr Colour kGreen{0, 128, 0};

// The family as designed ("Arial", "MS Sans Serif"); a view puts the
// nearest font it has in its place. `pixels` is the character height.
struct Font {
    std::string family;
    int pixels = 0;
    bool bold = false;
    bool operator==(const Font &) const = default;
};

enum class Kind { Label, ScrollBar, RadioButton };
enum class HAlign { Left, Centre };
enum class VAlign { Top, Bottom };

struct Control {
    std::string name; // as declared: "LabelCommande", "RadioButton3"...
    Kind kind = Kind::Label;
    Rect place;
    std::string text; // at start
    Font font;        // none for the scroll bar (system look)
    Colour ink;       // text
    Colour paper;     // background
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    int port = 0;         // RadioButtonN: N
    bool checked = false; // a radio button checked at start
    int tabOrder = -1;    // the slider 0, RadioButtonN N; -1: no tab stop
    bool wordWrap = false;
};

// The slider's range and steps.
struct Slider {
    int minimum = 0;
    int maximum = 255;
    int smallStep = 1; // arrow keys and arrow buttons
    int largeStep = 10; // page keys and clicks in the trough
    int position = 0;   // at start, before FormCreate
};

struct Layout {
    std::string caption;  // three leading spaces
    Rect outer;           // frame included, on the desktop
    Colour background;
    Font font;            // the window's own font
    std::vector<Control> controls; // in declaration (and creation) order of the build
    Control status;       // LabelEtat, below Label1: not part of the original layout
    Slider slider;

    // The control named so, or null where the build has none.
    const Control *find(std::string_view name) const;
    // RadioButtonN, or null.
    const Control *portButton(int n) const;
};

// The layout of potpanel6 (six ports) or potpanel4 (four).
const Layout &LayoutOf(const PanelBuild &build);

} // namespace layout
