// The Qt view of both builds: its controls as laid out, the keys, the
// focus, the placement, the theme, the screen reader's names, the status
// line's shortening and menu, the device menu and its dialog, and, end to
// end through real widgets and checked on the lines, that each control is
// wired to the panel (start-up, slider, port buttons, menus, the close, a
// slow port's outcome coming through the event loop). What the panel
// decides is tested on its own, without a display, in tst_panel.
#include "adapters.h"
#include "builds.h"
#include "panel.h"
#include "panel_wire.h"
#include "port_lines.h"
#include "portmap.h"
#include "scroll_bar_parts.h"
#include "sim_backend.h"
#include "stderr_capture.h"
#include "trace_capture.h"
#include "unit1.h"
#include "wiper.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <set>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

const PanelBuild &buildWith(int ports)
{
    return ports == 4 ? kBuild4 : kBuild6;
}

// One row for each build, in a column "ports".
void bothBuilds()
{
    QTest::addColumn<int>("ports");
    QTest::newRow("six-port") << 6;
    QTest::newRow("four-port") << 4;
}

int wiperOn(int port)
{
    const sim::Bus *bus = portlines::simBusOn(port);
    return bus ? bus->chip().wiper(0) : -1;
}

// The serial ports the test's machine has: only those a test puts here.
std::vector<portlines::MachinePort> g_machine;
std::vector<portlines::MachinePort> machine() { return g_machine; }

// A USB adapter as the system shows one: a pseudo-terminal of the test's
// own, and a stable name linking to it in a by-id folder of the test's own.
struct Adapter {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QString tty;
    QTemporaryDir byId;
    QString link = byId.filePath("usb-FTDI_FT232R_USB_UART_A10K3L2P-if00-port0");

    Adapter()
    {
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            tty = QString::fromLocal8Bit(::ptsname(master));
        QFile::link(tty, link);
        portlines::setByIdDirectory(byId.path().toStdString());
    }
    ~Adapter()
    {
        portlines::setByIdDirectory({});
        ::close(master);
    }
    Adapter(const Adapter &) = delete;
    Adapter &operator=(const Adapter &) = delete;
};

// Opens a menu through `open`, notes its items ("[x] " before a checked
// choice, "[ ] " before another, "(disabled) " before a choice that cannot
// be made, notes as they are), then chooses the item starting with `pick`.
// Where that opens the dialog for another device, types a path that does
// not exist (refused), then `typed`; or, where given, runs `inTheDialog`
// instead, the dialog cancelled after it.
QStringList pickInMenu(const QString &pick, const QString &typed, const std::function<void()> &open,
                       const std::function<void(QDialog *)> &inTheDialog = {})
{
    QStringList items;
    QTimer inMenu;
    inMenu.setSingleShot(true);
    QObject::connect(&inMenu, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            const QString mark = !action->isCheckable() ? ""
                : !action->isEnabled()                  ? "(disabled) "
                : action->isChecked()                   ? "[x] "
                                                        : "[ ] ";
            items << mark + action->text();
            if (action->text().startsWith(pick) && action->isEnabled())
                chosen = action;
        }
        if (chosen)
            chosen->trigger();
        menu->close();
    });
    QTimer inDialog;
    QObject::connect(&inDialog, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        inDialog.stop();
        // Whatever fails below, the dialog closes and the test goes on to
        // report it, rather than waiting on the dialog for ever.
        const auto closeDialog = qScopeGuard([dialog] {
            if (dialog->isVisible())
                dialog->reject();
        });
        auto *path = dialog->findChild<QLineEdit *>();
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        auto *ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
        auto *problem = dialog->findChild<QLabel *>("Probleme");
        QVERIFY2(path && ok && problem, "the dialog has no path field, no OK button or no problem line");
        if (inTheDialog) {
            inTheDialog(dialog);
            return;
        }
        path->setText("/nonexistent/tty");
        ok->click();
        QVERIFY2(dialog->isVisible() && problem->text() == "« /nonexistent/tty » n'existe pas (l'adaptateur est-il branché ?).",
                 qPrintable(problem->text()));
        path->setText(typed);
        ok->click();
        QVERIFY2(!dialog->isVisible(), qPrintable("refused: " + problem->text()));
    });
    inMenu.start(0);
    inDialog.start(10);
    open();
    return items;
}

bool showActive(TForm1 &form)
{
    form.show();
    QApplication::setActiveWindow(&form);
    return QTest::qWaitForWindowActive(&form);
}

} // namespace

class tst_Unit1 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void window();
    void controls_data();
    void controls();
    void slider();
    void applicationTitle_data();
    void applicationTitle();

    void startUp_data();
    void startUp();
    void close();

    void portButtons_data();
    void portButtons();
    void portButtonKeys_data();
    void portButtonKeys();
    void tabStops_data();
    void tabStops();
    void portMenu_data();
    void portMenu();
    void portMenuWithBrokenMap();
    void otherDeviceRefused_data();
    void otherDeviceRefused();
    void focusAfterMenu_data();
    void focusAfterMenu();
    void detectInterface_data();
    void detectInterface();

    void sliderKeys_data();
    void sliderKeys();
    void sliderClicks_data();
    void sliderClicks();
    void sliderDrag_data();
    void sliderDrag();

    void longStatus_data();
    void longStatus();
    void statusKeepsTheDevice();
    void retry_data();
    void retry();

    void placement_data();
    void placement();
    void desktopTheme();
    void focusMark();
    void screenReader();

    void slowPortFollowsTheHand_data();
    void slowPortFollowsTheHand();
    void slowPortDetectionDoesNotWait();
    void statusTakesNoFocus();
    void qtTextsInFrench();

private:
    QTemporaryDir config_; // the saved map's folder
};

void tst_Unit1::initTestCase()
{
    // Before anything reads the saved map: QSettings takes its folder once.
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
    QVERIFY2(QString::fromStdString(portlines::mapLocation()).startsWith(config_.path()),
             portlines::mapLocation().c_str());
    portlines::setPortFinder(machine); // the machine's own ports never show
}

void tst_Unit1::cleanup()
{
    for (int n = 1; n <= 6; ++n)
        qunsetenv(qPrintable(QStringLiteral("POTPANEL_COM%1").arg(n)));
    qputenv("POTPANEL_COM", "sim");
    QFile::remove(QString::fromStdString(portlines::mapLocation()));
    g_machine.clear();
}

void tst_Unit1::window()
{
    TForm1 form(kBuild6);
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("   Potentiomètre numérique 10k (DS1803)"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.frameGeometry(), QRect(189, 167, 815, 328));
    QCOMPARE(form.windowTitle(), QStringLiteral("   Potentiomètre numérique 10k (DS1803)"));

    // Navy where no control stands.
    const QImage shot = form.grab().toImage();
    QCOMPARE(shot.pixelColor(4, 4), QColor(0, 0, 128));
    QCOMPARE(shot.pixelColor(800, 300), QColor(0, 0, 128));

    // A 16 x 16 icon in at most 16 colours.
    const QImage icon = form.windowIcon().pixmap(16, 16).toImage();
    QCOMPARE(icon.size(), QSize(16, 16));
    std::set<QRgb> colours;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            colours.insert(icon.pixel(x, y));
    QVERIFY(colours.size() > 1 && colours.size() <= 16);

    // Label1 is sized to its text: Arial's metrics give the laid-out width.
    const QFontMetrics metrics(form.Label1->font());
    QVERIFY2(qAbs(metrics.horizontalAdvance(form.Label1->text()) - 379) <= 3,
             qPrintable(QStringLiteral("text is %1 px wide")
                            .arg(metrics.horizontalAdvance(form.Label1->text()))));
    QVERIFY(metrics.height() <= 22);
}

