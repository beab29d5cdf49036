#pragma once
// A few threads that work on jobs while one consumer takes the results back in the order the jobs came in.
// Each thread keeps its own Local (a MIME parser, say) for all of its jobs.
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
        return !entries_.empty() && (entries_.size() >= maxJobs_ || weight_ >= maxWeight_);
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

    Result popFront()
    {
        std::unique_ptr<Entry> e = std::move(entries_.front());
        entries_.pop_front();
        weight_ -= e->weight;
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
    std::deque<std::unique_ptr<Entry>> entries_;
    std::size_t weight_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
