#include "unit1.h"

#include "icon.h"
#include "look.h"
#include "panel.h"
#include "texts.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QActionGroup>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

using look::panelPalette;
using look::panelStyle;

namespace {

QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

Qt::Alignment alignmentOf(const layout::Control &control)
{
    return (control.hAlign == layout::HAlign::Centre ? Qt::AlignHCenter : Qt::AlignLeft)
         | (control.vAlign == layout::VAlign::Bottom ? Qt::AlignBottom : Qt::AlignTop);
}

QRect rectOf(const layout::Rect &r)
{
    return {r.left, r.top, r.width, r.height};
}

QLabel *makeLabel(QWidget *parent, const layout::Control &look)
{
    auto *label = new QLabel(parent);
    label->setObjectName(qs(look.name));
    label->setTextFormat(Qt::PlainText);
    label->setText(qs(look.text));
    label->setGeometry(rectOf(look.place));
    label->setFont(look::fontOf(look.font));
    label->setAlignment(alignmentOf(look));
    label->setWordWrap(look.wordWrap);
    QPalette palette = panelPalette();
    palette.setColor(QPalette::WindowText, look::colour(look.ink));
    palette.setColor(QPalette::Window, look::colour(look.paper));
    label->setPalette(palette);
    label->setAutoFillBackground(true);
    return label;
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

// What the value labels and the status line say to a screen reader: their
// caption, then what they show.
void nameForReader(QLabel *label, const QString &caption, const QString &shown)
{
    label->setAccessibleName(caption + QString::fromUtf8(texts::kReaderSeparator) + shown);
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

// Where `outer` goes to be whole in `room`: moved just enough, or to its
// top left corner where it is larger.
QPoint keptIn(QRect outer, const QRect &room)
{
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

// The same for both builds.
const layout::Layout &anyLayout()
{
    return layout::LayoutOf(kBuild6);
}

} // namespace

QString TForm1::caption()
{
    return qs(anyLayout().caption);
}

QRect TForm1::outerGeometry()
{
    return rectOf(anyLayout().outer);
}

TForm1::TForm1(const PanelBuild &build, QWidget *parent)
    : QWidget(parent), build_(build),
      panel_(std::make_unique<Panel>(build, static_cast<PanelView &>(*this), [this] {
          // On the line thread: the outcome is shown from this window's
          // event loop. By name: nothing of ours is made on this thread
          // for the window's thread to read (ThreadSanitizer cannot see
          // through Qt's event queue).
          QMetaObject::invokeMethod(this, "deliverPanel", Qt::QueuedConnection);
      }))
{
    const layout::Layout &layout = panel_->layout();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(qs(layout.caption));
    setWindowIcon(PanelIcon());
    setFont(look::fontOf(layout.font));
    setStyle(panelStyle());
    setPalette(panelPalette());
    resize(outerGeometry().size()); // the client area, until the frame is known (fitOuterSize)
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

    LabelEtat = makeLabel(this, layout.status);
    // Selectable with the mouse and copied from its menu; not a tab stop.
    LabelEtat->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelEtat->setFocusPolicy(Qt::NoFocus); // a click selects; the focus stays where it was
    LabelEtat->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LabelEtat, &QLabel::customContextMenuRequested, this, &TForm1::copyStatus);
    setStatus({});

    for (QWidget *control : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        control->setStyle(panelStyle());
    focusMark_ = new look::FocusMark(this);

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
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        focusBefore_ = old;
        focusChanged(now);
    });
    ScrollBarPosition->setFocus();

    for (const char *name : build_.handlers)
        bindHandler(name);

    panel_->FormCreate();
}

// ~QWidget closes the window and the focus moves; by then this is no longer
// a TForm1, so its focus handler must not run. What is still queued on the
// line thread runs before the panel goes; what it tells is not shown.
TForm1::~TForm1()
{
    disconnect(qApp, nullptr, this, nullptr);
    panel_.reset();
}

void TForm1::createField(const char *name)
{
    const layout::Control *look = panel_->layout().find(name);
    if (!look)
        qFatal("TForm1: %s has no control named %s", build_.program, name);
    switch (look->kind) {
    case layout::Kind::ScrollBar: {
        const layout::Slider &range = panel_->layout().slider;
        ScrollBarPosition = new PositionBar(Qt::Horizontal, this);
        ScrollBarPosition->setObjectName(qs(look->name));
        ScrollBarPosition->setGeometry(rectOf(look->place));
        ScrollBarPosition->setRange(range.minimum, range.maximum);
        ScrollBarPosition->setSingleStep(range.smallStep);
        ScrollBarPosition->setPageStep(range.largeStep);
        ScrollBarPosition->setValue(range.position);
        ScrollBarPosition->setTracking(true);
        ScrollBarPosition->setFocusPolicy(Qt::StrongFocus);
        ScrollBarPosition->setPalette(panelPalette());
        ScrollBarPosition->installEventFilter(this); // its wheel
        return;
    }
    case layout::Kind::RadioButton: {
        const int n = look->port;
        auto *button = new QRadioButton(qs(look->text), this);
        button->setObjectName(qs(look->name));
        button->setGeometry(rectOf(look->place));
        button->setFont(look::fontOf(look->font));
        QPalette palette = panelPalette(); // buttons paint with the Button roles
        for (const auto ink : {QPalette::WindowText, QPalette::ButtonText})
            palette.setColor(ink, look::colour(look->ink));
        for (const auto paper : {QPalette::Window, QPalette::Button})
            palette.setColor(paper, look::colour(look->paper));
        button->setPalette(palette);
        button->setAutoFillBackground(true);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setChecked(look->checked);
        button->installEventFilter(this); // its device menu and its tooltip
        ports_->addButton(button, n);
        portButtonField(n) = button;
        return;
    }
    case layout::Kind::Label:
        break;
    }
    QLabel *&field = !std::strcmp(name, "LabelCommande") ? LabelCommande
                   : !std::strcmp(name, "LabelConfirme") ? LabelConfirme
                   : !std::strcmp(name, "Label1")        ? Label1
                   : !std::strcmp(name, "Label2")        ? Label2
                   : !std::strcmp(name, "Label3")        ? Label3
                                                         : Label4;
    field = makeLabel(this, *look);
}

void TForm1::bindHandler(const char *name)
{
    if (!std::strcmp(name, "ScrollBarPositionChange")) {
        // Once per new position, whoever sets it; every tracked position
        // while the thumb is dragged.
        connect(ScrollBarPosition, &QScrollBar::valueChanged, this,
                [this](int position) { panel_->ScrollBarPositionChange(position); });
    } else if (const int n = portNumberIn(name, "Click")) {
        bindPortButton(n);
    } else if (std::strcmp(name, "FormCreate") != 0 && std::strcmp(name, "FormClose") != 0) {
        // FormCreate runs from the constructor, FormClose from closeEvent().
        qFatal("TForm1: no handler named %s", name);
    }
}

// A click (mouse, Space) is reported to the panel, which owns the check
// and tells it back (checkPort). setChecked() from code runs nothing.
// Arrow keys go through the panel too (eventFilter).
void TForm1::bindPortButton(int n)
{
    QRadioButton *button = portButton(n);
    if (!button)
        qFatal("TForm1: %s has no RadioButton%d", build_.program, n);
    connect(button, &QAbstractButton::clicked, this, [this, n] { panel_->portButtonClicked(n); });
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

void TForm1::setCommande(const std::string &text)
{
    LabelCommande->setText(qs(text));
    nameForReader(LabelCommande, Label2->text().simplified(), LabelCommande->text());
}

void TForm1::setConfirme(const std::string &text, const std::string &tooltip)
{
    LabelConfirme->setText(qs(text));
    LabelConfirme->setToolTip(qs(tooltip));
    nameForReader(LabelConfirme, Label3->text(), LabelConfirme->text());
}

// The panel runs the change handler itself: the signal is held back.
void TForm1::setPosition(int position)
{
    const QSignalBlocker quiet(ScrollBarPosition);
    ScrollBarPosition->setValue(position);
}

void TForm1::checkPort(int n)
{
    if (QRadioButton *button = portButton(n))
        button->setChecked(true);
}

void TForm1::setPortTip(int n, const std::string &tip)
{
    if (QRadioButton *button = portButton(n))
        button->setToolTip(qs(tip));
}

void TForm1::setBusy(bool busy)
{
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        repaint(); // where the menu stood, and the status line, before the run
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void TForm1::deliverPanel()
{
    panel_->deliver();
}

void TForm1::hideWindow()
{
    hide();
}

// Shows the text as the panel shortens it to this line's room
// (ShortenedStatus): whole where it fits. The tooltip, a screen reader and
// a copy get the whole text.
void TForm1::setStatus(const Status &status)
{
    const QString text = qs(status.text);
    status_ = text;
    const QFontMetrics metrics(LabelEtat->font());
    const QRect room = LabelEtat->contentsRect();
    const QString shown = qs(ShortenedStatus(status, [&](const std::string &candidate) {
        const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                  Qt::TextWordWrap | Qt::AlignHCenter, qs(candidate));
        return needed.width() <= room.width() && needed.height() <= room.height();
    }));

    LabelEtat->setText(shown);
    // As rich text, which a tooltip wraps (white-space: pre-wrap): a long
    // message is never cut at the screen's edge.
    const QString tip = text.isEmpty() ? qs(status.tip) : text;
    LabelEtat->setToolTip(tip.isEmpty() ? QString() : Qt::convertFromPlainText(tip));
    // Changing the name tells a screen reader (NameChanged).
    nameForReader(LabelEtat, QString::fromUtf8(texts::kStatusName),
                  text.isEmpty() ? QString::fromUtf8(texts::kNothingToReport) : text);
}

// The status line's menu: copies what is selected, else the whole text.
void TForm1::copyStatus(const QPoint &at)
{
    QMenu menu(LabelEtat);
    QAction *copy = menu.addAction(QString::fromUtf8(texts::kCopy), this, [this] {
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

// "Autre périphérique…": a path, or a sim setting, that must exist.
std::optional<std::string> askOtherDevice(QWidget *parent, int n)
{
    const OtherDevicePrompt prompt = OtherDevicePromptFor(n);
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("AutrePeripherique"));
    dialog.setWindowTitle(qs(prompt.title));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(qs(prompt.label), &dialog));
    auto *path = new QLineEdit(qs(prompt.initial), &dialog);
    path->setMinimumWidth(360);
    path->selectAll(); // typing replaces it
    layout->addWidget(path);
    auto *problem = new QLabel(&dialog);
    problem->setObjectName(QStringLiteral("Probleme"));
    problem->setTextFormat(Qt::PlainText);
    problem->setWordWrap(true); // a long reason takes lines, not the screen's width
    layout->addWidget(problem);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(qs(prompt.ok));
    buttons->button(QDialogButtonBox::Cancel)->setText(qs(prompt.cancel));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        const std::string why = OtherDeviceProblem(path->text().toStdString());
        if (why.empty()) {
            dialog.accept();
            return;
        }
        // The reason whole: the dialog grows to it (a long name quoted
        // does not break), and stays over the window, whole on its screen.
        problem->setText(qs(why));
        dialog.adjustSize();
        QRect place(QPoint(), dialog.frameGeometry().size());
        place.moveCenter(parent->frameGeometry().center());
        dialog.move(keptIn(place, parent->screen()->availableGeometry()));
    });
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return path->text().toStdString();
}

} // namespace

