#include "line_thread.h"

#include <utility>

LineThread::LineThread(Wake wake) : wake_(std::move(wake)), thread_([this] { run(); }) {}

LineThread::~LineThread()
{
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    ready_.notify_all();
    thread_.join();
}

void LineThread::post(Job job)
{
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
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
            if (done_.empty())
                return;
            then = std::move(done_.front());
            done_.pop_front();
        }
        if (then)
            then();
    }
}

void LineThread::deliverWoken()
{
    {
        // Before taking the thens: one done after this wakes again, one
        // done before is run here.
        const std::lock_guard lock(mutex_);
        wakePending_ = false;
    }
    deliver();
}

void LineThread::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
        if (jobs_.empty())
            return; // ending, and nothing left to run
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        lock.unlock();
        Then then = job();
        job = nullptr; // what it holds goes here, on this thread, before its then runs
        lock.lock();
        running_ = false;
        done_.push_back(std::move(then));
        if (jobs_.empty())
            idle_.notify_all();
        // Where the panel does not wait, the thens run from the view's
        // loop: one wake at a time, answered by a delivery of all there
        // are. Where it waited, deliver() has run them by then, and the
        // delivery finds nothing left.
        if (!wakePending_ && wake_) {
            wakePending_ = true;
            wake_();
        }
    }
}
