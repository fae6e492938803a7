// The window's behaviour without a toolkit: the panel of both builds,
// driven through its handlers as a view drives it, shown on a fake view and
// checked on the lines. No display, no widget.
#include "adapters.h"
#include "builds.h"
#include "layout.h"
#include "line_thread.h"
#include "ops.h"
#include "panel.h"
#include "panel_wire.h"
#include "port_lines.h"
#include "port_speed.h"
#include "portmap.h"
#include "serial_backend.h"
#include "sim_backend.h"
#include "stderr_capture.h"
#include "trace_capture.h"
#include "wiper.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

const PanelBuild &buildWith(int ports)
{
    return ports == 4 ? kBuild4 : kBuild6;
}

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

QString q(const std::string &text)
{
    return QString::fromStdString(text);
}

QStringList reopen(int n, int ports)
{
    // TXD in break right after the open in the six-port build, as at
    // start-up; the four-port bus drives it going idle.
    if (ports == 6)
        return {"CLOSECOM", QStringLiteral("OPENCOM com%1:9600,N,8,1").arg(n), "TXD 1", "RTS 1", "DTR 1"};
    return {"CLOSECOM", QStringLiteral("OPENCOM com%1:9600,N,8,1").arg(n), "RTS 1", "DTR 1", "TXD 1"};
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

// A serial port's modem lines as a modelled interface and chip answer them,
// each operation taking `latency` first: the serial backend's line calls
// (TIOCMBIS, TIOCMBIC, TIOCMGET; TXD's break ignored) go here while it
// lives. On the line thread only.
struct ModelledLines {
    static inline sim::Bus bus;
    static inline std::chrono::steady_clock::duration latency{};

    explicit ModelledLines(std::chrono::steady_clock::duration each)
    {
        bus = sim::Bus();
        latency = each;
        portlines::serial::setLineIoctl(call);
    }
    ~ModelledLines() { portlines::serial::setLineIoctl(nullptr); }
    ModelledLines(const ModelledLines &) = delete;
    ModelledLines &operator=(const ModelledLines &) = delete;

    static int call(int, unsigned long request, int *bits)
    {
        std::this_thread::sleep_for(latency);
        if (request == TIOCMGET)
            *bits = bus.readBack() ? TIOCM_CTS : 0;
        if ((request == TIOCMBIS || request == TIOCMBIC) && (*bits & TIOCM_DTR))
            bus.setData(request == TIOCMBIS);
        if ((request == TIOCMBIS || request == TIOCMBIC) && (*bits & TIOCM_RTS))
            bus.setClock(request == TIOCMBIS);
        return 0;
    }
};

// A view that only remembers what it was told, as the window shows it: the
// slider, the two values, the checked button, the tooltips, the status,
// the busy cursor. Its event loop is the test: a wake is noted here, and
// shown() delivers it on the test's thread, as a view's queued call would.
class FakeView : public PanelView {
public:
    std::string commande = "0";
    std::string confirme = "?";
    std::string confirmeTip;
    int position = 0;
    int checked = 2;
    std::map<int, std::string> tips;
    Status status;
    int busy = 0;      // setBusy(true) not yet ended
    int busyRuns = 0;  // setBusy(true) calls
    bool hidden = false;
    std::string confirmeWhenHidden;    // the value shown as the window went
    std::vector<std::string> statuses; // every status text told, in order

    void setCommande(const std::string &text) override { commande = text; }
    void setConfirme(const std::string &text, const std::string &tooltip) override
    {
        confirme = text;
        confirmeTip = tooltip;
    }
    void setPosition(int p) override { position = p; }
    void checkPort(int n) override { checked = n; }
    void setPortTip(int n, const std::string &tip) override { tips[n] = tip; }
    void setStatus(const Status &s) override
    {
        status = s;
        statuses.push_back(s.text);
    }
    void setBusy(bool on) override
    {
        busy += on ? 1 : -1;
        busyRuns += on;
    }
    void hideWindow() override
    {
        hidden = true;
        confirmeWhenHidden = confirme;
    }

    // On the line thread.
    void wake()
    {
        {
            const std::lock_guard lock(mutex_);
            ++wakes_;
        }
        woken_.notify_all();
    }
    int wakes() const
    {
        const std::lock_guard lock(mutex_);
        return wakes_;
    }

    // Runs the event loop, delivering each wake, until `done` or `ms`.
    bool shown(Panel &panel, const std::function<bool()> &done, int ms = 20000)
    {
        const QDeadlineTimer deadline(ms);
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!woken_.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()),
                                 [this] { return wakes_ > delivered_; }))
                return done();
            delivered_ = wakes_;
            lock.unlock();
            panel.deliver();
        }
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    int wakes_ = 0;
    int delivered_ = 0;
};

// A panel on a fake view, its FormCreate run as the window runs it.
struct Window {
    FakeView view;
    Panel panel;
    explicit Window(const PanelBuild &build, bool create = true)
        : panel(build, view, [this] { view.wake(); })
    {
        if (create)
            panel.FormCreate();
    }
    // The user moves the slider to `position`.
    void move(int position)
    {
        if (position == view.position)
            return; // a slider fires nothing for the value it has
        view.position = position;
        panel.ScrollBarPositionChange(position);
    }
    // The user clicks port button N: the view reports it, and shows the
    // check it is told.
    void click(int n) { panel.portButtonClicked(n); }
    // Port N's menu: the first item starting with `text`.
    std::optional<MenuItem> item(int n, const QString &text) const
    {
        for (const MenuItem &i : panel.deviceMenu(n).items)
            if (q(i.text).startsWith(text))
                return i;
        return std::nullopt;
    }
    void choose(int n, const QString &text, const std::string &typed = {})
    {
        const auto chosen = item(n, text);
        QVERIFY2(chosen, qPrintable(text));
        panel.menuChosen(n, *chosen, typed);
    }
    QString status() const { return q(panel.statusText()); }
    // "Détecter l'interface" on port N, and its outcome shown: it runs
    // without the window waiting, on any port.
    bool detect(int n)
    {
        choose(n, "Détecter l'interface");
        return view.shown(panel, [this] { return view.busy == 0; }, 60000);
    }
};

// Each position after the one before it.
bool rising(const QList<int> &positions)
{
    return std::adjacent_find(positions.begin(), positions.end(), std::greater_equal<int>()) == positions.end();
}

// A USB adapter as the simulated bus plays one: 200 us a line operation,
// some 31 ms an exchange, longer than a frame.
const QByteArray kSlowAdapter = "sim:latency=200";

} // namespace

class tst_Panel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void layout_data();
    void layout();

    void startUp_data();
    void startUp();
    void close();
    void portClicks_data();
    void portClicks();
    void wheel_data();
    void wheel();
    void retry_data();
    void retry();
    void portArrows_data();
    void portArrows();
    void panelOwnsTheCheck();

    void status_data();
    void status();
    void chipNotAnswering_data();
    void chipNotAnswering();
    void dataLineLow_data();
    void dataLineLow();
    void statusAfterPortChange_data();
    void statusAfterPortChange();
    void portLost_data();
    void portLost();
    void chipLeftMidAcknowledge_data();
    void chipLeftMidAcknowledge();
    void shortenedStatus_data();
    void shortenedStatus();

    void tooltips();
    void deviceMenu_data();
    void deviceMenu();
    void deviceMenuWithBrokenMap();
    void otherDevice_data();
    void otherDevice();
    void detectInterface_data();
    void detectInterface();
    void detectionLeavesNoValue();

    void slowPortFollowsTheHand_data();
    void slowPortFollowsTheHand();
    void slowPortKnownAtOpen_data();
    void slowPortKnownAtOpen();
    void slowPortOrder_data();
    void slowPortOrder();
    void slowPortDetectionDoesNotWait();
    void wakesDoNotPileUp();

    void portSpeed_data();
    void portSpeed();
    void busCounts_data();
    void busCounts();
    void adapterSpeed_data();
    void adapterSpeed();
    void slowPortPositionWaitsBehindOne();
    void slowStartTakesTheLastMove();
    void wakeAfterDeliveryBegan();
    void slowStartShowsFirst();
    void detectionDoesNotWaitOnAFastPort();
    void detectionNamesThePortItRanOn();
    void longReadDelayMakesThePortSlow();
    void deviceChoiceDoesNotWait();
    void closeHidesFirst();
    void causeUnderTheProfileItRanWith();

private:
    QTemporaryDir config_; // the saved map's folder
};

