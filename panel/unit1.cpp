#include "unit1.h"

#include "adapters.h"
#include "icon.h"
#include "port_lines.h"
#include "portmap.h"

#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QVBoxLayout>
#include <QPainter>
#include <QProxyStyle>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTextDocument>
#include <QWindow>

#include <cstring>
#include <functional>

namespace {

const QColor kNavy(0, 0, 128);
const QColor kWhite(255, 255, 255);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);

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

// The window's own font. "MS Sans Serif" is a Windows bitmap font; where it
// is missing a plain sans of similar width stands in for it.
QFont msSansSerif(int pixels)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setPixelSize(pixels);
    return font;
}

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

// One style for the program's windows.
QStyle *panelStyle()
{
    static QStyle *const style = [] {
        auto *panel = new PanelStyle;
        panel->setParent(qApp);
        return panel;
    }();
    return style;
}

// Fusion's light palette, every colour role of every state written out, for
// the window and for each control: a desktop's palette, dark or light, for
// the application or for a class of controls, then changes nothing. (Qt's
// own Fusion palette follows the desktop's colour scheme.)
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

struct LabelLook {
    QRect place;
    const char16_t *text;
    QFont font;
    QColor ink;
    QColor paper;
    Qt::Alignment alignment;
};

QLabel *makeLabel(QWidget *parent, const char *name, const LabelLook &look)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromUtf16(look.text));
    label->setGeometry(look.place);
    label->setFont(look.font);
    label->setAlignment(look.alignment);
    QPalette palette = panelPalette();
    palette.setColor(QPalette::WindowText, look.ink);
    palette.setColor(QPalette::Window, look.paper);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
    return label;
}

LabelLook lookOf(const char *name, const PanelBuild &build)
{
    const auto top = Qt::AlignHCenter | Qt::AlignTop;
    if (!std::strcmp(name, "LabelCommande"))
        return {{304, 88, 73, 33}, u"0", arial(29, true), kRed, kWhite, Qt::AlignHCenter | Qt::AlignBottom};
    if (!std::strcmp(name, "LabelConfirme"))
        return {{640, 88, 73, 34}, u"?", arial(29, true), kGreen, kWhite, top};
    if (!std::strcmp(name, "Label1")) // sized to its text: this is the size Arial 19 gives it
        return {{320, 200, 379, 22}, u"Réglage de la position du curseur de 0 à 255", arial(19, false),
                kWhite, kNavy, Qt::AlignLeft | Qt::AlignTop};
    if (!std::strcmp(name, "Label2"))
        return {{264, 72, 153, 17}, u"Position  commandée", arial(13, true), kRed, kWhite, top};
    if (!std::strcmp(name, "Label3"))
        return {{608, 72, 137, 17}, u"Position confirmée", arial(13, true), kGreen, kWhite, top};
    if (!std::strcmp(name, "Label4"))
        return {{8, build.portTitleTop, 145, 25}, u"Sélection du port série (COM)", msSansSerif(11),
                kWhite, kNavy, top};
    qFatal("TForm1: no label named %s", name);
}

// "RadioButtonN" and "RadioButtonNClick" give N; anything else 0.
int portNumberIn(const char *name, const char *suffix)
{
    static const char prefix[] = "RadioButton";
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0 || name[n] < '1' || name[n] > '6')
        return 0;
    return std::strcmp(name + n + 1, suffix) == 0 ? name[n] - '0' : 0;
}

// The device of the port last opened, as the messages name it.
QString deviceShown()
{
    return QString::fromStdString(portlines::describeDevice(portlines::device(), portlines::Language::French));
}

// "COM2 (/dev/ttyUSB0)"
QString portWhere()
{
    return QString::fromStdString(portlines::portAndDevice(portlines::Language::French));
}

// What the value labels and the status line say to a screen reader: their
// caption, then what they show.
void nameForReader(QLabel *label, const QString &caption, const QString &shown)
{
    label->setAccessibleName(caption + QStringLiteral(" : ") + shown);
}

// Qt's horizontal scroll bar takes Up, Down and the page keys the way a
// Windows one does (Up and PageUp toward 0), but turns Left and Right the
// other way round. Here Left goes toward 0 and Right toward 255.
class PositionBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const bool left = event->key() == Qt::Key_Left;
        if (!left && event->key() != Qt::Key_Right) {
            QScrollBar::keyPressEvent(event);
            return;
        }
        triggerAction(left != isRightToLeft() ? SliderSingleStepSub : SliderSingleStepAdd);
        event->accept();
    }
};

} // namespace

