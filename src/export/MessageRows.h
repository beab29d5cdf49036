#pragma once
// One message's rows in the four message tables, changed as a whole: a savepoint per message, so that a
// failed statement leaves none of its rows half changed. The caller owns the connection.
#include "store/Sqlite.h"

#include <QString>

#include <vector>

// A savepoint on db: rolled back on destruction unless released.
class MessageSavepoint {
public:
    explicit MessageSavepoint(Database& db);
    ~MessageSavepoint();
    MessageSavepoint(const MessageSavepoint&) = delete;
    MessageSavepoint& operator=(const MessageSavepoint&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    int release();   // keeps the changes; answers the result code
    void rollback(); // takes every change since the start back out

private:
    Database& db_;
    int rc_;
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
    bool due() const;    // the open batch is older than the interval
    int commit();        // SQLITE_OK, or the code of the failed commit after the rollback
    void rollback();

private:
    Database& db_;
    qint64 intervalMs_;
    qint64 openedAt_ = 0;
    bool open_ = false;
};

// The outcome of one statement: its result code and the engine's text for a failure.
struct SqlOutcome {
    int rc = SQLITE_OK;
    QString error;
    bool ok() const { return rc == SQLITE_OK; }
};

// Deletes the message's email, attachments, tags and raw-source rows, all or none.
SqlOutcome deleteMessageRows(Database& db, qint64 id);

// Deletes several whole messages in one go, all or none; on a failure the caller goes over them one by one.
SqlOutcome deleteMessageGroup(Database& db, const std::vector<qint64>& ids);

// Deletes the message's attachment rows except those whose name ends in "html" (any case) and clears its
// attachment columns, both or neither.
SqlOutcome deleteAttachmentRows(Database& db, qint64 id);

// "SELECT count(id) FROM email": the text of the count, or empty with the error in error.
QString messageCount(Database& db, QString* error = nullptr);

// A failure after which the connection's open transaction is gone or the file cannot be written any more:
// going on with the next message would fail the same way.
bool failureEndsTheWork(Database& db, int rc);
