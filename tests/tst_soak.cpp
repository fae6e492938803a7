// A soak through the real window, both builds, on the simulated chip:
// 10,000 changes of the slider, from keys and from dragging the thumb over
// ranges. Every position the slider reports gets exactly one whole
// transaction on the wire, in order, which writes that position and reads it
// back; the window shows both; and memory at the end is what it was after
// the first hundred changes.
#include "builds.h"
#include "port_lines.h"
#include "scroll_bar_parts.h"
#include "sim_backend.h"
#include "trace_capture.h"
#include "unit1.h"
#include "wiper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>
#include <unistd.h>

namespace {

constexpr int kChanges = 10000;
constexpr int kSettled = 100;   // memory is measured from here on
constexpr int kReference = 500; // bare transactions timed for scale

// One transaction as the wire carries it: each frame is the bytes between
// a START and the next START or STOP, with the level of the ninth clock
// after each (0: acknowledged). Fixed-size, so that decoding allocates
// nothing while memory is watched.
struct Transaction {
    static constexpr int kFrames = 2, kBytes = 3;
    int frames = 0; // may exceed kFrames: only the first ones are kept
    int bytes[kFrames][kBytes] = {};
    int acks[kFrames][kBytes] = {};
    int count[kFrames] = {}; // whole bytes in each frame, may exceed kBytes
};

// Decodes the transactions (the operations between "REALTIME 1" and
// "REALTIME 0") from the trace, as a logic analyser would: a bit is the
// data level while the clock is high, read back with CTS where the master
// reads it, else the level DTR drives; a START is data falling while the
// clock is high, a STOP data rising. Clocks that make no whole byte are left
// out, and so are operations outside the brackets (a rest check after a
// transaction). The line levels carry over from one call to the next.
class WireDecoder {
public:
    void line(const char *op)
    {
        const char *space = std::strchr(op, ' ');
        const int level = space ? std::atoi(space + 1) : 0;
        const auto is = [&](const char *name) { return std::strncmp(op, name, std::strlen(name)) == 0; };
        if (is("REALTIME ")) {
            if (level) {
                inside_ = true;
                current_ = Transaction{};
                bits_ = 0;
            } else if (inside_) {
                endFrame();
                transactions.push_back(current_);
                inside_ = false;
            }
        } else if (is("RTS ")) {
            if (level && !clock_ && bits_ < kMaxBits)
                bit_[bits_++] = data_, bitOpen_ = true; // rising clock
            if (!level)
                bitOpen_ = false;
            clock_ = level;
        } else if (is("DTR ")) {
            if (clock_ && data_ != level) {
                endFrame();
                framing_ = !level; // START, or STOP
            }
            data_ = level;
        } else if (is("CTS ")) {
            if (bitOpen_ && bits_ > 0)
                bit_[bits_ - 1] = level;
        }
    }

    std::vector<Transaction> transactions;

private:
    static constexpr int kMaxBits = 64;

    void endFrame()
    {
        if (inside_ && framing_ && bits_ >= 9) {
            const int f = current_.frames++;
            for (int at = 0; f < Transaction::kFrames && at + 9 <= bits_; at += 9) {
                const int n = current_.count[f]++;
                if (n >= Transaction::kBytes)
                    continue;
                for (int i = 0; i < 8; ++i)
                    current_.bytes[f][n] = current_.bytes[f][n] << 1 | bit_[at + i];
                current_.acks[f][n] = bit_[at + 8];
            }
        }
        bits_ = 0;
    }

    int clock_ = 1, data_ = 1;
    bool bitOpen_ = false;
    bool inside_ = false;
    bool framing_ = false; // between a START and the next STOP
    int bit_[kMaxBits] = {};
    int bits_ = 0;
    Transaction current_;
};

// Writes potentiometer 0, then reads it back with no acknowledge at the end:
// "50 A9 pp" acknowledged, a STOP, "51 pp" with the last not acknowledged.
bool writesAndReadsBack(const Transaction &t, int position)
{
    return t.frames == 2 && t.count[0] == 3 && t.count[1] == 2
        && t.bytes[0][0] == 0x50 && t.bytes[0][1] == 0xA9 && t.bytes[0][2] == position
        && t.acks[0][0] == 0 && t.acks[0][1] == 0 && t.acks[0][2] == 0
        && t.bytes[1][0] == 0x51 && t.bytes[1][1] == position && t.acks[1][0] == 0 && t.acks[1][1] == 1;
}

// "[50+ A9+ 7F+] [51+ 7F-]": each byte with its acknowledge (+) or not (-).
QString describe(const Transaction &t)
{
    QString text;
    for (int f = 0; f < qMin(t.frames, Transaction::kFrames); ++f) {
        QStringList bytes;
        for (int n = 0; n < qMin(t.count[f], Transaction::kBytes); ++n)
            bytes << QStringLiteral("%1%2").arg(t.bytes[f][n], 2, 16, QLatin1Char('0')).arg(t.acks[f][n] ? '-' : '+');
        text += QStringLiteral("[%1] ").arg(bytes.join(' ').toUpper());
    }
    return text + QStringLiteral("(%1 frames)").arg(t.frames);
}

// Every operation since the last call goes to `wire`, line by line, and the
// trace starts anew.
void takeInto(WireDecoder &wire, const TraceCapture &trace)
{
    portlines::traceFlush();
    QFile file(trace.path());
    if (file.open(QIODevice::ReadOnly)) {
        char line[80];
        while (file.readLine(line, sizeof line) > 0)
            wire.line(line);
    }
    portlines::traceReopen();
}

// Resident memory, in KiB.
long residentKiB()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The thumb dragged from where it stands to x = `to`, `step` pixels a move.
void drag(QScrollBar *bar, int to, int step)
{
    QPoint at = partOf(bar, QStyle::SC_ScrollBarSlider).center();
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    while (at.x() != to) {
        at.rx() = at.x() < to ? qMin(at.x() + step, to) : qMax(at.x() - step, to);
        QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
    }
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
}

} // namespace