// A white frame round the control that has the keyboard focus, on the navy
// just outside it: no control moves, and it shows on the slider, which has
// no focus mark of its own, as well as on a port button.
class TForm1::FocusMark : public QWidget {
public:
    static constexpr int kGap = 1;   // navy between the control and the frame
    static constexpr int kWidth = 2; // the frame's lines

    explicit FocusMark(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("FocusMark"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    // Round `control`, or nowhere for null.
    void follow(const QWidget *control)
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

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect inner = rect().marginsRemoved({kWidth, kWidth, kWidth, kWidth});
        painter.setClipRegion(QRegion(rect()).subtracted(inner));
        painter.fillRect(rect(), kWhite);
    }
};

const QString TForm1::kCaption = QStringLiteral("   Potentiomètre numérique 10k (DS1803)");

TForm1::TForm1(const PanelBuild &build, QWidget *parent)
    : QWidget(parent), build_(build)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption);
    setWindowIcon(PanelIcon());
    setFont(msSansSerif(11));
    setStyle(panelStyle());
    setPalette(panelPalette());
    resize(kOuterGeometry.size()); // the client area, until the frame is known (fitOuterSize)
    move(placeOnScreen());

    ports_ = new QButtonGroup(this);
    ports_->setExclusive(true);
    for (const char *name : build_.fields)
        createField(name);

    // Labels are drawn under the other controls where they overlap, keeping
    // their own order among themselves.
    const QList<QLabel *> labels = findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    for (auto it = labels.rbegin(); it != labels.rend(); ++it)
        (*it)->lower();

    LabelEtat = makeLabel(this, "LabelEtat",
                          {{16, 236, 783, 48}, u"", arial(13, false), kWhite, kNavy, Qt::AlignHCenter | Qt::AlignTop});
    LabelEtat->setWordWrap(true);
    // Selectable with the mouse and copied from its menu; not a tab stop.
    LabelEtat->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelEtat->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LabelEtat, &QLabel::customContextMenuRequested, this, &TForm1::copyStatus);
    setStatus({});

    for (QWidget *control : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        control->setStyle(panelStyle());
    focusMark_ = new FocusMark(this);

    ScrollBarPosition->setAccessibleName(Label1->text());
    nameForReader(LabelCommande, Label2->text().simplified(), LabelCommande->text());
    nameForReader(LabelConfirme, Label3->text(), LabelConfirme->text());

    // Tab stops: the slider, then the checked port button, and only that one
    // (keepTabStopOnChecked).
    QWidget *previous = ScrollBarPosition;
    for (int n = 1; n <= build_.ports; ++n) {
        setTabOrder(previous, portButton(n));
        previous = portButton(n);
    }
    keepTabStopOnChecked();
    connect(ports_, &QButtonGroup::idToggled, this, &TForm1::keepTabStopOnChecked);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { focusChanged(now); });
    ScrollBarPosition->setFocus();

    for (const char *name : build_.handlers)
        bindHandler(name);

    FormCreate();
}

// ~QWidget closes the window and the focus moves; by then this is no longer
// a TForm1, so its focus handler must not run.
TForm1::~TForm1()
{
    disconnect(qApp, nullptr, this, nullptr);
}