void tst_Unit1::controls_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("arial");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("ink");
    QTest::addColumn<QColor>("paper");
    QTest::addColumn<int>("alignment");

    const QColor navy(0, 0, 128), white(255, 255, 255), red(255, 0, 0), green(0, 128, 0);
    const int centreTop = Qt::AlignHCenter | Qt::AlignTop;
    for (const int ports : {6, 4}) {
        const char *build = ports == 6 ? "six-port" : "four-port";
        const auto row = [&](const char *name) {
            return &(QTest::addRow("%s %s", build, name) << ports << QString::fromLatin1(name));
        };
        // The six-port window has already shown its start-up position.
        const QString atStart = ports == 6 ? "127" : "0";
        *row("LabelCommande") << QRect(304, 88, 73, 33) << atStart << true << 29 << true << red << white
                              << int(Qt::AlignHCenter | Qt::AlignBottom);
        *row("LabelConfirme") << QRect(640, 88, 73, 34) << (ports == 6 ? "127" : "?") << true << 29 << true << green << white
                              << centreTop;
        *row("Label1") << QRect(320, 200, 379, 22) << "Réglage de la position du curseur de 0 à 255"
                       << true << 19 << false << white << navy << int(Qt::AlignLeft | Qt::AlignTop);
        *row("Label2") << QRect(264, 72, 153, 17) << "Position  commandée" << true << 13 << true << red
                       << white << centreTop;
        *row("Label3") << QRect(608, 72, 137, 17) << "Position confirmée" << true << 13 << true << green
                       << white << centreTop;
        *row("Label4") << QRect(8, ports == 6 ? 64 : 88, 145, 25) << "Sélection du port série (COM)"
                       << false << 11 << false << white << navy << centreTop;
        *row("ScrollBarPosition") << QRect(296, 160, 425, 25) << QString() << false << 0 << false
                                  << QColor() << QColor() << 0;
        const int firstTop = ports == 6 ? 88 : 112;
        for (int n = 1; n <= ports; ++n)
            *row(qPrintable(QStringLiteral("RadioButton%1").arg(n)))
                << QRect(48, firstTop + 24 * (n - 1), 65, 17) << QStringLiteral("COM%1").arg(n) << false
                << 11 << false << white << navy << 0;
    }
}

void tst_Unit1::controls()
{
    QFETCH(int, ports);
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QFETCH(bool, arial);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    QFETCH(QColor, ink);
    QFETCH(QColor, paper);
    QFETCH(int, alignment);

    TForm1 form(buildWith(ports));
    auto *control = form.findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), &form);
    QCOMPARE(control->geometry(), place);
    if (pixels == 0)
        return; // the slider: system look; its settings are checked in slider()

    const QFont font = control->font();
    QCOMPARE(font.pixelSize(), pixels);
    QCOMPARE(font.bold(), bold);
    const QString family = QFontInfo(font).family();
    const QStringList families = arial
        ? QStringList{"Arial", "Liberation Sans"}
        : QStringList{"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial"};
    QVERIFY2(families.contains(family), qPrintable(family));

    const QImage shot = control->grab().toImage();
    if (auto *label = qobject_cast<QLabel *>(control)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(int(label->alignment()), alignment);
        QCOMPARE(label->palette().color(QPalette::WindowText), ink);
        QCOMPARE(shot.pixelColor(0, 0), paper);
    } else {
        auto *button = qobject_cast<QRadioButton *>(control);
        QVERIFY(button);
        QCOMPARE(button->text(), text);
        QCOMPARE(button->palette().color(button->foregroundRole()), ink);
        QCOMPARE(shot.pixelColor(place.width() - 1, 0), paper);
        QCOMPARE(button->isChecked(), name == QLatin1String("RadioButton2"));
    }
}

void tst_Unit1::slider()
{
    TForm1 form(kBuild4);
    QScrollBar *bar = form.ScrollBarPosition;
    QCOMPARE(bar->orientation(), Qt::Horizontal);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 255);
    QCOMPARE(bar->singleStep(), 1);
    QCOMPARE(bar->pageStep(), 10);
    QCOMPARE(bar->value(), 0);
    QVERIFY(bar->hasTracking());

    // Buttons beyond the build's count do not exist at all.
    QVERIFY(!form.RadioButton5 && !form.RadioButton6);
    QVERIFY(!form.findChild<QRadioButton *>("RadioButton5"));
}

void tst_Unit1::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("installed program") << "/usr/bin/potpanel6" << "Potpanel6";
    QTest::newRow("upper-case name with .EXE") << "C:/Outils/POTPANEL4.EXE" << "Potpanel4";
    QTest::newRow("bare name") << "potpanel4" << "Potpanel4";
}

void tst_Unit1::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle(path), title);
}

void tst_Unit1::startUp_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QStringList>("opening");
    QTest::addColumn<QList<int>>("written");
    QTest::addColumn<QString>("commande");
    QTest::addColumn<QString>("confirme");

    QTest::newRow("six-port: COM2 held, slider to 127, two transactions")
        << 6 << QStringList{"OPENCOM com2:9600,N,8,1", "TXD 1", "RTS 1", "DTR 1"} << QList<int>{127, 127}
        << "127" << "127";
    QTest::newRow("four-port: COM2 to idle, nothing else")
        << 4 << QStringList{"OPENCOM com2:9600,N,8,1", "RTS 1", "DTR 1", "TXD 1"} << QList<int>{} << "0"
        << "?";
}

void tst_Unit1::startUp()
{
    QFETCH(int, ports);
    QFETCH(QStringList, opening);
    QFETCH(QList<int>, written);
    QFETCH(QString, commande);
    QFETCH(QString, confirme);

    TraceCapture trace;
    TForm1 form(buildWith(ports));
    const QStringList ops = trace.take();

    QCOMPARE(ops.mid(0, opening.size()), opening);
    if (written.isEmpty()) {
        QCOMPARE(ops, opening);
    } else {
        QCOMPARE(ops.value(opening.size()), QStringLiteral("REALTIME 1"));
        QCOMPARE(ops.last(), QStringLiteral("REALTIME 0"));
        QCOMPARE(transactions(ops), written.size());
        QCOMPARE(writtenPositions(ops), written);
        QCOMPARE(wiperOn(2), written.last());
    }
    QCOMPARE(form.ScrollBarPosition->value(), commande.toInt());
    QCOMPARE(form.LabelCommande->text(), commande);
    QCOMPARE(form.LabelConfirme->text(), confirme);
    QVERIFY(form.RadioButton2->isChecked());
    QCOMPARE(form.LabelEtat->text(), QString());
    QVERIFY(!form.isVisible()); // all of it before the window shows

    QVERIFY(showActive(form));
    QCOMPARE(QApplication::focusWidget(), form.ScrollBarPosition);
    QCOMPARE(trace.take(), QStringList()); // showing it sends nothing
}

void tst_Unit1::close()
{
    TForm1 form(kBuild4);
    form.show();
    TraceCapture trace;
    QVERIFY(form.close());
    QCOMPARE(trace.take(), QStringList{"CLOSECOM"});
    QVERIFY(!portlines::isOpen());
}