void tst_Panel::initTestCase()
{
    // Before anything reads the saved map.
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
    QVERIFY2(QString::fromStdString(portlines::mapLocation()).startsWith(config_.path()),
             portlines::mapLocation().c_str());
    portlines::setPortFinder(machine); // the machine's own ports never show
}

void tst_Panel::cleanup()
{
    for (int n = 1; n <= 6; ++n)
        qunsetenv(qPrintable(QStringLiteral("POTPANEL_COM%1").arg(n)));
    qputenv("POTPANEL_COM", "sim");
    QFile::remove(QString::fromStdString(portlines::mapLocation()));
    g_machine.clear();
}

void tst_Panel::layout_data()
{
    bothBuilds();
}

// What both views build the window from: the controls in the build's
// declaration order, each once; the port buttons where the build puts them.
void tst_Panel::layout()
{
    QFETCH(int, ports);
    const PanelBuild &build = buildWith(ports);
    const layout::Layout &l = layout::LayoutOf(build);
    QCOMPARE(q(l.caption), QStringLiteral("   Potentiomètre numérique 10k (DS1803)"));
    QCOMPARE(l.outer, (layout::Rect{189, 167, 815, 328}));
    QCOMPARE(l.controls.size(), build.fields.size());
    for (std::size_t i = 0; i < l.controls.size(); ++i)
        QCOMPARE(q(l.controls[i].name), QString::fromLatin1(build.fields[i]));
    for (int n = 1; n <= 6; ++n) {
        const layout::Control *button = l.portButton(n);
        QCOMPARE(button != nullptr, n <= ports);
        if (button) {
            QCOMPARE(button->place, (layout::Rect{48, (ports == 6 ? 88 : 112) + 24 * (n - 1), 65, 17}));
            QCOMPARE(button->checked, n == 2);
            QCOMPARE(button->tabOrder, n);
        }
    }
    QCOMPARE(l.find("Label4")->place.top, ports == 6 ? 64 : 88);
    QCOMPARE(l.find("ScrollBarPosition")->tabOrder, 0);
    QCOMPARE(l.find("LabelEtat"), &l.status);
    QCOMPARE(l.find("RadioButton7"), nullptr);
}

void tst_Panel::startUp_data()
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

void tst_Panel::startUp()
{
    QFETCH(int, ports);
    QFETCH(QStringList, opening);
    QFETCH(QList<int>, written);
    QFETCH(QString, commande);
    QFETCH(QString, confirme);

    TraceCapture trace;
    Window window(buildWith(ports), false);
    QCOMPARE(trace.take(), QStringList()); // nothing before FormCreate
    window.panel.FormCreate();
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
    QCOMPARE(window.view.position, commande.toInt());
    QCOMPARE(q(window.view.commande), commande);
    QCOMPARE(q(window.view.confirme), confirme);
    QCOMPARE(window.view.checked, 2);
    QCOMPARE(window.status(), QString());
    QCOMPARE(int(window.view.tips.size()), ports); // every button has its tooltip
}

void tst_Panel::close()
{
    Window window(kBuild4);
    TraceCapture trace;
    window.panel.FormClose();
    QCOMPARE(trace.take(), QStringList{"CLOSECOM"});
    QVERIFY(!portlines::isOpen());
}

void tst_Panel::portClicks_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QStringList>("ops");

    QTest::newRow("six-port: COM5 then COM2") << 6 << QList<int>{5, 2} << reopen(5, 6) + reopen(2, 6);
    QTest::newRow("four-port: COM4 then COM1") << 4 << QList<int>{4, 1} << reopen(4, 4) + reopen(1, 4);
    QTest::newRow("six-port: clicking the checked COM2 does nothing") << 6 << QList<int>{2} << QStringList{};
    QTest::newRow("four-port: clicking the checked COM2 does nothing") << 4 << QList<int>{2} << QStringList{};
    QTest::newRow("six-port: COM6 clicked twice opens it once") << 6 << QList<int>{6, 6} << reopen(6, 6);
}

// A button turned checked opens its port (close, open, idle); the checked
// one clicked again while its port is open does nothing. No transaction:
// the values keep their texts.
void tst_Panel::portClicks()
{
    QFETCH(int, ports);
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, ops);

    Window window(buildWith(ports));
    const std::string commande = window.view.commande;
    const std::string confirme = window.view.confirme;
    TraceCapture trace;
    for (const int n : clicks)
        window.click(n);
    QCOMPARE(trace.take(), ops);
    QCOMPARE(window.view.checked, clicks.last());
    QCOMPARE(window.view.commande, commande);
    QCOMPARE(window.view.confirme, confirme);
    // Empty unless another port was opened (statusAfterPortChange).
    QCOMPARE(window.status().isEmpty(), ops.isEmpty());
    QVERIFY(portlines::isOpen());
}

void tst_Panel::wheel_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QList<int>>("turns"); // 120ths of a notch toward 255
    QTest::addColumn<int>("lines");         // the desktop's lines a notch
    QTest::addColumn<bool>("byPage");
    QTest::addColumn<QList<int>>("written");

    QTest::newRow("a notch down: 3 toward 255") << 127 << QList<int>{120} << 3 << false << QList<int>{130};
    QTest::newRow("two notches up: 3 each toward 0")
        << 127 << QList<int>{-120, -120} << 3 << false << QList<int>{124, 121};
    QTest::newRow("one line a notch") << 127 << QList<int>{120} << 1 << false << QList<int>{128};
    QTest::newRow("two notches at once") << 127 << QList<int>{240} << 3 << false << QList<int>{133};
    QTest::newRow("never more than a page at once") << 127 << QList<int>{600} << 3 << false << QList<int>{137};
    QTest::newRow("a page a notch") << 127 << QList<int>{-120} << 0 << true << QList<int>{117};
    QTest::newRow("parts of a notch add up") << 127 << QList<int>{40, 40, 40, 40} << 3 << false
                                             << QList<int>{128, 129, 130, 131};
    QTest::newRow("a sixth of a notch at a time: a step every other one")
        << 127 << QList<int>{20, 20, 20, 20} << 3 << false << QList<int>{128, 129};
    QTest::newRow("turned back, the part turned the other way is dropped")
        << 127 << QList<int>{20, -20, -20} << 3 << false << QList<int>{126};
    QTest::newRow("up at 0 moves nothing") << 0 << QList<int>{-120} << 3 << false << QList<int>{};
    QTest::newRow("down near 255 stops there") << 254 << QList<int>{120, 120} << 3 << false << QList<int>{255};
    QTest::newRow("at 255, a part turned down is dropped, then up moves")
        << 255 << QList<int>{20, -120} << 3 << false << QList<int>{252};
}

// The wheel over the slider, by the one rule both views follow: each new
// position shown and sent, nothing for a turn that leaves it.
void tst_Panel::wheel()
{
    QFETCH(int, from);
    QFETCH(QList<int>, turns);
    QFETCH(int, lines);
    QFETCH(bool, byPage);
    QFETCH(QList<int>, written);

    Window window(kBuild4);
    window.move(from);
    TraceCapture trace;
    for (const int turn : turns)
        window.panel.sliderWheel(window.view.position, turn, lines, byPage);
    QCOMPARE(writtenPositions(trace.take()), written);
    QCOMPARE(window.view.position, written.isEmpty() ? from : written.last());
}

void tst_Panel::retry_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("deviceBack");
    QTest::addColumn<QString>("says");

    QTest::newRow("six-port: COM5 missing, then plugged in")
        << 6 << 5 << true << "Les valeurs affichées viennent de COM2 : rien n'a encore été écrit sur COM5";
    QTest::newRow("four-port: COM3 missing, then plugged in") << 4 << 3 << true << "Rien n'a encore été écrit sur COM3";
    QTest::newRow("six-port: COM2 missing at start, then plugged in")
        << 6 << 2 << true << "Les valeurs affichées datent d'avant la réouverture de COM2";
    QTest::newRow("six-port: COM5 still missing")
        << 6 << 5 << false << "Impossible d'ouvrir le port COM5 (/nonexistent/tty)";
}