void TForm1::createField(const char *name)
{
    if (!std::strcmp(name, "ScrollBarPosition")) {
        ScrollBarPosition = new PositionBar(Qt::Horizontal, this);
        ScrollBarPosition->setObjectName(QString::fromLatin1(name));
        ScrollBarPosition->setGeometry(296, 160, 425, 25);
        ScrollBarPosition->setRange(0, 255);
        ScrollBarPosition->setSingleStep(1);
        ScrollBarPosition->setPageStep(10);
        ScrollBarPosition->setValue(0);
        ScrollBarPosition->setTracking(true);
        ScrollBarPosition->setFocusPolicy(Qt::StrongFocus);
        ScrollBarPosition->setPalette(panelPalette());
        return;
    }
    if (const int n = portNumberIn(name, "")) {
        if (n > build_.ports)
            qFatal("TForm1: %s beyond the %d ports of %s", name, build_.ports, build_.program);
        auto *button = new QRadioButton(QStringLiteral("COM%1").arg(n), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(48, build_.firstPortTop + 24 * (n - 1), 65, 17);
        button->setFont(msSansSerif(11));
        QPalette palette = panelPalette(); // buttons paint with the Button roles
        for (const auto ink : {QPalette::WindowText, QPalette::ButtonText})
            palette.setColor(ink, kWhite);
        for (const auto paper : {QPalette::Window, QPalette::Button})
            palette.setColor(paper, kNavy);
        button->setPalette(palette);
        button->setAutoFillBackground(true);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setChecked(n == 2);
        button->installEventFilter(this); // its device menu and its tooltip
        ports_->addButton(button, n);
        button->setToolTip(portTip(n));
        portButtonField(n) = button;
        return;
    }
    QLabel *&field = !std::strcmp(name, "LabelCommande") ? LabelCommande
                   : !std::strcmp(name, "LabelConfirme") ? LabelConfirme
                   : !std::strcmp(name, "Label1")        ? Label1
                   : !std::strcmp(name, "Label2")        ? Label2
                   : !std::strcmp(name, "Label3")        ? Label3
                                                         : Label4;
    field = makeLabel(this, name, lookOf(name, build_));
}

void TForm1::bindHandler(const char *name)
{
    using Handler = void (TForm1::*)();
    static constexpr Handler portHandlers[] = {
        &TForm1::RadioButton1Click, &TForm1::RadioButton2Click, &TForm1::RadioButton3Click,
        &TForm1::RadioButton4Click, &TForm1::RadioButton5Click, &TForm1::RadioButton6Click,
    };
    if (!std::strcmp(name, "ScrollBarPositionChange")) {
        // Once per new position, whoever sets it; every tracked position
        // while the thumb is dragged.
        connect(ScrollBarPosition, &QScrollBar::valueChanged, this, &TForm1::ScrollBarPositionChange);
    } else if (const int n = portNumberIn(name, "Click")) {
        bindPortButton(n, portHandlers[n - 1]);
    } else if (std::strcmp(name, "FormCreate") != 0 && std::strcmp(name, "FormClose") != 0) {
        // FormCreate runs from the constructor, FormClose from closeEvent().
        qFatal("TForm1: no handler named %s", name);
    }
}

// The handler runs when the user turns the button from unchecked to checked
// (mouse, Space, or an arrow key within the group), and when the user
// clicks the checked button while its port is not open (its open failed or
// the device was lost): that is how a port is tried again. Clicking the
// checked button of an open port, and setChecked() from code, run nothing.
void TForm1::bindPortButton(int n, void (TForm1::*handler)())
{
    QRadioButton *button = portButton(n);
    if (!button)
        qFatal("TForm1: %s has no RadioButton%d", build_.program, n);
    connect(button, &QAbstractButton::pressed, this,
            [this, button] { pressedWasChecked_ = button->isChecked(); });
    connect(button, &QAbstractButton::clicked, this, [this, button, handler] {
        if (button->isChecked() && (!pressedWasChecked_ || !portlines::isOpen()))
            (this->*handler)();
    });
}

QRadioButton *&TForm1::portButtonField(int n)
{
    switch (n) {
    case 1: return RadioButton1;
    case 2: return RadioButton2;
    case 3: return RadioButton3;
    case 4: return RadioButton4;
    case 5: return RadioButton5;
    default: return RadioButton6;
    }
}

QRadioButton *TForm1::portButton(int n) const
{
    if (n < 1 || n > 6)
        return nullptr;
    return const_cast<TForm1 *>(this)->portButtonField(n);
}

void TForm1::FormCreate()
{
    OpenPortAtStart(build_, 2);
    RadioButton2->setChecked(true); // already checked: nothing fires
    showOpenResult(false);
    if (build_.moveSliderAtStart) {
        ScrollBarPosition->setValue(127); // from 0: the change handler runs once
        ScrollBarPositionChange();        // and once more, directly
    }
}

void TForm1::ScrollBarPositionChange()
{
    const int position = ScrollBarPosition->value();
    LabelCommande->setText(QString::number(position));
    nameForReader(LabelCommande, Label2->text().simplified(), LabelCommande->text());
    const bool wasOpen = portlines::isOpen();
    const WiperResult result = SetWiperChecked(build_.bus, position);
    LabelConfirme->setText(QString::number(result.confirmed));
    nameForReader(LabelConfirme, Label3->text(), LabelConfirme->text());
    valuesFrom_ = ports_->checkedId();
    showTransactionResult(position, result, wasOpen);
}

void TForm1::FormClose()
{
    CLOSECOM();
}

void TForm1::RadioButton1Click() { portButtonClick(1); }
void TForm1::RadioButton2Click() { portButtonClick(2); }
void TForm1::RadioButton3Click() { portButtonClick(3); }
void TForm1::RadioButton4Click() { portButtonClick(4); }
void TForm1::RadioButton5Click() { portButtonClick(5); }
void TForm1::RadioButton6Click() { portButtonClick(6); }

// Another port, or the checked one again: close the open one, open this one
// and bring its bus to idle. No transaction: the chip there keeps its wiper
// and the labels their texts.
void TForm1::portButtonClick(int n)
{
    CLOSECOM();
    OPENCOM(portlines::specFor(n).c_str());
    portButton(n)->setChecked(true); // already checked
    build_.bus.BusIdle();
    showOpenResult(true);
}

namespace {

// The window's own words around the line library's causes.
const QString kNotRead = QStringLiteral(" La position confirmée n'a été lue sur aucun circuit.");
const QString kChooseAgain = QStringLiteral("choisissez à nouveau le port");

QString frenchError()
{
    return QString::fromStdString(portlines::lastError(portlines::Language::French));
}

// "... Pour réessayer, choisissez à nouveau le port." unless the cause
// already says what to do before choosing the port again.
QString cannotOpen(const QString &afterCause)
{
    const QString error = frenchError();
    QString text = QStringLiteral("Impossible d'ouvrir le port %1.").arg(error) + afterCause;
    if (!error.contains(kChooseAgain))
        text += QStringLiteral(" Pour réessayer, %1.").arg(kChooseAgain);
    return text;
}

QString portLost()
{
    return QStringLiteral("Liaison perdue avec le port %1.").arg(frenchError()) + kNotRead
        + QStringLiteral(" Quand le périphérique est de retour, %1.").arg(kChooseAgain);
}

} // namespace

// After an open: why it failed, or, after a port change, that the values
// shown were not written to this port.
void TForm1::showOpenResult(bool portChanged)
{
    if (!portlines::isOpen()) {
        link_ = Link::OpenFailed;
        setStatus(cannotOpen({}));
        return;
    }
    link_ = Link::Open;
    if (!portChanged) {
        setStatus({});
        return;
    }
    const int now = ports_->checkedId();
    const QString here = portWhere();
    if (valuesFrom_ == 0)
        setStatus(QStringLiteral("Rien n'a encore été écrit sur %1.").arg(here));
    else if (valuesFrom_ != now)
        setStatus(QStringLiteral("Les valeurs affichées viennent de COM%1 : rien n'a encore été écrit sur %2.")
                      .arg(valuesFrom_)
                      .arg(here));
    else
        setStatus(QStringLiteral("Les valeurs affichées datent d'avant la réouverture de %1 : rien n'y a encore été écrit.")
                      .arg(here));
}

void TForm1::showTransactionResult(int position, const WiperResult &result, bool wasOpen)
{
    if (wasOpen && !portlines::isOpen())
        link_ = Link::Lost;
    if (!portlines::isOpen()) {
        setStatus(link_ == Link::Lost ? portLost() : cannotOpen(kNotRead));
    } else if (!isConfirmed(result, position)) {
        QString text = QStringLiteral("%1 : %2.").arg(portWhere(), QString::fromStdString(whyNotConfirmed(result, position).fr));
        if (!result.chipAnswered() || result.dataLineLow)
            text += QStringLiteral(" La position confirmée n'est que le niveau lu sur la ligne de données.");
        setStatus(text);
    } else {
        setStatus({});
    }
}

// Shows `text` whole where it fits. Where it does not, the device name in it
// (a /dev/serial/by-id/... name is long) is shortened in its middle where
// that is enough, else the text itself, so that the end of the message,
// which says what to do, always shows. The tooltip, a screen reader and a copy get
// the whole text.
void TForm1::setStatus(const QString &text)
{
    status_ = text;
    const QFontMetrics metrics(LabelEtat->font());
    const QRect room = LabelEtat->contentsRect();
    const auto fits = [&](const QString &shown) {
        const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                  Qt::TextWordWrap | Qt::AlignHCenter, shown);
        return needed.width() <= room.width() && needed.height() <= room.height();
    };
    // The widest middle-shortened `part` with which the text fits.
    const auto shortened = [&](const QString &shown, const QString &part) {
        int fitting = 0;
        for (int low = 0, high = metrics.horizontalAdvance(part); low <= high;) {
            const int width = (low + high) / 2;
            if (fits(QString(shown).replace(part, metrics.elidedText(part, Qt::ElideMiddle, width))))
                fitting = width, low = width + 1;
            else
                high = width - 1;
        }
        return QString(shown).replace(part, metrics.elidedText(part, Qt::ElideMiddle, fitting));
    };
    QString shown = text;
    const QString device = deviceShown();
    if (!fits(shown) && !device.isEmpty() && shown.contains(device)) {
        const QString deviceShortened = shortened(shown, device);
        if (fits(deviceShortened))
            shown = deviceShortened;
    }
    if (!fits(shown))
        shown = shortened(shown, shown);

    LabelEtat->setText(shown);
    LabelEtat->setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text));
    // Changing the name tells a screen reader (NameChanged).
    nameForReader(LabelEtat, QStringLiteral("État de la liaison"),
                  text.isEmpty() ? QStringLiteral("rien à signaler") : text);
}

