#pragma once
// Watching long work from the outside: whether the main loop kept answering while it ran, and which
// statements SQLite ran, on which thread, and what the window showed as each began.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

// A timer on the main thread that fires whenever the main loop runs (every intervalMs at the most): each tick
// is an event the main thread processed. The longest gap between ticks is what a person would have waited for
// an answer. The benchmarks use it too.
class MainLoopTicks {
public:
    explicit MainLoopTicks(int intervalMs = 0)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        timer_.start();
    }
    ~MainLoopTicks() { timer_.stop(); }
    // Called at each tick, with the count so far.
    std::function<void(int)> onTick;
    int ticks = 0;
    qint64 longestGapMs() const { return longest_; }
    void restart()
    {
        ticks = 0;
        longest_ = 0;
        last_ = clock_.elapsed();
    }
    // A tick now: the gap up to the end of some work counts as well.
    void tick()
    {
        const qint64 now = clock_.elapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
        ++ticks;
        if (onTick) onTick(ticks);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// Every statement begun on a connection opened while this lives: its text, whether the main thread ran it,
// and what onStart noted then (called on the thread that runs the statement). running() says whether a
// statement whose text holds the given words is under way now.
class StatementTrace {
public:
    struct Started {
        QString sql;
        bool onMainThread = false;
        QString noted;
    };

    explicit StatementTrace(std::function<QString()> onStart = {}) : onStart_(std::move(onStart))
    {
        instance() = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementTrace::attach));
    }
    ~StatementTrace()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementTrace::attach));
        instance() = nullptr;
    }

    std::vector<Started> started() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return started_;
    }
    // Statements whose text holds words, as they were begun.
    std::vector<Started> startedWith(const QString& words) const
    {
        std::vector<Started> out;
        for (const Started& s : started())
            if (s.sql.contains(words, Qt::CaseInsensitive)) out.push_back(s);
        return out;
    }
    bool running(const QString& words) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const QString& sql : running_)
            if (sql.contains(words, Qt::CaseInsensitive)) return true;
        return false;
    }

private:
    static StatementTrace*& instance()
    {
        static StatementTrace* current = nullptr;
        return current;
    }
    static int attach(sqlite3* db, const char**, const void*)
    {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &StatementTrace::traced, nullptr);
        return SQLITE_OK;
    }
    static int traced(unsigned type, void*, void* statement, void* text)
    {
        StatementTrace* self = instance();
        if (!self) return 0;
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        if (type == SQLITE_TRACE_STMT) {
            const char* sql = static_cast<const char*>(text);
            // The statements a trigger or the engine runs inside another come as comments: not ours.
            if (sql && sql[0] == '-' && sql[1] == '-') return 0;
            Started s;
            s.sql = QString::fromUtf8(sqlite3_sql(stmt));
            s.onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            if (self->onStart_) s.noted = self->onStart_();
            std::lock_guard<std::mutex> hold(self->lock_);
            self->running_.push_back(s.sql);
            self->started_.push_back(std::move(s));
        } else if (type == SQLITE_TRACE_PROFILE) {
            const QString sql = QString::fromUtf8(sqlite3_sql(stmt));
            std::lock_guard<std::mutex> hold(self->lock_);
            for (auto it = self->running_.begin(); it != self->running_.end(); ++it)
                if (*it == sql) {
                    self->running_.erase(it);
                    break;
                }
        }
        return 0;
    }

    std::function<QString()> onStart_;
    mutable std::mutex lock_;
    std::vector<Started> started_;
    std::vector<QString> running_;
};