// A port whose open failed is tried again when its checked button is
// clicked: close, open, idle, as for any other port.
void tst_Panel::retry()
{
    QFETCH(int, ports);
    QFETCH(int, port);
    QFETCH(bool, deviceBack);
    QFETCH(QString, says);

    const QByteArray variable = QStringLiteral("POTPANEL_COM%1").arg(port).toLatin1();
    qputenv(variable.constData(), "/nonexistent/tty");
    Window window(buildWith(ports));
    if (port != 2)
        window.click(port);
    QVERIFY(!portlines::isOpen());
    QVERIFY2(window.status().endsWith("Pour réessayer, choisissez à nouveau le port."), qPrintable(window.status()));

    if (deviceBack)
        qputenv(variable.constData(), "sim");
    TraceCapture trace;
    window.click(port);
    QCOMPARE(trace.take(), reopen(port, ports));
    QCOMPARE(portlines::isOpen(), deviceBack);
    QVERIFY2(window.status().startsWith(says), qPrintable(window.status()));

    if (deviceBack) { // open now: a click on it does nothing again
        window.click(port);
        QCOMPARE(trace.take(), QStringList());
    }
}

void tst_Panel::portArrows_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("checked"); // clicked first
    QTest::addColumn<int>("focused"); // the button the arrow is pressed on
    QTest::addColumn<bool>("back");   // Up or Left; else Down or Right
    QTest::addColumn<int>("to");

    QTest::newRow("six-port: Up on COM1 wraps to COM6") << 6 << 1 << 1 << true << 6;
    QTest::newRow("four-port: Up on COM1 wraps to COM4") << 4 << 1 << 1 << true << 4;
    QTest::newRow("six-port: Down on COM6 wraps to COM1") << 6 << 6 << 6 << false << 1;
    QTest::newRow("four-port: Down on COM4 wraps to COM1") << 4 << 4 << 4 << false << 1;
    QTest::newRow("six-port: Down on COM2 to COM3") << 6 << 2 << 2 << false << 3;
    QTest::newRow("four-port: Up on COM3 to COM2") << 4 << 3 << 3 << true << 2;
    QTest::newRow("focus on COM1, unchecked: Down lands on the checked COM2, nothing opens")
        << 6 << 2 << 1 << false << 2;
}

// An arrow key on a port button: the panel decides where it goes, wrapping
// round at the group's ends as the Windows dialog manager does, and checks
// it as a press would (close, open, idle); landing on the checked button
// opens nothing.
void tst_Panel::portArrows()
{
    QFETCH(int, ports);
    QFETCH(int, checked);
    QFETCH(int, focused);
    QFETCH(bool, back);
    QFETCH(int, to);

    Window window(buildWith(ports));
    window.click(checked);
    TraceCapture trace;
    QCOMPARE(window.panel.portArrow(focused, back), to);
    QCOMPARE(window.view.checked, to);
    QCOMPARE(window.panel.checkedPort(), to);
    QCOMPARE(trace.take(), to == checked ? QStringList() : reopen(to, ports));
}

// The panel owns the check: a view reports a press and shows what it is
// told. A press on the checked port does nothing, whatever the view's own
// control showed; the menu offers the detection on the panel's checked port.
void tst_Panel::panelOwnsTheCheck()
{
    Window window(kBuild6);
    window.view.checked = 5; // a view's control that checked itself, or lost its check
    TraceCapture trace;
    window.click(2);
    QCOMPARE(trace.take(), QStringList());
    QCOMPARE(window.view.checked, 2);
    window.click(4);
    QCOMPARE(trace.take(), reopen(4, 6));
    QCOMPARE(window.view.checked, 4);
    QVERIFY(window.item(4, "Détecter l'interface"));
    QVERIFY(!window.item(2, "Détecter l'interface"));
}

void tst_Panel::status_data()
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
        << QStringList{"COM2 (bus simulé sans circuit) : le circuit n'a pas répondu", "adresse d'écriture 0x50"};
    QTest::newRow("chip at other address pins reads 255")
        << 6 << QByteArray("POTPANEL_COM2") << QByteArray("sim:pins=3") << 0 << "255"
        << QStringList{"COM2 (DS1803 simulé, broches d'adresse 3) : le circuit n'a pas répondu"};
    QTest::newRow("a chip that reads back another value: that value, and said")
        << 6 << QByteArray("POTPANEL_COM2") << QByteArray("sim:stuck-wiper=7") << 0 << "7"
        << QStringList{"COM2 (DS1803 simulé, broches d'adresse 0, potentiomètre 0 bloqué à 7) : le circuit relit 7 "
                       "au lieu de 127"};
    QTest::newRow("data line stuck low reads 0")
        << 6 << QByteArray("POTPANEL_COM2") << QByteArray("sim:stuck-low") << 0 << "0"
        << QStringList{"la ligne de données reste à 0 une fois relâchée"};
    QTest::newRow("six-port: COM2 cannot be opened at start")
        << 6 << QByteArray("POTPANEL_COM2") << QByteArray("/nonexistent/tty") << 0 << "255"
        << QStringList{"Impossible d'ouvrir le port COM2 (/nonexistent/tty) : périphérique introuvable", "aucun circuit"};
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

void tst_Panel::status()
{
    QFETCH(int, ports);
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, device);
    QFETCH(int, click);
    QFETCH(QString, confirme);
    QFETCH(QStringList, says);

    if (!variable.isEmpty())
        qputenv(variable.constData(), device);
    Window window(buildWith(ports));
    if (click)
        window.click(click);

    QCOMPARE(q(window.view.confirme), confirme); // the read-back stands as it is
    const QString status = window.status();
    QCOMPARE(q(window.view.status.text), status);
    if (says.isEmpty())
        QCOMPARE(status, QString());
    for (const QString &part : says)
        QVERIFY2(status.contains(part), qPrintable(status));
    if (!portlines::isOpen()) // and the cause, in the line library's words
        QVERIFY2(status.contains(q(portlines::lastError(portlines::Language::French))), qPrintable(status));
    // The device the view may shorten is the one the text names.
    if (!status.isEmpty())
        QVERIFY2(status.contains(q(window.view.status.device)), qPrintable(q(window.view.status.device)));
}

void tst_Panel::chipNotAnswering_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("otherPins"); // where a chip does answer, or -1
    QTest::addColumn<QString>("next");  // what the cause sends the user to
    for (const int ports : {6, 4}) {
        const char *build = ports == 6 ? "six-port" : "four-port";
        QTest::addRow("%s: no chip", build) << ports << QByteArray("sim:absent") << -1 << "Détecter l'interface";
        QTest::addRow("%s: chip at other address pins", build)
            << ports << QByteArray("sim:pins=3") << 3 << "un circuit répond aux broches 3";
    }
}

// No chip answers on an open, powered port: the status shows the whole
// cause, which ends with what finds out more, and the cause is handed to
// the view as the part to keep whole.
void tst_Panel::chipNotAnswering()
{
    QFETCH(int, ports);
    QFETCH(QByteArray, device);
    QFETCH(int, otherPins);
    QFETCH(QString, next);

    qputenv("POTPANEL_COM2", device);
    Window window(buildWith(ports));
    window.move(200);
    WiperResult unanswered; // no byte acknowledged, the released line read as 255
    unanswered.confirmed = 255;
    unanswered.otherPins = otherPins;
    const QString cause = q(whyNotConfirmed(unanswered, 200).fr);
    QCOMPARE(q(window.view.status.cause), cause);
    QVERIFY2(window.status().contains(cause) && window.status().contains(next), qPrintable(window.status()));
    QVERIFY2(window.status().endsWith(" La position confirmée n'est que le niveau lu sur la ligne de données."),
             qPrintable(window.status()));
}

void tst_Panel::dataLineLow_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QByteArray>("device");
    for (const int ports : {6, 4}) {
        const char *build = ports == 6 ? "six-port" : "four-port";
        QTest::addRow("%s: data line shorted low", build) << ports << QByteArray("sim:stuck-low");
        QTest::addRow("%s: interface without power", build) << ports << QByteArray("sim:unpowered");
        QTest::addRow("%s: no chip and data line shorted low", build) << ports << QByteArray("sim:absent,stuck-low");
    }
}

// A data line held low acknowledges every byte and reads back 0: every
// value, 0 included, is shown as not confirmed, with the line named as the
// cause, and a 0 never stands in green over an empty status line.
void tst_Panel::dataLineLow()
{
    QFETCH(int, ports);
    QFETCH(QByteArray, device);

    qputenv("POTPANEL_COM2", device);
    Window window(buildWith(ports));
    const QString cause = "la ligne de données reste à 0 une fois relâchée";
    const auto lowShown = [&] {
        return window.status().contains(cause) && window.status().contains("n'est que le niveau lu sur la ligne de données");
    };
    if (ports == 6)
        QVERIFY2(lowShown(), qPrintable(window.status())); // the start-up's 127

    TraceCapture trace;
    for (const int value : {0, 1, 127, 255, 0}) {
        if (window.view.position == value)
            continue;
        window.move(value);
        const QStringList ops = trace.take();
        QCOMPARE(writtenPositions(ops), QList<int>{value});
        // The rest check after the transaction: the bus to idle, CTS read
        // twice, then the bus clear's nine pulses, each with a CTS read,
        // which do not free a line held this way, and its STOP.
        const QStringList rest = ops.mid(ops.lastIndexOf("REALTIME 0") + 1);
        QVERIFY2(!rest.isEmpty(), "no rest check after the transaction");
        QCOMPARE(rest.filter("CTS "), QStringList(11, QStringLiteral("CTS 0")));
        QCOMPARE(rest.last(), QStringLiteral("DTR 1"));
        QCOMPARE(q(window.view.confirme), QStringLiteral("0"));
        QVERIFY2(lowShown(), qPrintable(QString::number(value) + ": " + window.status()));
    }
}

