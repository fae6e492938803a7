// The window of both builds: layout, start-up, the four handlers and the
// status line, driven through real widgets and checked on the lines.
#include "builds.h"
#include "port_lines.h"
#include "scroll_bar_parts.h"
#include "sim_backend.h"
#include "trace_capture.h"
#include "unit1.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

#include <set>

namespace {

const PanelBuild &buildWith(int ports)
{
    return ports == 4 ? kBuild4 : kBuild6;
}

int transactions(const QStringList &ops)
{
    return int(ops.count(QStringLiteral("REALTIME 1")));
}

// The position each transaction wrote, replayed from the clock (RTS) and
// data (DTR) lines: counting clocks from the first START of a transaction
// (data falling while the clock is high), clocks 19 to 26 carry the data
// byte, after the write address and the command with their acknowledges.
QList<int> writtenPositions(const QStringList &ops)
{
    QList<int> written;
    int clock = 1, data = 1;
    int clocks = -1; // no START yet in this transaction
    int value = 0;
    for (const QString &op : ops) {
        const QStringList word = op.split(' ');
        const int level = word.value(1).toInt();
        if (op == QLatin1String("REALTIME 1")) {
            clocks = -1;
            value = 0;
        } else if (op == QLatin1String("REALTIME 0")) {
            written << value;
        } else if (word[0] == QLatin1String("RTS")) {
            if (level == 1 && clock == 0 && clocks >= 0 && ++clocks >= 19 && clocks <= 26)
                value = value << 1 | data;
            clock = level;
        } else if (word[0] == QLatin1String("DTR")) {
            if (clock == 1 && data == 1 && level == 0 && clocks < 0)
                clocks = 0;
            data = level;
        }
    }
    return written;
}

int wiperOn(int port)
{
    const sim::Bus *bus = portlines::simBusOn(port);
    return bus ? bus->chip().wiper(0) : -1;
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
    void portButtonKeys();
    void tabStops_data();
    void tabStops();
    void tooltips();

    void sliderKeys_data();
    void sliderKeys();
    void sliderClicks_data();
    void sliderClicks();
    void sliderDrag_data();
    void sliderDrag();

    void status_data();
    void status();
    void statusClearsOnAGoodPort();
};

void tst_Unit1::cleanup()
{
    for (int n = 1; n <= 6; ++n)
        qunsetenv(qPrintable(QStringLiteral("POTPANEL_COM%1").arg(n)));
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

    const QStringList six{"RTS 1", "DTR 1"};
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
    QTest::newRow("six-port: COM2 clicked after COM5 was checked from code")
        << 6 << 5 << QList<int>{2} << reopen(2, six);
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
    QCOMPARE(form.LabelEtat->text(), QString());
    QVERIFY(portlines::isOpen());
}

// Within the group an arrow key moves to the next button and checks it:
// that is a user's choice and runs its handler; Space on the checked one
// runs nothing.
void tst_Unit1::portButtonKeys()
{
    TForm1 form(kBuild6);
    QVERIFY(showActive(form));
    form.RadioButton2->setFocus();

    TraceCapture trace;
    QTest::keyClick(form.RadioButton2, Qt::Key_Space);
    QCOMPARE(trace.take(), QStringList());
    QTest::keyClick(form.RadioButton2, Qt::Key_Down);
    QVERIFY(form.RadioButton3->isChecked());
    QCOMPARE(trace.take(), (QStringList{"CLOSECOM", "OPENCOM com3:9600,N,8,1", "RTS 1", "DTR 1"}));
}

void tst_Unit1::tabStops_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("choose"); // port clicked before tabbing
    QTest::newRow("six-port, COM2 checked") << 6 << 2;
    QTest::newRow("six-port, COM5 checked") << 6 << 5;
    QTest::newRow("four-port, COM4 checked") << 4 << 4;
}

void tst_Unit1::tabStops()
{
    QFETCH(int, ports);
    QFETCH(int, choose);

    TForm1 form(buildWith(ports));
    QVERIFY(showActive(form));
    QTest::mouseClick(form.portButton(choose), Qt::LeftButton);
    form.ScrollBarPosition->setFocus();

    // Forward and back, twice round: only the slider and the checked button.
    for (const auto key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        for (int round = 0; round < 2; ++round) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QCOMPARE(QApplication::focusWidget(), form.portButton(choose));
            QTest::keyClick(QApplication::focusWidget(), key);
            QCOMPARE(QApplication::focusWidget(), form.ScrollBarPosition);
        }
    }
}

