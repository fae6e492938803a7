#include "unit1.h"

#include "icon.h"
#include "port_lines.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QRadioButton>
#include <QScrollBar>
#include <QWindow>

#include <cstring>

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
    QPalette palette = label->palette();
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

QString portWhere()
{
    return QStringLiteral("COM%1 (%2)")
        .arg(portlines::portNumber())
        .arg(QString::fromStdString(portlines::describeDevice(portlines::device(), portlines::Language::French)));
}

// A click in the trough moves the slider by a page, whatever the desktop's
// style would do (some jump to the place clicked).
class TroughPagesStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ScrollBar_LeftClickAbsolutePosition)
            return false;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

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

const QString TForm1::kCaption = QStringLiteral("   Potentiomètre numérique 10k (DS1803)");

TForm1::TForm1(const PanelBuild &build, QWidget *parent)
    : QWidget(parent), build_(build)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption);
    setWindowIcon(PanelIcon());
    setFont(msSansSerif(11));
    move(kOuterGeometry.topLeft());
    resize(kOuterGeometry.size()); // the client area, until the frame is known (fitOuterSize)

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

    // Tab stops: the slider, then the checked port button (the group gives
    // the port buttons one stop between them).
    QWidget *previous = ScrollBarPosition;
    for (int n = 1; n <= build_.ports; ++n) {
        setTabOrder(previous, portButton(n));
        previous = portButton(n);
    }
    ScrollBarPosition->setFocus();

    for (const char *name : build_.handlers)
        bindHandler(name);

    FormCreate();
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
        auto *style = new TroughPagesStyle;
        style->setParent(ScrollBarPosition);
        ScrollBarPosition->setStyle(style);
        return;
    }
    if (const int n = portNumberIn(name, "")) {
        if (n > build_.ports)
            qFatal("TForm1: %s beyond the %d ports of %s", name, build_.ports, build_.program);
        auto *button = new QRadioButton(QStringLiteral("COM%1").arg(n), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(48, build_.firstPortTop + 24 * (n - 1), 65, 17);
        button->setFont(msSansSerif(11));
        QPalette palette = button->palette(); // buttons paint with the Button roles
        for (const auto ink : {QPalette::WindowText, QPalette::ButtonText})
            palette.setColor(ink, kWhite);
        for (const auto paper : {QPalette::Window, QPalette::Button})
            palette.setColor(paper, kNavy);
        button->setPalette(palette);
        button->setAutoFillBackground(true);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setChecked(n == 2);
        button->setToolTip(QStringLiteral("COM%1 : %2").arg(n).arg(
            QString::fromStdString(portlines::describeDevice(portlines::deviceFor(n), portlines::Language::French))));
        ports_->addButton(button, n);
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

// The handler runs only when the user turns the button from unchecked to
// checked (mouse, Space, or an arrow key within the group). Clicking the
// checked button and setChecked() from code run nothing.
void TForm1::bindPortButton(int n, void (TForm1::*handler)())
{
    QRadioButton *button = portButton(n);
    if (!button)
        qFatal("TForm1: %s has no RadioButton%d", build_.program, n);
    connect(button, &QAbstractButton::pressed, this,
            [this, button] { pressedWasChecked_ = button->isChecked(); });
    connect(button, &QAbstractButton::clicked, this, [this, button, handler] {
        if (!pressedWasChecked_ && button->isChecked())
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
    showOpenResult();
    if (build_.moveSliderAtStart) {
        ScrollBarPosition->setValue(127); // from 0: the change handler runs once
        ScrollBarPositionChange();        // and once more, directly
    }
}

void TForm1::ScrollBarPositionChange()
{
    const int position = ScrollBarPosition->value();
    LabelCommande->setText(QString::number(position));
    const bool wasOpen = portlines::isOpen();
    const WiperResult result = SetWiperChecked(build_.bus, position);
    LabelConfirme->setText(QString::number(result.confirmed));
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

// Another port: close the open one, open this one and bring its bus to idle.
// No transaction: the chip there keeps its wiper and the labels their texts.
void TForm1::portButtonClick(int n)
{
    CLOSECOM();
    OPENCOM(portlines::specFor(n).c_str());
    portButton(n)->setChecked(true); // already checked
    build_.bus.BusIdle();
    showOpenResult();
}

void TForm1::showOpenResult()
{
    if (portlines::isOpen())
        LabelEtat->clear();
    else
        LabelEtat->setText(QStringLiteral("Impossible d'ouvrir le port %1")
                               .arg(QString::fromStdString(portlines::lastError(portlines::Language::French))));
}

void TForm1::showTransactionResult(int position, const WiperResult &result, bool wasOpen)
{
    const QString error = QString::fromStdString(portlines::lastError(portlines::Language::French));
    const QString notRead = QStringLiteral(" La position confirmée n'a été lue sur aucun circuit.");
    if (!wasOpen) {
        LabelEtat->setText(QStringLiteral("Impossible d'ouvrir le port %1.").arg(error) + notRead);
    } else if (!portlines::isOpen()) {
        LabelEtat->setText(QStringLiteral("Liaison perdue avec le port %1.").arg(error) + notRead);
    } else if (!isConfirmed(result, position)) {
        QString text = QStringLiteral("%1 : %2.").arg(portWhere(), QString::fromStdString(whyNotConfirmed(result, position).fr));
        if (!result.chipAnswered() || result.dataLineLow)
            text += QStringLiteral(" La position confirmée n'est que le niveau lu sur la ligne de données.");
        LabelEtat->setText(text);
    } else {
        LabelEtat->clear();
    }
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
    move(kOuterGeometry.topLeft());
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
