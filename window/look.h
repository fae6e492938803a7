// The window's look: its colours, fonts, style and palette, and the frame
// that marks the control with the keyboard focus. Every colour the window's
// controls draw with is given here, so that a desktop's theme, dark or
// light, changes nothing.
#pragma once

#include "layout.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

class QStyle;

namespace look {

// A colour of the layout.
inline QColor colour(const layout::Colour &c)
{
    return QColor(c.red, c.green, c.blue);
}

inline const QColor kNavy = colour(layout::kNavy);
inline const QColor kWhite = colour(layout::kWhite);

// "Arial", `pixels` high.
QFont arial(int pixels, bool bold);

// The window's own font, "MS Sans Serif", `pixels` high.
QFont msSansSerif(int pixels);

// A font of the layout: "Arial" or "MS Sans Serif", with what stands in
// for each where it is missing.
QFont fontOf(const layout::Font &font);

// One style for the program's windows, owned by the application.
QStyle *panelStyle();

// Fusion's light palette, every colour role of every state written out.
const QPalette &panelPalette();

// A white frame round the control that has the keyboard focus, on the navy
// just outside it: no control moves, and it shows on the slider, which has
// no focus mark of its own, as well as on a port button.
class FocusMark : public QWidget {
public:
    static constexpr int kGap = 1;   // navy between the control and the frame
    static constexpr int kWidth = 2; // the frame's lines

    explicit FocusMark(QWidget *parent);

    // Round `control`, or nowhere for null.
    void follow(const QWidget *control);

protected:
    void paintEvent(QPaintEvent *) override;
};

} // namespace look
