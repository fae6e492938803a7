// DELAYUS never returns early; REALTIME raises the thread and puts back
// exactly what was there, and says nothing where it may not. How close
// DELAYUS comes to its time is measured in bench/, not here.
#include "port_lines.h"
#include "timing.h"

#include <QTest>

#include <chrono>
#include <thread>

#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Scheduling {
    int policy = -1; // with SCHED_RESET_ON_FORK, if set
    int priority = -1;
    int nice = 0;
    bool operator==(const Scheduling &) const = default;
};

Scheduling current()
{
    Scheduling s;
    s.policy = sched_getscheduler(0);
    sched_param p{};
    sched_getparam(0, &p);
    s.priority = p.sched_priority;
    errno = 0;
    s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return s;
}

QString text(const Scheduling &s)
{
    return QStringLiteral("policy %1 priority %2 nice %3").arg(s.policy).arg(s.priority).arg(s.nice);
}

int ourPriority()
{
    return sched_get_priority_max(SCHED_FIFO) / 2;
}

} // namespace

class TestTiming : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qunsetenv("POTPANEL_TRACE"); }
    void neverEarly_data();
    void neverEarly();
    void restoresExactly_data();
    void restoresExactly();
    void enterTwiceLeaveOnce();
    void notPermittedIsSilent();
};

void TestTiming::neverEarly_data()
{
    QTest::addColumn<int>("microseconds");
    QTest::addColumn<int>("times");
    QTest::newRow("1 µs") << 1 << 2000;
    QTest::newRow("10 µs, the bit wait") << 10 << 2000;
    QTest::newRow("250 µs") << 250 << 40;
    QTest::newRow("3 ms sleeps first, then spins") << 3000 << 5;
}

void TestTiming::neverEarly()
{
    QFETCH(int, microseconds);
    QFETCH(int, times);
    using clock = std::chrono::steady_clock;
    const auto wanted = std::chrono::microseconds(microseconds);
    for (int i = 0; i < times; ++i) {
        const auto start = clock::now();
        DELAYUS(microseconds);
        const auto took = clock::now() - start;
        if (took < wanted)
            QFAIL(qPrintable(QStringLiteral("DELAYUS(%1) returned after %2 ns")
                                 .arg(microseconds)
                                 .arg(std::chrono::nanoseconds(took).count())));
    }
}

void TestTiming::restoresExactly_data()
{
    QTest::addColumn<int>("policy");
    QTest::addColumn<int>("priority");
    QTest::addColumn<int>("nice");
    QTest::addColumn<int>("priorityInside"); // expected while in time-critical mode
    const int ours = ourPriority();
    QTest::newRow("ordinary thread") << SCHED_OTHER << 0 << 0 << ours;
    QTest::newRow("niced thread keeps its nice value") << SCHED_OTHER << 0 << 7 << ours;
    QTest::newRow("batch thread") << SCHED_BATCH << 0 << 0 << ours;
    QTest::newRow("idle thread") << SCHED_IDLE << 0 << 0 << ours;
    QTest::newRow("round-robin 7") << SCHED_RR << 7 << 0 << ours;
    QTest::newRow("FIFO below ours") << SCHED_FIFO << 10 << 0 << ours;
    QTest::newRow("FIFO above ours is not lowered") << SCHED_FIFO << 90 << 0 << 90;
    QTest::newRow("reset-on-fork flag kept") << (SCHED_OTHER | SCHED_RESET_ON_FORK) << 0 << 0 << ours;
}

void TestTiming::restoresExactly()
{
    QFETCH(int, policy);
    QFETCH(int, priority);
    QFETCH(int, nice);
    QFETCH(int, priorityInside);
    if (geteuid() != 0)
        QSKIP("needs the right to use real-time scheduling");

    // On a thread of its own, so that the test's thread keeps its own.
    Scheduling before, inside, after;
    unsigned long calls = 0;
    bool setUp = false;
    std::thread([&] {
        // A transaction first, then a change from outside (as chrt -p
        // makes): what is restored must be the state now, not a memory.
        REALTIME(1);
        REALTIME(0);
        sched_param p{};
        p.sched_priority = priority;
        if (sched_setscheduler(0, policy, &p) != 0)
            return;
        if (nice && setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) != 0)
            return;
        setUp = true;
        before = current();
        const unsigned long start = portlines::timeCriticalOsCalls();
        REALTIME(1);
        inside = current();
        REALTIME(0);
        calls = portlines::timeCriticalOsCalls() - start;
        after = current();
    }).join();

    QVERIFY(setUp);
    QCOMPARE(before.policy, policy);
    QCOMPARE(inside.policy, SCHED_FIFO | (policy & SCHED_RESET_ON_FORK));
    QCOMPARE(inside.priority, priorityInside);
    QVERIFY2(after == before, qPrintable(text(after) + " after, " + text(before) + " before"));
    QCOMPARE(calls, 3ul); // read the scheduling, set it, set it back
}

void TestTiming::enterTwiceLeaveOnce()
{
    if (geteuid() != 0)
        QSKIP("needs the right to use real-time scheduling");
    Scheduling before, afterLeave, afterSecondLeave;
    std::thread([&] {
        before = current();
        REALTIME(0); // leaving without entering does nothing
        REALTIME(1);
        REALTIME(1); // already in: must not take SCHED_FIFO as the state to restore
        REALTIME(0);
        afterLeave = current();
        REALTIME(0);
        afterSecondLeave = current();
    }).join();
    QVERIFY2(afterLeave == before, qPrintable(text(afterLeave)));
    QVERIFY2(afterSecondLeave == before, qPrintable(text(afterSecondLeave)));
}

void TestTiming::notPermittedIsSilent()
{
    // A child process without the right to real-time scheduling: as nobody
    // with no real-time allowance, or this user if it is not root.
    int out[2];
    QCOMPARE(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        ::close(out[0]);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        const rlimit none{0, 0};
        setrlimit(RLIMIT_RTPRIO, &none);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        const Scheduling before = current();
        REALTIME(1);
        const Scheduling inside = current();
        REALTIME(0);
        const Scheduling after = current();
        _exit(before == inside && inside == after ? 0 : 1);
    }
    ::close(out[1]);
    QByteArray said;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<int>(n));
    ::close(out[0]);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0); // 1: the scheduling changed; 2: could not drop the right
    QCOMPARE(said, QByteArray());
}

QTEST_GUILESS_MAIN(TestTiming)
#include "tst_timing.moc"