void tst_Panel::statusAfterPortChange_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QByteArray>("atStart"); // COM2's device
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QByteArray>("chosenDevice");
    QTest::addColumn<QString>("afterChange");
    QTest::addColumn<QString>("afterMove"); // a part of the status once the slider moved; "" for empty

    QTest::newRow("good port to good port")
        << 6 << QByteArray("sim") << 5 << QByteArray("sim")
        << "Les valeurs affichées viennent de COM2 : rien n'a encore été écrit sur COM5 (DS1803 simulé, broches d'adresse 0)."
        << "";
    QTest::newRow("good port to a port with no chip")
        << 6 << QByteArray("sim") << 3 << QByteArray("sim:absent")
        << "Les valeurs affichées viennent de COM2 : rien n'a encore été écrit sur COM3 (bus simulé sans circuit)."
        << "COM3 (bus simulé sans circuit) : le circuit n'a pas répondu";
    QTest::newRow("failing port to good port")
        << 6 << QByteArray("/nonexistent/tty") << 4 << QByteArray("sim")
        << "Les valeurs affichées viennent de COM2 : rien n'a encore été écrit sur COM4 (DS1803 simulé, broches d'adresse 0)."
        << "";
    QTest::newRow("four-port: nothing written anywhere yet")
        << 4 << QByteArray("sim") << 3 << QByteArray("sim")
        << "Rien n'a encore été écrit sur COM3 (DS1803 simulé, broches d'adresse 0)." << "";
}

// After a port change the values keep their texts, and the status says
// where they came from until the slider next moves.
void tst_Panel::statusAfterPortChange()
{
    QFETCH(int, ports);
    QFETCH(QByteArray, atStart);
    QFETCH(int, chosen);
    QFETCH(QByteArray, chosenDevice);
    QFETCH(QString, afterChange);
    QFETCH(QString, afterMove);

    qputenv("POTPANEL_COM2", atStart);
    qputenv(qPrintable(QStringLiteral("POTPANEL_COM%1").arg(chosen)), chosenDevice);
    Window window(buildWith(ports));
    const std::string commande = window.view.commande;
    const std::string confirme = window.view.confirme;

    window.click(chosen);
    QCOMPARE(window.view.commande, commande);
    QCOMPARE(window.view.confirme, confirme);
    QCOMPARE(window.status(), afterChange);

    window.move(window.view.position + 1);
    if (afterMove.isEmpty())
        QCOMPARE(window.status(), QString());
    else
        QVERIFY2(window.status().startsWith(afterMove), qPrintable(window.status()));
}

void tst_Panel::portLost_data()
{
    bothBuilds();
}

// The device vanishes in the middle of a transaction: the panel says so and
// goes on (the slider still runs whole transactions, on no port), and
// choosing the port again reopens it once the device is back.
void tst_Panel::portLost()
{
    QFETCH(int, ports);

    Window window(buildWith(ports));
    TraceCapture trace;
    window.click(4);
    const int idle = lineOps(trace.take());
    window.move(255);
    const int transaction = lineOps(trace.take());
    QCOMPARE(q(window.view.confirme), QStringLiteral("255"));

    // Gone half way through the second transaction after each open.
    qputenv("POTPANEL_COM3", QStringLiteral("sim:unplug-after=%1").arg(idle + transaction + transaction / 2).toLatin1());
    window.click(3);
    window.move(254);
    QCOMPARE(q(window.view.confirme), QStringLiteral("254"));
    QCOMPARE(window.status(), QString());
    window.move(253);
    QVERIFY(!portlines::isOpen());
    const QString lost = "Liaison perdue avec le port COM3 (DS1803 simulé, broches d'adresse 0, débranché après";
    const QString advice = "La position confirmée n'a été lue sur aucun circuit. "
                           "Quand le périphérique est de retour, choisissez à nouveau le port.";
    QVERIFY2(window.status().startsWith(lost) && window.status().contains("le périphérique a disparu")
                 && window.status().endsWith(advice),
             qPrintable(window.status()));

    // The panel keeps working: a whole transaction per change, on no port.
    trace.take();
    window.move(252);
    const QStringList ops = trace.take();
    QCOMPARE(transactions(ops), 1);
    QCOMPARE(writtenPositions(ops), QList<int>{252});
    QCOMPARE(q(window.view.commande), QStringLiteral("252"));
    QCOMPARE(q(window.view.confirme), QStringLiteral("255"));
    QVERIFY2(window.status().startsWith(lost), qPrintable(window.status()));

    // Chosen again: reopened, and the next change is confirmed.
    window.click(3);
    QCOMPARE(trace.take().mid(0, 2), (QStringList{"CLOSECOM", "OPENCOM com3:9600,N,8,1"}));
    QVERIFY(portlines::isOpen());
    QVERIFY2(window.status().startsWith("Les valeurs affichées datent d'avant la réouverture de COM3"),
             qPrintable(window.status()));
    window.move(251);
    QCOMPARE(q(window.view.confirme), QStringLiteral("251"));
    QCOMPARE(window.status(), QString());
    QCOMPARE(wiperOn(3), 251);
}

// Each port's tooltip: its device, where that comes from, what the saved
// map holds when a variable overrides it, the profile, how to choose.
void tst_Panel::chipLeftMidAcknowledge_data()
{
    bothBuilds();
}

// A port comes back to a self-powered chip left in its acknowledge, which
// holds the data line low: the first write misses it, and is made once
// more, confirmed; no address is probed, and the status stays clear.
void tst_Panel::chipLeftMidAcknowledge()
{
    QFETCH(int, ports);
    qputenv("POTPANEL_COM3", ports == 6 ? "sim:mid-ack" : "sim:mid-ack,pins=0"); // a chip of its own
    Window window(buildWith(ports));
    window.click(3);
    TraceCapture trace;
    window.move(10);
    QCOMPARE(q(window.view.confirme), QStringLiteral("10"));
    QCOMPARE(window.status(), QString());
    QCOMPARE(wiperOn(3), 10);
    // The write, the check that the chip answers its address (twice after
    // a rest, the reserved address between), the write again.
    const QStringList ops = trace.take();
    QCOMPARE(transactions(ops), 6);
    QCOMPARE(writtenPositions(ops).first(), 10);
    QCOMPARE(writtenPositions(ops).last(), 10);
}

void tst_Panel::shortenedStatus_data()
{
    QTest::addColumn<int>("room"); // characters the fake line takes
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("shown");

    const QString dev = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3L2P-if00-port0"; // 62 characters
    const auto cut = [&dev](int head, int tail) { return dev.left(head) + "…" + dev.right(tail); };
    const QString cause = "le circuit n'a pas répondu"; // 26 characters, é one of them
    const QString failed = "Sur COM3 (" + dev + ") : " + cause + " ; vérifiez le câble";
    const QString noCause = "Sur COM3 (" + dev + ") : choisissez un autre port.";
    const QString plain = "Impossible d'ouvrir le port : choisissez-en un autre.";

    QTest::newRow("fits: whole") << 101 << noCause << "" << dev << noCause;
    QTest::newRow("long device: shortened in its middle just enough")
        << 70 << noCause << "" << dev << "Sur COM3 (" + cut(15, 15) + ") : choisissez un autre port.";
    QTest::newRow("device at its least too long: the cause whole, the device as long as it leaves room")
        << 70 << failed << cause << dev << "Sur COM3 (" + cut(14, 14) + ") : " + cause + "…";
    QTest::newRow("no room for the cause: the device at its least, then what follows it")
        << 50 << failed << cause << dev << "Sur COM3 (" + cut(12, 12) + ") : le …e câble";
    QTest::newRow("no cause: the device at its least, then what follows it")
        << 50 << noCause << "" << dev << "Sur COM3 (" + cut(12, 12) + ") : cho…e port.";
    QTest::newRow("no device, no cause: the text in its middle, its end shows")
        << 20 << plain << "" << "" << "Impossible…un autre.";
    QTest::newRow("a device shorter than its least is never shortened")
        << 30 << "Sur COM3 (/dev/ttyUSB0) : choisissez un autre port." << "" << "/dev/ttyUSB0"
        << "Sur COM3 (/dev/ttyUSB0) : …rt.";
    QTest::newRow("a device the text does not name: the text in its middle")
        << 20 << plain << "" << "/dev/ttyACM0" << "Impossible…un autre.";
    QTest::newRow("a cause at the text's end: nothing after it to shorten")
        << 40 << "Sur COM3 (" + dev + ") : " + cause << cause << dev
        << "Sur COM3 (" + cut(12, 12) + ") …du";
    QTest::newRow("accented characters count as one and are never cut")
        << 9 << "éééééèèèèè" << "" << "" << "éééé…èèèè";
    QTest::newRow("no room at all: an ellipsis") << 0 << "Port perdu." << "" << "" << "…";
}