// Port N's device menu, as the panel gives it; the choice made there is
// carried out once it has closed (the dialog of "Autre périphérique…"
// opens after it). Then the keyboard focus goes back to `focusBefore`,
// where it was before the menu: a right click gives an unchecked button the
// focus, and Space there would change the port.
void TForm1::showPortMenu(int n, const QPoint &at, QWidget *focusBefore)
{
    const QPointer<QWidget> back = focusBefore && focusBefore->window() == this ? focusBefore : ScrollBarPosition;
    const DeviceMenu items = panel_->deviceMenu(n);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("MenuCOM%1").arg(n));
    auto *choices = new QActionGroup(&menu);
    std::optional<MenuItem> chosen;
    for (const MenuItem &item : items.items) {
        if (item.kind == MenuItem::Kind::Separator) {
            menu.addSeparator();
            continue;
        }
        QAction *action = menu.addAction(qs(item.text));
        action->setEnabled(item.enabled);
        if (item.kind == MenuItem::Kind::Choice) {
            action->setCheckable(true);
            action->setChecked(item.checked);
            action->setActionGroup(choices);
        }
        if (item.does != MenuItem::Does::Nothing)
            connect(action, &QAction::triggered, &menu, [&chosen, item] { chosen = item; });
    }
    menu.exec(at);
    if (chosen) {
        std::string typed;
        if (chosen->does == MenuItem::Does::OtherDevice) {
            const auto asked = askOtherDevice(this, n);
            if (!asked)
                chosen.reset();
            else
                typed = *asked;
        }
        if (chosen)
            panel_->menuChosen(n, *chosen, typed);
    }
    if (back && QApplication::focusWidget() != back)
        back->setFocus(Qt::OtherFocusReason);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ScrollBarPosition && event->type() == QEvent::Wheel) {
        // The panel's rule, not the scroll bar's own: the Win32 window
        // turns it the same. Down or to the right goes toward 255 (Qt
        // tells a turn that way as negative).
        const auto *wheel = static_cast<QWheelEvent *>(event);
        const QPoint turn = wheel->angleDelta();
        const int towardEnd = -(std::abs(turn.x()) > std::abs(turn.y()) ? turn.x() : turn.y());
        panel_->sliderWheel(ScrollBarPosition->value(), towardEnd, QApplication::wheelScrollLines(),
                            wheel->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier));
        return true;
    }
    auto *button = qobject_cast<QRadioButton *>(watched);
    const int n = button ? ports_->id(button) : -1;
    if (n < 1)
        return QWidget::eventFilter(watched, event);
    const QPoint below = button->mapToGlobal(button->rect().bottomLeft());
    switch (event->type()) {
    case QEvent::FocusIn:
        // A mouse press gives the focus before the press itself arrives.
        focusFromPress_ = static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason;
        break;
    case QEvent::MouseButtonPress:
        focusAtPress_ = focusFromPress_ ? focusBefore_.data() : QApplication::focusWidget();
        pressedButton_ = button;
        focusFromPress_ = false;
        break;
    case QEvent::ContextMenu: {
        const auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        if (menuEvent->reason() == QContextMenuEvent::Mouse) {
            QWidget *before = pressedButton_ == button ? focusAtPress_.data() : QApplication::focusWidget();
            pressedButton_ = nullptr;
            showPortMenu(n, menuEvent->globalPos(), before);
        } else {
            showPortMenu(n, below, QApplication::focusWidget());
        }
        return true;
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            showPortMenu(n, below, QApplication::focusWidget());
            return true;
        }
        // The arrow keys move the check within the group as the panel
        // decides (it wraps at the ends); the focus follows it.
        const int arrow = key->key();
        if ((arrow == Qt::Key_Left || arrow == Qt::Key_Right || arrow == Qt::Key_Up || arrow == Qt::Key_Down)
            && !(key->modifiers() & ~Qt::KeypadModifier)) {
            const int to = panel_->portArrow(n, arrow == Qt::Key_Left || arrow == Qt::Key_Up);
            if (QRadioButton *next = portButton(to))
                next->setFocus(Qt::TabFocusReason);
            return true;
        }
        break;
    }
    case QEvent::ToolTip:
        button->setToolTip(qs(panel_->portTip(n)));
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), look::colour(panel_->layout().background));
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
    resize(outerGeometry().width() - frame.left() - frame.right(),
           outerGeometry().height() - frame.top() - frame.bottom());
    move(placeOnScreen());
}

