#include "archiving/BatchCommitter.h"

BatchCommitter::BatchCommitter(Database& db, LogLine log, qint64 intervalMs)
    : db_(db), log_(std::move(log)), intervalMs_(intervalMs)
{
    const char* path = db_.isOpen() ? sqlite3_db_filename(db_.handle(), "main") : nullptr;
    if (path && *path) writeback_ = std::make_unique<EarlyWriteback>(path);  // none for a memory database
}

int BatchCommitter::run(const char* sql)
{
    int rc = SQLITE_OK;
    Statement* s = db_.cached(QString::fromLatin1(sql), &rc);
    if (!s) return rc;
    rc = s->step();
    s->reset();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void BatchCommitter::loseOpenBatch(const QString& why)
{
    batchOpen_ = false;
    lost_ += open_;
    open_ = Stored();
    lostSinceNote_ = true;
    if (failure_.isEmpty()) failure_ = why;
}

QString BatchCommitter::engineError() const
{
    // A loss is seen at the next call, after which the engine's last error may belong to a statement that went well.
    if (sqlite3_errcode(db_.handle()) == SQLITE_OK) return QStringLiteral("the archive rolled back its last changes");
    return QString::fromUtf8(sqlite3_errmsg(db_.handle()));
}

bool BatchCommitter::batchLost()
{
    if (!batchOpen_ || !db_.isOpen() || sqlite3_get_autocommit(db_.handle()) == 0) return false;
    const QString why = engineError();
    loseOpenBatch(why);
    if (log_)
        log_(QStringLiteral("SQL error: the messages stored since the last commit were rolled back: %1").arg(why));
    return true;
}

void BatchCommitter::beforeWrite()
{
    if (!db_.isOpen()) return;
    batchLost();
    if (batchOpen_ && age_.elapsed() >= intervalMs_) commit();
    if (batchOpen_) return;
    // Deferred: the write lock is taken by the first write, not here.
    if (run("BEGIN") != SQLITE_OK) return;
    batchOpen_ = true;
    age_.start();
}

void BatchCommitter::afterMessage()
{
    if (batchOpen_ && age_.elapsed() >= intervalMs_) commit();
}

int BatchCommitter::commit()
{
    if (!batchOpen_ || batchLost()) return SQLITE_OK;
    // After a loss the pass stops: what it wrote since is rolled back at its end, with nothing missing before it.
    if (failed()) return SQLITE_ABORT;
    const int rc = run("COMMIT");
    if (rc == SQLITE_OK) {
        batchOpen_ = false;
        open_ = Stored();
    } else if (!batchLost()) {
        const QString why = engineError();
        // A busy file keeps the batch open for the next commit to try again; anything else (a full disk, an I/O
        // error) will not pass by itself.
        if (isBusyCode(rc)) {
            if (log_) log_(QStringLiteral("SQL error committing: %1").arg(why));
        } else {
            rollBack(why);
        }
    }
    return rc;
}

void BatchCommitter::rollBack(const QString& why)
{
    // The pass's end and the main thread must find the connection outside any transaction.
    const int rc = run("ROLLBACK");
    loseOpenBatch(why);
    if (log_)
        log_(QStringLiteral("SQL error: the messages stored since the last commit were rolled back: %1").arg(why));
    if (rc != SQLITE_OK && db_.isOpen() && sqlite3_get_autocommit(db_.handle()) == 0 && log_)
        log_(QStringLiteral("SQL error rolling back: %1").arg(QString::fromUtf8(sqlite3_errmsg(db_.handle()))));
}

void BatchCommitter::noteStored(Stored s)
{
    if (lostSinceNote_) lost_ += s;
    else if (batchOpen_) open_ += s;
    lostSinceNote_ = false;
}

void BatchCommitter::finish()
{
    if (commit() == SQLITE_OK || !batchOpen_) return;
    rollBack(failed() ? failure_ : engineError());
}
