#pragma once
// One message's rows in the four message tables, changed as a whole: a savepoint per message, so that a
// failed statement leaves none of its rows half changed; and the transactions that group the messages of one
// action. The caller owns the connection.
#include "store/Sqlite.h"

#include <QString>

#include <vector>

// The outcome of one statement: its result code and the engine's text for a failure.
struct SqlOutcome {
    int rc = SQLITE_OK;
    QString error;
    bool ok() const { return rc == SQLITE_OK; }
};

// A savepoint on db: rolled back on destruction unless released.
class MessageSavepoint {
public:
    explicit MessageSavepoint(Database& db);
    ~MessageSavepoint();
    MessageSavepoint(const MessageSavepoint&) = delete;
    MessageSavepoint& operator=(const MessageSavepoint&) = delete;
    bool ok() const { return opened_.ok(); }
    const SqlOutcome& opened() const { return opened_; }  // how opening it went
    SqlOutcome release(); // keeps the changes
    void rollback();      // takes every change since the start back out

private:
    Database& db_;
    SqlOutcome opened_;
    bool open_;
};

// Groups the messages of one action into transactions: opened before a message, committed at least every
// interval and at the end. A failed commit rolls the batch back, so the caller knows which messages stay
// changed: those of the batches committed. Destruction rolls back what is still open.
class WriteBatch {
public:
    explicit WriteBatch(Database& db, qint64 intervalMs = 1000);
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;
    void begin();        // opens a batch when none is open (when the engine refuses, statements autocommit)
    bool isOpen() const { return open_; }
    bool due() const;    // the open batch is older than the interval
    SqlOutcome commit(); // on a failure the batch is rolled back
    void rollback();     // only forgets the batch when the engine has already ended its transaction

private:
    Database& db_;
    qint64 intervalMs_;
    qint64 openedAt_ = 0;
    bool open_ = false;
};

// The changes of one action in batched transactions, and the items whose change the archive now holds: an
// item is done once its change is committed (at once when no transaction is open). A failure after which
// the engine has ended the transaction by itself takes the pending items of the batch back out with it and
// stops the work, as does a failure that leaves the file unwritable; the first failure that stops it is kept.
template <class Item>
class BatchedWork {
public:
    explicit BatchedWork(Database& db) : db_(db), batch_(db) {}

    // Runs change in the open batch, opening one first. After a success the caller keeps the changed items.
    template <class Change>
    SqlOutcome run(Change change)
    {
        batch_.begin();
        const SqlOutcome o = change();
        if (o.ok()) return o;
        if (batch_.isOpen() && !db_.inTransaction()) {
            batch_.rollback();  // only forgets it: the engine has rolled it back already
            pending_.clear();
            stop(o);
        } else if (failureLeavesTheFileUnwritable(o.rc)) {
            stop(o);
        }
        return o;
    }
    // An item whose change just succeeded: done once its batch is committed, at once outside a transaction.
    void keep(Item item) { (db_.inTransaction() ? pending_ : done_).push_back(std::move(item)); }
    // Commits the open batch when it is due; false when the commit failed.
    bool commitIfDue() { return !batch_.due() || commit(); }
    // Commits what is pending; false when the commit failed, which stops the work.
    bool commit()
    {
        const SqlOutcome o = batch_.commit();
        if (!o.ok()) {
            pending_.clear();
            stop(o);
            return false;
        }
        for (Item& i : pending_) done_.push_back(std::move(i));
        pending_.clear();
        return true;
    }
    // Stops the work for this failure; the first one stays the one reported.
    void stop(const SqlOutcome& o)
    {
        if (!stopped_) error_ = o;
        stopped_ = true;
    }
    bool stopped() const { return stopped_; }
    const SqlOutcome& error() const { return error_; }
    const std::vector<Item>& done() const { return done_; }

private:
    static bool failureLeavesTheFileUnwritable(int rc)
    {
        const int primary = rc & 0xFF;
        return primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_CORRUPT ||
               primary == SQLITE_NOTADB || primary == SQLITE_READONLY || primary == SQLITE_NOMEM;
    }

    Database& db_;
    WriteBatch batch_;
    std::vector<Item> pending_, done_;
    bool stopped_ = false;
    SqlOutcome error_;
};

// Deletes the message's email, attachments, tags and raw-source rows, all or none.
SqlOutcome deleteMessageRows(Database& db, qint64 id);

// Deletes several whole messages in one go, all or none; on a failure the caller goes over them one by one.
SqlOutcome deleteMessageGroup(Database& db, const std::vector<qint64>& ids);

// Deletes the message's attachment rows except those whose name ends in "html" (any case) and clears its
// attachment columns, both or neither.
SqlOutcome deleteAttachmentRows(Database& db, qint64 id);