// The designed place where the whole window is on the screen there.
// Elsewhere (a scale factor of 2 leaves a 1920 x 1080 screen 960 x 540) it
// moves just enough to be whole on the screen that shows it, or to that
// screen's top left corner where it is larger than the screen.
QPoint TForm1::placeOnScreen() const
{
    const QScreen *shownOn = screen();
    return shownOn ? keptIn(outerGeometry(), shownOn->availableGeometry()) : outerGeometry().topLeft();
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
    panel_->FormClose();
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

namespace {

const char *g_program = "";
QtMessageHandler g_qtHandler = nullptr;
QString g_platformWarning; // the first thing the platform plugin said
QStringList g_held;        // what it said, formatted, told once the start went well

// While the application starts: Qt ends the program on a display it cannot
// reach, after some lines of its own, with an abort. Instead: one line that
// says which display and why, and exit status 1, as with no display set.
void startMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool platform = context.category && std::strncmp(context.category, "qt.qpa", 6) == 0;
    if (type == QtFatalMsg) {
        const QString cause = g_platformWarning.isEmpty() ? message.section(QLatin1Char('\n'), 0, 0) : g_platformWarning;
        const char *display = std::getenv("DISPLAY");
        const char *wayland = std::getenv("WAYLAND_DISPLAY");
        const QString where = display && *display ? QStringLiteral("DISPLAY=%1").arg(QString::fromLocal8Bit(display))
                            : wayland && *wayland ? QStringLiteral("WAYLAND_DISPLAY=%1").arg(QString::fromLocal8Bit(wayland))
                                                  : QStringLiteral("the platform named");
        std::fprintf(stderr, "%s: cannot reach the graphical session (%s): %s\n", g_program, qPrintable(where),
                     qPrintable(cause));
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (platform && type != QtDebugMsg) {
        if (g_platformWarning.isEmpty())
            g_platformWarning = message.section(QLatin1Char('\n'), 0, 0);
        g_held << qFormatLogMessage(type, context, message); // a fatal message says it in its one line
        return;
    }
    if (g_qtHandler)
        g_qtHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

bool LoadQtFrench()
{
    auto *translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::French), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}

int RunPanel(const PanelBuild &build, int argc, char *argv[])
{
    g_program = build.program;
    g_qtHandler = qInstallMessageHandler(startMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_qtHandler);
    for (const QString &held : std::as_const(g_held))
        std::fprintf(stderr, "%s\n", qPrintable(held));
    LoadQtFrench();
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
