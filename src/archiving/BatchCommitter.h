#pragma once
// Groups an archive pass's writes into transactions: one BEGIN ... COMMIT for many messages, committed at
// least every interval (checked between messages) and at the end of the pass. Three seconds: each commit
// writes every index page its batch touched, journal first, so fewer commits write far less (a 100,000-message
// mbox: about 11 s of storing at one second, 9 s at three); a crash still loses at most those seconds.
// Owned by the archive worker; used on its thread only. A message that must not stay is taken out by its
// writer, by id. While it lives, the archive file's pages are sent to the disk as they are written
// (EarlyWriteback), not all at each commit. It keeps count of what the open batch holds, so that a batch that
// is rolled back takes its messages out of the pass's counts; after such a loss nothing more is committed.
#include "archiving/EarlyWriteback.h"
#include "store/Sqlite.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>

class BatchCommitter {
public:
    using LogLine = std::function<void(const QString&)>;

    explicit BatchCommitter(Database& db, LogLine log = {}, qint64 intervalMs = kIntervalMs);
    static constexpr qint64 kIntervalMs = 3000;

    // What one message put into the archive: a new message, or a duplicate found of a stored one.
    struct Stored {
        int archived = 0;
        int duplicates = 0;
        Stored& operator+=(const Stored& o)
        {
            archived += o.archived;
            duplicates += o.duplicates;
            return *this;
        }
    };

    // Before a write: commits a batch older than the interval, then opens one when none is open. When the
    // engine refuses, the write runs in autocommit mode.
    void beforeWrite();
    // After each message: commits the batch when it is due.
    void afterMessage();
    // End of the pass or a cancel: commits what is open. A batch the engine cannot commit, or any batch after
    // a loss, is rolled back and reported, so the connection is left without an open transaction.
    void finish();

    bool inBatch() const { return batchOpen_; }

    // After each message's writes: what it stored. It belongs to the batch open now; with none open its writes
    // are committed already, unless a batch was lost meanwhile, which took them along.
    void noteStored(Stored s);
    // What the batches rolled back had stored: not in the archive.
    Stored lost() const { return lost_; }
    // A batch was lost or could not be committed: the pass is to stop. The engine's reason.
    bool failed() const { return !failure_.isEmpty(); }
    const QString& failure() const { return failure_; }

private:
    int run(const char* sql);
    int commit();
    bool batchLost();  // the engine rolled the batch back by itself (disk full, I/O error)
    void loseOpenBatch(const QString& why);
    void rollBack(const QString& why);
    QString engineError() const;  // why the engine failed, in its words

    Database& db_;
    LogLine log_;
    qint64 intervalMs_;
    QElapsedTimer age_;
    bool batchOpen_ = false;
    Stored open_;               // what the open batch holds
    Stored lost_;
    bool lostSinceNote_ = false;  // a batch was lost since the last noteStored
    QString failure_;
    std::unique_ptr<EarlyWriteback> writeback_;
};