// The status line's menu: copies what is selected, else the whole text.
void TForm1::copyStatus(const QPoint &at)
{
    QMenu menu(LabelEtat);
    QAction *copy = menu.addAction(QStringLiteral("Copier"), this, [this] {
        QGuiApplication::clipboard()->setText(LabelEtat->hasSelectedText() ? LabelEtat->selectedText() : status_);
    });
    copy->setEnabled(!status_.isEmpty());
    menu.exec(LabelEtat->mapToGlobal(at));
}

// Tab reaches the port group on its checked button only. Qt makes every
// button of a group a tab stop until one of them has had the focus, then
// whichever last had it: Tab from the slider would land on COM1 and Space
// there would choose it. So after any change of the check or of the focus,
// the checked button alone takes Tab.
void TForm1::keepTabStopOnChecked()
{
    for (QAbstractButton *button : ports_->buttons())
        button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void TForm1::focusChanged(QWidget *now)
{
    keepTabStopOnChecked();
    const bool stop = now == ScrollBarPosition || (now && ports_->buttons().contains(now));
    focusMark_->follow(stop ? now : nullptr);
}

namespace {

QString french(const portlines::Cause &cause)
{
    return QString::fromStdString(cause.fr);
}

QString fromDevice(const std::string &device)
{
    return QString::fromStdString(portlines::describeDevice(device, portlines::Language::French));
}

// "/dev/serial/by-id/usb-FTDI_...-port0 (ttyUSB0) : FT232R USB UART, FTDI,
// n° de série A10K3L2P, utilisé par COM3"
QString machinePortText(const portlines::MachinePort &port, int n)
{
    QString text = QString::fromStdString(port.device);
    if (port.device != port.kernelName)
        text += QStringLiteral(" (%1)").arg(QFileInfo(QString::fromStdString(port.kernelName)).fileName());
    QStringList details;
    for (const std::string &detail : {port.description, port.manufacturer})
        if (!detail.empty())
            details << QString::fromStdString(detail);
    if (!port.serialNumber.empty())
        details << QStringLiteral("n° de série %1").arg(QString::fromStdString(port.serialNumber));
    QStringList users;
    for (const int user : port.mappedBy)
        if (user != n)
            users << QStringLiteral("COM%1").arg(user);
    if (!users.isEmpty())
        details << QStringLiteral("utilisé par %1").arg(users.join(QStringLiteral(", ")));
    return details.isEmpty() ? text : text + QStringLiteral(" : ") + details.join(QStringLiteral(", "));
}

// Whether the saved `device` is the machine's `port`, under its stable
// name, its kernel name or any other link to it.
bool isMachinePort(const std::string &device, const portlines::MachinePort &port)
{
    if (device == port.device || device == port.kernelName)
        return true;
    const QString real = QFileInfo(QString::fromStdString(device)).canonicalFilePath();
    return !real.isEmpty() && real == QFileInfo(QString::fromStdString(port.kernelName)).canonicalFilePath();
}

} // namespace

// "COM3 : /dev/ttyUSB0 (enregistré)", with what the saved map holds when a
// variable overrides it, and how to choose another device.
QString TForm1::portTip(int n) const
{
    const portlines::DeviceChoice choice = portlines::chooseDevice(n);
    QString tip = QStringLiteral("COM%1 : %2 (%3)")
                      .arg(n)
                      .arg(fromDevice(choice.device), french(portlines::describeSource(choice)));
    if (choice.source == portlines::DeviceSource::Environment) {
        const std::string saved = portlines::savedDevice(n);
        if (!saved.empty())
            tip += QStringLiteral("\nEnregistré, non utilisé tant que %1 est définie : %2")
                       .arg(QString::fromStdString(choice.variable), fromDevice(saved));
    }
    return tip + QStringLiteral("\nClic droit : choisir le périphérique");
}

// The menu of port N's button: the serial ports found, the simulated bus,
// any other device, or the default name. The saved choice is checked.
void TForm1::showPortMenu(int n, const QPoint &at)
{
    const portlines::DeviceChoice used = portlines::chooseDevice(n);
    const std::string saved = portlines::savedDevice(n);
    const QString problem = french(portlines::mapProblem());

    QMenu menu(this);
    menu.setObjectName(QStringLiteral("MenuCOM%1").arg(n));
    const auto note = [&menu](const QString &text) { menu.addAction(text)->setEnabled(false); };
    if (used.source == portlines::DeviceSource::Environment) {
        note(QStringLiteral("Imposé par %1 : %2").arg(QString::fromStdString(used.variable), fromDevice(used.device)));
        note(QStringLiteral("Un choix fait ici est enregistré, mais pas utilisé tant que %1 est définie.")
                 .arg(QString::fromStdString(used.variable)));
    }
    if (!problem.isEmpty()) {
        note(problem[0].toUpper() + problem.mid(1));
        note(QStringLiteral("Rien ne peut y être enregistré : corrigez-la ou supprimez-la."));
    }

    // The choice is made once the menu has closed: the dialog of "Autre
    // périphérique…" opens after it.
    std::function<void()> chosen;
    auto *choices = new QActionGroup(&menu);
    bool someChecked = false;
    const auto choice = [&](const QString &text, bool checked, std::function<void()> then) {
        QAction *action = menu.addAction(text);
        action->setCheckable(true);
        action->setChecked(checked);
        action->setEnabled(problem.isEmpty());
        action->setActionGroup(choices);
        connect(action, &QAction::triggered, &menu, [&chosen, then] { chosen = then; });
        someChecked = someChecked || checked;
    };
    const std::vector<portlines::MachinePort> found = portlines::machinePorts();
    if (found.empty())
        note(QStringLiteral("Aucun port série trouvé"));
    for (const portlines::MachinePort &port : found)
        choice(machinePortText(port, n), !saved.empty() && isMachinePort(saved, port),
               [this, n, device = port.device] { choosePortDevice(n, device); });
    menu.addSeparator();
    choice(QStringLiteral("Bus simulé"), saved == "sim", [this, n] { choosePortDevice(n, "sim"); });
    const bool other = !saved.empty() && !someChecked;
    choice(other ? QStringLiteral("Autre périphérique… (%1)").arg(fromDevice(saved)) : QStringLiteral("Autre périphérique…"),
           other, [this, n] {
               if (const auto device = askOtherDevice(n))
                   choosePortDevice(n, device);
           });
    choice(QStringLiteral("Nom par défaut (%1)").arg(QString::fromStdString(portlines::platformDevice(n))), saved.empty(),
           [this, n] { choosePortDevice(n, std::nullopt); });

    menu.exec(at);
    if (chosen)
        chosen();
}

// "Autre périphérique…": a path, or a sim setting, that must exist.
std::optional<std::string> TForm1::askOtherDevice(int n)
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("AutrePeripherique"));
    dialog.setWindowTitle(QStringLiteral("Autre périphérique pour COM%1").arg(n));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Chemin du périphérique (par exemple /dev/ttyUSB0) :"), &dialog));
    auto *path = new QLineEdit(QString::fromStdString(portlines::savedDevice(n)), &dialog);
    path->setMinimumWidth(360);
    path->selectAll(); // typing replaces it
    layout->addWidget(path);
    auto *problem = new QLabel(&dialog);
    problem->setObjectName(QStringLiteral("Probleme"));
    problem->setTextFormat(Qt::PlainText);
    layout->addWidget(problem);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        const std::string device = path->text().trimmed().toStdString();
        if (portlines::deviceExists(device))
            dialog.accept();
        else
            problem->setText(device.empty() ? QStringLiteral("Indiquez un périphérique.")
                                            : QStringLiteral("« %1 » n'existe pas (l'adaptateur est-il branché ?).")
                                                  .arg(QString::fromStdString(device)));
    });
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return path->text().trimmed().toStdString();
}