// One rule shortens the status line for both views, given the view's
// measure: here a fake one that takes `room` characters.
void tst_Panel::shortenedStatus()
{
    QFETCH(int, room);
    QFETCH(QString, text);
    QFETCH(QString, cause);
    QFETCH(QString, device);
    QFETCH(QString, shown);

    const Status status{text.toStdString(), cause.toStdString(), device.toStdString()};
    const QString got = q(ShortenedStatus(status, [room](const std::string &candidate) {
        return q(candidate).size() <= room;
    }));
    QCOMPARE(got, shown);
}

void tst_Panel::tooltips()
{
    qputenv("POTPANEL_COM4", "/dev/ttyUSB0"); // only named, never opened here
    qputenv("POTPANEL_COM5", "sim:absent");
    portlines::Cause why;
    QVERIFY(portlines::saveDevice(5, "sim:pins=1", why));
    // A saved profile applies to its port whatever the device's source.
    QVERIFY(portlines::saveProfile(5, {.invertCts = true, .readDelayUs = 300}, why));
    QVERIFY(portlines::saveProfile(6, {.invertDtr = true, .invertRts = true}, why));
    Window window(kBuild6);
    const QString asWired = "\nInterface : aucune ligne inversée";
    const QString menu = "\nClic droit : choisir le périphérique";
    QCOMPARE(q(window.view.tips[4]), "COM4 : /dev/ttyUSB0 (environnement, POTPANEL_COM4)" + asWired + menu);
    QCOMPARE(q(window.view.tips[5]),
             "COM5 : bus simulé sans circuit (environnement, POTPANEL_COM5)\n"
             "Enregistré, non utilisé tant que POTPANEL_COM5 est définie : DS1803 simulé, broches d'adresse 1\n"
             "Interface : CTS inversée ; attendre 300 µs avant chaque lecture de CTS"
                 + menu);
    QCOMPARE(q(window.view.tips[6]),
             "COM6 : DS1803 simulé, broches d'adresse 0 (environnement, POTPANEL_COM)\nInterface : DTR, RTS inversées" + menu);
    QCOMPARE(q(window.view.tips[2]),
             "COM2 : DS1803 simulé, broches d'adresse 0 (environnement, POTPANEL_COM)" + asWired + menu);
    QCOMPARE(window.panel.portTip(2), window.view.tips[2]); // asked as it shows
}

void tst_Panel::deviceMenu_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("checked");    // the port is the one in use
    QTest::addColumn<QByteArray>("variable"); // POTPANEL_COM<port>; empty: not set
    QTest::addColumn<QString>("pick");    // the item chosen; "adapter" is the pseudo-terminal
    QTest::addColumn<QString>("saved");   // what the map then holds: "adapter" its stable name
    QTest::addColumn<bool>("reopened");

    QTest::newRow("port in use, the adapter found") << 3 << true << QByteArray() << "adapter" << "adapter" << true;
    QTest::newRow("another port, the simulated bus") << 5 << false << QByteArray() << "Bus simulé" << "sim" << false;
    QTest::newRow("another port, back to the default name")
        << 6 << false << QByteArray() << "Nom par défaut (/dev/ttyS5)" << "" << false;
    QTest::newRow("port in use, overridden by its variable: saved, not used")
        << 3 << true << QByteArray("sim:absent") << "adapter" << "adapter" << false;
}

// A port's menu, as data: the ports found with what is known of them, then
// the rest, the saved choice checked, a note where a variable overrides
// the port. A choice is saved at once; for the port in use it reopens the
// port on that device, as a click on its button does; for any other port
// nothing reaches a line.
void tst_Panel::deviceMenu()
{
    QFETCH(int, port);
    QFETCH(bool, checked);
    QFETCH(QByteArray, variable);
    QFETCH(QString, pick);
    QFETCH(QString, saved);
    QFETCH(bool, reopened);

    const Adapter adapter;
    g_machine = {{.kernelName = adapter.tty.toStdString(), .description = "FT232R USB UART",
                  .manufacturer = "FTDI", .serialNumber = "A10K3L2P"}};
    qunsetenv("POTPANEL_COM");
    for (int n = 1; n <= 6; ++n)
        if (n != port)
            qputenv(qPrintable(QStringLiteral("POTPANEL_COM%1").arg(n)), "sim");
    const QByteArray own = QStringLiteral("POTPANEL_COM%1").arg(port).toLatin1();
    if (!variable.isEmpty())
        qputenv(own.constData(), variable);
    portlines::Cause why;
    QVERIFY(portlines::saveDevice(port, "sim", why));

    Window window(kBuild6);
    if (checked)
        window.click(port);
    const std::string confirme = window.view.confirme;

    QStringList items;
    for (const MenuItem &item : window.panel.deviceMenu(port).items) {
        if (item.kind == MenuItem::Kind::Separator)
            continue;
        const QString mark = item.kind != MenuItem::Kind::Choice ? "" : !item.enabled ? "(disabled) "
                           : item.checked                         ? "[x] "
                                                                  : "[ ] ";
        items << mark + q(item.text);
    }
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

    TraceCapture trace;
    window.choose(port, pick == "adapter" ? adapter.link : pick);
    const QString savedAs = saved == "adapter" ? adapter.link : saved;
    QSettings file(QString::fromStdString(portlines::mapLocation()), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("ports/COM%1").arg(port)).toString(), savedAs);
    const QString tip = q(window.view.tips[port]);
    if (variable.isEmpty())
        QVERIFY2(tip.startsWith(QStringLiteral("COM%1 : %2 (").arg(port).arg(
                     savedAs.isEmpty() ? QStringLiteral("/dev/ttyS%1").arg(port - 1)
                     : savedAs == "sim" ? "DS1803 simulé, broches d'adresse 0"
                                        : savedAs)),
                 qPrintable(tip));
    else
        QVERIFY2(tip.contains("Enregistré, non utilisé tant que " + own + " est définie : " + savedAs), qPrintable(tip));

    const QStringList ops = trace.take();
    if (reopened) {
        QCOMPARE(ops, reopen(port, 6));
        QCOMPARE(q(portlines::device()), savedAs);
        // A pseudo-terminal has no modem-control lines: the status says so.
        QVERIFY2(window.status().contains("pas un port série"), qPrintable(window.status()));
    } else {
        QCOMPARE(ops, QStringList());
    }
    QCOMPARE(window.view.confirme, confirme);
    QCOMPARE(window.view.checked, checked ? port : 2);
}

// A saved map that cannot be parsed is not written over: the menu says why
// and offers nothing to choose.
void tst_Panel::deviceMenuWithBrokenMap()
{
    const QString path = QString::fromStdString(portlines::mapLocation());
    QDir().mkpath(QFileInfo(path).path());
    QFile map(path);
    QVERIFY(map.open(QIODevice::WriteOnly));
    map.write("[ports\nCOM5=sim:absent\n");
    map.close();
    StderrCapture warnings; // the core's warning, once the map is read

    Window window(kBuild6);
    QStringList notes;
    for (const MenuItem &item : window.panel.deviceMenu(5).items) {
        if (item.kind == MenuItem::Kind::Note)
            notes << q(item.text);
        if (item.kind == MenuItem::Kind::Choice)
            QVERIFY2(!item.enabled, item.text.c_str());
    }
    QVERIFY2(notes.contains("La table des ports enregistrée " + path + " est mal formée (ligne 1 : un nom de section "
                            "sans son ] fermant)")
                 && notes.contains("Rien ne peut y être enregistré : corrigez-la ou supprimez-la."),
             qPrintable(notes.join('\n')));
    const QByteArray warned = warnings.release();
    QVERIFY2(warned.contains("cannot be parsed"), warned.constData());
    QVERIFY(map.open(QIODevice::ReadOnly));
    QCOMPARE(map.readAll(), QByteArray("[ports\nCOM5=sim:absent\n"));
}

