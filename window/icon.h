// The windows' icon: a potentiometer (resistor, wiper arrow) drawn on a
// 16 x 16 grid in 16 colours.
#pragma once

#include <QIcon>
#include <QImage>

// The icon at 16 x 16 pixels times scale, each grid pixel a square of
// scale x scale (no smoothing: the picture stays as drawn).
QImage PanelIconImage(int scale = 1);

// 16, 32 and 48 pixel versions; needs a QGuiApplication.
QIcon PanelIcon();
