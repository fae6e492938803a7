#include "look.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>

namespace look {

// "Arial" is metric-compatible "Liberation Sans" where Arial itself is not
// installed (fontconfig maps it; the second name is for systems that don't).
QFont arial(int pixels, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// "MS Sans Serif" is a Windows bitmap font; where it is missing a plain
// sans of similar width stands in for it.
QFont msSansSerif(int pixels)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setPixelSize(pixels);
    return font;
}

QFont fontOf(const layout::Font &font)
{
    if (font.family == "MS Sans Serif") {
        QFont f = msSansSerif(font.pixels);
        f.setBold(font.bold);
        return f;
    }
    return arial(font.pixels, font.bold); // the layout's other family
}

namespace {

// The controls' style: Fusion, which draws alike on every desktop, with two
// changes. A click in the trough moves the slider by a page, whatever the
// desktop's style would do (some jump to the place clicked). Focus frames
// are left to the window (FocusMark): the style's own barely show on navy.
class PanelStyle : public QProxyStyle {
public:
    PanelStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ScrollBar_LeftClickAbsolutePosition)
            return false;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element != PE_FrameFocusRect)
            QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

} // namespace

QStyle *panelStyle()
{
    static QStyle *const style = [] {
        auto *panel = new PanelStyle;
        panel->setParent(qApp);
        return panel;
    }();
    return style;
}

// For the window and for each control: a desktop's palette, dark or light,
// for the application or for a class of controls, then changes nothing.
// (Qt's own Fusion palette follows the desktop's colour scheme.)
const QPalette &panelPalette()
{
    static const QPalette palette = [] {
        struct Colours {
            QPalette::ColorRole role;
            QRgb enabled; // active and inactive
            QRgb disabled;
        };
        static constexpr Colours kColours[] = {
            {QPalette::WindowText, 0xff000000, 0xffbebebe},  {QPalette::Button, 0xffefefef, 0xffefefef},
            {QPalette::Light, 0xffffffff, 0xffffffff},       {QPalette::Midlight, 0xffcacaca, 0xffcacaca},
            {QPalette::Dark, 0xff9f9f9f, 0xffbebebe},        {QPalette::Mid, 0xffb8b8b8, 0xffb8b8b8},
            {QPalette::Text, 0xff000000, 0xffbebebe},        {QPalette::BrightText, 0xffffffff, 0xffffffff},
            {QPalette::ButtonText, 0xff000000, 0xffbebebe},  {QPalette::Base, 0xffffffff, 0xffefefef},
            {QPalette::Window, 0xffefefef, 0xffefefef},      {QPalette::Shadow, 0xff767676, 0xffb1b1b1},
            {QPalette::Highlight, 0xff308cc6, 0xff919191},   {QPalette::HighlightedText, 0xffffffff, 0xffffffff},
            {QPalette::Link, 0xff0000ff, 0xff0000ff},        {QPalette::LinkVisited, 0xffff00ff, 0xffff00ff},
            {QPalette::AlternateBase, 0xfff7f7f7, 0xfff7f7f7}, {QPalette::ToolTipBase, 0xffffffdc, 0xffffffdc},
            {QPalette::ToolTipText, 0xff000000, 0xff000000}, {QPalette::PlaceholderText, 0x80000000, 0x80000000},
        };
        QPalette light;
        for (const Colours &c : kColours) {
            light.setColor(QPalette::Active, c.role, QColor::fromRgba(c.enabled));
            light.setColor(QPalette::Inactive, c.role, QColor::fromRgba(c.enabled));
            light.setColor(QPalette::Disabled, c.role, QColor::fromRgba(c.disabled));
        }
        return light;
    }();
    return palette;
}

FocusMark::FocusMark(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FocusMark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void FocusMark::follow(const QWidget *control)
{
    if (!control) {
        hide();
        return;
    }
    const int m = kGap + kWidth;
    setGeometry(control->geometry().marginsAdded({m, m, m, m}));
    raise();
    show();
}

void FocusMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect inner = rect().marginsRemoved({kWidth, kWidth, kWidth, kWidth});
    painter.setClipRegion(QRegion(rect()).subtracted(inner));
    painter.fillRect(rect(), kWhite);
}

} // namespace look