void tst_Panel::otherDevice_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("problem"); // empty: taken
    QTest::addColumn<QString>("saved");   // what the map then holds for COM4

    QTest::newRow("a device that does not exist")
        << "/nonexistent/tty" << "« /nonexistent/tty » n'existe pas (l'adaptateur est-il branché ?)." << "";
    QTest::newRow("nothing typed") << "   " << "Indiquez un périphérique." << "";
    QTest::newRow("a simulated bus, blanks round it") << "  sim:absent \t" << "" << "sim:absent";
    QTest::newRow("pasted over a line break: refused, not cut at it")
        << "sim\n:absent"
        << "« sim\\x0a:absent » contient un caractère de contrôle (un saut de ligne collé ?) : "
           "un nom de périphérique tient sur une ligne."
        << "";
    QTest::newRow("a control character inside a name that exists without it")
        << "sim\t" + QString(QChar(0x1b)) << "« sim\\x09\\x1b » contient un caractère de contrôle (un saut de ligne collé ?) : "
           "un nom de périphérique tient sur une ligne." << "";
    QTest::newRow("a long name: quoted shortened in its middle")
        << "/dev/" + QString(300, 'x')
        << "« /dev/" + QString(55, 'x') + "…" + QString(59, 'x') + " » n'existe pas (l'adaptateur est-il branché ?)."
        << "";
}

// "Autre périphérique…": a device typed in is taken only where it exists,
// as trimmed; the prompt starts from the device saved.
void tst_Panel::otherDevice()
{
    QFETCH(QString, typed);
    QFETCH(QString, problem);
    QFETCH(QString, saved);

    portlines::Cause why;
    QVERIFY(portlines::saveDevice(4, "sim:pins=2", why));
    const OtherDevicePrompt prompt = OtherDevicePromptFor(4);
    QCOMPARE(q(prompt.title), QStringLiteral("Autre périphérique pour COM4"));
    QCOMPARE(q(prompt.initial), QStringLiteral("sim:pins=2"));
    QCOMPARE(q(OtherDeviceProblem(typed.toStdString())), problem);

    Window window(kBuild6);
    window.choose(4, "Autre périphérique…", typed.toStdString());
    QCOMPARE(q(portlines::savedDevice(4)), saved.isEmpty() ? QStringLiteral("sim:pins=2") : saved);
}

void tst_Panel::detectInterface_data()
{
    addDetectionRows();
}

// "Détecter l'interface" finds the interface's line profile without
// writing a wiper, saves it for the port, says so, and the port goes on
// with it: the next slider move confirms. The busy cursor comes and goes.
void tst_Panel::detectInterface()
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
    StderrCapture warnings; // a broken map's warning
    Window window(buildWith(ports));
    window.move(200);
    QVERIFY2(!window.status().isEmpty(), "confirmed before any detection");
    const int wiper = wiperOn(2);
    const QString where = q(portlines::portAndDevice(portlines::Language::French));

    QVERIFY(window.detect(2)); // the busy cursor comes and goes
    QCOMPARE(window.view.busyRuns, 1);
    QCOMPARE(wiperOn(2), wiper); // no wiper written

    const QString start = says.contains("%1") ? says.arg(where) : says;
    QVERIFY2(window.status().startsWith(start), qPrintable(window.status()));
    QCOMPARE(q(portlines::savedProfile(2).invertedText()), saved);
    if (brokenMap) { // not a byte of it written over
        QFile map(path);
        QVERIFY(map.open(QIODevice::ReadOnly));
        QCOMPARE(map.readAll(), broken);
    }
    if (saved != "none")
        QVERIFY2(q(window.view.tips[2]).contains("\nInterface : CTS inversée"), window.view.tips[2].c_str());

    window.move(201);
    QCOMPARE(window.view.confirme == "201" && window.status().isEmpty(), confirms);
    if (confirms)
        QCOMPARE(wiperOn(2), 201);
}

// After "Détecter l'interface" finds a profile, the green value, read back
// through the wrong profile, goes, and the status says that nothing is
// written yet; the next move writes and confirms.
void tst_Panel::detectionLeavesNoValue()
{
    qputenv("POTPANEL_COM2", "sim:invert-cts");
    Window window(kBuild6);
    window.move(200);
    QVERIFY(window.view.confirme != "200");
    QVERIFY(window.detect(2));
    QCOMPARE(q(window.view.confirme), QStringLiteral("?"));
    const QString nothingYet = "Rien n'est encore écrit avec ce profil : le prochain déplacement du curseur "
                               "écrit la position et la confirme.";
    QCOMPARE(q(window.view.confirmeTip), nothingYet);
    QCOMPARE(q(window.view.commande), QStringLiteral("200"));
    QVERIFY2(window.status().endsWith(nothingYet), qPrintable(window.status()));
    window.move(201);
    QCOMPARE(q(window.view.confirme), QStringLiteral("201"));
    QCOMPARE(q(window.view.confirmeTip), QString());
    QCOMPARE(window.status(), QString());
}

void tst_Panel::slowPortFollowsTheHand_data()
{
    bothBuilds();
}

// On a slow adapter the moves come faster than the exchanges: a position
// that comes while one is on the wire waits, and a later one takes its
// place. The chip ends at the last, written and read back, and the values
// and the status tell that last one.
void tst_Panel::slowPortFollowsTheHand()
{
    QFETCH(int, ports);
    qputenv("POTPANEL_COM2", kSlowAdapter);
    TraceCapture trace;
    Window window(buildWith(ports));
    // The six-port build's start-up transactions follow on the line thread
    // once it shows: first, in their order.
    int startUp = 2;
    if (ports == 4) {
        window.move(1);
        window.move(255);
        window.move(127);
        QVERIFY(window.view.shown(window.panel, [&] { return window.view.confirme == "127"; }));
        trace.take();
        startUp = 0;
    }

    const int presses = 40;
    for (int i = 1; i <= presses; ++i)
        window.move(127 + i);
    const std::string last = std::to_string(127 + presses);
    QVERIFY(window.view.shown(window.panel, [&] { return window.view.confirme == last; }));
    QCOMPARE(window.view.commande, last);
    QCOMPARE(window.status(), QString());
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

void tst_Panel::slowPortKnownAtOpen_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("clicked"); // the port opened before the move; 2: the one opened at start
    QTest::newRow("four-port, at start") << 4 << 2;
    QTest::newRow("six-port, a fast port, then a slow one") << 6 << 3;
    QTest::newRow("four-port, a fast port, then a slow one") << 4 << 3;
}

// An adapter of 1 ms a line operation shows slow in the bus going idle
// after the open: the first move sent to it does not wait on the wire
// (some 155 ms), yet is written and confirmed.
void tst_Panel::slowPortKnownAtOpen()
{
    QFETCH(int, ports);
    QFETCH(int, clicked);
    const QByteArray oneMs = "sim:latency=1000";
    qputenv("POTPANEL_COM2", clicked == 2 ? oneMs : QByteArray("sim"));
    qputenv("POTPANEL_COM3", oneMs);
    Window window(buildWith(ports));
    if (clicked != 2) {
        window.move(9); // the fast port: sent and shown before the handler returns
        QCOMPARE(q(window.view.confirme), QStringLiteral("9"));
        window.click(3);
        QCOMPARE(window.view.checked, 3);
    }
    const std::string before = window.view.confirme;
    window.move(200);
    QCOMPARE(q(window.view.commande), QStringLiteral("200"));
    QCOMPARE(window.view.confirme, before); // not waited for
    QVERIFY(window.view.shown(window.panel, [&] { return window.view.confirme == "200"; }));
    QCOMPARE(wiperOn(clicked), 200);
}

void tst_Panel::slowPortOrder_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("clicked"); // the port button clicked after the moves; 0: the window is closed

    QTest::newRow("six-port: a port click waits for the wire") << 6 << 3;
    QTest::newRow("four-port: a port click waits for the wire") << 4 << 3;
    QTest::newRow("six-port: closing waits for the wire") << 6 << 0;
}