void tst_Unit1::portButtons_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("setInCode"); // a button checked from code first, 0 for none
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QStringList>("ops");

    const QStringList six{"TXD 1", "RTS 1", "DTR 1"}; // TXD in break right after the open
    const QStringList four{"RTS 1", "DTR 1", "TXD 1"};
    const auto reopen = [](int n, const QStringList &idle) {
        return QStringList{"CLOSECOM", QStringLiteral("OPENCOM com%1:9600,N,8,1").arg(n)} + idle;
    };
    QTest::newRow("six-port: COM5 then COM2") << 6 << 0 << QList<int>{5, 2} << reopen(5, six) + reopen(2, six);
    QTest::newRow("four-port: COM4 then COM1")
        << 4 << 0 << QList<int>{4, 1} << reopen(4, four) + reopen(1, four);
    QTest::newRow("six-port: clicking the checked COM2 does nothing") << 6 << 0 << QList<int>{2} << QStringList{};
    QTest::newRow("four-port: clicking the checked COM2 does nothing") << 4 << 0 << QList<int>{2} << QStringList{};
    QTest::newRow("six-port: COM6 clicked twice opens it once") << 6 << 0 << QList<int>{6, 6} << reopen(6, six);
    QTest::newRow("six-port: checking COM5 from code does nothing") << 6 << 5 << QList<int>{} << QStringList{};
    QTest::newRow("six-port: COM2 clicked after COM5 was checked from code: COM2 is open, and stays")
        << 6 << 5 << QList<int>{2} << QStringList{};
}

void tst_Unit1::portButtons()
{
    QFETCH(int, ports);
    QFETCH(int, setInCode);
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, ops);

    TForm1 form(buildWith(ports));
    form.show();
    const QString commande = form.LabelCommande->text();
    const QString confirme = form.LabelConfirme->text();

    TraceCapture trace;
    if (setInCode)
        form.portButton(setInCode)->setChecked(true);
    for (const int n : clicks)
        QTest::mouseClick(form.portButton(n), Qt::LeftButton);
    QCOMPARE(trace.take(), ops);

    const int checked = clicks.isEmpty() ? (setInCode ? setInCode : 2) : clicks.last();
    QVERIFY(form.portButton(checked)->isChecked());
    QCOMPARE(form.LabelCommande->text(), commande);
    QCOMPARE(form.LabelConfirme->text(), confirme);
    // Empty unless another port was opened (statusAfterPortChange).
    QCOMPARE(form.LabelEtat->text().isEmpty(), ops.isEmpty());
    QVERIFY(portlines::isOpen());
}

void tst_Unit1::portButtonKeys_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QList<int>>("keys"); // pressed in turn on the button with the focus
    QTest::addColumn<QList<int>>("opened"); // the ports opened, in order

    const int up = Qt::Key_Up, down = Qt::Key_Down, left = Qt::Key_Left, right = Qt::Key_Right;
    for (const int ports : {6, 4}) {
        const char *build = ports == 6 ? "six-port" : "four-port";
        QList<int> toLast, lastOnwards;
        for (int n = 3; n <= ports; ++n)
            toLast << right, lastOnwards << n;
        QTest::addRow("%s: Down to COM3", build) << ports << QList<int>{down} << QList<int>{3};
        QTest::addRow("%s: Up to COM1", build) << ports << QList<int>{up} << QList<int>{1};
        QTest::addRow("%s: Right to COM3", build) << ports << QList<int>{right} << QList<int>{3};
        QTest::addRow("%s: Left to COM1", build) << ports << QList<int>{left} << QList<int>{1};
        QTest::addRow("%s: Right then Left, back to COM2", build) << ports << QList<int>{right, left} << QList<int>{3, 2};
        QTest::addRow("%s: Left on COM1 wraps to the last port", build)
            << ports << QList<int>{left, left} << QList<int>{1, ports};
        QTest::addRow("%s: Up on COM1 wraps to the last port", build)
            << ports << QList<int>{up, up} << QList<int>{1, ports};
        QTest::addRow("%s: Right on the last port wraps to COM1", build)
            << ports << toLast + QList<int>{right} << lastOnwards + QList<int>{1};
        QTest::addRow("%s: Down on the last port wraps to COM1", build)
            << ports << toLast + QList<int>{down} << lastOnwards + QList<int>{1};
    }
}

// Within the group an arrow key moves to the next button and checks it,
// Left and Right as Up and Down do, wrapping round at the group's ends as
// the panel decides: that is a user's choice and runs its handler; Space on
// the checked one runs nothing.
void tst_Unit1::portButtonKeys()
{
    QFETCH(int, ports);
    QFETCH(QList<int>, keys);
    QFETCH(QList<int>, opened);

    TForm1 form(buildWith(ports));
    QVERIFY(showActive(form));
    form.RadioButton2->setFocus();

    TraceCapture trace;
    QTest::keyClick(form.RadioButton2, Qt::Key_Space);
    QCOMPARE(trace.take(), QStringList());
    for (const int key : keys) {
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        QTest::keyClick(focused, Qt::Key(key));
    }
    QStringList expected;
    for (const int n : opened) {
        expected << "CLOSECOM" << QStringLiteral("OPENCOM com%1:9600,N,8,1").arg(n);
        if (ports == 6)
            expected << "TXD 1";
        expected << "RTS 1" << "DTR 1";
        if (ports == 4)
            expected << "TXD 1";
    }
    QCOMPARE(trace.take(), expected);
    QVERIFY(form.portButton(opened.last())->isChecked());
    QCOMPARE(QApplication::focusWidget(), form.portButton(opened.last()));
}

void tst_Unit1::tabStops_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QString>("before"); // what the user did first
    QTest::addColumn<int>("checked");
    QTest::newRow("six-port at start") << 6 << "" << 2;
    QTest::newRow("four-port at start") << 4 << "" << 2;
    QTest::newRow("six-port after choosing COM5 with the mouse") << 6 << "click 5" << 5;
    QTest::newRow("four-port after choosing COM3 with the arrow keys") << 4 << "Tab Down" << 3;
    QTest::newRow("six-port after COM4 pressed and released elsewhere") << 6 << "press 4" << 2;
    QTest::newRow("six-port after the panel checked COM6") << 6 << "panel 6" << 6;
}

// As a user tries it: Tab from the slider, then Space. Tab lands on the
// checked button, whatever had the focus before; Space there changes no port.
void tst_Unit1::tabStops()
{
    QFETCH(int, ports);
    QFETCH(QString, before);
    QFETCH(int, checked);

    TForm1 form(buildWith(ports));
    QVERIFY(showActive(form));
    const QStringList did = before.split(' ');
    if (did[0] == "click") {
        QTest::mouseClick(form.portButton(did[1].toInt()), Qt::LeftButton);
    } else if (did[0] == "Tab") {
        QTest::keyClick(form.ScrollBarPosition, Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    } else if (did[0] == "press") {
        QRadioButton *button = form.portButton(did[1].toInt());
        QTest::mousePress(button, Qt::LeftButton);
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-20, -20));
    } else if (did[0] == "panel") { // told by the panel, no click event
        form.panel().portButtonClicked(did[1].toInt());
    }
    QVERIFY(form.portButton(checked)->isChecked());
    form.ScrollBarPosition->setFocus(Qt::MouseFocusReason);

    TraceCapture trace;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.portButton(checked));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(trace.take(), QStringList());
    QVERIFY(form.portButton(checked)->isChecked());

    // Back and forth, twice round: only the slider and the checked button.
    for (const auto key : {Qt::Key_Backtab, Qt::Key_Tab}) {
        for (int round = 0; round < 2; ++round) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QCOMPARE(QApplication::focusWidget(), form.ScrollBarPosition);
            QTest::keyClick(QApplication::focusWidget(), key);
            QCOMPARE(QApplication::focusWidget(), form.portButton(checked));
        }
    }
    // The status line takes no Tab: from it, Tab goes back to a stop.
    QTest::mouseClick(form.LabelEtat, Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() == form.ScrollBarPosition
            || QApplication::focusWidget() == form.portButton(checked));
    QCOMPARE(trace.take(), QStringList());
}

