/*
 * A background thread runs only when the file opens. Every intervalMs it queues the file's dirty
 * pages for writing, until the destructor sets stop_ under lock_, wakes the thread and joins it.
 * Only then is the descriptor the thread uses closed.
 */
#include "archiving/EarlyWriteback.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>

EarlyWriteback::EarlyWriteback(const char* path, int intervalMs)
{
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    thread_ = std::thread([this, intervalMs] { loop(intervalMs); });
}

EarlyWriteback::~EarlyWriteback()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void EarlyWriteback::loop(int intervalMs)
{
    pthread_setname_np(pthread_self(), "archive flush");
    std::unique_lock<std::mutex> hold(lock_);
    while (!wake_.wait_for(hold, std::chrono::milliseconds(intervalMs), [this] { return stop_; })) {
        // Dropped during the flush so that the destructor can set stop_ without waiting for it.
        hold.unlock();
        // Asynchronous: queues the pages written so far and returns; a failure only leaves them to the commit.
        sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        hold.lock();
    }
}
