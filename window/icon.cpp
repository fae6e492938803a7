#include "icon.h"

#include <QPixmap>

namespace {

// One character a pixel. '.' navy, 'w' white, 'r' red, 'g' green: the
// window's own colours, all of them in the 16-colour VGA palette.
const char *const kPicture[16] = {
    "................",
    "................",
    "......rrrr......", // the wiper's knob
    ".......rr.......",
    ".......rr.......",
    ".......rr.......",
    ".......rr.......",
    "....rrrrrrrr....", // the wiper's arrow
    ".....rrrrrr.....",
    "......rrrr......",
    ".......rr.......",
    "..wwwwwwwwwwww..", // the resistor, with its two leads
    "wwwggggggggggwww",
    "wwwggggggggggwww",
    "..wwwwwwwwwwww..",
    "................",
};

QRgb colourOf(char c)
{
    switch (c) {
    case 'w': return qRgb(255, 255, 255);
    case 'r': return qRgb(255, 0, 0);
    case 'g': return qRgb(0, 128, 0);
    default:  return qRgb(0, 0, 128);
    }
}

} // namespace

QImage PanelIconImage(int scale)
{
    scale = qMax(1, scale);
    QImage image(16 * scale, 16 * scale, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, colourOf(kPicture[y / scale][x / scale]));
    return image;
}

QIcon PanelIcon()
{
    QIcon icon;
    for (const int scale : {1, 2, 3})
        icon.addPixmap(QPixmap::fromImage(PanelIconImage(scale)));
    return icon;
}