// Saves the device of port N (none: the default), and reopens the port on
// it when it is the checked one and no variable overrides the choice, as a
// click on its button does. Other ports only save.
void TForm1::choosePortDevice(int n, const std::optional<std::string> &device)
{
    portlines::Cause why;
    if (!(device ? portlines::saveDevice(n, *device, why) : portlines::forgetDevice(n, why))) {
        setStatus(french(why) + QLatin1Char('.'));
        return;
    }
    portButton(n)->setToolTip(portTip(n));
    if (ports_->checkedId() == n && portlines::chooseDevice(n).source != portlines::DeviceSource::Environment)
        portButtonClick(n);
}

// The port buttons: the menu opens on a right click, the Menu key (the
// platform turns it into a context menu event) and Shift+F10; the tooltip
// says what the port means at the moment it shows.
bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<QRadioButton *>(watched);
    const int n = button ? ports_->id(button) : -1;
    if (n < 1)
        return QWidget::eventFilter(watched, event);
    const QPoint below = button->mapToGlobal(button->rect().bottomLeft());
    switch (event->type()) {
    case QEvent::ContextMenu: {
        const auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        showPortMenu(n, menuEvent->reason() == QContextMenuEvent::Mouse ? menuEvent->globalPos() : below);
        return true;
    }
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            showPortMenu(n, below);
            return true;
        }
        break;
    }
    case QEvent::ToolTip:
        button->setToolTip(portTip(n));
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), kNavy);
}

