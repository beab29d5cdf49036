#pragma once
// A few threads that work on jobs while one consumer takes the results back in the order the jobs came in.
// Each thread keeps its own Local (a MIME parser, say) for all of its jobs. The jobs come either from the
// consumer itself (push, full, takeNext) or from one producer thread (pushWhenRoom, endInput) while the
// consumer waits in takeNextUntilEnd.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>
#include <vector>

template <class Job, class Result, class Local>
class OrderedPool {
public:
    using Work = std::function<Result(Job&, Local&)>;

    // At most maxJobs jobs, weighing at most maxWeight together, wait or are worked on at a time; a single
    // job is always taken, whatever its weight.
    OrderedPool(int threads, std::size_t maxJobs, std::size_t maxWeight, Work work, const char* name = "pool")
        : maxJobs_(maxJobs), maxWeight_(maxWeight), work_(std::move(work))
    {
        for (int i = 0; i < std::max(threads, 1); ++i) {
            threads_.emplace_back([this] { serve(); });
            // Named for debuggers and profilers (at most 15 characters).
            pthread_setname_np(threads_.back().native_handle(), name);
        }
    }

    ~OrderedPool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        jobAdded_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // Whether push would go beyond the limits: the consumer takes a result first.
    bool full() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fullLocked();
    }

    bool empty() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.empty();
    }

    void push(Job job, std::size_t weight = 0)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto e = std::make_unique<Entry>();
            e->job = std::move(job);
            e->weight = weight;
            weight_ += weight;
            entries_.push_back(std::move(e));
        }
        jobAdded_.notify_one();
    }

    // For a producer on a thread of its own: waits while the pool is full. False, and the job is dropped, once
    // the consumer has stopped taking results (stopInput).
    bool pushWhenRoom(Job job, std::size_t weight = 0)
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            roomFreed_.wait(lock, [this] { return inputStopped_ || !fullLocked(); });
            if (inputStopped_) return false;
            auto e = std::make_unique<Entry>();
            e->job = std::move(job);
            e->weight = weight;
            weight_ += weight;
            entries_.push_back(std::move(e));
        }
        jobAdded_.notify_one();
        return true;
    }

    // The producer has handed over its last job: takeNextUntilEnd answers nothing once the rest is taken.
    void endInput()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inputEnded_ = true;
        }
        resultReady_.notify_all();
    }

    // The consumer takes no more: a waiting or later pushWhenRoom answers false.
    void stopInput()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inputStopped_ = true;
        }
        roomFreed_.notify_all();
    }

    // The oldest job's result, waiting for it or for more jobs; nothing once the input has ended and every
    // result has been taken.
    std::optional<Result> takeNextUntilEnd()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        resultReady_.wait(lock, [this] {
            return entries_.empty() ? inputEnded_ : entries_.front()->result.has_value();
        });
        if (entries_.empty()) return std::nullopt;
        return popFront();
    }

    // The oldest job's result if it is done, without waiting.
    std::optional<Result> takeReady()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (entries_.empty() || !entries_.front()->result) return std::nullopt;
        return popFront();
    }

    // The oldest job's result, waiting for it; nothing when no job is left.
    std::optional<Result> takeNext()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (entries_.empty()) return std::nullopt;
        resultReady_.wait(lock, [this] { return entries_.front()->result.has_value(); });
        return popFront();
    }

private:
    struct Entry {
        Job job;
        std::size_t weight = 0;
        bool started = false;
        std::optional<Result> result;
    };

    bool fullLocked() const
    {
        return !entries_.empty() && (entries_.size() >= maxJobs_ || weight_ >= maxWeight_);
    }

    Result popFront()
    {
        std::unique_ptr<Entry> e = std::move(entries_.front());
        entries_.pop_front();
        weight_ -= e->weight;
        roomFreed_.notify_one();
        return std::move(*e->result);
    }

    Entry* nextUnstarted()
    {
        for (auto& e : entries_)
            if (!e->started) return e.get();
        return nullptr;
    }

    void serve()
    {
        Local local;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Entry* e = nullptr;
            jobAdded_.wait(lock, [&] { return stopping_ || (e = nextUnstarted()) != nullptr; });
            if (stopping_) return;
            e->started = true;
            // The entry stays in place until its result is taken, so it is worked on without the lock.
            lock.unlock();
            Result r = work_(e->job, local);
            lock.lock();
            e->result.emplace(std::move(r));
            resultReady_.notify_all();
        }
    }

    const std::size_t maxJobs_;
    const std::size_t maxWeight_;
    const Work work_;
    mutable std::mutex mutex_;
    std::condition_variable jobAdded_;
    std::condition_variable resultReady_;
    std::condition_variable roomFreed_;
    bool inputEnded_ = false;
    bool inputStopped_ = false;
    std::deque<std::unique_ptr<Entry>> entries_;
    std::size_t weight_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