// A port click and closing the window, right after two moves on a slow
// adapter, wait for the transaction on the wire and the position waiting
// for it: both reach the port they were made for, then the click or the
// close acts. The values shown are then said to come from that port.
void tst_Panel::slowPortOrder()
{
    QFETCH(int, ports);
    QFETCH(int, clicked);
    qputenv("POTPANEL_COM2", kSlowAdapter);
    Window window(buildWith(ports));
    for (const int position : {30, 40, 50}) // the four-port build learns the port's speed here
        window.move(position);
    QVERIFY(window.view.shown(window.panel, [&] { return window.view.confirme == "50"; }));

    TraceCapture trace;
    window.move(60); // on the wire
    window.move(70); // waits for it
    if (clicked) {
        window.click(clicked);
        QVERIFY(window.view.shown(window.panel, [&] {
            return window.status().startsWith(QStringLiteral("Les valeurs affichées viennent de COM2"));
        }));
        QCOMPARE(q(window.view.confirme), QStringLiteral("70"));
    } else {
        window.panel.FormClose();
        QVERIFY(!portlines::isOpen());
    }
    QCOMPARE(wiperOn(2), 70);
    const QStringList ops = trace.take();
    QCOMPARE(writtenPositions(ops), (QList<int>{60, 70}));
    const qsizetype lastExchange = ops.lastIndexOf(QStringLiteral("REALTIME 0"));
    const qsizetype closed = ops.indexOf(QStringLiteral("CLOSECOM"));
    QVERIFY2(closed > lastExchange, qPrintable(ops.mid(closed - 2, 4).join(' ')));
    if (clicked)
        QCOMPARE(ops.at(closed + 1), QStringLiteral("OPENCOM com%1:9600,N,8,1").arg(clicked));
}

// On a slow port detection runs on the wire while the view goes on: the
// handler returns at once with the status saying it runs, the busy cursor
// on; the outcome comes when it is done, and a move made meanwhile goes
// after it.
void tst_Panel::slowPortDetectionDoesNotWait()
{
    qputenv("POTPANEL_COM2", "sim:invert-cts,latency=1000");
    Window window(kBuild4);
    window.choose(2, "Détecter l'interface");
    QVERIFY2(window.status().startsWith("Détection de l'interface sur COM2"), qPrintable(window.status()));
    QCOMPARE(window.view.busy, 1);
    window.move(200);
    QCOMPARE(q(window.view.commande), QStringLiteral("200"));
    QVERIFY2(window.view.shown(window.panel, [&] { return window.status().startsWith("Profil de l'interface trouvé sur COM2"); },
                               60000),
             qPrintable(window.status()));
    QCOMPARE(window.view.busy, 0);
    QVERIFY(window.view.shown(window.panel, [&] { return window.view.confirme == "200"; }, 10000));
    QCOMPARE(wiperOn(2), 200);
    // The move made during it does not wipe out what it found.
    QVERIFY2(window.status().startsWith("Profil de l'interface trouvé sur COM2"), qPrintable(window.status()));
}

// On a fast port the panel waits for each job and delivers its outcome
// itself: the line thread wakes the view once, and not again until the
// view answers, so no wakes pile up in its queue however many moves come.
void tst_Panel::wakesDoNotPileUp()
{
    Window window(kBuild6);
    const int before = window.view.wakes();
    QVERIFY(before <= 1);
    for (int position = 0; position < 100; ++position)
        window.move(position);
    QCOMPARE(q(window.view.confirme), QStringLiteral("99"));
    QCOMPARE(window.view.wakes(), std::max(before, 1));

    // Answered, the next job done wakes again, and the delivery finds
    // nothing left to show.
    window.panel.deliver();
    window.move(100);
    QCOMPARE(window.view.wakes(), std::max(before, 1) + 1);
    window.panel.deliver();
    QCOMPARE(q(window.view.confirme), QStringLiteral("100"));
}

void tst_Panel::portSpeed_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("perOperationUs");
    QTest::addColumn<int>("readDelayUs");
    QTest::addColumn<QList<int>>("exchangesMs"); // how long each exchange took, in order
    QTest::addColumn<int>("detectedDelayUs");    // a detection's read delay after them; -1: none
    QTest::addColumn<bool>("slow");

    QTest::newRow("built-in port: fast") << 6 << 5 << 0 << QList<int>{} << -1 << false;
    QTest::newRow("adapter at 200 µs an operation: slow from the open") << 6 << 200 << 0 << QList<int>{} << -1 << true;
    QTest::newRow("adapter at 0.3 ms an operation: slow from the open") << 6 << 300 << 0 << QList<int>{} << -1 << true;
    QTest::newRow("long read delay on a fast port: slow from the open") << 6 << 5 << 8000 << QList<int>{} << -1 << true;
    QTest::newRow("detection saves a long read delay: slow") << 6 << 5 << 0 << QList<int>{} << 8000 << true;
    QTest::newRow("detection saves no delay on an adapter: still slow") << 6 << 200 << 0 << QList<int>{} << 0 << true;
    QTest::newRow("one exchange a little long: still fast") << 6 << 5 << 0 << QList<int>{20} << -1 << false;
    QTest::newRow("two exchanges in a row over a frame: slow") << 6 << 5 << 0 << QList<int>{20, 20} << -1 << true;
    QTest::newRow("a fast one between two long ones: fast") << 6 << 5 << 0 << QList<int>{20, 5, 20} << -1 << false;
    QTest::newRow("one exchange over 100 ms: slow") << 6 << 5 << 0 << QList<int>{150} << -1 << true;
    QTest::newRow("a fast exchange makes a slow port fast") << 6 << 200 << 0 << QList<int>{5} << -1 << false;
    // Each build's own figures: 155 operations and 85 waits (16.35 ms at
    // 100 µs), 154 and 45 (15.85 ms).
    QTest::newRow("six-port at 100 µs an operation: slow") << 6 << 100 << 0 << QList<int>{} << -1 << true;
    QTest::newRow("four-port at 100 µs an operation: fast") << 4 << 100 << 0 << QList<int>{} << -1 << false;
    QTest::newRow("four-port at 101 µs an operation: slow") << 4 << 101 << 0 << QList<int>{} << -1 << true;
}

// A port is slow when its exchanges will cost more than a frame (line
// operations at its latency, reads after its read delay, the build's
// waits), or once they do.
void tst_Panel::portSpeed()
{
    QFETCH(int, ports);
    QFETCH(int, perOperationUs);
    QFETCH(int, readDelayUs);
    QFETCH(QList<int>, exchangesMs);
    QFETCH(int, detectedDelayUs);
    QFETCH(bool, slow);

    using std::chrono::microseconds;
    const PanelBuild &build = buildWith(ports);
    PortSpeed speed({build.exchangeOperations, build.exchangeReads, build.exchangeWaits});
    speed.opened(microseconds(perOperationUs), microseconds(readDelayUs));
    for (const int ms : exchangesMs)
        speed.exchanged(std::chrono::milliseconds(ms));
    if (detectedDelayUs >= 0)
        speed.profileChanged(microseconds(detectedDelayUs));
    QCOMPARE(speed.slow(), slow);
}

void tst_Panel::busCounts_data()
{
    bothBuilds();
}

// The figures a build judges a port's speed by are its bus unit's own, as
// they reach the wire: BusIdle's line operations (what the open's idle time
// is divided by), and one exchange's operations, reads and waits.
void tst_Panel::busCounts()
{
    QFETCH(int, ports);
    const PanelBuild &build = buildWith(ports);
    OpenPortAtStart(build, 2);
    TraceCapture trace;
    build.bus.BusIdle();
    QCOMPARE(int(trace.take().size()), build.idleOperations);
    SetWiperAndConfirm(build.bus, 10);
    const QStringList ops = trace.take();
    QCOMPARE(ops.first(), QStringLiteral("REALTIME 1"));
    QCOMPARE(ops.last(), QStringLiteral("REALTIME 0"));
    const int waits = int(ops.count(QStringLiteral("DELAYUS 10")));
    QCOMPARE(int(ops.size()) - 2 - waits, build.exchangeOperations);
    QCOMPARE(int(ops.filter(QRegularExpression("^CTS ")).size()), build.exchangeReads);
    QCOMPARE(waits, build.exchangeWaits);
    CLOSECOM();
}

void tst_Panel::adapterSpeed_data()
{
    bothBuilds();
}

