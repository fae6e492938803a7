// Writes the icon as PNG files for installation: icon_png OUT_DIR writes
// OUT_DIR/potpanel-16.png, -32.png and -48.png.
#include "icon.h"

#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("usage: icon_png OUT_DIR\n", stderr);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const int scale : {1, 2, 3}) {
        const QString path = out.filePath(QStringLiteral("potpanel-%1.png").arg(16 * scale));
        if (!PanelIconImage(scale).save(path, "PNG")) {
            std::fprintf(stderr, "icon_png: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