class tst_Soak : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void slider_data();
    void slider();

private:
    QTemporaryDir config_; // the saved port map the window reads: none
};

void tst_Soak::initTestCase()
{
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit()); // before anything reads the map
}

void tst_Soak::slider_data()
{
    QTest::addColumn<int>("ports");
    QTest::newRow("six-port") << 6;
    QTest::newRow("four-port") << 4;
}

void tst_Soak::slider()
{
    QFETCH(int, ports);

    TForm1 form(ports == 4 ? kBuild4 : kBuild6);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QScrollBar *bar = form.ScrollBarPosition;

    // Each position the slider reported, and whether the window then showed
    // it as commanded and as confirmed, with an empty status line.
    struct Shown {
        int position;
        bool shown;
    };
    std::vector<Shown> reported;
    reported.reserve(1024);
    connect(bar, &QScrollBar::valueChanged, &form, [&](int position) {
        const QString text = QString::number(position);
        reported.push_back({position, form.LabelCommande->text() == text && form.LabelConfirme->text() == text
                                          && form.LabelEtat->text().isEmpty()});
    });

    static const Qt::Key keys[] = {Qt::Key_Right, Qt::Key_Left, Qt::Key_Up, Qt::Key_Down,
                                   Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
    QRandomGenerator random(ports); // the same run every time
    TraceCapture trace;
    WireDecoder wire;
    wire.transactions.reserve(1024);
    QElapsedTimer timer;
    timer.start();
    int changes = 0, fromKeys = 0, fromDrags = 0;
    long settledKiB = 0;
    for (int action = 0; changes < kChanges; ++action) {
        reported.clear();
        wire.transactions.clear();
        const bool byKey = random.bounded(100) < 85;
        if (byKey) {
            QTest::keyClick(bar, keys[random.bounded(8)]);
        } else {
            const int from = partOf(bar, QStyle::SC_ScrollBarSlider).center().x();
            const int to = qBound(0, from + int(random.bounded(161)) - 80, bar->width() - 1);
            drag(bar, to, 1 + int(random.bounded(6)));
        }
        takeInto(wire, trace);

        if (wire.transactions.size() != reported.size())
            QFAIL(qPrintable(QStringLiteral("action %1, after %2 changes: %3 positions reported, %4 transactions")
                                 .arg(action).arg(changes).arg(reported.size()).arg(wire.transactions.size())));
        for (std::size_t i = 0; i < reported.size(); ++i) {
            const Transaction &t = wire.transactions[i];
            if (!writesAndReadsBack(t, reported[i].position) || !reported[i].shown)
                QFAIL(qPrintable(QStringLiteral("action %1, after %2 changes: position %3 gave %4 on the wire; "
                                                "the window %5")
                                     .arg(action).arg(changes).arg(reported[i].position).arg(describe(t))
                                     .arg(reported[i].shown ? "showed it" : "did not show it, or its status line was not empty")));
        }
        (byKey ? fromKeys : fromDrags) += int(reported.size());
        if (changes < kSettled && changes + int(reported.size()) >= kSettled)
            settledKiB = residentKiB();
        changes += int(reported.size());
    }
    const double perChange = double(timer.nsecsElapsed()) / changes;
    const long endKiB = residentKiB();
    QCOMPARE(portlines::simBusOn(2)->chip().wiper(0), bar->value());

    // For scale, the same transaction without the window, in the same run.
    const BusUnit &unit = (ports == 4 ? kBuild4 : kBuild6).bus;
    timer.start();
    for (int i = 0; i < kReference; ++i)
        SetWiperChecked(unit, 1 + i % 255);
    const double perTransaction = double(timer.nsecsElapsed()) / kReference;
    takeInto(wire, trace);

    const double growth = double(endKiB - settledKiB) / double(settledKiB);
    qInfo("%d changes (%d from keys, %d from drags), %.3f ms a change = %.3f x the bare transaction "
          "(%.3f ms); resident memory %ld KiB after %d changes, %ld KiB at the end (%+.2f %%)",
          changes, fromKeys, fromDrags, perChange / 1e6, perChange / perTransaction, perTransaction / 1e6,
          settledKiB, kSettled, endKiB, growth * 100);
    QVERIFY(fromKeys > 0 && fromDrags > 0);
#if defined(__SANITIZE_ADDRESS__)
    qInfo("memory not compared: AddressSanitizer holds freed memory back");
#elif defined(__SANITIZE_THREAD__)
    qInfo("memory not compared: ThreadSanitizer's shadow memory grows with what it watches");
#else
    QVERIFY2(growth < 0.03, qPrintable(QStringLiteral("resident memory grew by %1 %").arg(growth * 100)));
#endif
}

QTEST_MAIN(tst_Soak)
#include "tst_soak.moc"
