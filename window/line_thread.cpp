#include "line_thread.h"

#include <QCoreApplication>

#include <utility>

LineThread::LineThread(QObject *parent)
    : QObject(parent), thread_([this] { run(); })
{
}

LineThread::~LineThread()
{
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LineThread::post(Job job)
{
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

bool LineThread::busy() const
{
    const std::lock_guard lock(mutex_);
    return running_ || !jobs_.empty();
}

void LineThread::waitIdle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_ && jobs_.empty(); });
}

void LineThread::deliver()
{
    for (;;) {
        Then then;
        {
            const std::lock_guard lock(mutex_);
            if (done_.empty()) {
                // Called directly, after a wait: the queued call has nothing
                // left to run, and goes (a window that always waits would
                // pile them up until its event loop next runs).
                if (deliveryQueued_)
                    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
                deliveryQueued_ = false;
                return;
            }
            then = std::move(done_.front());
            done_.pop_front();
        }
        if (then)
            then();
    }
}

void LineThread::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
        if (jobs_.empty())
            return; // ending, and nothing left to run
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        lock.unlock();
        Then then = job();
        lock.lock();
        running_ = false;
        done_.push_back(std::move(then));
        if (jobs_.empty())
            idle_.notify_all();
        // Where the window does not wait, the thens run from its event
        // loop: one queued call at a time, which runs all there are. Where
        // it waited, deliver() has run them by then, and the call finds
        // nothing left.
        if (!deliveryQueued_) {
            deliveryQueued_ = true;
            QMetaObject::invokeMethod(this, &LineThread::deliver, Qt::QueuedConnection);
        }
    }
}