void tst_Unit1::tooltips()
{
    qputenv("POTPANEL_COM4", "/dev/ttyUSB0"); // only named, never opened here
    qputenv("POTPANEL_COM5", "sim:absent");
    TForm1 form(kBuild6);
    QCOMPARE(form.RadioButton4->toolTip(), QStringLiteral("COM4 : /dev/ttyUSB0"));
    QCOMPARE(form.RadioButton5->toolTip(), QStringLiteral("COM5 : bus simulé sans circuit"));
    QCOMPARE(form.RadioButton2->toolTip(), QStringLiteral("COM2 : DS1803 simulé, broches d'adresse 0"));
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
    QTest::addColumn<int>("ports");
    QTest::newRow("six-port") << 6;
    QTest::newRow("four-port") << 4;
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

void tst_Unit1::status_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("click"); // port button clicked after start, 0 for none
    QTest::addColumn<QString>("confirme");
    QTest::addColumn<QStringList>("says"); // empty: the status is empty

    QTest::newRow("chip answers: empty") << 6 << QByteArray() << QByteArray() << 0 << "127" << QStringList();
    QTest::newRow("absent chip reads 255")
        << 6 << QByteArray("POTPANEL_COM2") << QByteArray("sim:absent") << 0 << "255"
        << QStringList{"COM2 (bus simulé sans circuit) : le circuit n'a pas répondu",
                       "adresse d'écriture 0x50"};
    QTest::newRow("chip at other address pins reads 255")
        << 6 << QByteArray("POTPANEL_COM2") << QByteArray("sim:pins=3") << 0 << "255"
        << QStringList{"COM2 (DS1803 simulé, broches d'adresse 3) : le circuit n'a pas répondu"};
    QTest::newRow("data line stuck low reads 0")
        << 6 << QByteArray("POTPANEL_COM2") << QByteArray("sim:stuck-low") << 0 << "0"
        << QStringList{"la ligne de données reste à 0 une fois relâchée"};
    QTest::newRow("six-port: COM2 cannot be opened at start")
        << 6 << QByteArray("POTPANEL_COM2") << QByteArray("/nonexistent/tty") << 0 << "255"
        << QStringList{"Impossible d'ouvrir le port COM2 (/nonexistent/tty) : périphérique introuvable",
                       "aucun circuit"};
    QTest::newRow("four-port: COM2 cannot be opened at start")
        << 4 << QByteArray("POTPANEL_COM2") << QByteArray("/nonexistent/tty") << 0 << "?"
        << QStringList{"Impossible d'ouvrir le port COM2 (/nonexistent/tty) : périphérique introuvable"};
    QTest::newRow("COM5 cannot be opened")
        << 6 << QByteArray("POTPANEL_COM5") << QByteArray("/nonexistent/tty") << 5 << "127"
        << QStringList{"Impossible d'ouvrir le port COM5 (/nonexistent/tty)"};
    QTest::newRow("unknown simulation option")
        << 4 << QByteArray("POTPANEL_COM3") << QByteArray("sim:sideways") << 3 << "?"
        << QStringList{"Impossible d'ouvrir le port COM3", "sideways"};
}

void tst_Unit1::status()
{
    QFETCH(int, ports);
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, device);
    QFETCH(int, click);
    QFETCH(QString, confirme);
    QFETCH(QStringList, says);

    if (!variable.isEmpty())
        qputenv(variable.constData(), device);
    TForm1 form(buildWith(ports));
    if (click)
        QTest::mouseClick(form.portButton(click), Qt::LeftButton);

    QCOMPARE(form.LabelConfirme->text(), confirme); // the read-back stands as it is
    const QString status = form.LabelEtat->text();
    if (says.isEmpty())
        QCOMPARE(status, QString());
    for (const QString &part : says)
        QVERIFY2(status.contains(part), qPrintable(status));
    if (!portlines::isOpen()) // and the cause, in the line library's words
        QVERIFY2(status.contains(QString::fromStdString(portlines::lastError(portlines::Language::French))), qPrintable(status));
}

// After a port that failed, the status keeps saying so while the slider
// moves, and empties once a good port is chosen and a transaction is
// acknowledged.
void tst_Unit1::statusClearsOnAGoodPort()
{
    qputenv("POTPANEL_COM5", "/nonexistent/tty");
    TForm1 form(kBuild6);
    QTest::mouseClick(form.RadioButton5, Qt::LeftButton);
    QTest::keyClick(form.ScrollBarPosition, Qt::Key_Right);
    QCOMPARE(form.LabelConfirme->text(), QStringLiteral("255"));
    QVERIFY2(form.LabelEtat->text().contains("COM5 (/nonexistent/tty)"), qPrintable(form.LabelEtat->text()));

    QTest::mouseClick(form.RadioButton2, Qt::LeftButton);
    QCOMPARE(form.LabelEtat->text(), QString());
    QTest::keyClick(form.ScrollBarPosition, Qt::Key_Right);
    QCOMPARE(form.LabelConfirme->text(), QStringLiteral("129"));
    QCOMPARE(form.LabelEtat->text(), QString());
}

QTEST_MAIN(tst_Unit1)
#include "tst_unit1.moc"