// The layout gives the outer size. The frame is known only once the window
// is on screen (and a window manager may add it later still), so the client
// area is fitted whenever the frame turns out different from the last fit.
void TForm1::fitOuterSize()
{
    const QWindow *window = windowHandle();
    if (!window || !isWindow())
        return;
    const QMargins frame = window->frameMargins();
    if (frame == fittedFrame_)
        return;
    fittedFrame_ = frame;
    resize(kOuterGeometry.width() - frame.left() - frame.right(),
           kOuterGeometry.height() - frame.top() - frame.bottom());
    move(placeOnScreen());
}

// The designed place where the whole window is on the screen there.
// Elsewhere (a scale factor of 2 leaves a 1920 x 1080 screen 960 x 540) it
// moves just enough to be whole on the screen that shows it, or to that
// screen's top left corner where it is larger than the screen.
QPoint TForm1::placeOnScreen() const
{
    QRect outer = kOuterGeometry;
    const QScreen *shownOn = screen();
    if (!shownOn)
        return outer.topLeft();
    const QRect room = shownOn->availableGeometry();
    if (outer.right() > room.right())
        outer.moveRight(room.right());
    if (outer.bottom() > room.bottom())
        outer.moveBottom(room.bottom());
    if (outer.left() < room.left())
        outer.moveLeft(room.left());
    if (outer.top() < room.top())
        outer.moveTop(room.top());
    return outer.topLeft();
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitOuterSize();
}

void TForm1::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    fitOuterSize();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
}

QString ApplicationTitle(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

int RunPanel(const PanelBuild &build, int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The title a taskbar shows. Only the name: a display name would be
    // appended to the window's caption.
    QString title = ApplicationTitle(QCoreApplication::applicationFilePath());
    if (title.isEmpty())
        title = ApplicationTitle(QString::fromLatin1(build.program));
    QApplication::setApplicationName(title);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(build.program));
    QApplication::setWindowIcon(PanelIcon());

    TForm1 Form1(build);
    Form1.show();
    return app.exec();
}
