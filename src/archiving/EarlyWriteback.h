#pragma once
// Has the kernel start writing a file's dirty pages out a few times a second while an archive pass stores,
// so that each commit's sync finds most of its batch already on disk instead of waiting for all of it.
// Only a start: what is durable still rests on the commits' own syncs.
#include <condition_variable>
#include <mutex>
#include <thread>

class EarlyWriteback {
public:
    // A file that cannot be opened gets nothing: its commits write it all themselves.
    explicit EarlyWriteback(const char* path, int intervalMs = 100);
    ~EarlyWriteback();
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;

private:
    void loop(int intervalMs);

    int fd_ = -1;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};