void tst_Unit1::portMenu_data()
{
    QTest::addColumn<QString>("how");     // how the menu is opened
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("checked");    // the port is the one in use
    QTest::addColumn<QByteArray>("variable"); // POTPANEL_COM<port>; empty: not set
    QTest::addColumn<QString>("pick");    // the item chosen; "adapter" is the pseudo-terminal
    QTest::addColumn<QString>("saved");   // what the map then holds: "adapter" its stable name, "tty" the pseudo-terminal
    QTest::addColumn<bool>("reopened");

    QTest::newRow("right click, port in use, the adapter found")
        << "right click" << 3 << true << QByteArray() << "adapter" << "adapter" << true;
    QTest::newRow("Menu key, another port, the simulated bus")
        << "Menu key" << 5 << false << QByteArray() << "Bus simulé" << "sim" << false;
    QTest::newRow("Shift+F10, another port, back to the default name")
        << "Shift+F10" << 6 << false << QByteArray() << "Nom par défaut (/dev/ttyS5)" << "" << false;
    QTest::newRow("port in use, another device typed in")
        << "right click" << 4 << true << QByteArray() << "Autre périphérique…" << "tty" << true;
    QTest::newRow("port in use, overridden by its variable: saved, not used")
        << "right click" << 3 << true << QByteArray("sim:absent") << "adapter" << "adapter" << false;
}

// The device menu of a port button, driven as a user does, on a machine
// whose one serial port is a pseudo-terminal the test makes. A choice is
// saved at once; for the port in use it reopens the port on that device,
// as a click on the button does; for any other port nothing reaches a line.
void tst_Unit1::portMenu()
{
    QFETCH(QString, how);
    QFETCH(int, port);
    QFETCH(bool, checked);
    QFETCH(QByteArray, variable);
    QFETCH(QString, pick);
    QFETCH(QString, saved);
    QFETCH(bool, reopened);

    const Adapter adapter;
    g_machine = {{.kernelName = adapter.tty.toStdString(), .description = "FT232R USB UART",
                  .manufacturer = "FTDI", .serialNumber = "A10K3L2P"}};
    // Every port mapped, this one by the saved map (or its variable).
    qunsetenv("POTPANEL_COM");
    for (int n = 1; n <= 6; ++n)
        if (n != port)
            qputenv(qPrintable(QStringLiteral("POTPANEL_COM%1").arg(n)), "sim");
    const QByteArray own = QStringLiteral("POTPANEL_COM%1").arg(port).toLatin1();
    if (!variable.isEmpty())
        qputenv(own.constData(), variable);
    portlines::Cause why;
    QVERIFY(portlines::saveDevice(port, "sim", why));

    TForm1 form(kBuild6);
    QVERIFY(showActive(form));
    QRadioButton *button = form.portButton(port);
    if (checked)
        QTest::mouseClick(button, Qt::LeftButton);
    button->setFocus(Qt::TabFocusReason);
    const QString confirme = form.LabelConfirme->text();

    TraceCapture trace;
    const QString item = pick == "adapter" ? adapter.link : pick;
    const QStringList items = pickInMenu(item, adapter.tty, [&] {
        if (how == "right click") {
            QTest::mouseClick(button, Qt::RightButton); // no press, no click of the button
            QContextMenuEvent menu(QContextMenuEvent::Mouse, {5, 5}, button->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(button, &menu);
        } else if (how == "Menu key") { // what the platform makes of the key
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, {0, 0}, button->mapToGlobal(QPoint(0, 0)));
            QApplication::sendEvent(button, &menu);
        } else {
            QTest::keyClick(button, Qt::Key_F10, Qt::ShiftModifier);
        }
    });

    // The menu: the ports found with what is known of them, then the rest;
    // the saved choice checked; a note where a variable overrides the port.
    const QString found = adapter.link + " (" + QFileInfo(adapter.tty).fileName()
        + ") : FT232R USB UART, FTDI, n° de série A10K3L2P";
    QStringList expected{"[ ] " + found, "[x] Bus simulé", "[ ] Autre périphérique…",
                         QStringLiteral("[ ] Nom par défaut (/dev/ttyS%1)").arg(port - 1)};
    if (checked) // the detection runs on the open port only
        expected << "Détecter l'interface";
    if (!variable.isEmpty())
        expected = QStringList{"Imposé par " + own + " : bus simulé sans circuit",
                               "Un choix fait ici est enregistré, mais pas utilisé tant que " + own + " est définie."}
            + expected;
    QCOMPARE(items, expected);

    // Saved at once, in the file.
    const QString savedAs = saved == "adapter" ? adapter.link : saved == "tty" ? adapter.tty : saved;
    QSettings file(QString::fromStdString(portlines::mapLocation()), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("ports/COM%1").arg(port)).toString(), savedAs);
    const QString tip = button->toolTip();
    if (variable.isEmpty())
        QVERIFY2(tip.startsWith(QStringLiteral("COM%1 : %2 (").arg(port).arg(
                     savedAs.isEmpty() ? QStringLiteral("/dev/ttyS%1").arg(port - 1) : savedAs == "sim" ? "DS1803 simulé, broches d'adresse 0" : savedAs)),
                 qPrintable(tip));
    else
        QVERIFY2(tip.contains("Enregistré, non utilisé tant que " + own + " est définie : " + savedAs), qPrintable(tip));

    const QStringList ops = trace.take();
    if (reopened) {
        QCOMPARE(ops, (QStringList{"CLOSECOM", QStringLiteral("OPENCOM com%1:9600,N,8,1").arg(port), "TXD 1", "RTS 1",
                                   "DTR 1"}));
        QCOMPARE(QString::fromStdString(portlines::device()), savedAs);
        // A pseudo-terminal has no modem-control lines: the window says so.
        QVERIFY2(form.LabelEtat->text().contains("pas un port série"), qPrintable(form.LabelEtat->text()));
    } else {
        QCOMPARE(ops, QStringList());
    }
    QCOMPARE(form.LabelConfirme->text(), confirme);
    QVERIFY(form.portButton(checked ? port : 2)->isChecked());
}

void tst_Unit1::otherDeviceRefused_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("problem");

    QTest::newRow("pasted over a line break: refused whole, said on one line")
        << "sim\n:absent"
        << "« sim\\x0a:absent » contient un caractère de contrôle (un saut de ligne collé ?) : "
           "un nom de périphérique tient sur une ligne.";
    QTest::newRow("300 characters: quoted shortened, the dialog whole on screen")
        << "/dev/" + QString(300, 'x')
        << "« /dev/" + QString(55, 'x') + "…" + QString(59, 'x') + " » n'existe pas (l'adaptateur est-il branché ?).";
}

// "Autre périphérique…" refuses what cannot be a device, saying why in the
// bounded, escaped form of every outside text; the dialog stays whole on
// the screen, over the window, its buttons in reach.
void tst_Unit1::otherDeviceRefused()
{
    QFETCH(QString, pasted);
    QFETCH(QString, problem);

    TForm1 form(kBuild6);
    QVERIFY(showActive(form));
    QString typed, said;
    QRect dialogPlace, okPlace;
    bool stillOpen = false, shownWhole = false;
    pickInMenu("Autre périphérique…", {}, [&] { QTest::keyClick(form.RadioButton4, Qt::Key_F10, Qt::ShiftModifier); },
               [&](QDialog *dialog) {
                   auto *path = dialog->findChild<QLineEdit *>();
                   QGuiApplication::clipboard()->setText(pasted);
                   path->clear();
                   path->paste();
                   typed = path->text();
                   QPushButton *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
                   ok->click();
                   QCoreApplication::sendPostedEvents(); // the layout, for the text it now holds
                   QCoreApplication::processEvents();
                   stillOpen = dialog->isVisible();
                   const QLabel *reason = dialog->findChild<QLabel *>("Probleme");
                   said = reason->text();
                   shownWhole = reason->heightForWidth(reason->width()) <= reason->height()
                       && reason->sizeHint().width() <= reason->width();
                   dialogPlace = dialog->frameGeometry();
                   okPlace = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
               });
    QCOMPARE(typed, pasted); // the whole of it, as the check sees it
    QVERIFY(stillOpen);
    QCOMPARE(said, problem);
    QVERIFY(shownWhole);
    const QRect screen = form.screen()->availableGeometry();
    QVERIFY2(screen.contains(dialogPlace), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(dialogPlace.x()).arg(dialogPlace.y())
                                                         .arg(dialogPlace.width()).arg(dialogPlace.height())));
    QVERIFY(dialogPlace.contains(okPlace));
    QVERIFY(form.frameGeometry().contains(dialogPlace.center()));
    QCOMPARE(QString::fromStdString(portlines::savedDevice(4)), QString());
}