// A real adapter, as the panel sees one: a serial port (a pseudo-terminal
// of the test's own) whose every line operation takes 2 ms, its lines
// driving a modelled bus and chip. No "sim:" setting tells its speed: the
// panel judges it from what the bus going idle took at the open, and does
// not wait for its first move.
void tst_Panel::adapterSpeed()
{
    QFETCH(int, ports);
    const Adapter adapter;
    qputenv("POTPANEL_COM2", adapter.tty.toLocal8Bit());
    const ModelledLines lines(std::chrono::milliseconds(2));
    Window window(buildWith(ports));
    window.move(10); // potpanel6's start-up is still on the wire: 10 waits behind it
    QVERIFY(window.view.confirme != "10"); // not waited for
    QVERIFY(window.view.shown(window.panel, [&] { return window.view.confirme == "10"; }, 60000));
    QCOMPARE(window.status(), QString());
    window.panel.FormClose();
    QCOMPARE(int(ModelledLines::bus.chip().wiper(0)), 10);
}

// On a slow port a position waits behind the one transaction on the wire,
// and a later one takes its place: the moves in between are never sent.
void tst_Panel::slowPortPositionWaitsBehindOne()
{
    qputenv("POTPANEL_COM2", kSlowAdapter);
    Window window(kBuild4);
    TraceCapture trace;
    window.move(10); // on the wire; its outcome not delivered yet
    window.move(11);
    window.move(12);
    QCOMPARE(q(window.view.commande), QStringLiteral("10"));
    QVERIFY(window.view.shown(window.panel, [&] { return window.view.confirme == "12"; }));
    QCOMPARE(writtenPositions(trace.take()), (QList<int>{10, 12}));
    QCOMPARE(wiperOn(2), 12);
}

// Moves during potpanel6's start-up on a slow port wait behind its two
// transactions, each later one in the place of the one before: only the
// last is sent.
void tst_Panel::slowStartTakesTheLastMove()
{
    qputenv("POTPANEL_COM2", "sim:latency=1000");
    TraceCapture trace;
    Window window(kBuild6);
    window.move(10);
    window.move(20);
    window.move(30);
    QVERIFY(window.view.shown(window.panel, [&] { return window.view.confirme == "30"; }));
    window.panel.FormClose();
    QCOMPARE(writtenPositions(trace.take()), (QList<int>{127, 127, 30}));
}

// A job done while the view delivers the outcomes of a wake wakes it again:
// the view may have looked for outcomes before that one came.
void tst_Panel::wakeAfterDeliveryBegan()
{
    std::atomic<int> wakes = 0;
    LineThread lines([&wakes] { ++wakes; });
    bool secondShown = false;
    lines.post([&lines, &secondShown] {
        return LineThread::Then([&lines, &secondShown] {
            // While the first outcome is delivered, a second job is done.
            lines.post([&secondShown] { return LineThread::Then([&secondShown] { secondShown = true; }); });
            lines.waitIdle();
        });
    });
    lines.waitIdle();
    QCOMPARE(wakes.load(), 1);
    lines.deliverWoken();
    QVERIFY(secondShown);
    QCOMPARE(wakes.load(), 2);
}

// On a port known to be slow once open, potpanel6 shows first, and its two
// start-up transactions follow on the line thread, in their order.
void tst_Panel::slowStartShowsFirst()
{
    qputenv("POTPANEL_COM2", "sim:latency=1000");
    TraceCapture trace;
    Window window(kBuild6);
    QCOMPARE(q(window.view.commande), QStringLiteral("127"));
    QCOMPARE(q(window.view.confirme), QStringLiteral("?")); // not waited for
    QVERIFY(window.view.shown(window.panel, [&] { return window.view.confirme == "127"; }));
    window.panel.FormClose(); // the second one too
    const QStringList ops = trace.take();
    QCOMPARE(ops.mid(0, 4), (QStringList{"OPENCOM com2:9600,N,8,1", "TXD 1", "RTS 1", "DTR 1"}));
    QCOMPARE(writtenPositions(ops), (QList<int>{127, 127}));
    QCOMPARE(window.status(), QString());
}

// Detection takes longer than a frame on any port: on a fast one too the
// window goes on, its status saying so until the outcome comes.
void tst_Panel::detectionDoesNotWaitOnAFastPort()
{
    qputenv("POTPANEL_COM2", "sim:invert-cts,cts-lag=3000");
    Window window(kBuild4);
    window.choose(2, "Détecter l'interface");
    QVERIFY2(window.status().startsWith("Détection de l'interface sur COM2"), qPrintable(window.status()));
    QCOMPARE(window.view.busy, 1);
    QVERIFY(window.view.shown(window.panel, [&] { return window.view.busy == 0; }, 60000));
    QVERIFY2(window.status().startsWith("Profil de l'interface trouvé sur COM2"), qPrintable(window.status()));
}

// A click on COM3 while COM2's exchange is on the wire, then a detection on
// COM3: it names COM3 from its start to its outcome, and nothing told
// meanwhile takes the place of its running status.
void tst_Panel::detectionNamesThePortItRanOn()
{
    qputenv("POTPANEL_COM2", kSlowAdapter);
    qputenv("POTPANEL_COM3", "sim:invert-cts");
    Window window(kBuild4);
    window.move(50);
    window.click(3);
    window.view.statuses.clear();
    window.choose(3, "Détecter l'interface");
    QVERIFY(window.view.shown(window.panel, [&] { return window.view.busy == 0; }, 60000));
    const auto &told = window.view.statuses;
    QCOMPARE(int(told.size()), 2);
    QVERIFY2(q(told[0]).startsWith("Détection de l'interface sur COM3 ("), told[0].c_str());
    QVERIFY2(q(told[1]).startsWith("Profil de l'interface trouvé sur COM3 (") && q(told[1]).contains("COM3."),
             told[1].c_str());
    QVERIFY2(!q(told[1]).contains("COM2"), told[1].c_str());
}

// A port fast at open whose detection saved a long read delay is slow from
// the next move: the window does not wait for it.
void tst_Panel::longReadDelayMakesThePortSlow()
{
    qputenv("POTPANEL_COM2", "sim:cts-lag=5000");
    Window window(kBuild4);
    QVERIFY(window.detect(2));
    QVERIFY2(window.status().startsWith("Profil de l'interface trouvé"), qPrintable(window.status()));
    window.move(201);
    QCOMPARE(q(window.view.confirme), QStringLiteral("?")); // not waited for
    QVERIFY(window.view.shown(window.panel, [&] { return window.view.confirme == "201"; }));
    QCOMPARE(wiperOn(2), 201);
}

// A device chosen in a port's menu is saved behind what is on the wire,
// without the window waiting for it.
void tst_Panel::deviceChoiceDoesNotWait()
{
    qputenv("POTPANEL_COM2", kSlowAdapter);
    Window window(kBuild4);
    window.move(200);
    const std::string tip = window.view.tips[4];
    window.choose(4, "Autre périphérique", "sim:pins=3");
    QCOMPARE(q(window.view.confirme), QStringLiteral("?")); // the move's outcome not waited for
    QVERIFY(window.view.shown(window.panel, [&] { return window.view.tips[4] != tip; }));
    QCOMPARE(portlines::savedDevice(4), "sim:pins=3");
    QCOMPARE(wiperOn(2), 200);
}

// Closing hides the window before waiting for what is on the wire; what
// the user asked still reaches the chip, then the port closes.
void tst_Panel::closeHidesFirst()
{
    qputenv("POTPANEL_COM2", kSlowAdapter);
    Window window(kBuild4);
    window.move(200);
    window.panel.FormClose();
    QVERIFY(window.view.hidden);
    QCOMPARE(q(window.view.confirmeWhenHidden), QStringLiteral("?"));
    QCOMPARE(wiperOn(2), 200);
    QVERIFY(!portlines::isOpen());
}

// A failed transaction's cause names the profile it ran with, even when
// the next port, opened before its outcome is shown, has another.
void tst_Panel::causeUnderTheProfileItRanWith()
{
    portlines::LineProfile dtr;
    dtr.invertDtr = true;
    portlines::Cause why;
    QVERIFY2(portlines::saveProfile(2, dtr, why), why.en.c_str());
    qputenv("POTPANEL_COM2", kSlowAdapter);
    Window window(kBuild4);
    window.view.statuses.clear();
    window.move(50);
    window.click(3);
    QVERIFY(window.view.shown(window.panel, [&] { return window.view.statuses.size() >= 2; }));
    QVERIFY2(q(window.view.statuses[0]).contains("le profil de lignes utilisé (DTR inversée)"),
             window.view.statuses[0].c_str());
}

QTEST_APPLESS_MAIN(tst_Panel)
#include "tst_panel.moc"
