#include "unit1.h"

#include "detect.h"
#include "device_menu.h"
#include "icon.h"
#include "line_thread.h"
#include "look.h"
#include "port_lines.h"
#include "portmap.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QTranslator>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using look::arial;
using look::kGreen;
using look::kNavy;
using look::kRed;
using look::kWhite;
using look::msSansSerif;
using look::panelPalette;
using look::panelStyle;

namespace {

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

const QString TForm1::kCaption = QStringLiteral("   Potentiomètre numérique 10k (DS1803)");

TForm1::TForm1(const PanelBuild &build, QWidget *parent)
    : QWidget(parent), build_(build), lines_(std::make_unique<LineThread>())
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

    FormCreate();
}

// ~QWidget closes the window and the focus moves; by then this is no longer
// a TForm1, so its focus handler must not run. What is still queued on the
// line thread runs before the thread ends; what it tells is not shown.
TForm1::~TForm1()
{
    disconnect(qApp, nullptr, this, nullptr);
    lines_.reset();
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
        button->setToolTip(PortTip(n));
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
        if (button->isChecked() && (!pressedWasChecked_ || !port_.open))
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

// The window before it is shown: both transactions of the six-port build
// are done and shown, whatever the port's speed.
void TForm1::FormCreate()
{
    auto idle = std::make_shared<std::chrono::steady_clock::duration>();
    onLines([this, idle] { OpenPortAtStart(build_, 2, idle.get()); },
            [this, idle] {
                learnSpeedFromIdle(*idle);
                showOpenResult(false);
            });
    RadioButton2->setChecked(true); // already checked: nothing fires
    settle();
    if (build_.moveSliderAtStart) {
        ScrollBarPosition->setValue(127); // from 0: the change handler runs once
        ScrollBarPositionChange();        // and once more, directly
    }
    finishLines();
}

// On a fast port each position is sent as it comes, and shown before the
// handler returns. On a slow one a position that comes while a transaction
// is on the wire waits for it, and a later one takes its place: the chip
// follows the hand, and the last position is always sent.
void TForm1::ScrollBarPositionChange()
{
    const int position = ScrollBarPosition->value();
    if (slowPort() && onWire_ > 0) {
        waiting_ = position;
        return;
    }
    sendPosition(position);
    settle();
}

// Closes the port once what the user asked before has reached it.
void TForm1::FormClose()
{
    finishLines();
    onLines([] { CLOSECOM(); }, [] {});
    finishLines();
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
    sendWaitingPosition(); // moved before the click: meant for the port open then
    auto idle = std::make_shared<std::chrono::steady_clock::duration>();
    onLines(
        [this, n, idle] {
            CLOSECOM();
            OPENCOM(portlines::specFor(n).c_str());
            const auto start = std::chrono::steady_clock::now();
            build_.bus.BusIdle();
            *idle = std::chrono::steady_clock::now() - start;
        },
        [this, idle] {
            learnSpeedFromIdle(*idle);
            showOpenResult(true);
        });
    portButton(n)->setChecked(true); // already checked
    settle();
}

TForm1::PortState TForm1::PortState::now()
{
    return {portlines::isOpen(), portlines::portNumber(), portWhere(),
            QString::fromStdString(portlines::lastError(portlines::Language::French)), deviceShown()};
}

// Runs `work` on the line thread after everything posted before it, then,
// on this thread, takes in the port's state and runs `then`.
void TForm1::onLines(std::function<void()> work, std::function<void()> then)
{
    lines_->post([this, work = std::move(work), then = std::move(then)]() -> LineThread::Then {
        work();
        const PortState state = PortState::now();
        return [this, state, then] {
            port_ = state;
            then();
        };
    });
}

// The red label shows the position most recently sent.
void TForm1::sendPosition(int position)
{
    LabelCommande->setText(QString::number(position));
    nameForReader(LabelCommande, Label2->text().simplified(), LabelCommande->text());
    ++onWire_;
    const BusUnit &bus = build_.bus;
    lines_->post([this, &bus, position]() -> LineThread::Then {
        // The port it goes to: a click may have checked another button
        // since, whose port opens after this.
        const int port = portlines::portNumber();
        const bool wasOpen = portlines::isOpen();
        const WiperResult result = SetWiperChecked(bus, position);
        const PortState state = PortState::now();
        return [=, this] {
            port_ = state;
            transactionDone(position, port, result, wasOpen);
        };
    });
}

void TForm1::sendWaitingPosition()
{
    if (!waiting_)
        return;
    const int position = *waiting_;
    waiting_.reset();
    sendPosition(position);
}

namespace {
// A transaction on a fast port ends well within a frame of the screen.
constexpr auto kFrame = std::chrono::milliseconds(16);
// An exchange this long is a slow port, not a busy machine.
constexpr auto kVerySlow = std::chrono::milliseconds(100);
// The bus going idle (two or three line operations) this long: a slow port.
constexpr auto kSlowIdle = std::chrono::milliseconds(2);
} // namespace

// The values of `port`, the port the transaction was sent to: the green
// label shows only what its read-back returned.
void TForm1::transactionDone(int position, int port, const WiperResult &result, bool wasOpen)
{
    --onWire_;
    // The exchange alone: the checks after a failed one wait on purpose.
    if (result.exchangeTime > kVerySlow)
        slowInARow_ = std::max(slowInARow_ + 1, 2);
    else
        slowInARow_ = result.exchangeTime > kFrame ? slowInARow_ + 1 : 0;
    LabelConfirme->setText(QString::number(result.confirmed));
    LabelConfirme->setToolTip({});
    nameForReader(LabelConfirme, Label3->text(), LabelConfirme->text());
    valuesFrom_ = port;
    showTransactionResult(position, result, wasOpen);
    if (onWire_ == 0)
        sendWaitingPosition();
}

// A port's speed, first told by the bus going idle after the open: two or
// three line operations, microseconds on a built-in port, milliseconds on a
// USB adapter. A slow port is then slow from its first move (potpanel4 runs
// no transaction at start), and the window never waits on it; a fast one
// shows by its transactions as before. A machine busy enough to stretch two
// line operations past kSlowIdle only makes the first move go its slow way.
void TForm1::learnSpeedFromIdle(std::chrono::steady_clock::duration idle)
{
    slowInARow_ = idle >= kSlowIdle ? 2 : 0;
}

// Slow: two exchanges in a row longer than a frame, or one longer than
// kVerySlow. One a little long may be the machine being busy; a slow
// adapter is slow every time. A port found fast again (one exchange within
// a frame) is fast from then on.
bool TForm1::slowPort() const
{
    return slowInARow_ >= 2;
}

// On a fast port the window waits for what it just asked, as if the handler
// had run it: the labels and the status line tell it when the handler
// returns. On a slow port it goes on, and the outcome is shown when it comes.
void TForm1::settle()
{
    if (!slowPort())
        finishLines();
}

// Everything asked, a waiting position included, done and shown.
void TForm1::finishLines()
{
    for (;;) {
        sendWaitingPosition();
        lines_->waitIdle();
        lines_->deliver();
        if (!waiting_ && !lines_->busy())
            return;
    }
}

namespace {

// The window's own words around the line library's causes.
const QString kNotRead = QStringLiteral(" La position confirmée n'a été lue sur aucun circuit.");
const QString kChooseAgain = QStringLiteral("choisissez à nouveau le port");

// "... Pour réessayer, choisissez à nouveau le port." unless the cause
// already says what to do before choosing the port again.
QString cannotOpen(const QString &error, const QString &afterCause)
{
    QString text = QStringLiteral("Impossible d'ouvrir le port %1.").arg(error) + afterCause;
    if (!error.contains(kChooseAgain))
        text += QStringLiteral(" Pour réessayer, %1.").arg(kChooseAgain);
    return text;
}

QString portLost(const QString &error)
{
    return QStringLiteral("Liaison perdue avec le port %1.").arg(error) + kNotRead
        + QStringLiteral(" Quand le périphérique est de retour, %1.").arg(kChooseAgain);
}

} // namespace

// After an open: why it failed, or, after a port change, that the values
// shown were not written to this port.
void TForm1::showOpenResult(bool portChanged)
{
    if (!port_.open) {
        link_ = Link::OpenFailed;
        setStatus(cannotOpen(port_.error, {}));
        return;
    }
    link_ = Link::Open;
    if (!portChanged) {
        setStatus({});
        return;
    }
    const int now = port_.number;
    const QString here = port_.where;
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
    if (wasOpen && !port_.open)
        link_ = Link::Lost;
    if (!port_.open) {
        setStatus(link_ == Link::Lost ? portLost(port_.error) : cannotOpen(port_.error, kNotRead));
    } else if (!isConfirmed(result, position)) {
        const QString cause = QString::fromStdString(whyNotConfirmed(result, position).fr);
        QString text = QStringLiteral("%1 : %2.").arg(port_.where, cause);
        if (!result.chipAnswered() || result.dataLineLow)
            text += QStringLiteral(" La position confirmée n'est que le niveau lu sur la ligne de données.");
        setStatus(text, cause);
    } else {
        setStatus({});
    }
}

// Shows `text` whole where it fits. Where it does not, the device name in it
// (a /dev/serial/by-id/... name is long) is shortened in its middle where
// that is enough; else, where the text has a `cause` that says what to do,
// what follows the cause is shortened too, so that the cause shows whole;
// else the text itself, so that the end of the message, which says what to
// do, always shows. The tooltip, a screen reader and a copy get the whole
// text.
void TForm1::setStatus(const QString &text, const QString &cause)
{
    status_ = text;
    const QFontMetrics metrics(LabelEtat->font());
    const QRect room = LabelEtat->contentsRect();
    const auto fits = [&](const QString &shown) {
        const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                  Qt::TextWordWrap | Qt::AlignHCenter, shown);
        return needed.width() <= room.width() && needed.height() <= room.height();
    };
    // What `make` gives for the widest middle-shortened `part` with which
    // it fits (the narrowest when none fits).
    const auto widest = [&](const QString &part, const auto &make) {
        int fitting = 0;
        for (int low = 0, high = metrics.horizontalAdvance(part); low <= high;) {
            const int width = (low + high) / 2;
            if (fits(make(metrics.elidedText(part, Qt::ElideMiddle, width))))
                fitting = width, low = width + 1;
            else
                high = width - 1;
        }
        return make(metrics.elidedText(part, Qt::ElideMiddle, fitting));
    };
    // `shown` with `part` in it shortened as little as needed.
    const auto shortened = [&](const QString &shown, const QString &part) {
        return widest(part, [&](const QString &elided) { return QString(shown).replace(part, elided); });
    };
    QString shown = text;
    const QString &device = port_.device;
    const bool hasDevice = !device.isEmpty() && shown.contains(device);
    if (!fits(shown) && hasDevice) {
        const QString deviceShortened = shortened(shown, device);
        if (fits(deviceShortened))
            shown = deviceShortened;
    }
    const qsizetype causeAt = cause.isEmpty() ? -1 : text.lastIndexOf(cause);
    if (!fits(shown) && causeAt >= 0 && causeAt + cause.size() < text.size()) {
        // The device as long as it can be with the least of what follows,
        // then as much of what follows as fits.
        const QString after = text.mid(causeAt + cause.size());
        const QString least = metrics.elidedText(after, Qt::ElideMiddle, 0);
        QString before = text.left(causeAt + cause.size());
        if (hasDevice)
            before = shortened(before + least, device).chopped(least.size());
        const QString afterShortened = widest(after, [&](const QString &elided) { return before + elided; });
        if (fits(afterShortened))
            shown = afterShortened;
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

// Port N's device menu; the choice made there is carried out once it has
// closed. Then the keyboard focus goes back to `focusBefore`, where it was
// before the menu: a right click gives an unchecked button the focus, and
// Space there would change the port.
void TForm1::showPortMenu(int n, const QPoint &at, QWidget *focusBefore)
{
    const QPointer<QWidget> back = focusBefore && focusBefore->window() == this ? focusBefore : ScrollBarPosition;
    const PortMenuChoice choice = ExecPortMenu(this, n, ports_->checkedId() == n, at);
    switch (choice.kind) {
    case PortMenuChoice::Kind::Device:
        choosePortDevice(n, choice.device);
        break;
    case PortMenuChoice::Kind::DefaultDevice:
        choosePortDevice(n, std::nullopt);
        break;
    case PortMenuChoice::Kind::Detect:
        detectInterface(n);
        break;
    case PortMenuChoice::Kind::Nothing:
        break;
    }
    if (back && QApplication::focusWidget() != back)
        back->setFocus(Qt::OtherFocusReason);
}

namespace {

// "Détecter l'interface" runs on the port, blocking, for up to a few
// seconds: a busy cursor meanwhile, restored whatever happens.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

QString capitalized(const std::string &text)
{
    const QString t = QString::fromStdString(text);
    return t.isEmpty() ? t : t[0].toUpper() + t.mid(1);
}

} // namespace

// Finds the line profile of the interface on the open port N (which lines
// it inverts, how late CTS follows the data line), saves it for port N and
// says what came of it. The port goes on with the profile found, saved or
// not; when none works it keeps the one it had.
// Runs once the transaction on the wire, and a position waiting for it,
// are done, and blocks the window meanwhile, as it always did.
void TForm1::detectInterface(int n)
{
    // After what the user asked before. On a fast port the window waits for
    // it all, detection included, as for a move; on a slow one it goes on,
    // and the outcome is shown when it comes.
    sendWaitingPosition();
    settle();
    const QString where = port_.where;
    setStatus(QStringLiteral("Détection de l'interface sur %1…").arg(where));
    auto busy = std::make_shared<BusyCursor>();
    repaint(); // where the menu stood, and the status line, before the run
    struct Outcome {
        Detection found;
        bool saved = false;
        portlines::Cause why;
    };
    auto outcome = std::make_shared<Outcome>();
    onLines(
        [this, n, outcome] {
            outcome->found = DetectInterface(build_.bus);
            if (outcome->found.outcome == Detection::Outcome::Found)
                outcome->saved = portlines::saveProfile(n, outcome->found.profile, outcome->why);
        },
        [this, n, where, wasOpen = port_.open, outcome, busy] {
            showDetection(n, where, wasOpen, outcome->found, outcome->saved, outcome->why);
        });
    settle();
}

// What detection found on port N, in the status line.
void TForm1::showDetection(int n, const QString &where, bool wasOpen, const Detection &found, bool saved,
                           const portlines::Cause &why)
{
    switch (found.outcome) {
    case Detection::Outcome::Found: {
        const QString profile = QString::fromStdString(found.profile.describe().fr);
        QString text = QStringLiteral("Profil de l'interface trouvé sur %1 : %2").arg(where, profile);
        if (saved)
            text += QStringLiteral(" ; enregistré pour COM%1.").arg(n);
        else
            text += QStringLiteral(" ; utilisé jusqu'à la fermeture du port. %1.").arg(capitalized(why.fr));
        if (found.chip.pins != 0)
            text += QStringLiteral(" Le circuit qui a répondu a les broches d'adresse %1 ; cette fenêtre commande "
                                   "celui des broches 0.")
                        .arg(found.chip.pins);
        // The value read back before was read through the wrong profile:
        // it confirms nothing, and goes. Where the text has room (the
        // cause of a failed save is long), it says so too.
        const QString nothingYet = QStringLiteral(
            "Rien n'est encore écrit avec ce profil : le prochain déplacement du curseur écrit la position et la confirme.");
        if (saved)
            text += QLatin1Char(' ') + nothingYet;
        LabelConfirme->setText(QStringLiteral("?"));
        LabelConfirme->setToolTip(nothingYet);
        nameForReader(LabelConfirme, Label3->text(), LabelConfirme->text());
        portButton(n)->setToolTip(PortTip(n));
        setStatus(text);
        break;
    }
    case Detection::Outcome::NoneWorks: {
        const QString cause = QString::fromStdString(found.cause.fr);
        setStatus(QStringLiteral("Aucun profil de l'interface ne fait répondre le circuit sur %1. "
                                 "Cause la plus probable : %2.")
                      .arg(where, cause),
                  cause);
        break;
    }
    case Detection::Outcome::PortFailed: {
        if (wasOpen && !port_.open)
            link_ = Link::Lost;
        QString text = QStringLiteral("Impossible de détecter l'interface : %1.").arg(QString::fromStdString(found.cause.fr));
        if (!port_.open)
            text += QStringLiteral(" Pour réessayer, %1, puis « Détecter l'interface ».").arg(kChooseAgain);
        setStatus(text);
        break;
    }
    }
}

// Saves the device of port N (none: the default), and reopens the port on
// it when it is the checked one and no variable overrides the choice, as a
// click on its button does. Other ports only save.
void TForm1::choosePortDevice(int n, const std::optional<std::string> &device)
{
    finishLines(); // the map changes once the wire is free
    portlines::Cause why;
    if (!(device ? portlines::saveDevice(n, *device, why) : portlines::forgetDevice(n, why))) {
        setStatus(QString::fromStdString(why.fr) + QLatin1Char('.'));
        return;
    }
    portButton(n)->setToolTip(PortTip(n));
    if (ports_->checkedId() == n && portlines::chooseDevice(n).source != portlines::DeviceSource::Environment)
        portButtonClick(n);
}

// The port buttons: the menu opens on a right click, the Menu key (the
// platform turns it into a context menu event) and Shift+F10; the tooltip
// says what the port means at the moment it shows; Left and Right act as
// Up and Down.
bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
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
        // Left and Right move the check within the group as Up and Down
        // do (Qt looks for a button beside this one, and there is none).
        if ((key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) && !(key->modifiers() & ~Qt::KeypadModifier)) {
            QKeyEvent along(QEvent::KeyPress, key->key() == Qt::Key_Left ? Qt::Key_Up : Qt::Key_Down, key->modifiers(),
                            key->text(), key->isAutoRepeat(), key->count());
            QApplication::sendEvent(button, &along);
            key->setAccepted(along.isAccepted());
            return true;
        }
        break;
    }
    case QEvent::ToolTip:
        button->setToolTip(PortTip(n));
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