// A saved map that cannot be parsed is not written over: the menu says why
// and offers nothing to choose.
void tst_Unit1::portMenuWithBrokenMap()
{
    const QString path = QString::fromStdString(portlines::mapLocation());
    QDir().mkpath(QFileInfo(path).path());
    QFile map(path);
    QVERIFY(map.open(QIODevice::WriteOnly));
    map.write("[ports\nCOM5=sim:absent\n");
    map.close();
    StderrCapture warnings; // the core's warning, once the map is read

    TForm1 form(kBuild6);
    const QStringList items = pickInMenu("Bus simulé", {}, [&] {
        QContextMenuEvent menu(QContextMenuEvent::Mouse, {5, 5}, form.RadioButton5->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(form.RadioButton5, &menu);
    });
    QVERIFY2(items.contains("La table des ports enregistrée " + path + " est mal formée (ligne 1 : un nom de section "
                            "sans son ] fermant)")
                 && items.contains("Rien ne peut y être enregistré : corrigez-la ou supprimez-la."),
             qPrintable(items.join('\n')));
    QVERIFY2(items.contains("(disabled) Bus simulé"), qPrintable(items.join('\n')));
    const QByteArray warned = warnings.release();
    QVERIFY2(warned.contains("cannot be parsed"), warned.constData());
    QVERIFY(map.open(QIODevice::ReadOnly));
    QCOMPARE(map.readAll(), QByteArray("[ports\nCOM5=sim:absent\n"));
}

void tst_Unit1::focusAfterMenu_data()
{
    QTest::addColumn<QString>("how");     // how the menu is opened
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("focusOn"); // where the focus was before: "slider" or "checked" (COM2)
    QTest::addColumn<QString>("pick");    // the item chosen; empty: the menu is closed

    QTest::newRow("right click on COM5, menu closed: back to the slider") << "right click" << 5 << "slider" << "";
    QTest::newRow("right click on COM5, a device chosen: back to the slider") << "right click" << 5 << "slider" << "Bus simulé";
    QTest::newRow("right click on COM5, menu closed: back to the checked COM2") << "right click" << 5 << "checked" << "";
    QTest::newRow("right click on the checked COM2, its device chosen: back to the slider")
        << "right click" << 2 << "slider" << "Bus simulé";
    QTest::newRow("Shift+F10 on the checked COM2, menu closed: stays there") << "Shift+F10" << 2 << "checked" << "";
}

// After a port's menu closes, the keyboard focus is where it was before:
// not on the unchecked button a right click gave it to, where Space would
// change the port.
void tst_Unit1::focusAfterMenu()
{
    QFETCH(QString, how);
    QFETCH(int, port);
    QFETCH(QString, focusOn);
    QFETCH(QString, pick);

    TForm1 form(kBuild6);
    QVERIFY(showActive(form));
    QWidget *before = focusOn == "slider" ? static_cast<QWidget *>(form.ScrollBarPosition) : form.RadioButton2;
    before->setFocus(Qt::TabFocusReason);
    QRadioButton *button = form.portButton(port);

    pickInMenu(pick.isEmpty() ? "\n" : pick, {}, [&] {
        if (how == "right click") {
            QTest::mouseClick(button, Qt::RightButton); // the press gives the button the focus
            QContextMenuEvent menu(QContextMenuEvent::Mouse, {5, 5}, button->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(button, &menu);
        } else {
            QTest::keyClick(button, Qt::Key_F10, Qt::ShiftModifier);
        }
    });
    // The offscreen platform gives no window its activation back after a
    // popup; a desktop does.
    QVERIFY(showActive(form));
    QCOMPARE(QApplication::focusWidget(), before);
    QVERIFY(form.RadioButton2->isChecked());

    TraceCapture trace;
    QTest::keyClick(before, Qt::Key_Space);
    QCOMPARE(trace.take(), QStringList());
    QVERIFY(form.RadioButton2->isChecked());
}

void tst_Unit1::detectInterface_data()
{
    addDetectionRows();
}

// "Détecter l'interface" in the checked port's menu finds the interface's
// line profile without writing a wiper, saves it for the port, says so,
// and the port goes on with it: the next slider move confirms.
void tst_Unit1::detectInterface()
{
    QFETCH(int, ports);
    QFETCH(QByteArray, device);
    QFETCH(bool, brokenMap);
    QFETCH(QString, says);
    QFETCH(QString, saved);
    QFETCH(bool, confirms);

    const QString path = QString::fromStdString(portlines::mapLocation());
    const QByteArray broken = "[ports\nCOM5=sim:absent\n";
    if (brokenMap) {
        QDir().mkpath(QFileInfo(path).path());
        QFile map(path);
        QVERIFY(map.open(QIODevice::WriteOnly));
        map.write(broken);
    }
    qputenv("POTPANEL_COM2", device);
    TForm1 form(buildWith(ports));
    QVERIFY(showActive(form));
    form.ScrollBarPosition->setValue(200);
    QVERIFY2(!form.LabelEtat->text().isEmpty(), "confirmed before any detection");
    const int wiper = wiperOn(2);
    const QString where = QString::fromStdString(portlines::portAndDevice(portlines::Language::French));

    const QStringList items = pickInMenu("Détecter l'interface", {}, [&] {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, {0, 0}, form.RadioButton2->mapToGlobal(QPoint(0, 0)));
        QApplication::sendEvent(form.RadioButton2, &menu);
    });
    QVERIFY2(items.contains("Détecter l'interface"), qPrintable(items.join('\n')));
    // Detection runs without the window waiting: its busy cursor goes with
    // its outcome.
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::overrideCursor(), 60000);
    QCOMPARE(wiperOn(2), wiper); // no wiper written

    const QString status = form.statusText();
    const QString start = says.contains("%1") ? says.arg(where) : says;
    QVERIFY2(status.startsWith(start), qPrintable(status));
    QCOMPARE(form.LabelEtat->text(), status); // shown whole
    QCOMPARE(QString::fromStdString(portlines::savedProfile(2).invertedText()), saved);
    if (brokenMap) { // not a byte of it written over
        QFile map(path);
        QVERIFY(map.open(QIODevice::ReadOnly));
        QCOMPARE(map.readAll(), broken);
    }
    if (saved != "none")
        QVERIFY2(form.RadioButton2->toolTip().contains("\nInterface : CTS inversée"), qPrintable(form.RadioButton2->toolTip()));

    form.ScrollBarPosition->setValue(201);
    QCOMPARE(form.LabelConfirme->text() == "201" && form.LabelEtat->text().isEmpty(), confirms);
    if (confirms)
        QCOMPARE(wiperOn(2), 201);
}

