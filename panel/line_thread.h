// The one thread that makes the panel's line operations.
//
// The line library keeps its one open port in process-wide state, and its
// operations must not run on two threads at once. So every open, close,
// BusIdle, TXD, transaction and detection the panel asks for runs here, one
// job at a time, in the order posted: the order in which the user caused
// them. REALTIME(1) in a transaction raises this thread's priority, not the
// view's.
//
// A job returns what the panel does with its outcome (a "then"), which runs
// on the view's thread, in posting order, from deliver(). Where the panel
// does not wait for a job, the thread calls `wake` once the job is done, at
// most once until the view answers it with deliverWoken(): the view queues
// a call to it on its own thread (Qt: a queued invokeMethod; Win32:
// PostMessage), so no wakes pile up while the panel waits and delivers
// itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class LineThread {
public:
    using Then = std::function<void()>; // runs on the view's thread
    using Job = std::function<Then()>;  // runs on the line thread
    using Wake = std::function<void()>; // called on the line thread

    explicit LineThread(Wake wake);
    // Runs what is still queued, then ends the thread. Thens not yet
    // delivered are dropped: the view they spoke to is going.
    ~LineThread();
    LineThread(const LineThread &) = delete;
    LineThread &operator=(const LineThread &) = delete;

    void post(Job job);

    // A job queued or running.
    bool busy() const;

    // Blocks until every job posted has run. What the line library holds
    // may then be read from the view's thread until the next post().
    void waitIdle();

    // Runs the thens of the jobs done, in order.
    void deliver();

    // The same, as the answer to a wake: the next job done wakes again.
    void deliverWoken();

private:
    void run();

    Wake wake_;
    mutable std::mutex mutex_;
    std::condition_variable ready_; // a job was posted, or the end
    std::condition_variable idle_;  // the last job queued has run
    std::deque<Job> jobs_;
    std::deque<Then> done_;
    bool running_ = false;    // a job is being run
    bool ending_ = false;
    bool wakePending_ = false; // woken, and deliverWoken() has not run since
    std::thread thread_;      // last: starts once the rest is in place
};
