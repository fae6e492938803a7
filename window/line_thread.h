// The one thread that makes the window's line operations.
//
// The line library keeps its one open port in process-wide state, and its
// operations must not run on two threads at once. So every open, close,
// BusIdle, TXD, transaction and detection the window asks for runs here, one
// job at a time, in the order posted: the order in which the user caused
// them. REALTIME(1) in a transaction raises this thread's priority, not the
// window's.
//
// A job returns what the window does with its outcome (a "then"), which
// runs on the window's thread, in posting order, from deliver(): the window
// calls it after waiting for the job, and where it did not wait, a queued
// call runs it once the job is done.
#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class LineThread : public QObject {
    Q_OBJECT

public:
    using Then = std::function<void()>; // runs on the window's thread
    using Job = std::function<Then()>;  // runs on the line thread

    explicit LineThread(QObject *parent = nullptr);
    // Runs what is still queued, then ends the thread. Thens not yet
    // delivered are dropped: the window they spoke to is going.
    ~LineThread() override;
    LineThread(const LineThread &) = delete;
    LineThread &operator=(const LineThread &) = delete;

    void post(Job job);

    // A job queued or running.
    bool busy() const;

    // Blocks until every job posted has run. What the line library holds
    // may then be read from the window's thread until the next post().
    void waitIdle();

    // Runs the thens of the jobs done, in order.
    void deliver();

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_; // a job was posted, or the end
    std::condition_variable idle_; // the last job queued has run
    std::deque<Job> jobs_;
    std::deque<Then> done_;
    bool running_ = false; // a job is being run
    bool ending_ = false;
    bool deliveryQueued_ = false; // a queued call to deliver() is on its way
    std::thread thread_; // last: starts once the rest is in place
};