void tst_Unit1::sliderKeys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("position");

    QTest::newRow("Right steps up by 1") << 127 << int(Qt::Key_Right) << 128;
    QTest::newRow("Left steps down by 1") << 127 << int(Qt::Key_Left) << 126;
    QTest::newRow("Down steps up by 1") << 127 << int(Qt::Key_Down) << 128;
    QTest::newRow("Up steps down by 1") << 127 << int(Qt::Key_Up) << 126;
    QTest::newRow("PageDown steps up by 10") << 127 << int(Qt::Key_PageDown) << 137;
    QTest::newRow("PageUp steps down by 10") << 127 << int(Qt::Key_PageUp) << 117;
    QTest::newRow("Home goes to 0") << 127 << int(Qt::Key_Home) << 0;
    QTest::newRow("End goes to 255") << 127 << int(Qt::Key_End) << 255;
    QTest::newRow("PageDown stops at 255") << 250 << int(Qt::Key_PageDown) << 255;
    QTest::newRow("PageUp stops at 0") << 5 << int(Qt::Key_PageUp) << 0;
    QTest::newRow("Right at 255 fires nothing") << 255 << int(Qt::Key_Right) << 255;
    QTest::newRow("Home at 0 fires nothing") << 0 << int(Qt::Key_Home) << 0;
}

void tst_Unit1::sliderKeys()
{
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, position);

    TForm1 form(kBuild6);
    form.ScrollBarPosition->setValue(start);
    TraceCapture trace;
    QTest::keyClick(form.ScrollBarPosition, Qt::Key(key));
    const QStringList ops = trace.take();

    QCOMPARE(form.ScrollBarPosition->value(), position);
    QCOMPARE(writtenPositions(ops), position == start ? QList<int>{} : QList<int>{position});
    QCOMPARE(transactions(ops), position == start ? 0 : 1);
    QCOMPARE(form.LabelCommande->text(), QString::number(position));
    QCOMPARE(form.LabelConfirme->text(), QString::number(position));
    QCOMPARE(wiperOn(2), position);
}

void tst_Unit1::sliderClicks_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("position");

    QTest::newRow("six-port: right arrow steps up by 1") << 6 << int(QStyle::SC_ScrollBarAddLine) << 128;
    QTest::newRow("six-port: left arrow steps down by 1") << 6 << int(QStyle::SC_ScrollBarSubLine) << 126;
    QTest::newRow("six-port: trough right of the thumb, up by 10") << 6 << int(QStyle::SC_ScrollBarAddPage) << 137;
    QTest::newRow("six-port: trough left of the thumb, down by 10") << 6 << int(QStyle::SC_ScrollBarSubPage) << 117;
    QTest::newRow("four-port: first step from 0 writes 1") << 4 << int(QStyle::SC_ScrollBarAddLine) << 1;
    QTest::newRow("four-port: first page from 0 writes 10") << 4 << int(QStyle::SC_ScrollBarAddPage) << 10;
}

void tst_Unit1::sliderClicks()
{
    QFETCH(int, ports);
    QFETCH(int, part);
    QFETCH(int, position);

    TForm1 form(buildWith(ports));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QScrollBar *bar = form.ScrollBarPosition;
    const QPoint where = partOf(bar, QStyle::SubControl(part)).center();

    TraceCapture trace;
    QTest::mouseClick(bar, Qt::LeftButton, {}, where);
    const QStringList ops = trace.take();

    QCOMPARE(bar->value(), position);
    QCOMPARE(writtenPositions(ops), QList<int>{position});
    QCOMPARE(form.LabelCommande->text(), QString::number(position));
    QCOMPARE(form.LabelConfirme->text(), QString::number(position));
}

void tst_Unit1::sliderDrag_data()
{
    bothBuilds();
}

// Dragging the thumb from one end to the other: every position the slider
// reports gets one whole transaction, in order; the release adds none.
void tst_Unit1::sliderDrag()
{
    QFETCH(int, ports);

    TForm1 form(buildWith(ports));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QScrollBar *bar = form.ScrollBarPosition;
    bar->setValue(0);
    QSignalSpy reported(bar, &QScrollBar::valueChanged);

    TraceCapture trace;
    QPoint at = partOf(bar, QStyle::SC_ScrollBarSlider).center();
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    while (at.x() < bar->width()) {
        at.rx() += 3;
        QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
    }
    const QStringList ops = trace.take();
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at);

    QList<int> positions;
    for (const QList<QVariant> &signal : reported)
        positions << signal.at(0).toInt();
    QVERIFY2(positions.size() > 50, qPrintable(QString::number(positions.size())));
    QCOMPARE(positions.last(), 255);
    QCOMPARE(writtenPositions(ops), positions);
    QCOMPARE(transactions(ops), positions.size());
    QCOMPARE(trace.take(), QStringList()); // release: nothing
    QCOMPARE(form.LabelCommande->text(), QStringLiteral("255"));
    QCOMPARE(form.LabelConfirme->text(), QStringLiteral("255"));
    QCOMPARE(wiperOn(2), 255);
}

// A cause that nearly fills the status line on its own, whatever its
// length: the message is shortened, never the device to a letter or two
// ("COM5 (D…D)").
void tst_Unit1::statusKeepsTheDevice()
{
    TForm1 form(kBuild6);
    // As the panel tells it (the view is a private base: only its panel speaks to it).
    PanelView &view = (PanelView &)form;
    const std::string device = "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0";
    const QString name = QString::fromStdString(device);
    for (std::string cause = "le circuit n'a pas répondu"; cause.size() < 700; cause += " ; ligne lue trop tard") {
        const std::string text = "COM5 (" + device + ") : " + cause + ". Pour réessayer, choisissez à nouveau le port.";
        view.setStatus({text, cause, device});
        const QString shown = form.LabelEtat->text();
        QVERIFY2(shown.startsWith("COM5 (" + name.left(Status::kLeastDeviceChars / 3)), qPrintable(shown));
        QVERIFY2(shown.contains(name.right(Status::kLeastDeviceChars / 3)), qPrintable(shown));
        QVERIFY(form.LabelEtat->heightForWidth(form.LabelEtat->width()) <= form.LabelEtat->height());
    }
}

void tst_Unit1::longStatus_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("adapters"); // serial ports found that no COM port uses
    QTest::addColumn<QString>("shortened"); // what of the text is shortened; empty: nothing
    const QString byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    QTest::newRow("adapter under its by-id name: shown whole") << byId << 0 << "";
    QTest::newRow("a name of 100000 characters: cut to a bound, shown whole") << "/dev/" + QString(100000, 'x') << 0 << "";
    QTest::newRow("a long name and an unused adapter named: the device shortened")
        << "/dev/serial/by-id/usb-" + QString(90, 'A') + "-if00-port0" << 1 << "device";
    QTest::newRow("four unused adapters named: the text shortened") << byId << 4 << "text";
    QTest::newRow("a long name and four adapters: the text shortened, the name still readable")
        << "/dev/serial/by-id/usb-" + QString(90, 'A') + "-if00-port0" << 4 << "both";
}

// A long message is shortened in the middle: the end, which says what to
// do, still shows; the tooltip and a copy have it whole. The status line
// can be selected with the mouse but takes no Tab.
void tst_Unit1::longStatus()
{
    QFETCH(QString, device);
    QFETCH(int, adapters);
    QFETCH(QString, shortened);

    for (int n = 0; n < adapters; ++n) // where the adapters are, as the hint says
        g_machine.push_back({.kernelName = QStringLiteral("/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_"
                                                          "Controller_D_%1-if00-port0").arg(n).toStdString()});
    qputenv("POTPANEL_COM5", device.toLocal8Bit()); // missing: the open fails
    TForm1 form(kBuild6);
    QTest::mouseClick(form.RadioButton5, Qt::LeftButton);

    // The device as the line library names it in messages (a long name
    // already cut to a bound there).
    const QString named = QString::fromStdString(portlines::describeDevice(device.toStdString()));
    const QString advice = "Pour réessayer, choisissez à nouveau le port.";
    const QString whole = form.statusText();
    const QString shown = form.LabelEtat->text();
    const QString start = "Impossible d'ouvrir le port COM5 (";
    const int least = Status::kLeastDeviceChars / 2; // of each end of the device, where it is shortened
    QVERIFY2(whole.startsWith(start + named + ") : ") && whole.endsWith(advice), qPrintable(whole));
    QVERIFY2(shown.endsWith(advice), qPrintable(shown));
    if (shortened.isEmpty()) {
        QCOMPARE(shown, whole);
    } else if (shortened == "device") { // the rest whole
        QVERIFY2(shown.startsWith(start + named.left(12)) && shown.contains(named.right(8) + ") : ")
                     && !shown.contains(named),
                 qPrintable(shown));
        QVERIFY2(shown.endsWith(whole.mid(whole.indexOf(named) + named.size())), qPrintable(shown));
    } else if (shortened == "both") { // never the name cut to a letter or two
        QVERIFY2(shown.startsWith(start + named.left(least)) && shown.contains(named.right(least)), qPrintable(shown));
    } else { // the device at its least, then what follows it
        QVERIFY2(shown.startsWith(start + named.left(least))
                     && shown.contains(named.right(least) + ") : périphérique introuvable")
                     && shown.contains(QChar(0x2026)),
                 qPrintable(shown));
        QVERIFY2(whole.contains("Controller_D_3-if00-port0"), qPrintable(whole));
    }
    // Measured by the label itself: all of it fits.
    QVERIFY(form.LabelEtat->heightForWidth(form.LabelEtat->width()) <= form.LabelEtat->height());
    // The tooltip has it whole, wrapped to the room it is given: a long one
    // never runs past the screen's edge.
    QTextDocument tip;
    tip.setHtml(form.LabelEtat->toolTip());
    QCOMPARE(tip.toPlainText(), whole);
    tip.setTextWidth(400);
    QVERIFY2(tip.idealWidth() <= 400, qPrintable(QString::number(tip.idealWidth())));

    QVERIFY(form.LabelEtat->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(!(form.LabelEtat->focusPolicy() & Qt::TabFocus));

    // "Copier" in its menu: the whole text when nothing is selected.
    QGuiApplication::clipboard()->clear();
    const QStringList items = pickInMenu("Copier", {}, [&] { emit form.LabelEtat->customContextMenuRequested({5, 5}); });
    QCOMPARE(items, QStringList{"Copier"});
    QCOMPARE(QGuiApplication::clipboard()->text(), whole);
}

void tst_Unit1::retry_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("key"); // Space on the checked button, else a click
    QTest::addColumn<bool>("deviceBack");
    QTest::addColumn<QString>("says");

    QTest::newRow("six-port: COM5 missing, then plugged in")
        << 6 << 5 << false << true << "Les valeurs affichées viennent de COM2 : rien n'a encore été écrit sur COM5";
    QTest::newRow("four-port: COM3 missing, then plugged in, chosen with Space")
        << 4 << 3 << true << true << "Rien n'a encore été écrit sur COM3";
    QTest::newRow("six-port: COM2 missing at start, then plugged in")
        << 6 << 2 << false << true << "Les valeurs affichées datent d'avant la réouverture de COM2";
    QTest::newRow("six-port: COM5 still missing")
        << 6 << 5 << false << false << "Impossible d'ouvrir le port COM5 (/nonexistent/tty)";
}

// A port whose open failed is tried again when its checked button is
// clicked: close, open, idle, as for any other port.
void tst_Unit1::retry()
{
    QFETCH(int, ports);
    QFETCH(int, port);
    QFETCH(bool, key);
    QFETCH(bool, deviceBack);
    QFETCH(QString, says);

    const QByteArray variable = QStringLiteral("POTPANEL_COM%1").arg(port).toLatin1();
    qputenv(variable.constData(), "/nonexistent/tty");
    TForm1 form(buildWith(ports));
    QVERIFY(showActive(form));
    QRadioButton *button = form.portButton(port);
    if (port != 2)
        QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!portlines::isOpen());
    QVERIFY2(form.LabelEtat->text().endsWith("Pour réessayer, choisissez à nouveau le port."),
             qPrintable(form.LabelEtat->text()));

    if (deviceBack)
        qputenv(variable.constData(), "sim");
    TraceCapture trace;
    if (key) {
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
    } else {
        QTest::mouseClick(button, Qt::LeftButton);
    }
    const QStringList idle = ports == 6 ? QStringList{"TXD 1", "RTS 1", "DTR 1"} : QStringList{"RTS 1", "DTR 1", "TXD 1"};
    QCOMPARE(trace.take(), QStringList({"CLOSECOM", QStringLiteral("OPENCOM com%1:9600,N,8,1").arg(port)}) + idle);
    QVERIFY(button->isChecked());
    QCOMPARE(portlines::isOpen(), deviceBack);
    QVERIFY2(form.LabelEtat->text().startsWith(says), qPrintable(form.LabelEtat->text()));

    if (deviceBack) { // open now: a click on it does nothing again
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(trace.take(), QStringList());
    }
}

void tst_Unit1::placement_data()
{
    QTest::addColumn<bool>("fits");
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    if (room.contains(TForm1::outerGeometry()))
        QTest::newRow("designed place on screen") << true;
    else
        QTest::newRow("designed place partly off screen") << false;
}

// The window stands at its designed place where it is whole on the screen
// there; elsewhere (QT_SCALE_FACTOR=2 on 1920 x 1080, tst_unit1_scale2) it
// moves so that all of it is on that screen, its size unchanged.
void tst_Unit1::placement()
{
    QFETCH(bool, fits);

    TForm1 form(kBuild4);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect room = form.screen()->availableGeometry();
    QCOMPARE(form.frameGeometry().size(), TForm1::outerGeometry().size());
    if (fits)
        QCOMPARE(form.frameGeometry(), TForm1::outerGeometry());
    else
        QVERIFY2(room.contains(form.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 on %3x%4").arg(form.x()).arg(form.y()).arg(room.width()).arg(room.height())));
}

// The window looks the same on a dark desktop with another style: every
// colour its controls draw with is its own. Desktop themes set a palette for
// the application and others for classes of controls (as Qt's GTK theme
// does for scroll bars and buttons).
void tst_Unit1::desktopTheme()
{
    const QImage light = TForm1(kBuild6).grab().toImage();

    const QPalette before = QApplication::palette();
    const QString styleBefore = QApplication::style()->name();
    QPalette dark(QColor(53, 53, 53), QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Base, QColor(25, 25, 25));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    QApplication::setStyle(QStringLiteral("Windows"));
    QApplication::setPalette(dark);
    const char *const classes[] = {"QScrollBar", "QAbstractButton", "QRadioButton", "QLabel"};
    for (const char *name : classes)
        QApplication::setPalette(dark, name);
    const QImage onDark = TForm1(kBuild6).grab().toImage();
    QApplication::setStyle(styleBefore);
    QApplication::setPalette(before); // drops the class palettes too

    QCOMPARE(onDark.size(), light.size());
    int differ = 0;
    for (int y = 0; y < light.height(); ++y)
        for (int x = 0; x < light.width(); ++x)
            differ += light.pixel(x, y) != onDark.pixel(x, y);
    QCOMPARE(differ, 0);
}

// A white frame on the navy round the slider or the port button that has
// the keyboard focus; nothing moves.
void tst_Unit1::focusMark()
{
    TForm1 form(kBuild6);
    QVERIFY(showActive(form));
    const auto whiteAt = [&](QWidget *control) {
        const QImage shot = form.grab().toImage();
        const QRect r = control->geometry();
        return shot.pixelColor(r.left() - 2, r.center().y()) == Qt::white
            && shot.pixelColor(r.center().x(), r.bottom() + 2) == Qt::white
            && shot.pixelColor(r.left() - 5, r.center().y()) == QColor(0, 0, 128);
    };
    QCOMPARE(QApplication::focusWidget(), form.ScrollBarPosition);
    QVERIFY(whiteAt(form.ScrollBarPosition));
    QVERIFY(!whiteAt(form.RadioButton2));

    QTest::keyClick(form.ScrollBarPosition, Qt::Key_Tab);
    QVERIFY(whiteAt(form.RadioButton2));
    QVERIFY(!whiteAt(form.ScrollBarPosition));
    QCOMPARE(form.RadioButton2->geometry(), QRect(48, 112, 65, 17));
    QCOMPARE(form.ScrollBarPosition->geometry(), QRect(296, 160, 425, 25));
}

// Names a screen reader reads, in French, with what each value shows. The
// status line's name changes with its text: Qt announces a changed name
// (NameChanged), which the offscreen platform cannot show, having no
// accessibility bridge.
void tst_Unit1::screenReader()
{
    TForm1 form(kBuild6);
    QCOMPARE(form.ScrollBarPosition->accessibleName(), QStringLiteral("Réglage de la position du curseur de 0 à 255"));
    QCOMPARE(form.LabelCommande->accessibleName(), QStringLiteral("Position commandée : 127"));
    QCOMPARE(form.LabelConfirme->accessibleName(), QStringLiteral("Position confirmée : 127"));
    QCOMPARE(form.LabelEtat->accessibleName(), QStringLiteral("État de la liaison : rien à signaler"));

    qputenv("POTPANEL_COM5", "sim:absent");
    QTest::mouseClick(form.RadioButton5, Qt::LeftButton);
    QCOMPARE(form.LabelEtat->accessibleName(), "État de la liaison : " + form.LabelEtat->text());
    QTest::keyClick(form.ScrollBarPosition, Qt::Key_Left);
    QCOMPARE(form.LabelCommande->accessibleName(), QStringLiteral("Position commandée : 126"));
    QCOMPARE(form.LabelConfirme->accessibleName(), QStringLiteral("Position confirmée : 255"));
    QCOMPARE(form.LabelEtat->accessibleName(), "État de la liaison : " + form.LabelEtat->text());
}

namespace {
// A USB adapter as the simulated bus plays one: 200 us a line operation,
// some 31 ms an exchange, longer than a frame.
const QByteArray kSlowAdapter = "sim:latency=200";

// Each position after the one before it.
bool rising(const QList<int> &positions)
{
    return std::adjacent_find(positions.begin(), positions.end(), std::greater_equal<int>()) == positions.end();
}
} // namespace

void tst_Unit1::slowPortFollowsTheHand_data()
{
    bothBuilds();
}

// On a slow adapter the keys come faster than the exchanges: a position
// that comes while one is on the wire waits, and a later one takes its
// place. The chip ends at the last, written and read back, and the labels
// and the status line tell that last one.
void tst_Unit1::slowPortFollowsTheHand()
{
    QFETCH(int, ports);
    qputenv("POTPANEL_COM2", kSlowAdapter);
    TraceCapture trace;
    TForm1 form(buildWith(ports));
    QVERIFY(showActive(form));
    QScrollBar *bar = form.ScrollBarPosition;
    // The six-port build's start-up transactions follow on the line thread
    // once it shows: first, in their order.
    int startUp = 0;
    // The four-port build has sent nothing yet: its first two moves show
    // the port slow.
    if (ports == 4) {
        QTest::keyClick(bar, Qt::Key_Home);
        QTest::keyClick(bar, Qt::Key_End);
        bar->setValue(127);
        QTRY_COMPARE(form.LabelConfirme->text(), QStringLiteral("127"));
        trace.take();
    } else {
        startUp = 2;
    }

    const int presses = 40;
    for (int i = 0; i < presses; ++i)
        QTest::keyClick(bar, Qt::Key_Right);
    QCOMPARE(bar->value(), 127 + presses);
    const QString last = QString::number(127 + presses);
    QTRY_COMPARE(form.LabelConfirme->text(), last);
    QCOMPARE(form.LabelCommande->text(), last);
    QCOMPARE(form.statusText(), QString());
    QCOMPARE(wiperOn(2), 127 + presses);

    QList<int> written = writtenPositions(trace.take());
    QCOMPARE(written.mid(0, startUp), QList<int>(startUp, 127));
    written.remove(0, startUp);
    QStringList shown;
    for (const int position : written)
        shown << QString::number(position);
    QVERIFY2(written.size() < presses && rising(written) && written.last() == 127 + presses,
             qPrintable("positions written: " + shown.join(' ')));
}

// On a slow port detection runs on the wire while the window goes on: the
// handler returns at once with the status saying it runs, the outcome comes
// when it is done, and a move made meanwhile goes after it.
void tst_Unit1::slowPortDetectionDoesNotWait()
{
    qputenv("POTPANEL_COM2", "sim:invert-cts,latency=1000");
    TForm1 form(kBuild4);
    QVERIFY(showActive(form));
    pickInMenu("Détecter l'interface", {}, [&] {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, {0, 0}, form.RadioButton2->mapToGlobal(QPoint(0, 0)));
        QApplication::sendEvent(form.RadioButton2, &menu);
    });
    QVERIFY2(form.statusText().startsWith("Détection de l'interface sur COM2"), qPrintable(form.statusText()));
    form.ScrollBarPosition->setValue(200);
    QCOMPARE(form.LabelCommande->text(), QStringLiteral("200"));
    QTRY_VERIFY_WITH_TIMEOUT(form.statusText().startsWith("Profil de l'interface trouvé sur COM2"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(form.LabelConfirme->text(), QStringLiteral("200"), 10000);
    QCOMPARE(wiperOn(2), 200);
}

// A click on the status text (to select it) leaves the keyboard focus where
// it was: the status line has no focus frame to show it.
void tst_Unit1::statusTakesNoFocus()
{
    qputenv("POTPANEL_COM2", "/nonexistent/tty");
    TForm1 form(kBuild6);
    QVERIFY(showActive(form));
    QVERIFY(!form.statusText().isEmpty());
    QCOMPARE(QApplication::focusWidget(), form.ScrollBarPosition);
    QTest::mouseClick(form.LabelEtat, Qt::LeftButton, {}, form.LabelEtat->rect().center());
    QCOMPARE(QApplication::focusWidget(), form.ScrollBarPosition);
}

// Qt's own texts, as the slider's menu shows them, are French once Qt's
// translations are loaded, as the program does at start.
void tst_Unit1::qtTextsInFrench()
{
    if (!LoadQtFrench())
        QFAIL("qtbase_fr.qm is not in Qt's translations folder (Debian: qt6-translations-l10n)");
    TForm1 form(kBuild4);
    QVERIFY(showActive(form));
    QScrollBar *bar = form.ScrollBarPosition;
    const QStringList items = pickInMenu("(nothing)", {}, [&] {
        QContextMenuEvent menu(QContextMenuEvent::Mouse, bar->rect().center(), bar->mapToGlobal(bar->rect().center()));
        QApplication::sendEvent(bar, &menu);
    });
    QVERIFY(!items.isEmpty());
    for (const QString english : {"Scroll here", "Left edge", "Right edge", "Page left", "Page right",
                                  "Scroll left", "Scroll right"})
        QVERIFY2(!items.contains(english), qPrintable(items.join(", ")));
    QCOMPARE(form.LabelConfirme->text(), QStringLiteral("?")); // nothing chosen, nothing sent
}

QTEST_MAIN(tst_Unit1)
#include "tst_unit1.moc"
